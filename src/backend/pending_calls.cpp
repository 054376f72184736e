#include "backend/pending_calls.h"

#include <utility>
#include <vector>

namespace veil::backend {
namespace {

// Holds a context's registry. Services are shut down newest first, so this one, made on
// the first call, runs before the context's scheduler and strands are shut down: the
// completions it waits for can still be posted.
class PendingCallsService final : public boost::asio::execution_context::service {
 public:
  using key_type = PendingCallsService;
  static boost::asio::execution_context::id id;

  explicit PendingCallsService(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context), calls_(std::make_shared<PendingCalls>()) {}

  const std::shared_ptr<PendingCalls>& calls() const { return calls_; }

 private:
  void shutdown() override {
    calls_->Close(std::chrono::duration_cast<std::chrono::milliseconds>(PendingCalls::kCompletionWait));
  }

  std::shared_ptr<PendingCalls> calls_;
};

boost::asio::execution_context::id PendingCallsService::id;

}  // namespace

std::shared_ptr<PendingCalls> PendingCalls::Of(boost::asio::execution_context& context) {
  return boost::asio::use_service<PendingCallsService>(context).calls();
}

std::uint64_t PendingCalls::Add(std::weak_ptr<const void> call, grpc::ClientContext* context) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_++;
  calls_.emplace(id, Call{std::move(call), context});
  return id;
}

bool PendingCalls::Complete(std::uint64_t id, const std::function<void()>& post) {
  std::lock_guard lock(mutex_);
  calls_.erase(id);
  // Posted under the lock: Close cannot mark the context gone in between.
  if (!closed_) post();
  if (calls_.empty()) drained_.notify_all();
  return !closed_;
}

void PendingCalls::Close(std::chrono::milliseconds wait) {
  std::vector<std::pair<std::shared_ptr<const void>, grpc::ClientContext*>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, call] : calls_) {
      if (auto owner = call.owner.lock()) live.emplace_back(std::move(owner), call.context);
    }
  }
  // Outside the lock: a cancellation may complete its call on this thread.
  for (const auto& [owner, context] : live) context->TryCancel();
  live.clear();
  std::unique_lock lock(mutex_);
  drained_.wait_for(lock, wait, [this] { return calls_.empty(); });
  closed_ = true;
}

}  // namespace veil::backend
