#pragma once
// The gateway's router: its fixed routes, the catch-all to the proxy handler, and
// the one chain around all of them.

#include <memory>
#include <string>

#include "config/config.h"
#include "errors/service.h"
#include "http/api.h"
#include "http/middleware/middleware.h"
#include "http/middleware/panic_recover.h"
#include "http/middleware/user_id.h"
#include "http/router.h"
#include "logger/logger.h"
#include "metrics/registry.h"

namespace veil::http {

// Optional parts of NewRouter, for tests and for the assembly to override.
struct RouterOptions {
  // The metrics registry; null means a new one with the process metrics.
  std::shared_ptr<metrics::Registry> registry;
  // Where recovered failures are written; empty means standard error.
  middleware::PanicWriter panicWriter;
};

// Builds the router. Chain, outermost first: security headers (production only),
// PanicRecover, GetUserIDMiddleware (tokenClient, logger, errorsService),
// DlpMiddleware (only when config.Application.DlpEnabled), InstructionsMiddleware,
// CORS (config.Common.Listen.HTTP.Security), request metrics. Routes: GET "/ping" and
// GET "/healthCheck" (nodeID), GET "/metrics", GET "/swagger/*" (development only),
// POST "/v1/search/suggestions" → GetSuggestions, POST "/v2/channels/search" →
// SearchChannel, POST "/v3/channels/records/search" → SearchRecords, and "/*" for the
// eleven router methods → ProxyHandler. `development` also selects the router's debug
// mode. Throws veil::Error when a required part is missing.
Router NewRouter(logger::Logger logger, bool development, std::string nodeID, std::shared_ptr<const Api> api,
                 std::shared_ptr<const middleware::TokenClient> tokenClient,
                 std::shared_ptr<const errors::Service> errorsService, const middleware::Middleware& userMiddleware,
                 const config::Config& config, RouterOptions options = {});

}  // namespace veil::http
