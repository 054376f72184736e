#include "grpcgw/loop_unary_relay.h"

#include <chrono>
#include <thread>

#include <grpc/support/time.h>
#include <grpcpp/support/server_callback.h>

#include "backend/connection.h"
#include "backend/loop_unary_client.h"
#include "common/event_loop_threads.h"
#include "grpcgw/raw_unary_service.h"
#include "grpcgw/stream_director.h"
#include "grpcgw/wire_check.h"

namespace veil::grpcgw {
namespace {

// The caller's deadline. One beyond what a system_clock time point holds (from about 235
// years away), which the library's own conversion turns into a time in the past, and so
// into a call that has expired before it starts, is no deadline.
std::chrono::system_clock::time_point CallerDeadline(const grpc::ServerContextBase& incoming) {
  const gpr_timespec raw = gpr_convert_clock_type(incoming.raw_deadline(), GPR_CLOCK_REALTIME);
  using std::chrono::system_clock;
  constexpr auto kLastSecond =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::time_point::max().time_since_epoch()).count() - 1;
  if (raw.tv_sec >= kLastSecond) return system_clock::time_point::max();
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(raw.tv_sec) + std::chrono::nanoseconds(raw.tv_nsec)));
}

std::string Flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  bytes.reserve(buffer.Length());
  for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

// One relayed call. It frees itself when the library is done with the incoming call,
// which is after Finish; the upstream call's completion is the only path to Finish once
// the call went upstream, so a cancellation only ends the upstream call.
class LoopRelayedCall final : public grpc::ServerUnaryReactor {
 public:
  LoopRelayedCall(grpc::CallbackServerContext* incoming, grpc::ByteBuffer* response)
      : incoming_(incoming), response_(response) {}

  void Start(const std::string& method, const std::string& organizationID, const backend::LoopUnaryClient& client,
             const grpc::ByteBuffer& request) {
    // A unary call without its message: nothing to forward.
    if (!request.Valid()) {
      Finish(RequestMessageRefused("the call carries no request message"));
      return;
    }
    if (std::string problem = WireDataProblem(request); !problem.empty()) {
      Finish(RequestMessageRefused(problem));
      return;
    }
    backend::CallContext context;
    try {
      context.metadata = MetadataWithOrganization(incoming_->client_metadata(), organizationID);
    } catch (const StatusError& refused) {
      Finish(refused.status);
      return;
    }
    context.deadline = CallerDeadline(*incoming_);
    cancel_ = client.Relay(method, Flatten(request), std::move(context),
                           backend::ReplyHandler([this](backend::UnaryReply reply) { OnUpstreamDone(std::move(reply)); }));
  }

  void OnCancel() override { cancel_(); }
  void OnDone() override { delete this; }
  // Both reactions are trivial (a post to the call's loop, a delete), so the library may
  // run them on the thread that completes the call, as it runs those of its own default
  // reactor, instead of handing each call's end to its executor thread first: that hop
  // cost the relay a wake-up of another thread per call.
  bool InternalInlineable() override { return true; }

 private:
  void OnUpstreamDone(backend::UnaryReply reply) {
    if (reply.status.ok()) {
      if (std::string problem = WireDataProblem(reply.message); !problem.empty()) {
        Finish(ResponseMessageRefused(problem));
        return;
      }
      grpc::Slice message(reply.message);
      *response_ = grpc::ByteBuffer(&message, 1);
    }
    // Also with an error: a server may send its header before it fails the call.
    ForwardHeader(reply.header, *incoming_);
    ForwardTrailer(reply.trailer, *incoming_);
    Finish(std::move(reply.status));
  }

  grpc::CallbackServerContext* incoming_;
  grpc::ByteBuffer* response_;
  backend::LoopUnaryClient::RelayCancel cancel_;
};

class LoopUnaryRelayService final : public RawUnaryService {
 public:
  LoopUnaryRelayService(const std::vector<std::string>& fullMethods, std::string organizationID,
                        std::unique_ptr<EventLoopThreads> loops, std::shared_ptr<const backend::LoopUnaryClient> client)
      : RawUnaryService(fullMethods),
        organizationID_(std::move(organizationID)),
        loops_(std::move(loops)),
        client_(std::move(client)) {}

  // The server is gone before its services, so no call is left: the loops stop, the
  // client's connections go while the loops still exist, then the loops.
  ~LoopUnaryRelayService() override {
    loops_->Stop();
    client_.reset();
  }

 private:
  grpc::ServerUnaryReactor* StartCall(const std::string& method, grpc::CallbackServerContext* incoming,
                                      const grpc::ByteBuffer& request, grpc::ByteBuffer* response) override {
    auto* call = new LoopRelayedCall(incoming, response);
    call->Start(method, organizationID_, *client_, request);
    return call;
  }

  const std::string organizationID_;
  std::unique_ptr<EventLoopThreads> loops_;
  std::shared_ptr<const backend::LoopUnaryClient> client_;
};

}  // namespace

std::unique_ptr<grpc::Service> NewLoopUnaryRelayService(const std::vector<std::string>& fullMethods,
                                                        std::string organizationID,
                                                        const config::GRPCClient& upstream) {
  const std::uint32_t count = backend::ConnectionsPerHost(upstream.ConnectionsPerHost, std::thread::hardware_concurrency());
  auto loops = std::make_unique<EventLoopThreads>(count);
  auto client = backend::NewLoopUnaryClient(loops->Loops(), upstream);
  // Threads only for a relay that serves: hosts it cannot dial leave the methods to the
  // library's relay.
  if (!client) return nullptr;
  loops->Run();
  return std::make_unique<LoopUnaryRelayService>(fullMethods, std::move(organizationID), std::move(loops),
                                                 std::move(client));
}

}  // namespace veil::grpcgw
