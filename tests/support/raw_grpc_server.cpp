/*
 * Answers every gRPC call with the same prepared header, message and trailer. The constructor
 * opens a loopback port and starts one thread, which accepts connections and hands them to Serve
 * one at a time. Serve does the TLS handshake and runs an nghttp2 session, where OnFrame submits
 * the response when a request has ended and ReadAnswer supplies the body and then the trailer. The
 * waits on the network are short, so that the thread sees stopping_ soon after the destructor sets
 * it.
 */
#include "raw_grpc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include <nghttp2/nghttp2.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "backend/grpc_wire.h"
#include "common/nghttp2_support.h"

namespace veil::testing {
namespace {

// State of one connection, reached by the callbacks through the session's user data. The pointers
// lead to the server's own members, which outlive it because the destructor joins the thread
// first.
struct Connection {
  const RawGrpcServer::Fields* header;
  const RawGrpcServer::Fields* trailer;
  std::string framed;  // the answer message with its prefix
  std::map<std::int32_t, std::size_t> sent;  // per stream: bytes of `framed` sent
  nghttp2_session* session = nullptr;
  std::atomic<int>* calls;
};

ssize_t ReadAnswer(nghttp2_session* session, std::int32_t stream, std::uint8_t* buffer, std::size_t length,
                   std::uint32_t* flags, nghttp2_data_source*, void* data) {
  auto& c = *static_cast<Connection*>(data);
  // The first access for a stream creates its count at zero, so calls interleaved on one
  // connection each read the answer from its start.
  std::size_t& sent = c.sent[stream];
  const std::size_t n = std::min(length, c.framed.size() - sent);
  std::memcpy(buffer, c.framed.data() + sent, n);
  sent += n;
  if (sent == c.framed.size()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
    // The body is complete, but NO_END_STREAM keeps the stream open so that the trailer can end
    // it. An empty body gets here on the first call, with n at 0.
    std::vector<nghttp2_nv> fields;
    for (const auto& [key, value] : *c.trailer) fields.push_back(HeaderField(key, value));
    nghttp2_submit_trailer(session, stream, fields.data(), fields.size());
  }
  return static_cast<ssize_t>(n);
}

// Answers a call once its request has ended.
int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* data) {
  auto& c = *static_cast<Connection*>(data);
  // A request ends with its last DATA frame, or with HEADERS if it has no body. Other frame types
  // are left out by the next check.
  if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
  if (frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS) return 0;
  ++*c.calls;
  std::vector<nghttp2_nv> fields = {HeaderField(":status", "200"), HeaderField("content-type", "application/grpc")};
  for (const auto& [key, value] : *c.header) fields.push_back(HeaderField(key, value));
  nghttp2_data_provider body{};
  body.read_callback = ReadAnswer;
  nghttp2_submit_response(session, frame->hd.stream_id, fields.data(), fields.size(), &body);
  return 0;
}

}  // namespace

RawGrpcServer::RawGrpcServer(const KeyPair& identity, Fields header, std::string message, Fields trailer, bool asBody)
    : identity_(identity),
      header_(std::move(header)),
      message_(std::move(message)),
      trailer_(std::move(trailer)),
      asBody_(asBody) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  // The address was bound with port 0, so the system picked a free port, and this reads back which
  // one.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      // Wakes at least every 50 ms to look at stopping_ again.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      // While Serve runs, further connections wait in the listen queue.
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client >= 0) Serve(client);
    }
  });
}

RawGrpcServer::~RawGrpcServer() {
  // The order matters: the flag lets the thread finish, and only after the join is the listener,
  // which it polls, closed.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

// Serves one connection until the peer closes it or the server stops.
void RawGrpcServer::Serve(int client) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
      BIO_new_mem_buf(identity_.certPem.data(), static_cast<int>(identity_.certPem.size())), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
      BIO_new_mem_buf(identity_.keyPem.data(), static_cast<int>(identity_.keyPem.size())), BIO_free);
  X509* cert = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(context.get(), cert);
  SSL_CTX_use_PrivateKey(context.get(), key);
  // The context holds its own references to the certificate and key.
  X509_free(cert);
  EVP_PKEY_free(key);
  SSL_CTX_set_alpn_select_cb(
      context.get(),
      [](SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in, unsigned int inLength,
         void*) {
        // Static because the chosen name handed back through out points into this array and must
        // outlast the callback.
        static const unsigned char kH2[] = {2, 'h', '2'};
        unsigned char* selected = nullptr;
        // Without h2 in the client's offer the handshake is refused with an alert.
        if (SSL_select_next_proto(&selected, outLength, kH2, sizeof kH2, in, inLength) != OPENSSL_NPN_NEGOTIATED) {
          return SSL_TLSEXT_ERR_ALERT_FATAL;
        }
        *out = selected;
        return SSL_TLSEXT_ERR_OK;
      },
      nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), client);
  // Receives give up after 100 ms, which lets the loops below check stopping_.
  timeval wait{0, 100000};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  Connection connection{&header_, &trailer_, {}, {}, nullptr, &calls_};
  // With asBody_ the message goes out exactly as given, without the gRPC prefix, so a test can
  // supply its own framing.
  connection.framed = asBody_ ? message_ : backend::wire::Frame(message_);
  bool handshaken = false;
  // A receive timeout makes SSL_accept return early and the next try resumes the handshake. With a
  // silent peer, 50 tries of 100 ms come to about 5 s.
  for (int tries = 0; !handshaken && !stopping_ && tries < 50; ++tries) handshaken = SSL_accept(ssl.get()) == 1;
  if (handshaken) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrame);
    // Header blocks beyond nghttp2's default (64 KiB) are the point of some answers.
    nghttp2_option* options = nullptr;
    nghttp2_option_new(&options);
    // Raises the limit to 1 MiB.
    nghttp2_option_set_max_send_header_block_length(options, 1 << 20);
    nghttp2_session_server_new2(&connection.session, callbacks, &connection, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(connection.session, NGHTTP2_FLAG_NONE, nullptr, 0);
    char buffer[16384];
    while (!stopping_) {
      const std::uint8_t* out = nullptr;
      ssize_t pending;
      while ((pending = nghttp2_session_mem_send(connection.session, &out)) > 0) {
        SSL_write(ssl.get(), out, static_cast<int>(pending));
      }
      if (pending < 0) break;
      const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (n <= 0) {
        const int error = SSL_get_error(ssl.get(), n);
        // A timeout only means that nothing has arrived yet, so the loop goes round again; other
        // errors and a close by the peer end the connection.
        if (error == SSL_ERROR_WANT_READ || (error == SSL_ERROR_SYSCALL && errno == EAGAIN)) continue;
        break;
      }
      if (nghttp2_session_mem_recv(connection.session, reinterpret_cast<const std::uint8_t*>(buffer),
                                   static_cast<std::size_t>(n)) < 0) {
        break;
      }
    }
    nghttp2_session_del(connection.session);
  }
  ::close(client);
}

}  // namespace veil::testing
