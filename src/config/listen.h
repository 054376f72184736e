#pragma once
// Records of the `listen` block and the logger settings of the common
// configuration block. Each rendering (`String`) is one line for logs in which
// secrets are left out or masked.

#include <cstdint>
#include <string>
#include <vector>

#include "config/duration.h"

namespace veil::config {

// TLS settings of a listener.
struct SSLServer {
  std::string PrivateKey;  // a file path or the PEM text itself
  std::string Cert;        // a file path or the PEM text itself
};

struct SSL {
  bool IsEnabled = false;
  SSLServer Server;

  // "IsEnabled: %t, ServerPrivateKey: %s, ServerCert: %s"; the key path-masked.
  std::string String() const;
};

struct JWT {
  std::string AccessSecret;
};

struct IntegrationToken {
  std::string Secret;
};

struct Security {
  std::vector<std::string> CorsAllowOrigin;
  Duration CorsMaxAge{0};
  std::vector<std::string> CorsAllowHeaders;
  config::JWT JWT;
  config::IntegrationToken IntegrationToken;
};

// Protective limits of the HTTP listener (`listen.http.limits.*`); every field has a
// generous default, so a file without the block serves as before.
struct HTTPLimits {
  // threads: threads running the event loop; 0 means one per core.
  std::uint32_t Threads = 0;
  // readHeaderTimeout: time to receive a request's header block, from its first byte.
  Duration ReadHeaderTimeout = std::chrono::seconds(30);
  // readBodyTimeout: time to receive a request's body.
  Duration ReadBodyTimeout = std::chrono::minutes(5);
  // writeTimeout: time to send one answer.
  Duration WriteTimeout = std::chrono::minutes(5);
  // idleTimeout: how long a kept-alive connection may wait for its next request.
  Duration IdleTimeout = std::chrono::minutes(2);
  // maxHeaderBytes: size of a request's header block; larger → 431.
  std::uint32_t MaxHeaderBytes = 1 << 20;
  // maxBodyBytes: size of a request body held in memory; larger → 413.
  std::uint64_t MaxBodyBytes = 64ull << 20;
  // maxConcurrentStreams: HTTP/2 streams open at once per connection.
  std::uint32_t MaxConcurrentStreams = 250;
};

struct HTTP {
  bool IsEnabled = false;
  std::string Host;
  std::uint16_t Port = 0;
  Duration MaxRequestProcessingTime{0};
  config::SSL SSL;
  config::Security Security;
  HTTPLimits Limits;

  // Host, ":" and the port in decimal (":8080" for an empty host).
  std::string Address() const;
  // "IsEnabled: %t, Host: %s, Port: %v, MaxRequestProcessingTime: %v".
  std::string String() const;
};

struct GRPCServer {
  bool IsEnabled = false;
  std::string Host;
  std::uint16_t Port = 0;
  std::uint32_t MaxConcurrentStreams = 0;
  Duration MaxRequestProcessingTime{0};
  std::uint64_t ChunkSizeB = 0;
  config::SSL SSL;

  std::string Address() const;
  // "IsEnabled: %t, Host: %s, Port: %v, MaxConcurrentStreams: %d,
  //  MaxRequestProcessingTime: %s, ChunkSizeB: %d" (one line).
  std::string String() const;
};

struct PProf {
  bool IsEnabled = false;
  std::string Host;
  std::uint16_t Port = 0;

  std::string Address() const;
  // "IsEnabled: %t, Host: %s, Port: %v".
  std::string String() const;
};

struct WSS {
  Duration HeartBeatPeriod{0};
  Duration WriteWaitDeadline{0};
  std::int64_t MaxMessageSizeB = 0;

  // "HeartBeatPeriod: %v, WriteWaitDeadline: %v, MaxMessageSizeB: %d".
  std::string String() const;
};

struct Monitoring {
  bool IsEnabled = false;
  std::string Host;
  std::uint16_t Port = 0;
  Duration MaxRequestProcessingTime{0};
  config::SSL SSL;

  std::string Address() const;
  // "IsEnabled: %t, Host: %s, Port: %v, MaxRequestProcessingTime: %v, SSL:%v".
  std::string String() const;
};

struct Listen {
  config::HTTP HTTP;
  GRPCServer GRPC;
  config::PProf PProf;
  config::WSS WSS;
  config::Monitoring Monitoring;
};

struct LoggingWriteToFile {
  bool IsEnabled = false;
  std::string Path;
};

struct Logging {
  std::string Level;
  std::string Encoding;
  bool Development = false;
  bool DisableCaller = false;
  bool DisableStacktrace = false;
  std::string RequestIDFieldName;
  LoggingWriteToFile WriteToFile;
  std::string ApplicationName;
};

}  // namespace veil::config
