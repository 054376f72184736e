#include "app/http_assembly.h"

#include <optional>

#include "gateway/handler.h"
#include "http/middleware/middleware.h"
#include "http/middleware/token_cache.h"
#include "http/middleware/user_id.h"
#include "http/router_assembly.h"
#include "http/server.h"
#include "httpclient/http_client.h"

namespace veil::app {
namespace {


class HttpSideImpl final : public HttpSide {
 public:
  explicit HttpSideImpl(HttpSideParts parts) : logger_(parts.logger) {
    const config::Config& config = parts.config;
    const config::Application& application = config.Application;

    auto record = http::middleware::NewMiddleware(parts.errorsService, parts.logger, parts.userInteractor,
                                                  parts.dlpInteractor, config, parts.cache, parts.apiVideoInteractor);
    record.dlpMaxInFlight = application.DlpMaxInFlight;
    record.dlpMaxInFlightBytes = application.DlpMaxInFlightBytes;
    dlpInFlight_ = record.dlpInFlight;

    httpclient::HTTPClientConfig clientConfig;
    clientConfig.ForwardProxyEnabled = application.HttpProxy.ForwardProxy.IsEnabled;
    clientConfig.ForwardProxyURL = application.HttpProxy.ForwardProxy.Url;
    clientConfig.MTLSEnabled = application.MutualTLS.IsEnabled;
    clientConfig.CaCert = application.MutualTLS.ClientCA;
    clientConfig.ClientCert = application.MutualTLS.HttpCert;
    clientConfig.ClientKey = application.MutualTLS.HttpKey;
    clientConfig.InsecureSkipVerify = application.MutualTLS.SkipVerify;
    httpclient::TransportLimits limits;
    limits.maxIdleConnections = application.HttpProxy.MaxIdleConnections;
    limits.maxConnectionsPerHost = application.HttpProxy.MaxConnectionsPerHost;
    limits.requestTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(application.HttpProxy.RequestTimeout);
    // The most of a body the gateway holds in memory, for answers it decodes as for requests.
    limits.maxDecodedAnswerBytes = config.Common.Listen.HTTP.Limits.MaxBodyBytes;
    // The outbound client runs on the server's own event loops: a request's transfer then
    // starts and completes on the thread that serves it, without a hop to another thread.
    // The server keeps a reference to the router, whose routes are filled in below.
    router_.emplace(config.Common.IsDevEnv());
    server_ = std::make_unique<http::Server>(config.Common.Listen.HTTP, config.Common.Listen.HTTP.Limits, *router_);
    transport_ = httpclient::NewTransport(server_->EventLoops(), limits);

    auto handler = gateway::NewHandler(parts.logger, parts.errorsService, parts.cipher, parts.apiVideoInteractor,
                                       std::make_shared<const httpclient::HTTPClientConfig>(clientConfig),
                                       application.OrganizationID, transport_);
    // The per-request token look-up also runs on the server's loops, over connections of
    // its own; the library's client stays for targets only it can dial.
    auto loopClient = backend::NewLoopUnaryClient(server_->EventLoops(), parts.tokenClient->config());
    auto lookup = loopClient ? http::middleware::TokenClientFrom(std::move(loopClient))
                             : http::middleware::TokenClientFrom(parts.tokenClient);
    auto tokens = http::middleware::WithTokenCache(std::move(lookup), {.ttl = application.TokenCacheTTL});
    *router_ = http::NewRouter(parts.logger, config.Common.IsDevEnv(), "", std::move(handler), std::move(tokens),
                               parts.errorsService, record, config);
  }

  ~HttpSideImpl() override {
    // Connections end first; the handlers and the client they hold go while the event
    // loops the client runs on still exist.
    server_->Shutdown(std::chrono::nanoseconds(0));
    router_.reset();
    transport_.reset();
    server_.reset();
  }

  void Serve() override { server_->Serve(); }
  void Shutdown(std::chrono::nanoseconds grace) override {
    // DLP inspections outlive their requests; they get what is left of the grace period.
    // Counted as the period ends: the loops then go, and cancel what is left.
    std::size_t left = 0;
    server_->Shutdown(grace, [&left, &inFlight = *dlpInFlight_] {
      left = inFlight.inspections.load();
      return left == 0;
    });
    if (left > 0) logger_.Warnf("dlp middleware: {} inspections unfinished at shutdown", left);
  }

 private:
  logger::Logger logger_;
  std::shared_ptr<http::middleware::DlpInFlight> dlpInFlight_;
  std::shared_ptr<httpclient::Transport> transport_;
  std::optional<http::Router> router_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace

std::unique_ptr<HttpSide> BuildHttpSide(HttpSideParts parts) { return std::make_unique<HttpSideImpl>(std::move(parts)); }

}  // namespace veil::app
