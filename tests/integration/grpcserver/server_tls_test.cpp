// The gateway's gRPC server: TLS versions, mutual TLS with the peer check, start-up
// failures and start-up log lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "common/error.h"
#include "gateway_harness.h"
#include "grpcgw/peer_check.h"

namespace veil::grpcgw::test {
namespace {

// Client certificates shared by the peer-check and handshake tests. Three are issued for svc-a by
// different authorities and one for SVC-A by the first authority, so a test row can vary the
// issuer or the letter case while the other part stays right.
struct ClientCerts {
  testing::KeyPair svcA = Certs().ca.Issue("svc-a");
  testing::KeyPair svcAUpper = Certs().ca.Issue("SVC-A");
  testing::KeyPair otherIssuer = Certs().otherCA.Issue("svc-a");
  testing::KeyPair foreign = Certs().foreignCA.Issue("svc-a");
};
// The certificates are issued on the first call and live until the process ends, which lets the
// handshake table keep plain pointers to them.
const ClientCerts& Clients() {
  static const ClientCerts certs;
  return certs;
}

// Counts matching lines, not matches: the comparison adds 0 or 1, so a line holding the text twice
// still counts once.
std::size_t CountLinesWith(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

// A call that reaches the fake video API when the connection is admitted.
grpc::Status CallThrough(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = api_video::Api::NewStub(channel);
  grpc::ClientContext context;
  // Bounds the wait so that a stuck server fails the test instead of hanging it. A refused
  // connection normally surfaces earlier as UNAVAILABLE, because the call does not ask to wait for
  // a ready channel.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  api_video::GetRecordRequest request;
  // Admitted cases expect NOT_FOUND for this id, a status that shows the request got past the TLS
  // handshake.
  request.set_record_id("missing");
  api_video::GetRecordResponse response;
  return stub->GetRecord(&context, request, &response);
}

// Exercises the check without a network. The rows separate the two rules: a wrong issuer is
// reported even though the name is listed, and the right issuer does not help when the name is
// absent or differs in case.
TEST(PeerCheckTest, IssuerMustMatchTheServerCertificateAndTheNameTheListExactly) {
  const Certificates& certs = Certs();
  struct Case {
    std::string name;
    std::string clientPem;
    std::vector<std::string> whitelist;
    std::string problem;
  };
  std::vector<Case> cases = {
      {"listed name, same issuer", Clients().svcA.certPem, {"other", "svc-a"}, ""},
      {"name in other letter case", Clients().svcAUpper.certPem, {"svc-a"}, "target server certificate has invalid common name (CN)"},
      {"empty list", Clients().svcA.certPem, {}, "target server certificate has invalid common name (CN)"},
      {"other issuer", Clients().otherIssuer.certPem, {"svc-a"}, "target server certificate has invalid issuer"},
      {"foreign issuer", Clients().foreign.certPem, {"svc-a"}, "target server certificate has invalid issuer"},
  };
  for (const Case& c : cases) {
    PeerCheck check(certs.server.certPem, c.whitelist);
    EXPECT_EQ(check.Problem(c.clientPem), c.problem) << c.name;
  }
  PeerCheck check(certs.server.certPem, {"svc-a"});
  // Unparsable input is handled differently on the two sides: a bad client certificate comes back
  // as a problem text, while a bad server certificate makes the constructor throw.
  EXPECT_FALSE(check.Problem("not a certificate").empty());
  EXPECT_THROW(PeerCheck("not a certificate", {}), Error);
}

TEST(MutualTlsTest, HandshakeAdmitsOnlyWhatTheSettingsAllow) {
  struct Case {
    std::string name;
    bool mutualTls;
    std::vector<std::string> whitelist;
    const testing::KeyPair* clientCert;
    bool admitted;
    bool certificatesAsFiles = false;
    std::string logged = "";  // the warn entry of a refusal by the peer check
  };
  const ClientCerts& clients = Clients();
  std::vector<Case> cases = {
      {"off, no client certificate", false, {"svc-a"}, nullptr, true},
      {"off, certificate nobody trusts", false, {"svc-a"}, &clients.foreign, true},
      {"on, listed name from the server's issuer", true, {"svc-a"}, &clients.svcA, true},
      {"on, certificates given as files", true, {"svc-a"}, &clients.svcA, true, true},
      {"on, name differs in letter case", true, {"svc-a"}, &clients.svcAUpper, false, false,
       "a caller's certificate was refused: target server certificate has invalid common name (CN) (CN \\\"SVC-A\\\")"},
      {"on, empty list", true, {}, &clients.svcA, false, false,
       "target server certificate has invalid common name (CN) (CN \\\"svc-a\\\")"},
      {"on, trusted authority with another issuer", true, {"svc-a"}, &clients.otherIssuer, false, false,
       "a caller's certificate was refused: target server certificate has invalid issuer"},
      {"on, untrusted authority", true, {"svc-a"}, &clients.foreign, false},
      {"on, no client certificate", true, {"svc-a"}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayOptions options;
    options.mutualTls = c.mutualTls;
    options.whitelistCN = c.whitelist;
    options.certificatesAsFiles = c.certificatesAsFiles;
    Gateway gateway(options);
    grpc::Status status = CallThrough(gateway.Channel(c.clientCert));
    if (c.admitted) {
      EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND) << status.error_message();
      EXPECT_EQ(gateway.upstream().Log().methods.size(), 1u);
    } else {
      EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
      EXPECT_TRUE(gateway.upstream().Log().methods.empty());
    }
    if (!c.logged.empty()) {
      EXPECT_NE(gateway.LogText().find(c.logged), std::string::npos) << gateway.LogText();
      EXPECT_NE(gateway.LogText().find("\"level\":\"warn\""), std::string::npos);
    }
  }
}

TEST(MutualTlsTest, ClientsWithoutTlsOrTrustAreRefused) {
  Gateway gateway;
  auto plain = grpc::CreateChannel("127.0.0.1:" + std::to_string(gateway.port()), grpc::InsecureChannelCredentials());
  EXPECT_EQ(CallThrough(plain).error_code(), grpc::StatusCode::UNAVAILABLE);

  grpc::SslCredentialsOptions wrongRoot;
  // Here the client does the refusing: foreignCA is its one root, so it cannot verify the
  // gateway's certificate.
  wrongRoot.pem_root_certs = Certs().foreignCA.certPem();
  auto untrusting = grpc::CreateChannel("127.0.0.1:" + std::to_string(gateway.port()), grpc::SslCredentials(wrongRoot));
  EXPECT_EQ(CallThrough(untrusting).error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_TRUE(gateway.upstream().Log().methods.empty());
}

// A TLS handshake by OpenSSL itself, with the protocol versions pinned.
struct Handshake {
  bool completed = false;
  int reason = 0;  // OpenSSL's reason code when it failed
  std::string alpn;
};

// Reports the outcome instead of asserting, so callers can examine a refusal. If the TCP connect
// itself fails, the result is completed = false with reason 0, which the TLS 1.1 test does not
// accept as a refusal.
Handshake HandshakeWith(int port, int version) {
  Handshake result;
  // No verify mode is set, and an OpenSSL client context does not reject an unverified certificate
  // by default, so no CA has to be loaded here.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Old protocol versions are disabled by the default security level; allow them here so
  // that the refusal, if any, comes from the server.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
  // An equal minimum and maximum leave one version to offer, so the server cannot settle on
  // another.
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  // ALPN wire form: a length byte precedes the name, so 2 stands for the two bytes of "h2".
  static const unsigned char kH2[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(ctx, kH2, sizeof kH2);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // The error queue belongs to the thread and may hold older entries; clearing it makes the
    // reason read below come from this handshake.
    ERR_clear_error();
    if (SSL_connect(ssl) == 1) {
      result.completed = true;
      const unsigned char* chosen = nullptr;
      unsigned int length = 0;
      SSL_get0_alpn_selected(ssl, &chosen, &length);
      // The chosen name lives inside the SSL object, so it is copied before SSL_free. Without a
      // selected protocol the length is 0 and alpn stays empty.
      result.alpn.assign(reinterpret_cast<const char*>(chosen), length);
      SSL_shutdown(ssl);
    } else {
      result.reason = ERR_GET_REASON(ERR_peek_last_error());
    }
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and the
    // separate close is needed.
    SSL_free(ssl);
  }
  ::close(fd);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return result;
}

TEST(TlsVersionTest, OnlyTls12AndLaterAreAccepted) {
  Gateway gateway;
  Handshake tls11 = HandshakeWith(gateway.port(), TLS1_1_VERSION);
  EXPECT_FALSE(tls11.completed);
  // The server refuses the hello: it either answers with a protocol-version alert or
  // drops the connection. Any other reason would be the client's own doing.
  EXPECT_TRUE(tls11.reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION || tls11.reason == SSL_R_UNEXPECTED_EOF_WHILE_READING)
      << ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, tls11.reason));

  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    Handshake modern = HandshakeWith(gateway.port(), version);
    EXPECT_TRUE(modern.completed) << "version " << version << " reason " << modern.reason;
    EXPECT_EQ(modern.alpn, "h2");
  }
}

// A socket listening on a loopback port the system picked.
class Occupant {
 public:
  Occupant() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed sin_port asks the kernel for a free port; listening makes the port truly occupied
    // for a later bind.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0) {
      throw std::runtime_error("cannot occupy a port");
    }
    // getsockname reads this as the buffer size and overwrites it with the address size; the call
    // is how the chosen port becomes known.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Occupant() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

std::unique_ptr<ProxyServer> BuildGateway(const config::Config& config, logger::Logger logger) {
  auto nowhere = grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  ApiServer api = New(logger, nowhere, config, RealCipher());
  config::GRPCClient videoApi;
  videoApi.Hosts = {"127.0.0.1:1"};
  videoApi.ConnectionsPerHost = 1;
  return New(NewCustomStreamDirector(kOrganization, [nowhere] { return nowhere; }), videoApi, api, logger, config);
}

TEST(StartTest, APortInUseFailsTheStartWithTheReason) {
  // Occupied by a plain socket, and by another gRPC server (which allows port sharing).
  Occupant plainOccupant;
  grpc::ServerBuilder builder;
  FakeVideoApi occupantService;
  builder.RegisterService(&occupantService);
  int grpcPort = 0;
  // BuildAndStart fills in grpcPort, which is why the loop reads it only after the server is up.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &grpcPort);
  auto grpcOccupant = builder.BuildAndStart();
  ASSERT_NE(grpcOccupant, nullptr);

  // The cast gives both list elements the type int; a braced list of mixed types would not compile
  // in a range-for.
  for (int port : {static_cast<int>(plainOccupant.port()), grpcPort}) {
    config::Config config = GatewayConfig({});
    config.Common.Listen.GRPC.Port = static_cast<std::uint16_t>(port);
    auto server = BuildGateway(config, logger::Logger());
    std::string address = "127.0.0.1:" + std::to_string(port);
    try {
      server->Start();
      // Without this a Start that wrongly succeeds would skip the catch block and pass unnoticed.
      ADD_FAILURE() << "started on a port in use: " << address;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot listen " + address + " with err listen tcp " + address + ": bind: address already in use");
    }
  }
  // A deadline of now cancels pending calls instead of waiting for them.
  grpcOccupant->Shutdown(std::chrono::system_clock::now());
}

TEST(StartTest, UnusableTlsMaterialFailsTheBuildAndIsLoggedTwice) {
  const Certificates& certs = Certs();
  struct Case {
    std::string name;
    std::function<void(config::Config&)> spoil;
    std::string error;
  };
  // The rows fail at different stages: text that is no PEM at all, a readable key that belongs to
  // another certificate, and a client CA whose PEM holds a key but no certificate.
  std::vector<Case> cases = {
      {"certificate", [](config::Config& c) { c.Common.Listen.GRPC.SSL.Server.Cert = "no-such-file.pem"; },
       "tls: failed to find any PEM data in certificate input"},
      {"key", [](config::Config& c) { c.Common.Listen.GRPC.SSL.Server.PrivateKey = "garbage"; },
       "tls: failed to find any PEM data in key input"},
      {"key of another certificate",
       [&](config::Config& c) { c.Common.Listen.GRPC.SSL.Server.PrivateKey = certs.otherCA.keyPem(); },
       "tls: private key does not match public key"},
      {"client CA without certificate",
       [&](config::Config& c) { c.Application.MutualTLS.ClientCA = certs.server.keyPem; },
       "failed to append client CA certificates: no certificate found"},
  };
  for (const Case& c : cases) {
    // Each row spoils its own new config, so one row's damage cannot cause the next row's error.
    config::Config config = GatewayConfig({});
    c.spoil(config);
    // The test holds the sink itself, so the lines remain readable after the build has thrown.
    auto sink = std::make_shared<logger::MemorySink>();
    try {
      BuildGateway(config, CapturingLogger(sink));
      ADD_FAILURE() << c.name << ": built";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    // Exactly two lines must carry the error, so logging it once or three times fails as well.
    EXPECT_EQ(CountLinesWith(sink->Lines(), "try to get mtls opts with err: " + c.error), 2u) << c.name;
  }
}

TEST(StartTest, StartLogsTheAddressAndWarnsWithoutMutualTls) {
  for (bool mutualTls : {false, true}) {
    GatewayOptions options;
    options.mutualTls = mutualTls;
    Gateway gateway(options);
    auto lines = gateway.LogLines();
    EXPECT_EQ(CountLinesWith(lines, "start listening: \\\"127.0.0.1:0\\\""), 1u) << gateway.LogText();
    EXPECT_EQ(CountLinesWith(lines, "mutual TLS is disabled"), mutualTls ? 0u : 1u) << gateway.LogText();
    EXPECT_GT(gateway.port(), 0);
  }
}

TEST(StartTest, AnEmptyHostListensOnEveryInterface) {
  GatewayOptions options;
  options.host = "";
  Gateway gateway(options);
  // NOT_FOUND proves the listener is reachable; the log line then shows the empty host as nothing
  // before the colon, ":0".
  EXPECT_EQ(CallThrough(gateway.Channel()).error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(CountLinesWith(gateway.LogLines(), "start listening: \\\":0\\\""), 1u) << gateway.LogText();
}

}  // namespace
}  // namespace veil::grpcgw::test
