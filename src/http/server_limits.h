#pragma once
// Protective limits of the HTTP listener. Read from `listen.http.limits.*`; every
// field has a generous default so that a configuration without the block serves as
// before.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace veil::http {

struct ServerLimits {
  // listen.http.limits.threads: threads running the event loop; 0 means one per core.
  unsigned Threads = 0;
  // listen.http.limits.readHeaderTimeout: time to receive a request's header block,
  // from its first byte; a slower client is disconnected.
  std::chrono::nanoseconds ReadHeaderTimeout = std::chrono::seconds(30);
  // listen.http.limits.readBodyTimeout: time to receive a request's body.
  std::chrono::nanoseconds ReadBodyTimeout = std::chrono::minutes(5);
  // listen.http.limits.writeTimeout: time to send one answer.
  std::chrono::nanoseconds WriteTimeout = std::chrono::minutes(5);
  // listen.http.limits.idleTimeout: how long a kept-alive connection may wait for
  // its next request.
  std::chrono::nanoseconds IdleTimeout = std::chrono::minutes(2);
  // listen.http.limits.maxHeaderBytes: size of a request's header block; larger → 431.
  std::uint32_t MaxHeaderBytes = 1 << 20;
  // listen.http.limits.maxBodyBytes: size of a request body held in memory; larger → 413.
  std::uint64_t MaxBodyBytes = 64ull << 20;
  // listen.http.limits.maxConcurrentStreams: HTTP/2 streams open at once per connection.
  std::uint32_t MaxConcurrentStreams = 250;
};

}  // namespace veil::http
