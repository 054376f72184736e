// The same requests over HTTP/1.1, HTTPS and HTTP/2 give the same answers.

#include <algorithm>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "curl_client.h"
#include "test_server.h"

namespace veil::http::testing {
namespace {

// One row of the parameter table. wantVersion is checked against the version the client reports
// and wantProto against the proto string the handler echoes, so both ends have to agree on the
// protocol in use.
struct ProtocolCase {
  const char* name;
  Protocol protocol;
  bool certAsText;
  long wantVersion;
  const char* wantProto;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProtocolCase. Failures then show the row's name instead of its raw bytes.
void PrintTo(const ProtocolCase& c, std::ostream* out) { *out << c.name; }

class ServerProtocols : public ::testing::TestWithParam<ProtocolCase> {
 protected:
  // Runs before each test, so no test sees another's server, port or certificate authority. Http1
  // is the one protocol that gets no TLS.
  void SetUp() override {
    TestServerOptions options;
    options.tls = GetParam().protocol != Protocol::Http1;
    options.certAsText = GetParam().certAsText;
    server_ = std::make_unique<TestServer>(options);
  }

  ClientAnswer Send(const ClientRequest& request) {
    // The qualifier is needed: a plain Send would find this member and stop there. For Http1 the
    // CA text is empty, as TestServer sets it only with TLS.
    ClientAnswer answer = testing::Send(GetParam().protocol, server_->Port(), request, server_->CaPem());
    // An ASSERT cannot stand here, because it returns without a value and this function has an
    // answer to give.
    EXPECT_EQ(answer.httpVersion, GetParam().wantVersion);
    return answer;
  }

