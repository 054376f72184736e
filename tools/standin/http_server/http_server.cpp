/*
 * Runs two loopback listeners on blocking sockets: an HTTP server that answers from callbacks, and
 * a forward proxy that relays requests or tunnels bytes. Each has an accept thread that stores a
 * new socket and starts a thread for it under the mutex; StopListener uses the stored sockets to
 * unblock those threads and then joins them. The HTTP server records a request, offers it to the
 * raw handler and otherwise asks the normal handler. The proxy notes the request line, then picks
 * the upstream connection by authority.
 */
#include "http_server/http_server.h"

#include <openssl/x509.h>

#include <map>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace veil::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Stops a thread-per-connection listener: wakes its blocking accept by connecting once,
// joins the accept thread, shuts every open connection and joins its thread.
template <typename Impl>
void StopListener(Impl& impl, int port) {
  // Set before the wake-up connection, so that the accept loop sees it and returns instead of
  // serving that connection.
  impl.stopping = true;
  beast::error_code ec;
  impl.acceptor.cancel(ec);
  {
    tcp::socket poke(impl.io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  }
  // Once the accept thread is gone no further connection thread can appear, so the list swapped
  // out below is complete.
  impl.acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl.mutex);
    for (auto& s : impl.sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    threads.swap(impl.threads);
  }
  // Joined without the mutex, which connection threads take to record requests; holding it here
  // could deadlock.
  for (auto& t : threads) t.join();
}

}  // namespace

struct HttpServer::Impl {
  using RawHandler = HttpServer::RawHandler;
  Handler handler;
  RawHandler rawHandler;  // guarded by mutex
  std::unique_ptr<HttpServerTls> tls;
  // Never run: it just backs the blocking sockets, and is declared before the acceptor so that it
  // is destroyed after it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> ssl;
  mutable std::mutex mutex;
  std::vector<SeenRequest> requests;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> threads;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  std::atomic<int> rawAnswers{0};
  std::atomic<int> rawOpen{0};

  // Sends the raw bytes of a breaking-off answer, then holds or half-closes the
  // connection and drains it until the client closes its end (or the server stops).
  template <typename Stream>
  void BreakOff(Stream& stream, tcp::socket& socket, const RawAnswer& answer) {
    ++rawAnswers;
    ++rawOpen;
    beast::error_code ec;
    if (!answer.bytes.empty()) asio::write(stream, asio::buffer(answer.bytes), ec);
    if (!answer.later.empty()) {
      std::this_thread::sleep_for(answer.pause);
      asio::write(stream, asio::buffer(answer.later), ec);
    }
    // Acts on the socket below any TLS layer, so a TLS client sees the stream end without a
    // close_notify alert.
    if (answer.after == RawAnswer::After::Close) socket.shutdown(tcp::socket::shutdown_send, ec);
    char sink[4096];
    for (;;) {
      // Also reads below TLS: the bytes are thrown away undecoded, as only the end or an error
      // matters. StopListener's shutdown ends this loop too.
      socket.read_some(asio::buffer(sink), ec);
      if (ec) break;
    }
    --rawOpen;
  }

