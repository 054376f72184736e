#include "app/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <utility>

#include "app/library_logs.h"
#include "app/secrets_store.h"
#include "app/shutdown_signals.h"
#include "backend/adapters/api_video/api_video.h"
#include "backend/adapters/capi/capi.h"
#include "backend/adapters/dlp_adapter/dlp_adapter.h"
#include "backend/connection.h"
#include "backend/domain/api_video/interactor.h"
#include "backend/domain/dlp_adapter/interactor.h"
#include "backend/domain/user/interactor.h"
#include "backend/orvo_video_api.h"
#include "cache/cache.h"
#include "config/duration.h"
#include "common/error.h"
#include "encryption/cipher.h"
#include "errors/service.h"
#include "errors/validation_util.h"
#include "grpcgw/api_server.h"
#include "grpcgw/proxy_server.h"
#include "grpcgw/stream_director.h"
#include "app/http_assembly.h"

namespace veil::app {
namespace {

constexpr const char* kProxyServices = "proxy_services";
constexpr const char* kDlpAdapter = "dlp_adapter";

// Runs one step of the start; a failure is logged with `message` (its "{}" filled with
// the cause) and the cause itself goes on, so nothing after it is built and the entry
// point reports the cause as it was.
template <typename Step>
auto Do(const logger::Logger& logger, const char* message, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    const std::string text = fmt::format(fmt::runtime(message), e.what());
    logger.Log(logger::Level::error, text, veil::SourceLocation::current());
    throw;
  }
}

}  // namespace

App::App(config::Config config, logger::Logger logger) : config_(std::move(config)), logger_(std::move(logger)) {}

void App::Start() {
  RouteLibraryLogs(logger_);
  ShutdownSignals signals;
  // Until a server listens nothing is in flight: a stop ends the start at once, also
  // while a step waits on a slow peer (the secrets store's attempts take up to 90 s).
  signals.OnShutdown([this] {
    logger_.Infof("stopped");
    logger_.Sync();
    std::_Exit(0);
  });
  const config::Application& application = config_.Application;

  // The entries the gateway needs must be there before any connection is made.
  std::vector<std::string> needed{kProxyServices};
  if (application.DlpEnabled) needed.emplace_back(kDlpAdapter);
  try {
    config_.Common.CheckNeededServicesGRPC(needed);
  } catch (const Error& e) {
    logger_.Log(logger::Level::error, e.what(), veil::SourceLocation::current());
    throw;
  }

  Do(logger_, "failed to get encryption keys: {}", [&] { registerVault(config_, logger_); });

  auto translator = errors::NewValidationUtil().second;
  auto errorsService = std::make_shared<const errors::Service>(translator);

  auto cipher = Do(logger_, "Encryption error: {}", [&] {
    return encryption::New(logger_, errorsService, application.Encryption.Key, application.Encryption.Iv,
                           application.OrganizationID, application.Encryption.Pepper);
  });

  const config::GRPCClient& proxyServices = *config_.Common.Services.GRPC.at(kProxyServices);
  auto capi = Do(logger_, "try to connect to capi {}",
                 [&] { return backend::adapters::capi::NewClient(proxyServices, logger_); });
  auto userInteractor = backend::domain::user::New(logger_, capi);

  std::shared_ptr<backend::adapters::dlp_adapter::DlpAdapter> dlp;
  if (application.DlpEnabled) {
    dlp = Do(logger_, "try to connect to dlp_adapter {}", [&] {
      return backend::adapters::dlp_adapter::NewClient(*config_.Common.Services.GRPC.at(kDlpAdapter),
                                                       application.OrganizationID, logger_);
    });
  }
  auto dlpInteractor = backend::domain::dlp_adapter::New(logger_, dlp);

  auto apiVideo = Do(logger_, "try to connect to api_video {}",
                     [&] { return backend::adapters::api_video::NewClient(proxyServices, logger_, cipher); });
  auto apiVideoInteractor = backend::domain::api_video::New(logger_, apiVideo);

  auto tokenClient =
      Do(logger_, "api cloud client error: {}", [&] { return backend::NewClient(proxyServices); });

  auto apiServer = grpcgw::New(logger_, tokenClient->connection()->Channels(), config_, cipher);

  auto streamConnection = Do(logger_, "dmz video client error: {}", [&] { return backend::New(proxyServices); });
  auto director = grpcgw::NewCustomStreamDirector(application.OrganizationID,
                                                  backend::NewChannelPicker(streamConnection));

  auto grpcServer = Do(logger_, "proxy server init error: {}",
                       [&] { return grpcgw::New(director, proxyServices, apiServer, logger_, config_); });
  std::unique_ptr<HttpSide> http;
  // Leaving this function, for whatever reason, waits for a shutdown action still running,
  // before the servers it uses go.
  struct ForgetActions {
    ShutdownSignals& signals;
    ~ForgetActions() { signals.Forget(); }
  } forgetActions{signals};
  const std::chrono::nanoseconds grace = application.ShutdownGracePeriod;

  // A stop asked for now, or earlier, cuts the gRPC side's start-up window short.
  signals.OnShutdown([&] { grpcServer->Shutdown(std::chrono::system_clock::now() + grace); });
  Do(logger_, "proxy server start error: {}", [&] { grpcServer->Start(); });

  auto cache = cache::New(std::chrono::minutes(5), std::chrono::minutes(10));

  http = BuildHttpSide(HttpSideParts{config_, logger_, errorsService, cipher, userInteractor, dlpInteractor,
                                     apiVideoInteractor, tokenClient, cache});

  // From here a stop drains both sides at once within the one grace period. A stop that
  // came before runs now; the HTTP side then never starts serving.
  signals.OnShutdown([&] {
    logger_.Infof("shutting down: new connections refused, {} for requests in flight",
                  config::FormatDuration(grace));
    auto grpcDrained = std::async(std::launch::async,
                                  [&] { grpcServer->Shutdown(std::chrono::system_clock::now() + grace); });
    http->Shutdown(grace);
    grpcDrained.wait();
  });
  // Serving failures are returned unchanged, without a log line of their own.
  http->Serve();
  if (signals.Requested()) {
    // Serving ends before the stop's action does; what the action still logs comes first.
    signals.Forget();
    grpcServer->Shutdown(std::chrono::system_clock::now() + grace);
    logger_.Infof("stopped");
  }
}

}  // namespace veil::app
