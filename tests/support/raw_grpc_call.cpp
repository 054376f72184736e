/*
 * Makes one gRPC call by driving an nghttp2 client session over a TLS socket by hand. RawGrpcCall
 * connects, checks the server's certificate, submits the request and then alternates between
 * sending what the session has pending and feeding it what arrives. The callbacks share an
 * Exchange with that loop: ReadBody takes the request from it, OnHeader stores the status in it
 * and OnStreamClose ends the loop. On failure the outcome is returned as it stands, which before
 * any answer means status -1.
 */
#include "raw_grpc_call.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "backend/grpc_wire.h"
#include "common/nghttp2_support.h"

namespace veil::testing {
namespace {

struct Exchange {
  RawCallOutcome outcome;
  bool closed = false;
  std::string body;  // the framed request message
  std::size_t sent = 0;
};

// Runs for the first header block and for trailers alike, so the status is found in either place.
int OnHeader(nghttp2_session*, const nghttp2_frame*, const std::uint8_t* name, std::size_t nameLength,
             const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* data) {
  auto& exchange = *static_cast<Exchange*>(data);
  const std::string key(reinterpret_cast<const char*>(name), nameLength);
  const std::string text(reinterpret_cast<const char*>(value), valueLength);
  if (key == "grpc-status") {
    exchange.outcome.answered = true;
    exchange.outcome.status = std::stoi(text);
  } else if (key == "grpc-message") {
    exchange.outcome.message = text;
  }
  return 0;
}

// Also runs when the peer resets the stream; the loop then ends with answered still false if no
// grpc-status came before.
int OnStreamClose(nghttp2_session*, std::int32_t, std::uint32_t, void* data) {
  static_cast<Exchange*>(data)->closed = true;
  return 0;
}

ssize_t ReadBody(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length, std::uint32_t* flags,
                 nghttp2_data_source*, void* data) {
  auto& exchange = *static_cast<Exchange*>(data);
  const std::size_t n = std::min(length, exchange.body.size() - exchange.sent);
  std::memcpy(buffer, exchange.body.data() + exchange.sent, n);
  exchange.sent += n;
  // End of data without any trailer makes nghttp2 set END_STREAM on this frame, which closes the
  // request side.
  if (exchange.sent == exchange.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

}  // namespace

RawCallOutcome RawGrpcCall(int port, const std::string& caPem, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& metadata,
                           const std::string& message) {
  Exchange exchange;
  exchange.body = backend::wire::Frame(message);

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The limit applies to each single receive, in the handshake too. When it runs out, SSL_connect
  // or SSL_read fails and the call ends.
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return exchange.outcome;
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> caBio(BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size())),
                                                   BIO_free);
  // Takes every certificate in the PEM text. The store keeps its own reference, so the local one
  // is released at once.
  while (X509* ca = PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), ca);
    X509_free(ca);
  }
  // The loop ends on a failed read, which leaves an entry in OpenSSL's error queue that later
  // calls could be blamed for.
  ERR_clear_error();
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // ALPN wire format: each name is preceded by its length, here 2 for "h2".
  static const unsigned char kAlpn[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(context.get(), kAlpn, sizeof kAlpn);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  SSL_set_tlsext_host_name(ssl.get(), "localhost");
  // The line above only sends the name to the server; this one makes verification require it in
  // the certificate.
  SSL_set1_host(ssl.get(), "localhost");
  if (SSL_connect(ssl.get()) != 1) {
    ::close(fd);
    return exchange.outcome;
  }

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
  nghttp2_session* session = nullptr;
  nghttp2_session_client_new(&session, callbacks, &exchange);
  // The session has its own copy of the callbacks by now.
  nghttp2_session_callbacks_del(callbacks);
  // HTTP/2 requires a SETTINGS frame, even an empty one, as the client's first frame.
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);

  std::vector<nghttp2_nv> fields = {HeaderField(":method", "POST"),        HeaderField(":scheme", "https"),
                                    HeaderField(":path", path),            HeaderField(":authority", "localhost"),
                                    HeaderField("content-type", "application/grpc"), HeaderField("te", "trailers")};
  // Appended last, because the pseudo-header fields must come before all regular ones.
  for (const auto& [key, value] : metadata) fields.push_back(HeaderField(key, value));
  nghttp2_data_provider body{};
  body.read_callback = ReadBody;
  nghttp2_submit_request(session, nullptr, fields.data(), fields.size(), &body, nullptr);

  char buffer[16384];
  while (!exchange.closed) {
    const std::uint8_t* out = nullptr;
    ssize_t pending;
    bool failed = false;
    // Everything pending goes out before the blocking read; otherwise both sides could wait for
    // each other.
    while ((pending = nghttp2_session_mem_send(session, &out)) > 0) {
      if (SSL_write(ssl.get(), out, static_cast<int>(pending)) <= 0) failed = true;
    }
    if (failed || pending < 0) break;
    const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    if (nghttp2_session_mem_recv(session, reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)) <
        0) {
      break;
    }
  }
  nghttp2_session_del(session);
  SSL_shutdown(ssl.get());
  ::close(fd);
  return exchange.outcome;
}

}  // namespace veil::testing
