/*
 * Puts together the gateway's router from its API handlers, middleware and configuration. The
 * first member appended to the chain runs outermost, so the order of the Use calls in NewRouter
 * and AddStandardMiddlewares decides what wraps what. The order of the routes matters less, since
 * the router prefers exact paths and then longer prefixes.
 */
#include "http/router_assembly.h"

#include <utility>

#include "common/error.h"
#include "http/cors.h"
#include "http/health.h"
#include "http/middleware/docs_route.h"
#include "http/middleware/request_metrics.h"
#include "http/security_headers.h"
#include "metrics/process_collector.h"

namespace veil::http {
namespace {

using ApiOperation = boost::asio::awaitable<void> (Api::*)(Context&) const;

// Turns a member function of Api into a Handler. The captured pointer keeps the Api alive as long
// as the handler exists.
Handler Call(std::shared_ptr<const Api> api, ApiOperation operation) {
  return [api = std::move(api), operation](Context& context) -> boost::asio::awaitable<void> {
    return ((*api).*operation)(context);
  };
}

void AddStandardMiddlewares(Router& router, logger::Logger logger,
                            std::shared_ptr<const middleware::TokenClient> tokenClient,
                            std::shared_ptr<const errors::Service> errorsService,
                            const middleware::Middleware& userMiddleware, const config::Config& config,
                            middleware::PanicWriter panicWriter) {
  // Goes in before the other members added here so that it wraps them and the handlers.
  router.Use(std::make_shared<middleware::PanicRecover>(std::move(panicWriter)));
  router.Use(std::make_shared<middleware::GetUserIDMiddleware>(std::move(tokenClient), std::move(logger),
                                                               std::move(errorsService)));
  // The setting is read once, while building; changing it later does not alter a finished router.
  if (config.Application.DlpEnabled) router.Use(userMiddleware.DlpMiddleware());
  router.Use(userMiddleware.InstructionsMiddleware());
}

void SetRoutes(Router& router, const std::shared_ptr<const Api>& api) {
  router.Add("POST", "/v1/search/suggestions", Call(api, &Api::GetSuggestions));
  router.Add("POST", "/v2/channels/search", Call(api, &Api::SearchChannel));
  router.Add("POST", "/v3/channels/records/search", Call(api, &Api::SearchRecords));
  router.Any("*", Call(api, &Api::ProxyHandler));
}

}  // namespace

Router NewRouter(logger::Logger logger, bool development, std::string nodeID, std::shared_ptr<const Api> api,
                 std::shared_ptr<const middleware::TokenClient> tokenClient,
                 std::shared_ptr<const errors::Service> errorsService, const middleware::Middleware& userMiddleware,
                 const config::Config& config, RouterOptions options) {
  // Checked up front because the handlers made by Call dereference the pointer only when a request
  // arrives.
  if (!api) throw veil::Error("router: no gateway handler given");
  Router router(development);
  if (development) {
    middleware::AddDocsRoute(router);
  } else {
    router.Use(std::make_shared<SecurityHeaders>());
  }
  AddHealthCheck(router, std::move(nodeID));
  AddStandardMiddlewares(router, std::move(logger), std::move(tokenClient), std::move(errorsService),
                         userMiddleware, config, std::move(options.panicWriter));
  router.Use(std::make_shared<Cors>(CorsSettingsFrom(config.Common.Listen.HTTP.Security)));

  auto registry = std::move(options.registry);
  // The process collector is registered only on a registry made here; one passed in is used as it
  // is.
  if (!registry) {
    registry = std::make_shared<metrics::Registry>();
    metrics::RegisterProcessCollector(*registry);
  }
  // Appended last and so innermost: a request that an outer member ends early never reaches it.
  // The metrics route below gets the same registry.
  router.Use(std::make_shared<middleware::RequestMetrics>(registry));
  middleware::AddMetricsRoute(router, registry);

  SetRoutes(router, api);
  return router;
}

}  // namespace veil::http
