#pragma once
// Channel credentials of an outbound connection, from the `ssl` block of a gRPC service
// entry.

#include <memory>

#include <boost/asio/ssl/context.hpp>
#include <grpcpp/security/credentials.h>

#include "config/grpc_client.h"

namespace veil::backend {

// With TLS off: no transport security (plain HTTP/2). With TLS on: the client
// certificate and key (each a file name or PEM text), with the same certificate text
// also supplying the trusted roots (so it holds at least one certificate); the server's certificate is verified against those
// roots under the name of the host dialled, unless `Server.InsecureSkipVerify` is set.
//
// Throws veil::Error when the certificate or key holds no usable PEM, when they do not
// belong together, or when the certificate text holds no certificate to trust.
std::shared_ptr<grpc::ChannelCredentials> NewTransportCredentials(const config::GRPCSSL& ssl);

// The same rules for the event-loop client (see LoopUnaryClient): null with TLS off;
// otherwise a TLS 1.2+ client context offering "h2", with the client certificate and key,
// verifying the server against the certificate text's roots unless told not to (the
// check of the server's name is the connection's). Throws as NewTransportCredentials.
std::shared_ptr<boost::asio::ssl::context> NewLoopTlsContext(const config::GRPCSSL& ssl);

}  // namespace veil::backend
