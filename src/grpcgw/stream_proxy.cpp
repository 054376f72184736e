#include "grpcgw/stream_proxy.h"

#include <atomic>
#include <mutex>
#include <optional>

#include <grpcpp/generic/generic_stub.h>

#include "grpcgw/wire_check.h"

namespace veil::grpcgw {
namespace {

// One relayed call. Request path: caller -> request_ -> upstream; response path:
// upstream -> response_ -> caller. Each path has one buffer and one operation in flight,
// so the next message is read only once the previous one was written (flow control both
// ways). Each path holds the upstream call open while it may still touch it; the
// upstream's final status therefore arrives only after both paths have let go. The object
// deletes itself when both the caller's side and the upstream side are done.
class ProxiedCall final : public grpc::ServerGenericBidiReactor {
 public:
  ProxiedCall(grpc::GenericCallbackServerContext* incoming, const StreamDirector& director)
      : incoming_(incoming), upstream_(this) {
    const std::string& method = incoming->method();
    std::shared_ptr<grpc::Channel> channel;
    grpc::Status refusal;
    if (method.empty()) {
      refusal = grpc::Status(grpc::StatusCode::INTERNAL, "lowLevelServerStream not exists in context");
    } else {
      channel = Direct(director, *incoming, method, outgoing_, refusal);
    }
    if (!channel) {
      remaining_ = 1;  // no upstream side will report
      FinishCaller(refusal);
      return;
    }
    stub_.emplace(std::move(channel));
    stub_->PrepareBidiStreamingCall(&outgoing_, method, grpc::StubOptions(), &upstream_);
    upstream_.AddMultipleHolds(2);  // one for each path
    upstream_.StartRead(&response_);
    upstream_.StartCall();
    StartRead(&request_);
  }

  // --- request path ---

  void OnReadDone(bool ok) override {
    std::unique_lock lock(mutex_);
    if (upstreamEnded_ || finished_) {
      lock.unlock();
      ReleaseRequestHold();
      return;
    }
    if (!ok) {
      // The caller has finished sending (or is gone; OnCancel covers that). The
      // half-close is an operation on the upstream call like a write: the request path
      // keeps its hold until it completes, or the response path could end the call under it.
      requestWriting_ = true;
      lock.unlock();
      upstream_.StartWritesDone();
      return;
    }
    if (std::string problem = WireDataProblem(request_); !problem.empty()) {
      lock.unlock();
      // The refusal first: cancelling ends the upstream call, whose status must not win.
      FinishCaller(RequestMessageRefused(problem));
      outgoing_.TryCancel();
      ReleaseRequestHold();
      return;
    }
    requestWriting_ = true;
    lock.unlock();
    upstream_.StartWrite(&request_);
  }

  void OnUpstreamWritten(bool ok) {
    std::unique_lock lock(mutex_);
    requestWriting_ = false;
    if (ok && !upstreamEnded_ && !finished_) {
      StartRead(&request_);  // under the lock, as the call must not finish before it
      return;
    }
    // A failed write means the upstream call is ending; its status comes in OnUpstreamDone.
    lock.unlock();
    ReleaseRequestHold();
  }

  void OnUpstreamWritesDone() {
    {
      std::lock_guard lock(mutex_);
      requestWriting_ = false;
    }
    ReleaseRequestHold();
  }

  // --- response path ---

  void OnUpstreamRead(bool ok) {
    if (!ok) {
      // The upstream has ended. A request path idle on the caller lets go at once.
      bool releaseRequest;
      {
        std::lock_guard lock(mutex_);
        upstreamEnded_ = true;
        releaseRequest = !requestWriting_;
      }
      if (releaseRequest) ReleaseRequestHold();
      upstream_.RemoveHold();
      return;
    }
    std::unique_lock lock(mutex_);
    // Once the caller's call is finished its context is the library's again; the checks
    // and the write that follows them hold the lock, so the call cannot finish in between.
    if (finished_) {
      lock.unlock();
      upstream_.RemoveHold();
      return;
    }
    if (!headerSent_) {
      // The upstream's header goes out with the first message, as it arrived before it.
      headerSent_ = true;
      ForwardHeader(outgoing_, *incoming_);
    }
    if (std::string problem = WireDataProblem(response_); !problem.empty()) {
      lock.unlock();
      // The refusal first: cancelling ends the upstream call, whose status must not win.
      FinishCaller(ResponseMessageRefused(problem));
      outgoing_.TryCancel();
      upstream_.RemoveHold();
      return;
    }
    StartWrite(&response_);
  }

  void OnWriteDone(bool ok) override {
    if (ok) {
      upstream_.StartRead(&response_);
      return;
    }
    outgoing_.TryCancel();  // the caller cannot take more; stop the upstream call
    upstream_.RemoveHold();
  }

  // --- ends ---

  void OnCancel() override { outgoing_.TryCancel(); }

  void OnUpstreamDone(const grpc::Status& status) {
    FinishCaller(status, &outgoing_);
    ReleaseSide();
  }

  void OnDone() override { ReleaseSide(); }

 private:
  class Upstream final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
   public:
    explicit Upstream(ProxiedCall* call) : call_(call) {}
    void OnReadDone(bool ok) override { call_->OnUpstreamRead(ok); }
    void OnWriteDone(bool ok) override { call_->OnUpstreamWritten(ok); }
    void OnWritesDoneDone(bool) override { call_->OnUpstreamWritesDone(); }
    void OnDone(const grpc::Status& status) override { call_->OnUpstreamDone(status); }

   private:
    ProxiedCall* call_;
  };

  void ReleaseRequestHold() {
    {
      std::lock_guard lock(mutex_);
      if (!requestHeld_) return;
      requestHeld_ = false;
    }
    upstream_.RemoveHold();
  }

  // The first end wins; with `upstream`, the upstream's trailer goes with the status.
  void FinishCaller(grpc::Status status, const grpc::ClientContext* upstream = nullptr) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      if (upstream != nullptr) {
        // A header the upstream sent without any message goes with the status.
        if (!headerSent_) {
          headerSent_ = true;
          ForwardHeader(*upstream, *incoming_);
        }
        ForwardTrailer(*upstream, *incoming_);
      }
    }
    Finish(std::move(status));
  }

  // Each side (caller, upstream) reports done once; the last one deletes the call.
  void ReleaseSide() {
    if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  grpc::GenericCallbackServerContext* incoming_;
  grpc::ClientContext outgoing_;
  std::optional<grpc::GenericStub> stub_;
  Upstream upstream_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;

  std::mutex mutex_;
  bool requestHeld_ = true;
  bool requestWriting_ = false;
  bool upstreamEnded_ = false;
  bool headerSent_ = false;
  bool finished_ = false;
  std::atomic<int> remaining_{2};  // sides not yet done
};

}  // namespace

StreamProxyService::StreamProxyService(StreamDirector director) : director_(std::move(director)) {}

grpc::ServerGenericBidiReactor* StreamProxyService::CreateReactor(grpc::GenericCallbackServerContext* context) {
  return new ProxiedCall(context, director_);
}

std::unique_ptr<StreamProxyService> TransparentHandler(StreamDirector director) {
  return std::make_unique<StreamProxyService>(std::move(director));
}

}  // namespace veil::grpcgw
