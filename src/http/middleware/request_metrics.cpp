#include "http/middleware/request_metrics.h"

#include <chrono>
#include <exception>
#include <string>

#include "common/error.h"
#include "common/scratch.h"
#include "http/headers.h"
#include "http/http_error.h"
#include "metrics/label_key.h"

namespace veil::http::middleware {
namespace {

std::vector<double> SizeBuckets() {
  constexpr double KiB = 1024, MiB = 1024 * 1024;
  return {1 * KiB, 2 * KiB, 5 * KiB, 10 * KiB, 100 * KiB, 500 * KiB, 1 * MiB, 2.5 * MiB, 5 * MiB, 10 * MiB};
}

// SeriesFor passes its label values by position, so it must keep this same order.
const std::vector<std::string> kLabels = {"code", "method", "host", "url"};

// Rethrows to learn the type. An HttpError with status 404 gives 404; an exception of another type
// leaves status at 0 and so gives 500.
int FailureStatus(const std::exception_ptr& failure) {
  int status = 0;
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    status = e.Status();
  } catch (...) {
  }
  return status == 0 || status == 200 ? 500 : status;
}

}  // namespace

RequestMetrics::RequestMetrics(std::shared_ptr<metrics::Registry> registry)
    : registry_(std::move(registry)),
      requests_(registry_->NewCounterVec("echo_requests_total",
                                         "How many HTTP requests processed, partitioned by status code and HTTP method.",
                                         kLabels)),
      duration_(registry_->NewHistogramVec("echo_request_duration_seconds", "The HTTP request latencies in seconds.",
                                           kLabels, {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10})),
      responseSize_(registry_->NewHistogramVec("echo_response_size_bytes", "The HTTP response sizes in bytes.",
                                               kLabels, SizeBuckets())),
      requestSize_(registry_->NewHistogramVec("echo_request_size_bytes", "The HTTP request sizes in bytes.", kLabels,
                                              SizeBuckets())) {}

RequestMetrics::Series RequestMetrics::SeriesFor(std::string_view code, std::string_view method,
                                                 std::string_view host, std::string_view url) const {
  // One key buffer per thread, reused between calls. This works because the function is no
  // coroutine: it cannot suspend and resume on another thread halfway through.
  thread_local std::string key;
  const ScratchTrim trim{key};
  key.clear();
  const metrics::LabelValues labels{code, method, host, url};
  metrics::AppendLabelKey(key, labels);
  bool room = false;
  {
    std::shared_lock lock(rememberedMutex_);
    // The handles are copied out while the shared lock is still held.
    if (auto it = remembered_.find(key); it != remembered_.end()) return it->second;
    room = remembered_.size() < kMaxRemembered;
  }
  // Looked up with no lock held, so other threads can go on reading the map meanwhile.
  const Series found{requests_.With(labels), duration_.With(labels), responseSize_.With(labels),
                     requestSize_.With(labels)};
  // Once full, combinations not remembered take no exclusive lock on every request.
  if (room) {
    std::unique_lock lock(rememberedMutex_);
    // The size is checked again because other threads may have filled the map between the two
    // locks. If one of them added this key first, emplace leaves that entry in place.
    if (remembered_.size() < kMaxRemembered) remembered_.emplace(key, found);
  }
  return found;
}

std::size_t ApproximateRequestSize(const Request& request) {
  std::size_t size = request.path.size() + request.method.size() + request.proto.size() + request.host.size();
  // The host counts once, as named by the client, whether or not it came as a header.
  for (const auto& [name, value] : request.headers.Fields()) {
    if (!EqualsIgnoreCase(name, "Host")) size += name.size() + value.size();
  }
  if (request.contentLength) size += static_cast<std::size_t>(*request.contentLength);
  return size;
}

boost::asio::awaitable<void> RequestMetrics::Handle(Context& context, Next next) const {
  if (context.RoutePattern() == kMetricsPath) {
    co_await next();
    co_return;
  }
  const auto start = std::chrono::steady_clock::now();
  std::exception_ptr failure;
  try {
    co_await next();
  } catch (...) {
    failure = std::current_exception();
  }
  // Taken before the labels are built, so the bookkeeping below is not part of the latency.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const Request& request = context.request();
  const std::string code = std::to_string(failure ? FailureStatus(failure) : context.response().status);
  const std::string& url = context.RoutePattern().empty() ? request.path : context.RoutePattern();
  const Series series = SeriesFor(code, request.method, request.host, url);
  series.requests.Add();
  series.duration.Observe(elapsed);
  // The body as it stands now: an error answer written further out, after the rethrow below, is
  // not in this figure.
  series.responseSize.Observe(static_cast<double>(context.response().body.size()));
  series.requestSize.Observe(static_cast<double>(ApproximateRequestSize(request)));
  if (failure) std::rethrow_exception(failure);
}

void AddMetricsRoute(Router& router, std::shared_ptr<const metrics::Registry> registry) {
  // The handler's own shared_ptr keeps the registry alive as long as the route exists.
  router.Add("GET", std::string(kMetricsPath), [registry](Context& context) -> boost::asio::awaitable<void> {
    context.Blob(200, kMetricsContentType, registry->Expose());
    co_return;
  });
}

}  // namespace veil::http::middleware
