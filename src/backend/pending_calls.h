#pragma once
// The gRPC calls in flight whose completion is to be posted to one execution context (an
// event loop, a thread pool). A call can outlive the loop it was made from: a DLP
// inspection runs past the end of a stop's grace period, and the loop is destroyed
// while the server still holds the answer. Its completion would then be posted into a
// destroyed context. So when the context goes, it first cancels its calls still in
// flight and takes their completions, which the context's shutdown then discards with
// its other unfinished work.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/execution_context.hpp>
#include <grpcpp/client_context.h>

namespace veil::backend {

// Shared by the context's service and its calls; outlives both.
class PendingCalls {
 public:
  // How long a context that goes waits for the completions of the calls it cancelled;
  // the library delivers a cancelled call's completion at once, so this is a bound for a
  // library that does not, never a wait in practice.
  static constexpr std::chrono::seconds kCompletionWait{5};

  // The registry of `context`, made on first use.
  static std::shared_ptr<PendingCalls> Of(boost::asio::execution_context& context);

  // Notes a call in flight; `call` keeps `context` alive. Returns the call's number.
  std::uint64_t Add(std::weak_ptr<const void> call, grpc::ClientContext* context);
  // Hands call `id`'s completion to its context by running `post`, unless the context is
  // gone; returns false then, and `post` is not run.
  bool Complete(std::uint64_t id, const std::function<void()>& post);
  // The context goes: cancels the calls in flight and waits, at most `wait`, for their
  // completions; those that come later are refused.
  void Close(std::chrono::milliseconds wait);

 private:
  struct Call {
    std::weak_ptr<const void> owner;
    grpc::ClientContext* context;
  };
  std::mutex mutex_;
  std::condition_variable drained_;
  std::unordered_map<std::uint64_t, Call> calls_;
  std::uint64_t next_ = 0;
  bool closed_ = false;
};

}  // namespace veil::backend
