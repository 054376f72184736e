#pragma once
// What a stand-in server saw, and how tests make it misbehave: per method, the number
// of calls and the metadata of the last one; a status to answer instead of the real
// answer; a delay before answering.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <grpcpp/grpcpp.h>

namespace veil::standin {

class CallLog {
 public:
  using Metadata = std::multimap<std::string, std::string>;

  // Every later call of `method` answers `status` (and nothing else) until cleared.
  void FailWith(const std::string& method, grpc::Status status);
  void ClearFailures();
  // Every later answer is held back for `delay`.
  void SetDelay(std::chrono::milliseconds delay);

  int Calls(const std::string& method) const;
  // Calls of `method` whose caller had cancelled them by the time their held-back answer
  // was due (only calls answered after a delay are looked at).
  int CancelledByCaller(const std::string& method) const;
  // The request metadata of the last call of `method` (empty if never called).
  Metadata LastMetadata(const std::string& method) const;
  // The distinct peers (the callers' addresses, so one per connection) calls came from.
  std::set<std::string> Peers() const;

  // Records a call and returns the failure to answer with, if one is set.
  std::optional<grpc::Status> Record(const std::string& method, const grpc::CallbackServerContext& context);
  std::chrono::milliseconds Delay() const;
  void RecordCancelled(const std::string& method);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> calls_;
  std::map<std::string, int> cancelled_;
  std::map<std::string, Metadata> metadata_;
  std::set<std::string> peers_;
  std::map<std::string, grpc::Status> failures_;
  std::chrono::milliseconds delay_{0};
};

// Runs `work` (which fills the response and returns the status) unless the log says to
// fail, then finishes the call, after the log's delay if one is set. Never blocks a
// gRPC thread: a delayed answer is finished from a timer.
template <typename Work>
grpc::ServerUnaryReactor* Answer(CallLog& log, const char* method, grpc::CallbackServerContext* context, Work&& work);

// Finishes the call at once, or after `delay`, noting in `log` whether the caller had
// cancelled it by then.
void FinishAfter(CallLog& log, const char* method, grpc::CallbackServerContext* context, grpc::ServerUnaryReactor* reactor,
                 grpc::Status status, std::chrono::milliseconds delay);

template <typename Work>
grpc::ServerUnaryReactor* Answer(CallLog& log, const char* method, grpc::CallbackServerContext* context, Work&& work) {
  auto* reactor = context->DefaultReactor();
  grpc::Status status;
  if (auto failure = log.Record(method, *context)) {
    status = *failure;
  } else {
    status = work();
  }
  FinishAfter(log, method, context, reactor, std::move(status), log.Delay());
  return reactor;
}

}  // namespace veil::standin
