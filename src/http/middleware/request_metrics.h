#pragma once
// Request metrics: the four "echo_*" series of every request that reaches this chain
// member, and the GET "/metrics" exposition route.

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/handler.h"
#include "http/router.h"
#include "metrics/registry.h"

namespace veil::http::middleware {

inline constexpr std::string_view kMetricsPath = "/metrics";
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Per request, except those routed to "/metrics": runs the rest of the chain, then
// records echo_requests_total, echo_request_duration_seconds,
// echo_response_size_bytes and echo_request_size_bytes with the labels code, method,
// host, url. `code` is the answer's status; for a failure it is the failure's status
// (HttpError), and 0 or 200 count as 500. `url` is the matched route pattern ("/*"
// for proxied requests), or the path when no route matched. A failure is recorded and
// passed on unchanged. Requests answered by earlier members never get here.
class RequestMetrics final : public http::Middleware {
 public:
  // Registers the four metrics on `registry`; throws veil::Error when they are there already.
  explicit RequestMetrics(std::shared_ptr<metrics::Registry> registry);
  boost::asio::awaitable<void> Handle(Context& context, Next next) const override;

 private:
  // The four series of one label combination.
  struct Series {
    metrics::Counter requests;
    metrics::Histogram duration, responseSize, requestSize;
  };
  Series SeriesFor(std::string_view code, std::string_view method, std::string_view host, std::string_view url) const;

  std::shared_ptr<metrics::Registry> registry_;
  // Updating a series is safe from any thread; only the handles are non-const.
  mutable metrics::CounterVec requests_;
  mutable metrics::HistogramVec duration_;
  mutable metrics::HistogramVec responseSize_;
  mutable metrics::HistogramVec requestSize_;
  // Label combinations seen, each found once in all four metrics instead of four times a
  // request; bounded, since host and path come from outside.
  static constexpr std::size_t kMaxRemembered = 1024;
  mutable std::shared_mutex rememberedMutex_;
  mutable std::unordered_map<std::string, Series> remembered_;
};

// The approximate size of a request: path, method, protocol, every header name and
// value, host, and the declared body length when known.
std::size_t ApproximateRequestSize(const Request& request);

// Registers GET "/metrics", answering the text exposition of `registry`.
void AddMetricsRoute(Router& router, std::shared_ptr<const metrics::Registry> registry);

}  // namespace veil::http::middleware
