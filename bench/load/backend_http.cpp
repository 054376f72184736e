/*
 * Answers HTTP requests with prepared bodies and counts what arrived. One coroutine accepts
 * connections and starts another for each, which reads a request, asks the shared routing table
 * for the answer and writes it before reading the next. The routing table is read-only apart from
 * the atomic counters, so connections on different threads use it without a lock.
 */
#include "backend_http.h"

#include <memory>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace veil::bench {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
// Operations return their error as the first tuple element instead of throwing, so the loops below
// decide themselves whether to stop or go on.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Holds references only, so the settings, like the payloads and counters, must live as long as
// connections are served.
struct Routes {
  const HttpSettings& settings;
  const Payloads& payloads;
  BackendStats& stats;

  http::response<http::string_body> Answer(const http::request<http::string_body>& request) const {
    stats.httpRequests.fetch_add(1, std::memory_order_relaxed);
    const std::string_view target(request.target().data(), request.target().size());
    // Without a '?' find gives npos and the whole target is kept; "/a?b=1" becomes "/a".
    const std::string_view path = target.substr(0, target.find('?'));
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, "application/json");

    if (path == kAuthPath) {
      // A missing header reads as an empty value, which fails the exact comparison below and gives
      // 401.
      const std::string_view given(request[http::field::authorization].data(),
                                   request[http::field::authorization].size());
      const bool good = given == "Bearer " + settings.token;
      (good ? stats.authAllowed : stats.authDenied).fetch_add(1, std::memory_order_relaxed);
      response.result(good ? http::status::ok : http::status::unauthorized);
      return response;
    }
    if (path == kStatsPath) {
      // The counters arrive as JSON text and are parsed so that they nest as an object, not as a
      // quoted string. This request is already included in httpRequests.
      response.body() = boost::json::serialize(
          boost::json::object{{"stats", boost::json::parse(stats.ToJSON())}, {"expected", payloads.expected}});
      return response;
    }
    if (request.method() == http::verb::post && path == kItemPath) {
      const std::string& body = request.body();
      // A plain text search avoids parsing the body. The surrounding quotes make the ciphertext
      // match only as a complete JSON string. The client gets the same 201 either way; only the
      // counters show the difference.
      const bool encrypted = body.find("\"" + payloads.itemNameCiphertext + "\"") != std::string::npos &&
                             body.find("\"ts_vector\"") != std::string::npos;
      (encrypted ? stats.itemsEncrypted : stats.itemsNotEncrypted).fetch_add(1, std::memory_order_relaxed);
      response.result(http::status::created);
      response.body() = payloads.itemAnswerBody;
      return response;
    }
    if (request.method() == http::verb::post && path == kChannelSearchPath) {
      stats.channelSearches.fetch_add(1, std::memory_order_relaxed);
      response.body() = payloads.channelSearchBody;
      return response;
    }
    response.body() = payloads.catchAllBody;
    return response;
  }
};

asio::awaitable<void> Serve(tcp::socket socket, std::shared_ptr<const Routes> routes) {
  // Lives outside the loop because a read may take in the start of the next request, which has to
  // be kept for the next pass.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [readError, readBytes] = co_await http::async_read(socket, buffer, request, kNoThrow);
    if (readError) break;
    http::response<http::string_body> response = routes->Answer(request);
    response.keep_alive(request.keep_alive());
    // Sets Content-Length from the body, so it must come after the body is final; on a kept-open
    // connection the client needs it to find the end of the answer.
    response.prepare_payload();
    auto [writeError, written] = co_await http::async_write(socket, response, kNoThrow);
    if (writeError || !response.keep_alive()) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> Accept(tcp::acceptor acceptor, std::shared_ptr<const Routes> routes) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      continue;  // a transient failure (such as too many open files) must not end serving
    }
    socket.set_option(tcp::no_delay(true));
    asio::co_spawn(socket.get_executor(), Serve(std::move(socket), routes), asio::detached);
  }
}

}  // namespace

void StartHttpServer(asio::io_context& io, const HttpSettings& settings, const Payloads& payloads,
                     BackendStats& stats) {
  const tcp::endpoint endpoint(asio::ip::make_address(settings.host), settings.port);
  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol());
  // Has to be set before bind to have an effect; it allows a restart while old connections on the
  // port linger.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  auto routes = std::make_shared<const Routes>(Routes{settings, payloads, stats});
  asio::co_spawn(io, Accept(std::move(acceptor), std::move(routes)), asio::detached);
}

}  // namespace veil::bench