  std::unique_ptr<TestServer> server_;
};

void ExpectProductionHeaders(const ClientAnswer& a) {
  // A missing header compares unequal to the text, so it fails the check as a wrong value does.
  EXPECT_EQ(a.Header("x-content-type-options"), "nosniff");
  EXPECT_EQ(a.Header("content-security-policy"), "default-src 'self', frame-ancestors 'self'");
}

// A missing service_node_id and an empty one both pass, while a differing one gets 400. That body
// is a JSON string, so its quotes and the final newline are part of the comparison.
TEST_P(ServerProtocols, HealthChecks) {
  struct Case {
    std::string method, path;
    long status;
    std::string body;
  } cases[] = {
      {"GET", "/ping", 204, ""},
      {"GET", "/ping?service_node_id=", 204, ""},
      {"GET", "/ping?service_node_id=other", 400,
       "\"service_node_id is not equal to executed one in this instance\"\n"},
      {"GET", "/healthCheck", 204, ""},
  };
  for (const auto& c : cases) {
    // The header checks report lines inside their helper, so this trace is what tells which row
    // failed.
    SCOPED_TRACE(c.method + " " + c.path);
    ClientAnswer a = Send({.method = c.method, .path = c.path});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    ExpectProductionHeaders(a);
  }
}

TEST_P(ServerProtocols, OtherRequestsReachTheCatchAll) {
  ClientAnswer a = Send({.method = "POST",
                         .path = "/ping?a=1&b=%20",
                         .headers = {{"Content-Type", "text/plain"}, {"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}},
                         .body = "payload"});
  // Stops here on any other status, since parsing an error body below could throw or mislead.
  ASSERT_EQ(a.status, 200);
  ExpectProductionHeaders(a);
  EXPECT_EQ(a.Header("content-type"), "application/json");
  auto echo = boost::json::parse(a.body).as_object();
  EXPECT_EQ(echo["method"].as_string(), "POST");
  EXPECT_EQ(echo["path"].as_string(), "/ping");
  EXPECT_EQ(echo["pattern"].as_string(), "/*");
  // The query is passed on raw: %20 is not decoded to a blank.
  EXPECT_EQ(echo["query"].as_string(), "a=1&b=%20");
  EXPECT_EQ(echo["body"].as_string(), "payload");
  // "payload" has 7 bytes. to_number converts from whichever numeric kind the JSON parser chose.
  EXPECT_EQ(echo["length"].to_number<double>(), 7);
  EXPECT_EQ(echo["proto"].as_string(), GetParam().wantProto);
  EXPECT_EQ(echo["host"].as_string(), "localhost:" + std::to_string(server_->Port()));
  // The first X-Forwarded-For entry is expected, not the loopback address the connection comes
  // from.
  EXPECT_EQ(echo["ip"].as_string(), "203.0.113.9");

  // This path is registered for POST alone, so PUT lands in the catch-all too.
  a = Send({.method = "PUT", .path = "/v2/channels/search"});
  EXPECT_EQ(boost::json::parse(a.body).at("pattern").as_string(), "/*");
}

// An unknown method gets 405 even though the catch-all matches its path. The handler of /fail
// throws "boom", and that text must not show in the answer outside development mode. Error answers
// carry the security headers as well.
TEST_P(ServerProtocols, FailuresAreAnsweredCentrally) {
  struct Case {
    std::string method, path;
    long status;
    std::string body;
  } cases[] = {
      {"FOO", "/anything", 405, "{\"message\":\"Method Not Allowed\"}\n"},
      {"GET", "/fail", 500, "{\"message\":\"Internal Server Error\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    ClientAnswer a = Send({.method = c.method, .path = c.path});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    ExpectProductionHeaders(a);
  }
}

// HTTP/2 has field names in lower case only (a client may refuse others); HTTP/1.1 keeps
// the handler's spelling.
TEST_P(ServerProtocols, FieldNamesAreLowerCaseOverHttp2) {
  ClientAnswer a = Send({.method = "GET", .path = "/x"});
  ASSERT_EQ(a.status, 200);
  // With no names recorded the HTTP/2 case would pass without having checked anything.
  ASSERT_FALSE(a.namesAsSent.empty());
  bool anyUpper = false;
  for (const auto& name : a.namesAsSent) {
    anyUpper = anyUpper || std::any_of(name.begin(), name.end(), [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
  }
  // Over HTTP/1.1 one capital in any name is enough; over HTTP/2 a single one fails the test.
  EXPECT_EQ(anyUpper, GetParam().protocol != Protocol::Http2);
}

TEST_P(ServerProtocols, HeadAnswersCarryNoBody) {
  ClientAnswer a = Send({.method = "HEAD", .path = "/x"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  // Guards the dereference below, which is undefined on an empty optional.
  ASSERT_TRUE(a.Header("content-length").has_value());
  EXPECT_GT(std::stoi(*a.Header("content-length")), 0);
}

// The handler answers with what BindJSON made of the request. With an unknown length the same JSON
// that binds in the first row is left unread, giving an empty object and still 200.
TEST_P(ServerProtocols, BindingByContentType) {
  struct Case {
    std::string name, contentType, body;
    bool unknownLength;
    long status;
    std::string answer;
  } cases[] = {
      {"json", "application/json", R"({"text":"a"})", false, 200, "{\"bound\":{\"text\":\"a\"}}\n"},
      {"plain text", "text/plain", "hello", false, 415, "{\"message\":\"Unsupported Media Type\"}\n"},
      {"broken json", "application/json", "{\"text\":", false, 400, ""},
      {"unknown length is not read", "application/json", R"({"text":"a"})", true, 200, "{\"bound\":{}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientAnswer a = Send({.method = "POST",
                           .path = "/v2/channels/search",
                           .headers = {{"Content-Type", c.contentType}},
                           .body = c.body,
                           .unknownLength = c.unknownLength});
    EXPECT_EQ(a.status, c.status);
    // An empty expected answer means the body is not compared, so the broken JSON row checks the
    // status and headers only.
    if (!c.answer.empty()) {
      EXPECT_EQ(a.body, c.answer);
    }
    ExpectProductionHeaders(a);
  }
}

TEST_P(ServerProtocols, CorsPreflightIsAnsweredByTheChain) {
  ClientAnswer a = Send({.method = "OPTIONS", .path = "/v1/x", .headers = {{"Origin", "https://eu.app.test"}}});
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.Header("access-control-allow-origin"), "https://eu.app.test");
  EXPECT_EQ(a.Header("access-control-allow-credentials"), "true");
  EXPECT_EQ(a.Header("access-control-allow-methods"), "GET,HEAD,PUT,PATCH,POST,DELETE,OPTIONS");
  // 90 minutes in TestServer's settings, times 60 seconds.
  EXPECT_EQ(a.Header("access-control-max-age"), "5400");
  EXPECT_EQ(a.Headers("vary"),
            (std::vector<std::string>{"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"}));
}

// Both sizes exceed SmallLimits: 5000 body bytes against 1024, and a 6000-byte header value
// against 4096. Within the limits, /x would reach the catch-all.
TEST_P(ServerProtocols, OversizedRequestsAreRefused) {
  ClientAnswer a = Send({.method = "POST", .path = "/x", .body = std::string(5000, 'b')});
  EXPECT_EQ(a.status, 413);
  a = Send({.method = "GET", .path = "/x", .headers = {{"X-Big", std::string(6000, 'h')}}});
  EXPECT_EQ(a.status, 431);
  // The server goes on serving.
  EXPECT_EQ(Send({.method = "GET", .path = "/healthCheck"}).status, 204);
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores. The two TLS rows also cover both ways of configuring a certificate, as PEM text and
// as files.
INSTANTIATE_TEST_SUITE_P(Http, ServerProtocols,
                         ::testing::Values(ProtocolCase{"http1", Protocol::Http1, false, 11, "HTTP/1.1"},
                                           ProtocolCase{"https1_pem_text", Protocol::Https1, true, 11, "HTTP/1.1"},
                                           ProtocolCase{"h2_cert_files", Protocol::Http2, false, 20, "HTTP/2.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerModes, DevelopmentModeAddsTheErrorTextAndNoSecurityHeaders) {
  TestServer server({.development = true});
  ClientAnswer a = Send(Protocol::Http1, server.Port(), {.method = "GET", .path = "/fail"});
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "{\n  \"error\": \"boom\",\n  \"message\": \"Internal Server Error\"\n}\n");
  EXPECT_FALSE(a.Header("x-content-type-options").has_value());
  EXPECT_FALSE(a.Header("content-security-policy").has_value());
}

// The protocol the server picks by ALPN for a TLS 1.2 client that offers both and only
// the cipher suites `ciphers`.
std::string ProtocolOverTls12(unsigned short port, const char* ciphers) {
  namespace asio = boost::asio;
  namespace ssl = asio::ssl;
  // Never run: every call on the stream below is synchronous.
  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  // The cipher list governs TLS 1.2 and older only. Without this cap the handshake could settle on
  // TLS 1.3 and ignore it.
  SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(tls.native_handle(), ciphers);
  tls.set_verify_mode(ssl::verify_none);
  ssl::stream<asio::ip::tcp::socket> stream(io, tls);
  // ALPN wire format: each name follows its length in one byte, 2 for "h2" and 8 for "http/1.1".
  static const unsigned char kProtocols[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_set_alpn_protos(stream.native_handle(), kProtocols, sizeof kProtocols);
  stream.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.handshake(ssl::stream_base::client);
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &name, &length);
  // The name is not null-terminated and belongs to the SSL object, so it is copied by length
  // before the stream goes. Null means no protocol was agreed on.
  return name == nullptr ? "" : std::string(reinterpret_cast<const char*>(name), length);
}

// HTTP/2 prohibits CBC suites under TLS 1.2. A client offering nothing else must still be served,
// so the server has to weigh the cipher when it picks the protocol.
TEST(ServerTls, Http2OverTls12OnlyWithTheSuitesItAllows) {
  TestServerOptions options;
  options.tls = true;
  TestServer server(options);
  const char* aead = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305";
  const char* cbc = "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA";
  EXPECT_EQ(ProtocolOverTls12(server.Port(), aead), "h2");
  EXPECT_EQ(ProtocolOverTls12(server.Port(), cbc), "http/1.1");  // served, over HTTP/1.1
}

}  // namespace
}  // namespace veil::http::testing