  // Answers requests in turn until reading or writing fails, a raw answer is given, or the client
  // does not want keep-alive. `stream` carries the HTTP, plain or TLS; `socket` is the connection
  // beneath it, which BreakOff needs.
  template <typename Stream>
  void Serve(Stream& stream, tcp::socket& socket, const std::string& subject) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(stream, buffer, req, ec);
      if (ec) return;
      SeenRequest seen;
      seen.method = std::string(req.method_string());
      seen.target = std::string(req.target());
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        seen.headers.emplace(name, std::string(field.value()));
      }
      seen.body = req.body();
      seen.clientCertSubject = subject;
      RawHandler breaking;
      {
        // Recorded before answering, so a client holding its answer finds the request in
        // Requests(). The raw handler is copied out and called without the lock, so a slow one
        // does not block SetRawHandler or other connections.
        std::lock_guard lock(mutex);
        requests.push_back(seen);
        breaking = rawHandler;
      }
      if (breaking) {
        if (std::optional<RawAnswer> raw = breaking(seen)) {
          BreakOff(stream, socket, *raw);
          return;
        }
      }
      // Called from each connection's thread without a lock, so the handler must cope with
      // concurrent calls.
      CannedResponse canned = handler(seen);
      http::response<http::string_body> res{static_cast<http::status>(canned.status), req.version()};
      for (const auto& [name, value] : canned.headers) res.insert(name, value);
      res.body() = canned.body;
      res.keep_alive(req.keep_alive());
      // A HEAD answer states the length of the body but sends none: a 5-byte body gives
      // Content-Length: 5 and just the header.
      if (req.method() == http::verb::head) {
        res.content_length(canned.body.size());
        http::response_serializer<http::string_body> sr{res};
        sr.split(true);
        http::write_header(stream, sr, ec);
      } else {
        res.prepare_payload();
        http::write(stream, res, ec);
      }
      if (ec || !req.keep_alive()) return;
    }
  }

  void Connection(std::shared_ptr<tcp::socket> socket) {
    if (!ssl) {
      Serve(*socket, *socket, "");
      beast::error_code ec;
      socket->shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    asio::ssl::stream<tcp::socket&> stream(*socket, *ssl);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    std::string subject;
    // Null when the client sent no certificate, which leaves the subject empty; otherwise the call
    // hands over a reference that must be freed. The subject reads like /CN=client and is cut to
    // fit the buffer.
    if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
      char line[512];
      X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof line);
      subject = line;
      X509_free(peer);
    }
    Serve(stream, *socket, subject);
    stream.shutdown(ec);
  }
};

// Sets up everything before starting the accept thread, because connection threads read the
// handler and TLS context without a lock. A failure to load the keys or bind the port throws while
// no thread exists yet.
HttpServer::HttpServer(Handler handler, std::unique_ptr<HttpServerTls> tls, int port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls = std::move(tls);
  if (impl_->tls) {
    impl_->ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->ssl->use_certificate_chain(asio::buffer(impl_->tls->certPem));
    impl_->ssl->use_private_key(asio::buffer(impl_->tls->keyPem), asio::ssl::context::pem);
    if (!impl_->tls->clientCaPem.empty()) {
      impl_->ssl->add_certificate_authority(asio::buffer(impl_->tls->clientCaPem));
      // verify_peer alone would let a client without a certificate through; the second flag makes
      // its handshake fail.
      impl_->ssl->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    }
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(impl_->io);
      beast::error_code ec;
      impl_->acceptor.accept(*socket, ec);
      // Checked before counting, so StopListener's wake-up connection is not in
      // ConnectionsAccepted.
      if (ec || impl_->stopping) return;
      accepted_++;
      std::lock_guard lock(impl_->mutex);
      impl_->sockets.push_back(socket);
      impl_->threads.emplace_back([this, socket] { impl_->Connection(socket); });
    }
  });
}

HttpServer::~HttpServer() { StopListener(*impl_, port_); }

