#pragma once
// One outbound gRPC service entry (`services.grpc.<name>`).

#include <cstdint>
#include <string>
#include <vector>

#include "config/duration.h"

namespace veil::config {

struct GRPCCapacity {
  std::int64_t MinOpenConns = 0;
  std::int64_t MaxOpenConns = 0;
  Duration ConnMaxLifetime{0};
  Duration ConnMaxIdleTime{0};

  // "MinOpenConns: %d, MaxOpenConns: %d, ConnMaxLifetime: %s, ConnMaxIdleTime: %s".
  std::string String() const;
};

struct GRPCSSLServer {
  bool InsecureSkipVerify = false;
  std::string CACert;  // a file path or the PEM text itself

  // "CaCert:%s, InsecureSkipVerify:%t"; the certificate path-masked.
  std::string String() const;
};

struct GRPCSSLClient {
  std::string PrivateKey;  // a file path or the PEM text itself
  std::string Cert;        // a file path or the PEM text itself

  // "PrivateKey: %s, Cert: %s"; both path-masked.
  std::string String() const;
};

struct GRPCSSL {
  bool IsEnabled = false;
  GRPCSSLServer Server;
  GRPCSSLClient Client;

  // "IsEnabled: %t, Server: %s, Client: %s".
  std::string String() const;
};

struct GRPCClient {
  bool IsMock = false;
  std::vector<std::string> Hosts;  // host:port addresses
  Duration RequestTimeOut{0};
  Duration ConnectTimeOut{0};
  GRPCCapacity Connections;
  GRPCSSL SSL;
  // connectionsPerHost: connections the gRPC library keeps to each host; 0 lets the
  // gateway choose by the machine's cores (see backend::ConnectionsPerHost).
  std::uint32_t ConnectionsPerHost = 0;

  // The hosts list unchanged.
  const std::vector<std::string>& Address() const { return Hosts; }
  // "IsMock: %t, Hosts: %s, RequestTimeOut: %s, ConnectTimeOut: %s,
  //  Connections: %s, SSL: %s" (one line).
  std::string String() const;
};

}  // namespace veil::config
