#include "http/middleware/middleware.h"

#include "http/middleware/dlp.h"
#include "http/middleware/instructions.h"

namespace veil::http::middleware {

std::shared_ptr<const http::Middleware> Middleware::DlpMiddleware() const {
  return std::make_shared<DlpInspection>(
      DlpSettings{config.Application.DlpEnabled, dlpMaxInFlight, dlpMaxInFlightBytes}, logger, userInteractor,
      dlpInteractor, dlpInFlight);
}

std::shared_ptr<const http::Middleware> Middleware::InstructionsMiddleware() const {
  // The loader's constructor throws veil::Error when apiVideoInteractor is null.
  return std::make_shared<InstructionsLoader>(cache, apiVideoInteractor, logger, instructionsExpiration);
}

Middleware NewMiddleware(std::shared_ptr<const errors::Service> errorsService, logger::Logger logger,
                         std::shared_ptr<const backend::domain::User> userInteractor,
                         std::shared_ptr<const backend::domain::DlpAdapter> dlpInteractor, config::Config config,
                         cache::Cache cache, std::shared_ptr<const backend::domain::ApiVideo> apiVideoInteractor) {
  return Middleware{std::move(errorsService), std::move(logger),         std::move(userInteractor),
                    std::move(dlpInteractor), std::move(config),         std::move(cache),
                    std::move(apiVideoInteractor), kDefaultDlpMaxInFlight, kDefaultDlpMaxInFlightBytes,
                    std::make_shared<DlpInFlight>(), kInstructionsExpiration};
}

}  // namespace veil::http::middleware
