#pragma once
// The TLS side of the HTTPS listener.

#include <string>

#include <boost/asio/ssl/context.hpp>

namespace veil::http {

// A server context with the given PEM certificate chain and private key, TLS 1.2 or
// newer only, offering "h2" and "http/1.1" by ALPN (in this order of preference).
// Throws veil::Error when the pair cannot be used: "tls: failed to find any PEM data
// in certificate input", "... in key input", "tls: private key does not match
// public key".
boost::asio::ssl::context MakeServerTlsContext(const std::string& certPem, const std::string& keyPem);

// The protocol chosen by ALPN on an established connection ("h2", "http/1.1" or empty).
std::string NegotiatedProtocol(SSL* ssl);

}  // namespace veil::http
