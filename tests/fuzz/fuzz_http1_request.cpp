// The HTTP/1.1 request path of the server: arbitrary bytes sent over a loopback
// connection to a running server with the production chain (security headers, CORS,
// binding), which must answer or close and go on serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "common/error.h"
#include "http/bind.h"
#include "http/cors.h"
#include "http/health.h"
#include "http/router.h"
#include "http/security_headers.h"
#include "http/server.h"

namespace {

using veil::http::Context;

struct RunningServer {
  veil::http::Router router{false};
  std::unique_ptr<veil::http::Server> server;
  unsigned short port = 0;

  RunningServer() {
    router.Use(std::make_shared<veil::http::SecurityHeaders>());
    veil::http::AddHealthCheck(router, "");
    veil::config::Security security;
    security.CorsAllowOrigin = {"https://*.app.test"};
    router.Use(std::make_shared<veil::http::Cors>(veil::http::CorsSettingsFrom(security)));
    router.Any("*", [](Context& c) -> boost::asio::awaitable<void> {
      boost::json::object answer;
      answer["path"] = c.request().path;
      if (!c.request().body.empty()) answer["bound"] = veil::http::BindJSON(c.request());
      c.JSON(200, answer);
      co_return;
    });
    veil::config::HTTP settings;
    settings.Host = "127.0.0.1";
    settings.Port = 0;
    veil::http::ServerLimits limits;
    limits.Threads = 1;
    limits.MaxHeaderBytes = 4096;
    limits.MaxBodyBytes = 4096;
    limits.ReadHeaderTimeout = std::chrono::seconds(2);
    server = std::make_unique<veil::http::Server>(settings, limits, router);
    server->Start();
    port = server->LocalEndpoint().port();
  }
};

// Sends `bytes`, closes the sending side and reads until the server closes. The
// answer's first bytes, or empty when the server sent nothing.
std::string Exchange(unsigned short port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) __builtin_trap();
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early on a bad request
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (answer.size() < 64) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RunningServer running;
  static unsigned runs = 0;
  const std::string answer = Exchange(running.port, {reinterpret_cast<const char*>(data), size});
  // Whatever the server said begins like an HTTP/1.x answer.
  if (!answer.empty() && answer.rfind("HTTP/1.", 0) != 0) __builtin_trap();
  // It still serves a well-formed request now and then.
  if (++runs % 64 == 0) {
    const std::string ping = Exchange(running.port, "GET /healthCheck HTTP/1.1\r\nHost: x\r\n\r\n");
    if (ping.rfind("HTTP/1.1 2", 0) != 0) __builtin_trap();
  }
  return 0;
}
