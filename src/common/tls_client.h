#pragma once
// The client side of a TLS handshake with a named host, the same for every outbound
// connection: the server is told which name is wanted (SNI, for host names only: an
// address is not sent), and, when verifying, its certificate must match that name (or
// address). The connection keeps its record buffers for its whole life.

#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <openssl/ssl.h>

namespace veil {

// Prepares `tls` (an Asio or Beast SSL stream) for a client handshake with `host`.
template <typename TlsStream>
void PrepareClientHandshake(TlsStream& tls, const std::string& host, bool verify) {
  boost::system::error_code notAnAddress;
  boost::asio::ip::make_address(host, notAnAddress);
  if (notAnAddress) SSL_set_tlsext_host_name(tls.native_handle(), host.c_str());
  if (verify) tls.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  // Asio has OpenSSL give back a connection's record buffers whenever they drain: a
  // 17 KiB allocation and free each time reading catches up, which a busy connection does
  // over and over. Outbound connections are few and kept busy: they keep their buffers.
  SSL_clear_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
}

}  // namespace veil
