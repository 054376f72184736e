#include "backend/transport_security.h"

#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include <openssl/ssl.h>

#include "common/error.h"
#include "common/tls_files.h"

namespace veil::backend {
namespace {

struct ClientPem {
  std::string cert, key;
};

// The client certificate's text doubles as the set of trusted roots; the pair check
// has already made sure it holds at least one certificate.
ClientPem ReadClientPem(const config::GRPCSSL& ssl) {
  ClientPem pem{veil::ParseBytesFromCertFile(ssl.Client.Cert), veil::ParseBytesFromCertFile(ssl.Client.PrivateKey)};
  veil::CheckKeyPair(pem.cert, pem.key);
  return pem;
}

}  // namespace

std::shared_ptr<grpc::ChannelCredentials> NewTransportCredentials(const config::GRPCSSL& ssl) {
  if (!ssl.IsEnabled) return grpc::InsecureChannelCredentials();

  const auto [certPem, keyPem] = ReadClientPem(ssl);

  if (!ssl.Server.InsecureSkipVerify) {
    grpc::SslCredentialsOptions options;
    // The same text is used twice: as the roots the server is checked against and as the chain
    // presented to the server.
    options.pem_root_certs = certPem;
    options.pem_private_key = keyPem;
    options.pem_cert_chain = certPem;
    return grpc::SslCredentials(options);
  }

  namespace tls = grpc::experimental;
  // The pair takes the key first and the certificate second, the reverse of the order in
  // ClientPem.
  auto provider = std::make_shared<tls::StaticDataCertificateProvider>(
      certPem, std::vector<tls::IdentityKeyCertPair>{{keyPem, certPem}});
  tls::TlsChannelCredentialsOptions options;
  options.set_certificate_provider(provider);
  // The provider just holds the material; these two watches make the credentials take their roots
  // and identity from it.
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

std::shared_ptr<boost::asio::ssl::context> NewLoopTlsContext(const config::GRPCSSL& ssl) {
  namespace asio_ssl = boost::asio::ssl;
  if (!ssl.IsEnabled) return nullptr;
  const auto [certPem, keyPem] = ReadClientPem(ssl);
  auto context = std::make_shared<asio_ssl::context>(asio_ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_default_passwd_cb(context->native_handle(), NoPassphrase);
  try {
    context->use_certificate_chain(boost::asio::buffer(certPem));
    context->use_private_key(boost::asio::buffer(keyPem), asio_ssl::context::pem);
    if (ssl.Server.InsecureSkipVerify) {
      context->set_verify_mode(asio_ssl::verify_none);
    } else {
      context->add_certificate_authority(boost::asio::buffer(certPem));
      context->set_verify_mode(asio_ssl::verify_peer);
    }
  } catch (const boost::system::system_error& e) {
    throw veil::Error(std::string("grpc client: cannot build the TLS context: ") + e.what());
  }
  static constexpr unsigned char kH2[] = {2, 'h', '2'};
  if (SSL_CTX_set_alpn_protos(context->native_handle(), kH2, sizeof kH2) != 0) {
    throw veil::Error("grpc client: cannot offer HTTP/2 in the TLS handshake");
  }
  return context;
}

}  // namespace veil::backend
