#include "backend/transport_security.h"

#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include "common/error.h"
#include "common/tls_files.h"

namespace veil::backend {

std::shared_ptr<grpc::ChannelCredentials> NewTransportCredentials(const config::GRPCSSL& ssl) {
  if (!ssl.IsEnabled) return grpc::InsecureChannelCredentials();

  const std::string certPem = veil::ParseBytesFromCertFile(ssl.Client.Cert);
  const std::string keyPem = veil::ParseBytesFromCertFile(ssl.Client.PrivateKey);
  veil::CheckKeyPair(certPem, keyPem);
  // The client certificate's text doubles as the set of trusted roots; the pair check
  // above has already made sure it holds at least one certificate.

  if (!ssl.Server.InsecureSkipVerify) {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = certPem;
    options.pem_private_key = keyPem;
    options.pem_cert_chain = certPem;
    return grpc::SslCredentials(options);
  }

  namespace tls = grpc::experimental;
  auto provider = std::make_shared<tls::StaticDataCertificateProvider>(
      certPem, std::vector<tls::IdentityKeyCertPair>{{keyPem, certPem}});
  tls::TlsChannelCredentialsOptions options;
  options.set_certificate_provider(provider);
  options.watch_root_certs();
  options.watch_identity_key_cert_pairs();
  // Neither the chain nor the name is checked: the operator asked to trust any server.
  options.set_verify_server_certs(false);
  options.set_certificate_verifier(std::make_shared<tls::NoOpCertificateVerifier>());
  options.set_check_call_host(false);
  auto credentials = tls::TlsCredentials(options);
  if (!credentials) throw veil::Error("grpc client: cannot build TLS credentials");
  return credentials;
}

}  // namespace veil::backend
