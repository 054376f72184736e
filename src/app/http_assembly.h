#pragma once
// The HTTP side of the gateway: the middleware record, the outbound client, the gateway
// handler, the router and the server, built in this order once the gRPC side serves.

#include <chrono>
#include <memory>

#include "backend/domain/domain.h"
#include "backend/orvo_video_api.h"
#include "cache/cache.h"
#include "config/config.h"
#include "encryption/encryption.h"
#include "errors/service.h"
#include "logger/logger.h"

namespace veil::app {

struct HttpSideParts {
  config::Config config;
  logger::Logger logger;
  std::shared_ptr<const errors::Service> errorsService;
  std::shared_ptr<const encryption::Encryption> cipher;
  std::shared_ptr<const backend::domain::User> userInteractor;
  std::shared_ptr<const backend::domain::DlpAdapter> dlpInteractor;
  std::shared_ptr<const backend::domain::ApiVideo> apiVideoInteractor;
  std::shared_ptr<backend::OrvoVideoApiCloudClient> tokenClient;
  cache::Cache cache;
};

class HttpSide {
 public:
  virtual ~HttpSide() = default;
  // Listens and serves until Shutdown; throws veil::Error when listening or serving fails.
  virtual void Serve() = 0;
  // Stops accepting; requests in flight get `grace` to finish. Safe from any thread.
  virtual void Shutdown(std::chrono::nanoseconds grace) = 0;
};

std::unique_ptr<HttpSide> BuildHttpSide(HttpSideParts parts);

}  // namespace veil::app
