/*
 * Serves canned video-API answers and a stream of identical chunks over TLS, using gRPC's callback
 * API so that no handler blocks a thread. Unary handlers count the call, fill the response and
 * finish at once; a download is driven by a reactor that starts its next write when the previous
 * one is done. Handlers may run at the same time on several threads: they only read the settings
 * and payloads, and the counters they share are atomic. The server holds plain pointers to the
 * services, which therefore have to be destroyed after it.
 */
#include "backend_grpc.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "bench_stream.grpc.pb.h"
#include "common/error.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::bench {
namespace {

// Larger messages are refused so that a wrong request cannot make the backend allocate
// without bound.
constexpr int kMaxMessageBytes = 64 << 20;

// Finishes the call immediately with the context's own reactor, which needs no allocation or
// deletion here. The response must be filled in before this is called, since Finish lets gRPC send
// it.
grpc::ServerUnaryReactor* Answer(grpc::CallbackServerContext* context, const grpc::Status& status) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(status);
  return reactor;
}

class VideoApi final : public api_video::Api::CallbackService {
 public:
  VideoApi(const GrpcSettings& settings, const Payloads& payloads, BackendStats& stats)
      : settings_(settings), payloads_(payloads), stats_(stats) {}

  grpc::ServerUnaryReactor* GetUserIDByToken(grpc::CallbackServerContext* context,
                                             const api_video::GetUserIDByTokenRequest* request,
                                             api_video::GetUserIDByTokenResponse* response) override {
    if (request->token() != settings_.token) {
      // Relaxed order is enough: the counters are totals and no other data is published through
      // them.
      stats_.tokenRejected.fetch_add(1, std::memory_order_relaxed);
      return Answer(context, grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token not found"));
    }
    stats_.tokenAccepted.fetch_add(1, std::memory_order_relaxed);
    response->set_user_id(settings_.userID);
    return Answer(context, grpc::Status::OK);
  }

  grpc::ServerUnaryReactor* GetInstructionsForGateway(grpc::CallbackServerContext* context,
                                                      const google::protobuf::Empty*,
                                                      api_video::GetInstructionsForGatewayResponse* response) override {
    stats_.instructionFetches.fetch_add(1, std::memory_order_relaxed);
    *response = payloads_.instructions;
    return Answer(context, grpc::Status::OK);
  }

  grpc::ServerUnaryReactor* GetChannel(grpc::CallbackServerContext* context, const api_video::GetChannelRequest*,
                                       api_video::GetChannelResponse* response) override {
    stats_.getChannel.fetch_add(1, std::memory_order_relaxed);
    *response = payloads_.channel;
    return Answer(context, grpc::Status::OK);
  }

  grpc::ServerUnaryReactor* GetRecord(grpc::CallbackServerContext* context, const api_video::GetRecordRequest*,
                                      api_video::GetRecordResponse* response) override {
    stats_.getRecord.fetch_add(1, std::memory_order_relaxed);
    *response = payloads_.record;
    return Answer(context, grpc::Status::OK);
  }

 private:
  const GrpcSettings& settings_;
  const Payloads& payloads_;
  BackendStats& stats_;
};

// Writes the same chunk `messages` times, one write in flight at a time.
class ChunkWriter final : public grpc::ServerWriteReactor<bench_load::Chunk> {
 public:
  ChunkWriter(std::shared_ptr<const bench_load::Chunk> chunk, int messages, BackendStats& stats)
      : chunk_(std::move(chunk)), remaining_(messages), stats_(stats) {
    // Starting the first write, or finishing, inside the constructor is allowed: gRPC holds such
    // operations until the reactor has been returned from the handler.
    Next();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "stream write failed"));
      return;
    }
    stats_.streamMessages.fetch_add(1, std::memory_order_relaxed);
    Next();
  }
  // The last callback gRPC makes on a reactor, so the object, created with new in Download, can
  // free itself here.
  void OnDone() override { delete this; }

 private:
  void Next() {
    if (remaining_ <= 0) {
      Finish(grpc::Status::OK);
      return;
    }
    // Counted down before StartWrite, because OnWriteDone may run on another thread as soon as the
    // write has started. With 3 messages the fourth Next() finishes the stream; with 0 the first
    // one does.
    --remaining_;
    StartWrite(chunk_.get());
  }

  std::shared_ptr<const bench_load::Chunk> chunk_;
  int remaining_;
  BackendStats& stats_;
};

class StreamService final : public bench_load::Stream::CallbackService {
 public:
  explicit StreamService(BackendStats& stats) : stats_(stats), mebibyte_(MakeChunk(1 << 20)) {}

  grpc::ServerWriteReactor<bench_load::Chunk>* Download(grpc::CallbackServerContext*,
                                                       const bench_load::DownloadRequest* request) override {
    stats_.streams.fetch_add(1, std::memory_order_relaxed);
    const int size = request->message_bytes();
    // The 64 bytes leave room for the field tag and length that protobuf puts around the data, so
    // the largest chunk still fits the send limit. A negative size would turn into a huge
    // std::size_t in MakeChunk.
    if (size < 0 || size > kMaxMessageBytes - 64 || request->messages() < 0) {
      class Refusal final : public grpc::ServerWriteReactor<bench_load::Chunk> {
       public:
        Refusal() { Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "message size out of range")); }
        void OnDone() override { delete this; }
      };
      return new Refusal();
    }
    // One chunk serves a whole stream, and 1 MiB streams share a prebuilt one, so filling the data
    // costs nothing per message.
    auto chunk = size == (1 << 20) ? mebibyte_ : MakeChunk(size);
    return new ChunkWriter(std::move(chunk), request->messages(), stats_);
  }

 private:
  static std::shared_ptr<const bench_load::Chunk> MakeChunk(int size) {
    auto chunk = std::make_shared<bench_load::Chunk>();
    std::string data(static_cast<std::size_t>(size), '\0');
    // A fixed pattern that repeats after 256 bytes: 7, 138, 13 (269 modulo 256) and so on.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
    chunk->set_data(std::move(data));
    return chunk;
  }

  BackendStats& stats_;
  std::shared_ptr<const bench_load::Chunk> mebibyte_;
};

}  // namespace

struct GrpcBackend::Services {
  VideoApi videoApi;
  StreamService stream;
};

GrpcBackend::GrpcBackend(const GrpcSettings& settings, const Payloads& payloads, BackendStats& stats)
    : services_(new Services{VideoApi(settings, payloads, stats), StreamService(stats)}) {
  grpc::SslServerCredentialsOptions tls;
  tls.pem_key_cert_pairs.push_back({settings.keyPem, settings.certPem});
  grpc::ServerBuilder builder;
  builder.AddListeningPort(settings.address, grpc::SslServerCredentials(tls));
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  builder.RegisterService(&services_->videoApi);
  builder.RegisterService(&services_->stream);
  server_ = builder.BuildAndStart();
  // BuildAndStart reports failure by returning null. Throwing here still frees the services, since
  // that member is already constructed.
  if (!server_) throw Error("load backend: cannot listen for gRPC on " + settings.address);
}

GrpcBackend::~GrpcBackend() {
  // Shutdown without a deadline waits for running calls to finish, so handlers are done with the
  // services before the members are destroyed, server first.
  if (server_) server_->Shutdown();
}

}  // namespace veil::bench
