#pragma once
// The gateway's own configuration block (`application`).

#include <cstdint>
#include <string>
#include <vector>

#include "config/duration.h"

namespace veil::config {

struct ForwardProxy {
  std::string Url;
  bool IsEnabled = false;
};

struct HttpProxy {
  std::string ApiVideo;  // base address of the video API's HTTP interface
  config::ForwardProxy ForwardProxy;
  // Whole exchange with the video API; 0 means no limit.
  Duration RequestTimeout = std::chrono::minutes(5);
  // Connections kept for reuse, and at most open to one host (further requests wait).
  std::uint32_t MaxIdleConnections = 64;
  std::uint32_t MaxConnectionsPerHost = 256;
};

struct GrpcProxy {
  std::vector<std::string> DmzProxy;  // carried, not read
};

// Secrets-store access for the encryption key and IV.
struct Vault {
  bool Enabled = false;
  bool TlsSkipVerify = false;
  std::string CACert;  // the store's authority (file or PEM text); empty: the system's
  std::string ClientCert;
  std::string ClientKey;
  bool InsecureSkipVerify = false;  // carried, not read
  std::string Address;
};

// Settings of the field cipher; never written to logs.
struct Encryption {
  std::string Key;
  std::string Iv;
  std::string Pepper;  // exactly 40 ASCII characters, the same in every deployment
};

struct MutualTLS {
  bool IsEnabled = false;
  std::string HttpCert;
  std::string HttpKey;
  std::string GrpcCert;  // carried, not read
  std::string GrpcKey;   // carried, not read
  std::string ClientCA;
  std::vector<std::string> WhitelistCN;
  bool SkipVerify = false;
};

struct Application {
  config::HttpProxy HttpProxy;
  config::GrpcProxy GrpcProxy;
  config::Vault Vault;
  config::Encryption Encryption;
  std::string OrganizationID;
  config::MutualTLS MutualTLS;
  bool DlpEnabled = false;
  // DLP inspections running at once; further ones are dropped with a log line.
  std::uint32_t DlpMaxInFlight = 64;
  // Bytes of request bodies those inspections may hold at once; further ones are dropped too.
  std::uint64_t DlpMaxInFlightBytes = 128ull << 20;
  // How long a successful token look-up is remembered (0: every request is looked up).
  Duration TokenCacheTTL = std::chrono::nanoseconds(0);
  // On SIGTERM/SIGINT: how long requests and calls in flight may take to finish.
  Duration ShutdownGracePeriod = std::chrono::seconds(15);
};

}  // namespace veil::config
