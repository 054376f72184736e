#include "httpclient/http_client.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>

#include "httpclient/tls_material.h"
#include "httpclient/transport.h"

namespace veil::httpclient {

namespace asio = boost::asio;

std::optional<std::string> HeaderOf(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (boost::beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

// tlsSource is set only when mutualTls is, and skipVerify is taken from the configuration only in
// that case.
struct HTTPClient::Settings {
  bool useProxy = false;
  std::string proxyURL;
  bool mutualTls = false;
  bool skipVerify = false;
  std::shared_ptr<TlsMaterialSource> tlsSource;
};

namespace {

// Header field values carry visible bytes, blanks and tabs only: no line breaks, no other
// control bytes.
bool IsValidFieldValue(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Material sources are kept per distinct setting so files are only re-read on change.
std::shared_ptr<TlsMaterialSource> SourceFor(const HTTPClientConfig& config) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<TlsMaterialSource>> sources;
  // The zero bytes keep different settings apart: without them "ab" + "c" and "a" + "bc" would
  // give the same key.
  const std::string key = config.CaCert + '\0' + config.ClientCert + '\0' + config.ClientKey;
  std::lock_guard lock(mutex);
  // operator[] leaves an empty pointer for a new key. Should the constructor throw, that entry
  // stays empty and the next call tries again.
  auto& source = sources[key];
  if (!source) source = std::make_shared<TlsMaterialSource>(config.CaCert, config.ClientCert, config.ClientKey);
  return source;
}

}  // namespace

HTTPClient NewHTTPClient(const HTTPClientConfig& config, const std::shared_ptr<Transport>& transport) {
  auto settings = std::make_shared<HTTPClient::Settings>();
  if (config.ForwardProxyEnabled) {
    // Only the syntax is checked, and only with the proxy enabled; nothing is connected yet.
    auto parsed = boost::urls::parse_uri_reference(config.ForwardProxyURL);
    if (!parsed) {
      throw Error("parse " + config.ForwardProxyURL + ": " + parsed.error().message());
    }
    settings->useProxy = true;
    settings->proxyURL = config.ForwardProxyURL;
  }
  if (config.MTLSEnabled) {
    settings->mutualTls = true;
    settings->skipVerify = config.InsecureSkipVerify;
    settings->tlsSource = SourceFor(config);
    settings->tlsSource->Current();  // an unusable key pair fails here, before any request
  }
  HTTPClient client;
  client.transport_ = transport;
  client.settings_ = std::move(settings);
  return client;
}

namespace {

// Starts a transfer and completes `handler` on its own executor; aborts the transfer when
// the awaiting operation is cancelled.
struct StartTransfer {
  std::shared_ptr<Transport> transport;
  std::shared_ptr<TransferOptions> options;

  template <typename Handler>
  void operator()(Handler handler, std::shared_ptr<Request> request) const {
    // Slot and executor are read before the handler is moved away. The handler then lives behind a
    // shared_ptr so that the callback and the posted step can both refer to it.
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t id = transport->Start(
        std::move(*request), *options, [shared, executor, finished](std::exception_ptr error, Response response) {
          // Set first, so that a cancellation arriving from now on no longer reaches the
          // transport.
          finished->store(true);
          // The callback may run on the transport's own executor, so the coroutine is resumed by a
          // post to its own. The slot is cleared beforehand, since its cancellation handler must
          // not outlast the operation.
          asio::post(executor, [shared, error, response = std::move(response)]() mutable {
            asio::get_associated_cancellation_slot(*shared).clear();
            (*shared)(error, std::move(response));
          });
        });
    // Assigned only after Start, because cancelling needs the id. The transfer may have finished
    // by then, which the flag covers.
    if (slot.is_connected()) {
      slot.assign([transport = transport, id, finished](asio::cancellation_type) {
        if (!finished->load()) transport->Cancel(id);
      });
    }
  }
};

}  // namespace

asio::awaitable<Response> Transport::RunInline(Request, TransferOptions) {
  // The co_return below makes this a coroutine, so the exception appears when the result is
  // awaited, not at the call.
  throw std::logic_error("this transport runs no transfer inline");
  co_return Response{};
}

TransferOptions HTTPClient::Options() const {
  TransferOptions options;
  options.useProxy = settings_->useProxy;
  options.proxyURL = settings_->proxyURL;
  options.skipVerify = settings_->skipVerify;
  // Asked anew for each request, which is how renewed certificate files take effect without a new
  // client.
  if (settings_->mutualTls) options.tls = settings_->tlsSource->Current();
  return options;
}

asio::awaitable<Response> HTTPClient::Do(Request request) const {
  // Named values only: temporaries with destructors inside a co_await expression are
  // mishandled by some compilers.
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  auto transfer = Do(std::move(request), caller);
  Response response = co_await std::move(transfer);
  co_return response;
}

asio::awaitable<Response> HTTPClient::Do(Request request, const asio::any_io_executor& caller) const {
  // A value with a line break would end its line early and add header lines of its own
  // (values built from decoded query text can hold one); the value itself is not shown,
  // as it may be a token.
  for (const auto& [name, value] : request.headers) {
    if (!IsValidFieldValue(value)) throw TransportError("invalid header field value for \"" + name + "\"");
  }
  TransferOptions options = Options();
  if (Transport* engine = transport_->InlineEngine(options, caller)) {
    return engine->RunInline(std::move(request), std::move(options));
  }
  return Handover(transport_, std::move(request), std::move(options));
}

// The transfer handed to the engine, which completes it on its own executor.
asio::awaitable<Response> HTTPClient::Handover(std::shared_ptr<Transport> transport, Request request,
                                               TransferOptions options) {
  // StartTransfer moves the request out of this shared object, so it serves for a single start.
  auto shared = std::make_shared<Request>(std::move(request));
  StartTransfer start{std::move(transport), std::make_shared<TransferOptions>(std::move(options))};
  auto operation = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Response)>(
      start, asio::use_awaitable, shared);
  Response response = co_await std::move(operation);
  co_return response;
}

}  // namespace veil::httpclient
