#pragma once
// The check of a client's certificate under mutual TLS, after the chain has been
// verified: the client's issuer must be the server certificate's issuer (compared as
// encoded names) and its common name one of an allow-list (exact, case-sensitive).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/security/tls_certificate_verifier.h>

#include "logger/logger.h"

namespace veil::grpcgw {

class PeerCheck {
 public:
  // `serverCertChainPem`: the server's certificate first. Throws veil::Error when it
  // holds no parsable certificate.
  PeerCheck(std::string_view serverCertChainPem, std::vector<std::string> whitelistCN);

  // Empty when the client certificate (PEM, its own certificate first) passes; otherwise
  // why not: "target server certificate has invalid issuer", "target server certificate
  // has invalid common name (CN)", or a parse failure.
  std::string Problem(std::string_view clientCertPem) const;

 private:
  std::string serverIssuer_;  // DER of the server certificate's issuer name
  std::vector<std::string> whitelistCN_;
};

// A verifier for gRPC's TLS server credentials that fails the handshake when the peer
// check finds a problem, and says so in a warn entry of `logger` with the caller's CN.
std::shared_ptr<grpc::experimental::CertificateVerifier> NewPeerCheckVerifier(PeerCheck check,
                                                                               logger::Logger logger);

}  // namespace veil::grpcgw
