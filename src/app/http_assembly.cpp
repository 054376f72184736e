#include "app/http_assembly.h"

#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "gateway/handler.h"
#include "http/middleware/middleware.h"
#include "http/middleware/token_cache.h"
#include "http/middleware/user_id.h"
#include "http/router_assembly.h"
#include "http/server.h"
#include "httpclient/http_client.h"

namespace veil::app {
namespace {

namespace asio = boost::asio;

// The outbound client's event loop: one thread, as libcurl's multi handle is driven from
// one strand anyway; completions go back to each request's own executor.
class ClientLoop {
 public:
  ClientLoop() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~ClientLoop() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

class HttpSideImpl final : public HttpSide {
 public:
  explicit HttpSideImpl(HttpSideParts parts) {
    const config::Config& config = parts.config;
    const config::Application& application = config.Application;

    auto record = http::middleware::NewMiddleware(parts.errorsService, parts.logger, parts.userInteractor,
                                                  parts.dlpInteractor, config, parts.cache, parts.apiVideoInteractor);
    record.dlpMaxInFlight = application.DlpMaxInFlight;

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
    transport_ = httpclient::NewTransport(clientLoop_.io(), limits);

    auto handler = gateway::NewHandler(parts.logger, parts.errorsService, parts.cipher, parts.apiVideoInteractor,
                                       std::make_shared<const httpclient::HTTPClientConfig>(clientConfig),
                                       application.OrganizationID, transport_);
    auto tokens = http::middleware::WithTokenCache(http::middleware::TokenClientFrom(parts.tokenClient),
                                                   {.ttl = application.TokenCacheTTL});
    router_.emplace(http::NewRouter(parts.logger, config.Common.IsDevEnv(), "", std::move(handler), std::move(tokens),
                                    parts.errorsService, record, config));
    server_ = std::make_unique<http::Server>(config.Common.Listen.HTTP, config.Common.Listen.HTTP.Limits, *router_);
  }

  ~HttpSideImpl() override {
    server_.reset();  // connections end before the router and the client go
    transport_.reset();
  }

  void Serve() override { server_->Serve(); }
  void Shutdown(std::chrono::nanoseconds grace) override { server_->Shutdown(grace); }

 private:
  ClientLoop clientLoop_;
  std::shared_ptr<httpclient::Transport> transport_;
  std::optional<http::Router> router_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace

std::unique_ptr<HttpSide> BuildHttpSide(HttpSideParts parts) { return std::make_unique<HttpSideImpl>(std::move(parts)); }

}  // namespace veil::app
