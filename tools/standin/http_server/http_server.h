#pragma once
// A small HTTP/1.1 server for stand-ins and tests, one thread per connection, keep-alive, optional TLS
// (optionally requiring a client certificate). It records requests and connections.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veil::standin {

struct SeenRequest {
  std::string method;
  std::string target;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string clientCertSubject;  // TLS with client certificates only
};

struct CannedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

};

// The answer of a peer that breaks off: exactly these bytes go out instead of a
// well-formed answer, and the connection then ends as `after` says. The server waits for
// the client to close its end in both cases, so a test can see whether the client lets go
// of a broken connection.
struct RawAnswer {
  enum class After {
    Close,  // the server closes its sending side at once (end of stream mid-answer)
    Hold,   // the server sends nothing more and keeps the connection open
  };
  RawAnswer(std::string bytes = {}, After after = After::Close, std::string later = {},
            std::chrono::milliseconds pause = {})
      : bytes(std::move(bytes)), after(after), later(std::move(later)), pause(pause) {}
  std::string bytes;
  After after;
  // Sent `pause` after `bytes`, before what `after` says.
  std::string later;
  std::chrono::milliseconds pause;
};

struct HttpServerTls {
  std::string certPem;
  std::string keyPem;
  std::string clientCaPem;  // non-empty: a client certificate signed by it is required
};

class HttpServer {
 public:
  using Handler = std::function<CannedResponse(const SeenRequest&)>;
  // Consulted before the handler: a raw answer for the request, or nullopt to let the
  // handler answer.
  using RawHandler = std::function<std::optional<RawAnswer>(const SeenRequest&)>;

  // Listens on 127.0.0.1:`port` (0: a free port chosen by the system).
  explicit HttpServer(Handler handler, std::unique_ptr<HttpServerTls> tls = nullptr, int port = 0);
  ~HttpServer();

  int port() const { return port_; }
  std::string BaseURL() const;  // http://127.0.0.1:port or https://localhost:port
  std::vector<SeenRequest> Requests() const;
  int ConnectionsAccepted() const { return accepted_.load(); }

  // Installs the raw answers (none by default).
  void SetRawHandler(RawHandler rawHandler);
  // Requests answered with raw bytes so far, and the connections of those the client
  // has not closed yet.
  int RawAnswers() const;
  int RawAnswersOpen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::atomic<int> accepted_{0};
};

// A forward proxy (for tests of the outbound client): CONNECT tunnels and absolute-form plain HTTP requests.
class ForwardProxy {
 public:
  ForwardProxy();
  ~ForwardProxy();
  int port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Request lines seen ("CONNECT localhost:443 HTTP/1.1", "GET http://... HTTP/1.1").
  std::vector<std::string> RequestLines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace veil::standin
