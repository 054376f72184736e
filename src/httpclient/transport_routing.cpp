#include "httpclient/transport.h"

namespace veil::httpclient {
namespace {

// Sends each transfer to the engine made for it: through the forward proxy (libcurl,
// which speaks the proxy's protocols) or straight to the server (the lighter engine on
// the event loop). Ids tell the engines apart by their lowest bit.
class RoutingTransport final : public Transport {
 public:
  RoutingTransport(std::shared_ptr<Transport> direct, std::shared_ptr<Transport> proxied)
      : direct_(std::move(direct)), proxied_(std::move(proxied)) {}

  std::uint64_t Start(Request request, TransferOptions options, Completion done) override {
    const bool viaProxy = options.useProxy;
    Transport& engine = viaProxy ? *proxied_ : *direct_;
    return engine.Start(std::move(request), std::move(options), std::move(done)) * 2 + (viaProxy ? 1 : 0);
  }

  void Cancel(std::uint64_t id) override { ((id & 1) != 0 ? *proxied_ : *direct_).Cancel(id / 2); }

  Transport* InlineEngine(const TransferOptions& options, const boost::asio::any_io_executor& caller) override {
    return options.useProxy ? nullptr : direct_->InlineEngine(options, caller);
  }

  std::size_t Active() const override { return direct_->Active() + proxied_->Active(); }

 private:
  std::shared_ptr<Transport> direct_;
  std::shared_ptr<Transport> proxied_;
};

}  // namespace

std::shared_ptr<Transport> NewTransport(boost::asio::io_context& io, TransportLimits limits) {
  return std::make_shared<RoutingTransport>(NewDirectTransport(io, false, limits), NewCurlTransport(io, limits));
}

std::shared_ptr<Transport> NewSingleThreadLoopTransport(boost::asio::io_context& loop, TransportLimits limits) {
  return std::make_shared<RoutingTransport>(NewDirectTransport(loop, true, limits), NewCurlTransport(loop, limits));
}

}  // namespace veil::httpclient
