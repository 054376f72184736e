/*
 * Tries a listening address by binding and listening on it for real, and answers with the failing
 * step and its error text. BindProblem resolves a host and tries its addresses in turn, stopping
 * at the first that fails; an empty host goes to WildcardProblem instead. Both collect their
 * descriptors in a Sockets value, so the sockets stay open side by side until the answer is known.
 */
#include "grpcgw/listen_probe.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/system_error_text.h"

namespace veil::grpcgw {
namespace {

class Sockets {
 public:
  ~Sockets() {
    for (int fd : fds_) ::close(fd);
  }
  // Empty on success, the reason otherwise.
  std::string BindAndListen(int family, const sockaddr* address, socklen_t length) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "socket: " + SystemErrorText(std::strerror(errno));
    // Stored before bind and listen, so that the destructor also closes a descriptor whose later
    // steps fail.
    fds_.push_back(fd);
    int on = 1;
    // The same options gRPC sets on its own listener, so that the outcome is the same.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // With this option off, the IPv6 wildcard socket takes IPv4 connections too, so one bind
    // covers both families.
    if (family == AF_INET6) {
      int off = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, address, length) != 0) return "bind: " + SystemErrorText(std::strerror(errno));
    if (::listen(fd, 1) != 0) return "listen: " + SystemErrorText(std::strerror(errno));
    return {};
  }

 private:
  std::vector<int> fds_;
};

std::string WildcardProblem(std::uint16_t port) {
  Sockets sockets;
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  any6.sin6_port = htons(port);
  std::string problem = sockets.BindAndListen(AF_INET6, reinterpret_cast<const sockaddr*>(&any6), sizeof any6);
  // Only a failed socket() leads on to IPv4. An empty string (success) or "bind: address already
  // in use" does not begin with "socket: " and is returned as it is.
  if (problem.rfind("socket: ", 0) != 0) return problem;
  // No IPv6 on this host: every interface means every IPv4 interface.
  sockaddr_in any4{};
  any4.sin_family = AF_INET;
  any4.sin_addr.s_addr = htonl(INADDR_ANY);
  any4.sin_port = htons(port);
  return sockets.BindAndListen(AF_INET, reinterpret_cast<const sockaddr*>(&any4), sizeof any4);
}

}  // namespace

std::string BindProblem(const std::string& host, std::uint16_t port) {
  if (host.empty()) return WildcardProblem(port);
  std::string name = host;
  // "[::1]" becomes "::1", since getaddrinfo does not take the brackets; "[]" is too short and
  // stays whole.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return "lookup " + name + ": " + SystemErrorText(::gai_strerror(rc));
  }
  Sockets sockets;
  std::string problem;
  for (addrinfo* a = found; a != nullptr && problem.empty(); a = a->ai_next) {
    problem = sockets.BindAndListen(a->ai_family, a->ai_addr, a->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return problem;
}

}  // namespace veil::grpcgw
