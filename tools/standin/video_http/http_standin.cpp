/*
 * Runs a blocking HTTP server with one accept thread and one thread per connection. AcceptLoop
 * hands each socket to Serve, which reads requests in turn and lets Respond log each one and
 * answer it from the canned table or the video routes. The log, the canned table and the
 * connection list share one mutex, which is not held while a route is handled. Shutdown must end
 * the accept thread first and then the connections, so that no new connection appears while the
 * old ones are joined.
 */
#include "http_standin.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "video_routes.h"

namespace veil::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative char values
// other than EOF.
std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Turns "/v1/records?page=2" into "/v1/records". Without a '?', find returns npos and the whole
// target is kept.
std::string PathOf(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? "" : it->second;
}

struct VideoApiHttpStandin::Impl {
  explicit Impl(const std::string& connectionString) : store(connectionString) {}

  VideoStore store;
  // Declared before the acceptor and the connections, whose sockets refer to it, so that it is
  // destroyed after them.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string host;
  std::uint16_t port = 0;
  // Atomic because the destructor writes it while the accept thread reads it without the mutex.
  std::atomic<bool> stopping{false};
  std::thread acceptThread;

  mutable std::mutex mutex;  // guards everything below
  std::vector<ReceivedRequest> requests;
  std::map<std::pair<std::string, std::string>, CannedAnswer> canned;
  struct Connection {
    std::shared_ptr<tcp::socket> socket;
    // Shared with the thread's lambda, so the flag stays at a fixed place when the vector moves
    // its elements.
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::vector<Connection> connections;

  http::response<http::string_body> Respond(const http::request<http::string_body>& req) {
    ReceivedRequest seen;
    seen.method = std::string(req.method_string());
    seen.target = std::string(req.target());
    for (const auto& field : req) seen.headers.emplace(Lower(std::string(field.name_string())), std::string(field.value()));
    seen.body = req.body();

    CannedAnswer answer;
    bool isCanned = false;
    {
      // The lock covers logging and the canned lookup only. The answer is copied out, so a slow
      // route does not block other connections or Requests().
      std::lock_guard lock(mutex);
      requests.push_back(seen);
      auto it = canned.find({seen.method, PathOf(seen.target)});
      if (it != canned.end()) {
        answer = it->second;
        isCanned = true;
      }
    }
    if (!isCanned) {
      ApiAnswer routed = HandleVideoApiRequest(store, seen.method, PathOf(seen.target), seen.body);
      answer = {routed.status, std::move(routed.body), "application/json"};
    }

    http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
    if (!answer.contentType.empty()) res.set(http::field::content_type, answer.contentType);
    res.body() = std::move(answer.body);
    res.keep_alive(req.keep_alive());
    // Sets the length header from the body, so it has to come after the body is assigned.
    res.prepare_payload();
    return res;
  }

  void Serve(std::shared_ptr<tcp::socket> socket) {
    // Lives outside the loop because a read may already have taken in bytes of the next request on
    // the same connection.
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 64 * 1024 * 1024 is 67108864 bytes. A larger body makes the read fail, which closes the
      // connection without a response.
      parser.body_limit(64 * 1024 * 1024);
      http::read(*socket, buffer, parser, ec);
      if (ec) break;
      http::response<http::string_body> res;
      try {
        // An exception leaving a thread's function would terminate the program, so a failing route
        // becomes a 500 answer with the message as its body.
        res = Respond(parser.get());
      } catch (const std::exception& e) {
        res = {http::status::internal_server_error, parser.get().version()};
        res.set(http::field::content_type, "text/plain");
        res.body() = e.what();
        res.prepare_payload();
      }
      http::write(*socket, res, ec);
      if (ec || !parser.get().keep_alive()) break;
    }
    socket->shutdown(tcp::socket::shutdown_both, ec);
  }

  void AcceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      // Checked before the error code, so the wake-up connection made by the destructor ends the
      // loop however the accept turned out.
      if (stopping) return;
      if (ec) continue;
      std::lock_guard lock(mutex);
      JoinFinished();
      auto done = std::make_shared<std::atomic<bool>>(false);
      connections.push_back({socket, done, std::thread([this, socket, done] {
                               Serve(socket);
                               *done = true;
                             })});
    }
  }

  // A long-running stand-in sees many short connections; their threads are reaped here.
  void JoinFinished() {
    // Runs with the mutex held. Joining is possible only because `done` is set after Serve
    // returns: a thread still in Respond could be waiting for this mutex, and joining it would
    // deadlock.
    for (auto it = connections.begin(); it != connections.end();) {
      if (*it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
};

VideoApiHttpStandin::VideoApiHttpStandin(const std::string& connectionString, HttpStandinOptions options)
    : impl_(std::make_unique<Impl>(connectionString)) {
  tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->host = options.host;
  // Read back from the socket because with port 0 the system picks the number at bind.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, since the loop needs a listening acceptor.
  impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
}

VideoApiHttpStandin::~VideoApiHttpStandin() {
  // Must be set before the connection below, or the accept thread could wake, see false and go
  // back to waiting.
  impl_->stopping = true;
  beast::error_code ec;
  {
    // A blocking accept wakes up for a connection; this one is never served.
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address(impl_->host), impl_->port), ec);
  }
  impl_->acceptThread.join();
  std::vector<Impl::Connection> connections;
  {
    std::lock_guard lock(impl_->mutex);
    // Makes reads blocked in Serve return, so the threads can finish.
    for (auto& connection : impl_->connections) connection.socket->shutdown(tcp::socket::shutdown_both, ec);
    // The list is moved out so that the joins happen without the mutex, which a thread still in
    // Respond needs to finish.
    connections.swap(impl_->connections);
  }
  for (auto& connection : connections) connection.thread.join();
}

std::uint16_t VideoApiHttpStandin::port() const { return impl_->port; }

std::string VideoApiHttpStandin::BaseURL() const { return fmt::format("http://{}:{}", impl_->host, impl_->port); }

std::vector<ReceivedRequest> VideoApiHttpStandin::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void VideoApiHttpStandin::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

// A second answer for the same pair replaces the first. `path` must not contain a query: lookups
// use the target cut at '?', so "/v1/records?page=2" would not match.
void VideoApiHttpStandin::SetCannedAnswer(const std::string& method, const std::string& path, CannedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->canned[{method, path}] = std::move(answer);
}

void VideoApiHttpStandin::ClearCannedAnswers() {
  std::lock_guard lock(impl_->mutex);
  impl_->canned.clear();
}

// The reference bypasses the mutex here and is valid only while this object lives.
VideoStore& VideoApiHttpStandin::store() { return impl_->store; }

}  // namespace veil::standin
