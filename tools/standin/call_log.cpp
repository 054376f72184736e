/*
 * Keeps per-method records of incoming gRPC calls in maps behind one mutex, and finishes calls at
 * once or from an alarm. A call goes through Record, which counts it and looks up a configured
 * failure; its final status then goes to FinishAfter, which may report a cancellation back through
 * RecordCancelled. The readers return copies, so tests can query the log while calls keep
 * arriving.
 */
#include "call_log.h"

#include <memory>

#include <grpcpp/alarm.h>

namespace veil::standin {

void CallLog::FailWith(const std::string& method, grpc::Status status) {
  std::lock_guard lock(mutex_);
  failures_[method] = std::move(status);
}

void CallLog::ClearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void CallLog::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

int CallLog::Calls(const std::string& method) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(method);
  return it == calls_.end() ? 0 : it->second;
}

int CallLog::CancelledByCaller(const std::string& method) const {
  std::lock_guard lock(mutex_);
  auto it = cancelled_.find(method);
  return it == cancelled_.end() ? 0 : it->second;
}

void CallLog::RecordCancelled(const std::string& method) {
  std::lock_guard lock(mutex_);
  ++cancelled_[method];
}

CallLog::Metadata CallLog::LastMetadata(const std::string& method) const {
  std::lock_guard lock(mutex_);
  auto it = metadata_.find(method);
  return it == metadata_.end() ? Metadata{} : it->second;
}

std::set<std::string> CallLog::Peers() const {
  std::lock_guard lock(mutex_);
  return peers_;
}

std::optional<grpc::Status> CallLog::Record(const std::string& method, const grpc::CallbackServerContext& context) {
  Metadata seen;
  // gRPC hands out views into the call's memory, so keys and values are copied; a key sent twice
  // keeps both values.
  for (const auto& [key, value] : context.client_metadata()) {
    seen.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  std::lock_guard lock(mutex_);
  ++calls_[method];
  metadata_[method] = std::move(seen);
  peers_.insert(context.peer());
  auto it = failures_.find(method);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

std::chrono::milliseconds CallLog::Delay() const {
  std::lock_guard lock(mutex_);
  return delay_;
}

void FinishAfter(CallLog& log, const char* method, grpc::CallbackServerContext* context, grpc::ServerUnaryReactor* reactor,
                 grpc::Status status, std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) {
    reactor->Finish(status);
    return;
  }
  // The alarm must live until it fires, so its callback holds it and lets go once done
  // (gRPC keeps its own reference to the timer while the callback runs).
  auto alarm = std::make_shared<grpc::Alarm>();
  // The lambda below takes over `alarm`, which leaves it empty, so Set is called through a pointer
  // taken beforehand.
  auto* raw = alarm.get();
  raw->Set(std::chrono::system_clock::now() + delay,
           [&log, method, context, reactor, status = std::move(status), alarm = std::move(alarm)](bool) mutable {
             // Looked at before Finish, because the context may be gone once the call is finished.
             // `log` is held by reference and must outlive every pending alarm.
             if (context->IsCancelled()) log.RecordCancelled(method);
             reactor->Finish(status);
             alarm.reset();
           });
}

}  // namespace veil::standin
