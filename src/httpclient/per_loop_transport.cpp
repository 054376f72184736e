#include <algorithm>
#include <atomic>
#include <vector>

#include "httpclient/transport.h"

namespace veil::httpclient {
namespace {

namespace asio = boost::asio;

// One transport per event loop. A transfer starts on the transport of the loop whose
// thread asks for it, so its socket events and its completion stay on that thread;
// callers from elsewhere are spread over the loops in turn.
class PerLoopTransport final : public Transport {
 public:
  PerLoopTransport(const std::vector<std::reference_wrapper<asio::io_context>>& loops, TransportLimits limits) {
    const std::size_t count = loops.size();
    // The limits hold for the gateway as a whole, so each loop gets its share.
    auto share = [count](std::size_t limit) { return std::max<std::size_t>(1, (limit + count - 1) / count); };
    limits.maxIdleConnections = share(limits.maxIdleConnections);
    limits.maxConnectionsPerHost = share(limits.maxConnectionsPerHost);
    for (asio::io_context& io : loops) parts_.push_back({io.get_executor(), NewSingleThreadLoopTransport(io, limits)});
  }

  std::uint64_t Start(Request request, TransferOptions options, Completion done) override {
    const std::size_t index = CurrentLoop();
    const std::uint64_t id = parts_[index].transport->Start(std::move(request), std::move(options), std::move(done));
    return id * parts_.size() + index;
  }

  void Cancel(std::uint64_t id) override {
    parts_[id % parts_.size()].transport->Cancel(id / parts_.size());
  }

  Transport* InlineEngine(const TransferOptions& options, const asio::any_io_executor& caller) override {
    for (const auto& part : parts_) {
      if (&part.executor.context() == &caller.context()) return part.transport->InlineEngine(options, caller);
    }
    return nullptr;
  }

  std::size_t Active() const override {
    std::size_t active = 0;
    for (const auto& part : parts_) active += part.transport->Active();
    return active;
  }

 private:
  struct Part {
    asio::io_context::executor_type executor;
    std::shared_ptr<Transport> transport;
  };

  std::size_t CurrentLoop() {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (parts_[i].executor.running_in_this_thread()) return i;
    }
    return next_.fetch_add(1, std::memory_order_relaxed) % parts_.size();
  }

  std::vector<Part> parts_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace

std::shared_ptr<Transport> NewTransport(const std::vector<std::reference_wrapper<asio::io_context>>& loops,
                                        TransportLimits limits) {
  if (loops.size() == 1) return NewSingleThreadLoopTransport(loops.front().get(), limits);
  return std::make_shared<PerLoopTransport>(loops, limits);
}

}  // namespace veil::httpclient