std::string HttpServer::BaseURL() const {
  return (impl_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

void HttpServer::SetRawHandler(RawHandler rawHandler) {
  std::lock_guard lock(impl_->mutex);
  impl_->rawHandler = std::move(rawHandler);
}

int HttpServer::RawAnswers() const { return impl_->rawAnswers.load(); }

int HttpServer::RawAnswersOpen() const { return impl_->rawOpen.load(); }

std::vector<SeenRequest> HttpServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// --- forward proxy ---

struct ForwardProxy::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  // Holds client and upstream sockets alike, so stopping also wakes threads waiting on an
  // upstream.
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> threads;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};

  // Copies one direction until the source ends or either side fails, then half-closes the target,
  // so the other direction can still finish.
  static void Pump(tcp::socket& from, tcp::socket& to) {
    char data[16384];
    beast::error_code ec;
    for (;;) {
      std::size_t n = from.read_some(asio::buffer(data), ec);
      if (ec) break;
      asio::write(to, asio::buffer(data, n), ec);
      if (ec) break;
    }
    to.shutdown(tcp::socket::shutdown_send, ec);
  }

  // Connects to "host:port" (localhost meaning the loopback address); null on failure.
  std::shared_ptr<tcp::socket> Dial(const std::string& authority) {
    // Splits at the last colon: localhost:8443 becomes the loopback address and port 8443.
    auto colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    if (host == "localhost") host = "127.0.0.1";
    auto upstream = std::make_shared<tcp::socket>(io);
    beast::error_code ec;
    upstream->connect(tcp::endpoint(asio::ip::make_address(host, ec),
                                    static_cast<unsigned short>(std::stoi(authority.substr(colon + 1)))),
                      ec);
    if (ec) return nullptr;
    std::lock_guard lock(mutex);
    sockets.push_back(upstream);
    return upstream;
  }

  // Serves the client's connection, then lets the client see its end.
  void Connection(std::shared_ptr<tcp::socket> client) {
    Serve(client);
    beast::error_code ignored;
    client->shutdown(tcp::socket::shutdown_both, ignored);
  }

  // Plain requests come in absolute form, each sent on to the host it names (one kept
  // connection per host); a CONNECT turns the client's connection into a tunnel.
  void Serve(const std::shared_ptr<tcp::socket>& client) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    struct Upstream {
      std::shared_ptr<tcp::socket> socket;
      beast::flat_buffer buffer;
    };
    std::map<std::string, Upstream> upstreams;
    for (;;) {
      http::request<http::string_body> req;
      http::read(*client, buffer, req, ec);
      if (ec) return;
      {
        std::lock_guard lock(mutex);
        lines.push_back(std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/1.1");
      }
      std::string target(req.target());
      std::string authority = target;
      if (req.method() != http::verb::connect) {
        // A target with host localhost:8080 and path /a?b=1 gives the authority localhost:8080 and
        // is sent on as /a?b=1, the form an origin server expects. A CONNECT target is already
        // host:port.
        auto rest = target.substr(target.find("://") + 3);
        authority = rest.substr(0, rest.find('/'));
        req.target(rest.substr(rest.find('/')));
      }
      Upstream& upstream = upstreams[authority];
      // The entry is empty when an authority is first named, so it is dialled once per client
      // connection and then reused.
      if (!upstream.socket) upstream.socket = Dial(authority);
      if (!upstream.socket) {
        http::response<http::string_body> bad{http::status::bad_gateway, 11};
        bad.prepare_payload();
        http::write(*client, bad, ec);
        return;
      }
      if (req.method() == http::verb::connect) {
        asio::write(*client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
        // Bytes the client sent right behind the CONNECT, such as the start of a TLS handshake,
        // are already in the buffer; Pump reads just the socket and would miss them.
        if (buffer.size() > 0) asio::write(*upstream.socket, buffer.data(), ec);
        auto tunnel = upstream.socket;
        std::thread back([client, tunnel] { Pump(*tunnel, *client); });
        Pump(*client, *tunnel);
        // Waits for the other direction, so an answer still on its way can arrive after the client
        // has stopped sending.
        back.join();
        return;
      }
      http::write(*upstream.socket, req, ec);
      if (ec) return;
      http::response_parser<http::string_body> answer;
      answer.body_limit(boost::none);
      // A HEAD answer may state a length with no body following; without skip the read would wait
      // for that body.
      if (req.method() == http::verb::head) answer.skip(true);
      http::read(*upstream.socket, upstream.buffer, answer, ec);
      if (ec) return;
      http::write(*client, answer.get(), ec);
      if (ec || !req.keep_alive() || !answer.get().keep_alive()) return;
    }
  }
};

ForwardProxy::ForwardProxy() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(impl_->io);
      beast::error_code ec;
      impl_->acceptor.accept(*socket, ec);
      if (ec || impl_->stopping) return;
      std::lock_guard lock(impl_->mutex);
      impl_->sockets.push_back(socket);
      impl_->threads.emplace_back([this, socket] { impl_->Connection(socket); });
    }
  });
}

ForwardProxy::~ForwardProxy() { StopListener(*impl_, port_); }

std::vector<std::string> ForwardProxy::RequestLines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

}  // namespace veil::standin
