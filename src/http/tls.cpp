#include "http/tls.h"

#include <openssl/ssl.h>

#include "common/error.h"
#include "common/tls_files.h"

namespace veil::http {
namespace {

// Wire-format ALPN lists: "h2" then "http/1.1", and "http/1.1" alone.
constexpr unsigned char kAlpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr unsigned char kAlpnHttp1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// HTTP/2 over TLS 1.2 takes only ephemeral key exchange with an AEAD cipher; a client that
// agreed on another suite (a CBC one) is served HTTP/1.1, as HTTP/2's rules ask.
bool SuitsHttp2(const SSL* ssl) {
  if (SSL_version(ssl) >= TLS1_3_VERSION) return true;
  const SSL_CIPHER* cipher = SSL_get_pending_cipher(ssl);
  if (cipher == nullptr) return false;
  const int exchange = SSL_CIPHER_get_kx_nid(cipher);
  return SSL_CIPHER_is_aead(cipher) == 1 && (exchange == NID_kx_ecdhe || exchange == NID_kx_dhe);
}

int SelectAlpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  unsigned char* selected = nullptr;
  const bool http2 = SuitsHttp2(ssl);
  // The server's order decides, so "h2" wins when the client offers both.
  if (SSL_select_next_proto(&selected, outlen, http2 ? kAlpn : kAlpnHttp1,
                            http2 ? sizeof(kAlpn) : sizeof(kAlpnHttp1), in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

boost::asio::ssl::context MakeServerTlsContext(const std::string& certPem, const std::string& keyPem) {
  namespace ssl = boost::asio::ssl;
  ssl::context context(ssl::context::tls_server);
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);

  // A key pair that cannot be used is named before the library is handed it.
  veil::CheckKeyPair(certPem, keyPem);
  SSL_CTX_set_default_passwd_cb(native, veil::NoPassphrase);
  boost::system::error_code ec;
  context.use_certificate_chain(boost::asio::buffer(certPem), ec);
  if (!ec) context.use_private_key(boost::asio::buffer(keyPem), ssl::context::pem, ec);
  if (ec) throw veil::Error("tls: " + ec.message());
  SSL_CTX_set_alpn_select_cb(native, SelectAlpn, nullptr);
  return context;
}

std::string NegotiatedProtocol(SSL* ssl) {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &data, &length);
  // The protocol name has no terminating zero; its length must be passed along.
  return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

}  // namespace veil::http
