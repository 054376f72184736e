// The outbound client against real servers on loopback: plain, TLS with client
// certificates, through a forward proxy, with redirects, compression and cancellation.
#include "httpclient/http_client.h"

#include <zlib.h>

#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "httpclient/body_decoding.h"
#include "httpclient/transport.h"
#include "test_certs.h"
#include "http_server/http_server.h"

namespace veil::httpclient {
namespace {

namespace asio = boost::asio;
using standin::CannedResponse;
using standin::SeenRequest;
using standin::HttpServer;

// The two ways the client's engine runs: shared by the threads of one io_context (each
// transfer a coroutine of its own, behind a strand), or as the engine of a loop run by a
// single thread, where a request made on the loop runs its transfer inline.
enum class Engine { SharedByThreads, OwnLoop };

class HttpClientTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    transport_ = MakeTransport({});
    const int threads = GetParam() == Engine::SharedByThreads ? 2 : 1;
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Kept until the loop has stopped: a transport's pooled connections belong to the
  // loop's thread, and must not go on another one while it runs.
  std::shared_ptr<Transport> MakeTransport(TransportLimits limits) {
    made_.push_back(GetParam() == Engine::SharedByThreads ? NewTransport(io_, limits)
                                                          : NewTransport({std::ref(io_)}, limits));
    return made_.back();
  }
  void TearDown() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    transport_.reset();
    made_.clear();
  }

  Response Send(const HTTPClientConfig& config, Request request) {
    auto client = NewHTTPClient(config, transport_);
    return asio::co_spawn(io_, client.Do(std::move(request)), asio::use_future).get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  std::shared_ptr<Transport> transport_;
  std::vector<std::shared_ptr<Transport>> made_;
};

std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::SharedByThreads ? "SharedByThreads" : "OwnLoop";
}

HttpServer::Handler Echo() {
  return [](const SeenRequest& r) {
    CannedResponse out;
    out.headers = {{"Content-Type", "application/json"}, {"X-Method", r.method}};
    out.body = r.method + " " + r.target + " " + r.body;
    return out;
  };
}

TEST_P(HttpClientTest, SendsMethodTargetHeadersAndBodyAndReusesConnections) {
  HttpServer server(Echo());
  constexpr int kRequests = 1000;
  for (int i = 0; i < kRequests; ++i) {
    Request request{"PATCH", server.BaseURL() + "/v1/items/7?x=1&y=%20", {{"accessToken", "t"}, {"X-Trace", "1"}},
                    "{\"n\":" + std::to_string(i) + "}"};
    Response response = Send({}, request);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "PATCH /v1/items/7?x=1&y=%20 {\"n\":" + std::to_string(i) + "}");
  }
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(seen[0].headers.find("accesstoken")->second, "t");
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
  // Sequential requests share one kept-alive connection instead of opening new ones.
  EXPECT_LE(server.ConnectionsAccepted(), 2);
  EXPECT_EQ(transport_->Active(), 0u);
}

TEST_P(HttpClientTest, HeaderValuesWithLineBreaksOrControlsAreRefusedUnsent) {
  // A value that ends its line early would add header lines of its own.
  HttpServer server(Echo());
  for (const std::string& value : {std::string("good\r\nX-Injected: yes"), std::string("a\nb"),
                                  std::string("a\0b", 3), std::string("a\x7f")}) {
    Request request{"GET", server.BaseURL() + "/v1/x", {{"Accesstoken", value}}, ""};
    try {
      Send({}, request);
      ADD_FAILURE() << "sent a header value with a control byte";
    } catch (const TransportError& e) {
      EXPECT_EQ(std::string(e.what()), "invalid header field value for \"Accesstoken\"");
    }
  }
  EXPECT_TRUE(server.Requests().empty());
  // A tab is an ordinary part of a value.
  EXPECT_EQ(Send({}, {"GET", server.BaseURL() + "/v1/x", {{"X-Note", "a\tb"}}, ""}).status, 200);
}

// The transfer Do gives back for a caller's executor holds what it needs of its client:
// the client may be gone before it is awaited (the engine is shared and stays).
TEST_P(HttpClientTest, ATransferOutlivesTheClientItCameFrom) {
  HttpServer server(Echo());
  auto transfer = [&]() -> asio::awaitable<Response> {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto client = std::make_unique<HTTPClient>(NewHTTPClient({}, transport_));
    auto operation = client->Do({"GET", server.BaseURL() + "/late", {}, ""}, executor);
    client.reset();
    Response response = co_await std::move(operation);
    co_return response;
  };
  const Response response = asio::co_spawn(io_, transfer(), asio::use_future).get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "GET /late ");
}

TEST_P(HttpClientTest, MethodsWithoutBodyAndStatusesPassThrough) {
  HttpServer server([](const SeenRequest& r) {
    CannedResponse out;
    out.status = r.target == "/missing" ? 404 : r.target == "/sized" ? 200 : 204;
    if (out.status == 404) out.body = "{\"message\":\"not found\"}";
    if (out.status == 200) out.body = "0123456789";  // announced, but not sent to HEAD
    return out;
  });
  // An answer to HEAD announces a length but has no body: the next answer on the same
  // connection must still be read whole.
  Response head = Send({}, {"HEAD", server.BaseURL() + "/sized", {}, ""});
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(Send({}, {"GET", server.BaseURL() + "/sized", {}, ""}).body, "0123456789");
  Response deleted = Send({}, {"DELETE", server.BaseURL() + "/thing", {}, ""});
  EXPECT_EQ(deleted.status, 204);
  EXPECT_TRUE(deleted.body.empty());
  Response missing = Send({}, {"GET", server.BaseURL() + "/missing", {}, ""});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"message\":\"not found\"}");
  auto seen = server.Requests();
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].headers.count("content-length"), 0u);
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
}

TEST_P(HttpClientTest, FollowsAtMostTenRedirects) {
  HttpServer server([](const SeenRequest& r) {
    CannedResponse out;
    int hop = std::stoi(r.target.substr(1));
    if (hop > 0) {
      out.status = 302;
      out.headers = {{"Location", "/" + std::to_string(hop - 1)}};
    } else {
      out.body = "arrived";
    }
    return out;
  });
  Response ten = Send({}, {"GET", server.BaseURL() + "/10", {}, ""});
  EXPECT_EQ(ten.status, 200);
  EXPECT_EQ(ten.body, "arrived");
  // The failure names the transfer as it began, not the hop it ended on.
  try {
    Send({}, {"POST", server.BaseURL() + "/11", {}, "{}"});
    ADD_FAILURE() << "eleven redirects were followed";
  } catch (const TransportError& e) {
    EXPECT_EQ(std::string(e.what()), "POST " + server.BaseURL() + "/11: Maximum (10) redirects followed");
  }
}

// A failure names the request, which goes into the log: a token in its query does not.
TEST_P(HttpClientTest, AFailureNamesTheRequestWithoutTheTokenOfItsQuery) {
  HttpServer server(Echo());
  server.SetRawHandler([](const SeenRequest&) -> std::optional<standin::RawAnswer> {
    return standin::RawAnswer{"not HTTP at all\r\n\r\n", standin::RawAnswer::After::Close};
  });
  standin::ForwardProxy proxy;
  HTTPClientConfig viaProxy;
  viaProxy.ForwardProxyEnabled = true;
  viaProxy.ForwardProxyURL = proxy.URL();
  for (const HTTPClientConfig& config : {HTTPClientConfig{}, viaProxy}) {
    try {
      Send(config, {"GET", server.BaseURL() + "/v1/x?a=1&accessToken=tok123", {}, ""});
      ADD_FAILURE() << "an answer that is no HTTP was taken";
    } catch (const TransportError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.find("tok123"), std::string::npos) << text;
      EXPECT_EQ(text.rfind("GET " + server.BaseURL() + "/v1/x?a=1&accessToken=xxxxx: ", 0), 0u) << text;
    }
  }
}

// Both engines (directly and through the forward proxy) follow redirects alike: 301, 302
// and 303 continue as GET without a body, 307 and 308 repeat the request, and the
// caller's credentials stay with the host they were meant for.
TEST_P(HttpClientTest, RedirectsContinueAsWebClientsDoAndKeepCredentialsOnTheirHost) {
  HttpServer elsewhere(Echo());
  const std::string elsewhereURL = "http://localhost:" + std::to_string(elsewhere.port());
  HttpServer server([&elsewhereURL](const SeenRequest& r) {
    CannedResponse out;
    if (r.target.rfind("/go/", 0) == 0) {
      out.status = std::stoi(r.target.substr(4));
      out.headers = {{"Location", "/final"}};
    } else if (r.target == "/away") {
      out.status = 302;
      out.headers = {{"Location", elsewhereURL + "/landed"}};
    }
    return out;
  });
  const Headers credentials = {
      {"Authorization", "Bearer tok"}, {"Accesstoken", "tok"}, {"Cookie", "session=abc"}, {"Org-Id", "org-1"}};
  standin::ForwardProxy proxy;
  HTTPClientConfig viaProxy;
  viaProxy.ForwardProxyEnabled = true;
  viaProxy.ForwardProxyURL = proxy.URL();
  struct Case {
    std::string method;
    int status;
    std::string body;
    std::string nextMethod, nextBody;
  } cases[] = {
      {"DELETE", 303, "", "GET", ""},      {"PUT", 302, "{\"a\":1}", "GET", ""}, {"POST", 301, "{}", "GET", ""},
      {"PATCH", 307, "{\"b\":2}", "PATCH", "{\"b\":2}"}, {"POST", 308, "{}", "POST", "{}"},
      {"HEAD", 303, "", "HEAD", ""},       {"GET", 302, "", "GET", ""},
  };
  for (const bool throughProxy : {false, true}) {
    const HTTPClientConfig& config = throughProxy ? viaProxy : HTTPClientConfig{};
    const std::string engine = throughProxy ? "through the proxy" : "direct";
    for (const auto& c : cases) {
      const std::string what = engine + ": " + c.method + " answered " + std::to_string(c.status);
      EXPECT_EQ(Send(config, {c.method, server.BaseURL() + "/go/" + std::to_string(c.status), credentials, c.body}).status,
                200)
          << what;
      const SeenRequest next = server.Requests().back();
      EXPECT_EQ(next.target, "/final") << what;
      EXPECT_EQ(next.method, c.nextMethod) << what;
      EXPECT_EQ(next.body, c.nextBody) << what;
      EXPECT_EQ(next.headers.count("authorization"), 1u) << what << ": the same host keeps the credentials";
    }
    // A request whose query is not strict URI text still follows its redirect, on its host.
    EXPECT_EQ(Send(config, {"GET", server.BaseURL() + "/go/302?q={a}|100%", credentials, ""}).status, 200) << engine;
    EXPECT_EQ(server.Requests().back().target, "/final") << engine;
    EXPECT_EQ(server.Requests().back().headers.count("authorization"), 1u) << engine;
    EXPECT_EQ(Send(config, {"GET", server.BaseURL() + "/away", credentials, ""}).status, 200) << engine;
    ASSERT_FALSE(elsewhere.Requests().empty()) << engine;
    const SeenRequest landed = elsewhere.Requests().back();
    EXPECT_EQ(landed.target, "/landed") << engine;
    for (const char* secret : {"authorization", "accesstoken", "cookie"}) {
      EXPECT_EQ(landed.headers.count(secret), 0u) << engine << ": " << secret << " went to another host";
    }
    EXPECT_EQ(landed.headers.count("org-id"), 1u) << engine;
  }
}

std::string Compressed(const std::string& plain, int windowBits) {
  std::string packed(compressBound(plain.size()) + 32, '\0');
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  return packed;
}

// Directly and through the forward proxy; an answer that decodes beyond the limit (a few
// KiB of gzip can hold gigabytes) is refused rather than held.
TEST_P(HttpClientTest, DecodesGzipAnswersUpToTheLimit) {
  TransportLimits limits;
  limits.maxDecodedAnswerBytes = 1u << 20;
  transport_ = MakeTransport(limits);
  const std::string plain = "{\"name\":\"" + std::string(2000, 'x') + "\"}";
  const std::string packed = Compressed(plain, 15 + 16);
  const std::string bomb = Compressed(std::string(8u << 20, ' '), 15 + 16);
  HttpServer server([&](const SeenRequest& r) {
    return CannedResponse{200, {{"Content-Encoding", "gzip"}}, r.target == "/bomb" ? bomb : packed};
  });
  standin::ForwardProxy proxy;
  HTTPClientConfig viaProxy;
  viaProxy.ForwardProxyEnabled = true;
  viaProxy.ForwardProxyURL = proxy.URL();
  for (const HTTPClientConfig& config : {HTTPClientConfig{}, viaProxy}) {
    SCOPED_TRACE(config.ForwardProxyEnabled ? "proxied" : "direct");
    Response response = Send(config, {"GET", server.BaseURL() + "/z", {{"Accept-Encoding", "br"}}, ""});
    EXPECT_EQ(response.body, plain);
    try {
      Send(config, {"GET", server.BaseURL() + "/bomb", {}, ""});
      ADD_FAILURE() << "an answer beyond the limit was decoded";
    } catch (const TransportError& e) {
      EXPECT_NE(std::string(e.what()).find("decodes to more than 1048576 bytes"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(proxy.RequestLines().size(), 2u);
}

TEST_P(HttpClientTest, ForwardProxyCarriesEveryRequestAndEnvironmentProxiesAreIgnored) {
  standin::ForwardProxy proxy;
  HttpServer server(Echo());
  HTTPClientConfig viaProxy;
  viaProxy.ForwardProxyEnabled = true;
  viaProxy.ForwardProxyURL = proxy.URL();
  EXPECT_EQ(Send(viaProxy, {"GET", server.BaseURL() + "/a", {}, ""}).status, 200);
  ASSERT_EQ(proxy.RequestLines().size(), 1u);
  EXPECT_EQ(proxy.RequestLines()[0], "GET " + server.BaseURL() + "/a HTTP/1.1");

  // Disabled: a proxy named in the environment is not used.
  setenv("http_proxy", proxy.URL().c_str(), 1);
  setenv("HTTP_PROXY", proxy.URL().c_str(), 1);
  EXPECT_EQ(Send({}, {"GET", server.BaseURL() + "/b", {}, ""}).status, 200);
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(proxy.RequestLines().size(), 1u);

  HTTPClientConfig broken = viaProxy;
  broken.ForwardProxyURL = "http://[::1";
  EXPECT_THROW(NewHTTPClient(broken, transport_), Error);
}

class HttpClientTlsTest : public HttpClientTest {
 protected:
  testing::TestCA ca_;
  testing::KeyPair serverPair_ = ca_.Issue("localhost");
  testing::KeyPair clientPair_ = ca_.Issue("veilgate");

  std::unique_ptr<standin::HttpServerTls> ServerTls() {
    return std::make_unique<standin::HttpServerTls>(
        standin::HttpServerTls{serverPair_.certPem, serverPair_.keyPem, ca_.certPem()});
  }
  HTTPClientConfig MutualTls() {
    HTTPClientConfig config;
    config.MTLSEnabled = true;
    config.CaCert = testing::WriteTempFile("client-ca.pem", ca_.certPem());
    config.ClientCert = testing::WriteTempFile("client.crt", clientPair_.certPem);
    config.ClientKey = clientPair_.keyPem;  // PEM text directly
    return config;
  }
};

TEST_P(HttpClientTlsTest, MutualTlsPresentsTheClientCertificate) {
  HttpServer server(Echo(), ServerTls());
  Response response = Send(MutualTls(), {"POST", server.BaseURL() + "/secure", {}, "{}"});
  EXPECT_EQ(response.status, 200);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].clientCertSubject.find("CN=veilgate"), std::string::npos);
}

TEST_P(HttpClientTlsTest, ThroughAForwardProxyTlsGoesThroughATunnel) {
  standin::ForwardProxy proxy;
  HttpServer server(Echo(), ServerTls());
  auto config = MutualTls();
  config.ForwardProxyEnabled = true;
  config.ForwardProxyURL = proxy.URL();
  EXPECT_EQ(Send(config, {"GET", server.BaseURL() + "/t", {}, ""}).status, 200);
  ASSERT_EQ(proxy.RequestLines().size(), 1u);
  EXPECT_EQ(proxy.RequestLines()[0], "CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1");
}

TEST_P(HttpClientTlsTest, BadKeyPairsMissingAuthoritiesAndSkipVerify) {
  HttpServer server(Echo(), ServerTls());
  auto mismatched = MutualTls();
  mismatched.ClientKey = ca_.Issue("other").keyPem;
  EXPECT_THROW(NewHTTPClient(mismatched, transport_), Error);

  auto noCa = MutualTls();
  noCa.CaCert = "/nonexistent/ca.pem";  // neither a readable file nor PEM text
  EXPECT_THROW(Send(noCa, {"GET", server.BaseURL() + "/x", {}, ""}), TransportError);
  noCa.InsecureSkipVerify = true;
  EXPECT_EQ(Send(noCa, {"GET", server.BaseURL() + "/x", {}, ""}).status, 200);

  // Without mutual TLS the platform's trust store applies, which does not know the test CA.
  HTTPClientConfig platform;
  platform.InsecureSkipVerify = true;
  EXPECT_THROW(Send(platform, {"GET", server.BaseURL() + "/x", {}, ""}), TransportError);
}

// Races a request against a 200 ms timer; true when the timer won (the request is then
// cancelled by the race).
asio::awaitable<bool> GiveUpAfter200ms(HTTPClient client, std::string url) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  // Named operands: temporaries with destructors inside co_await are miscompiled by GCC 12.
  Request slow{"GET", std::move(url), {}, ""};
  auto fetch = client.Do(std::move(slow));
  auto expire = timer.async_wait(asio::use_awaitable);
  auto winner = co_await (std::move(fetch) || std::move(expire));
  co_return winner.index() == 1;
}

// Transfers still running once an abandoned one has had a second to go.
std::size_t ActiveAfterSettling(const Transport& transport) {
  for (int i = 0; i < 100 && transport.Active() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return transport.Active();
}

// A request the server holds until released, given up on by its caller after 200 ms:
// the caller gets control back and the abandoned transfer is gone from the transport.
void ExpectGivingUpAbortsTheTransfer(asio::io_context& io, Transport& transport, HTTPClient client,
                                     std::unique_ptr<standin::HttpServerTls> tls) {
  std::promise<void> arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  HttpServer server(
      [&](const SeenRequest&) {
        arrived.set_value();
        released.wait();
        return CannedResponse{200, {}, "late"};
      },
      std::move(tls));
  auto timedOut = asio::co_spawn(io, GiveUpAfter200ms(client, server.BaseURL() + "/slow"), asio::use_future);
  arrived.get_future().wait();
  EXPECT_TRUE(timedOut.get());
  EXPECT_EQ(ActiveAfterSettling(transport), 0u);
  release.set_value();
}

TEST_P(HttpClientTest, CancellingTheCallerAbortsTheTransfer) {
  ExpectGivingUpAbortsTheTransfer(io_, *transport_, NewHTTPClient({}, transport_), nullptr);
}

// The same over TLS: the cancellation reaches a read that goes through the TLS layer.
TEST_P(HttpClientTlsTest, CancellingTheCallerAbortsATransferOverTls) {
  ExpectGivingUpAbortsTheTransfer(io_, *transport_, NewHTTPClient(MutualTls(), transport_), ServerTls());
}

// An interim answer (1xx) leaves nothing in the final one; a chunked body arrives joined,
// and fields named twice stay twice, in order.
TEST_P(HttpClientTest, InterimAnswersAreSkippedAndChunkedBodiesJoined) {
  HttpServer server(Echo());
  server.SetRawHandler([](const SeenRequest&) -> std::optional<standin::RawAnswer> {
    return standin::RawAnswer{
        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
        "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nX-Twice: one\r\nX-Twice: two\r\n\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
        standin::RawAnswer::After::Close};
  });
  const Response answer = Send({}, {"GET", server.BaseURL() + "/early", {}, ""});
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "hello world");
  const Headers expected = {{"Transfer-Encoding", "chunked"}, {"X-Twice", "one"}, {"X-Twice", "two"}};
  EXPECT_EQ(answer.headers, expected);
}

// A kept-alive connection the server closed while it sat in the pool: the request goes
// out again on a fresh connection instead of failing.
TEST_P(HttpClientTest, AConnectionClosedWhileIdleIsReplacedWithoutAFailure) {
  HttpServer server(Echo());
  server.SetRawHandler([](const SeenRequest& r) -> std::optional<standin::RawAnswer> {
    if (r.target != "/then-close") return std::nullopt;
    return standin::RawAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", standin::RawAnswer::After::Close};
  });
  EXPECT_EQ(Send({}, {"GET", server.BaseURL() + "/then-close", {}, ""}).body, "ok");
  // The server closes right after its answer; its end of stream has long arrived when the
  // next request is made, as for a connection that sat idle until the server let it go.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Response next = Send({}, {"POST", server.BaseURL() + "/next", {}, "{}"});
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "POST /next {}");
  EXPECT_EQ(server.ConnectionsAccepted(), 2);
  ASSERT_EQ(server.Requests().size(), 2u);  // the retried request reached the server once
}

// Bytes a server sends beyond its answer (a body after a 204 or for a HEAD, a body longer
// than its Content-Length) are no answer to the next request: the connection is not used
// again, and the next request gets its own answer, whatever its method.
TEST_P(HttpClientTest, BytesBeyondAnAnswerNeverBecomeTheNextRequestsAnswer) {
  const std::string smuggled = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"for\":\"nobody\"}";
  const struct {
    std::string method;
    std::string answer;
    std::string late;  // sent a moment after the answer, once the next request may be on its way
  } cases[] = {
      {"DELETE", "HTTP/1.1 204 No Content\r\n\r\n" + smuggled, ""},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + smuggled, ""},
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + smuggled, ""},
      // A 204 that announces a body, whose server sends it after all, late.
      {"DELETE", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", "[1]" + smuggled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (c.late.empty() ? "" : " late"));
    HttpServer server(Echo());
    server.SetRawHandler([&c](const SeenRequest& r) -> std::optional<standin::RawAnswer> {
      if (r.target != "/first") return std::nullopt;
      return standin::RawAnswer{c.answer, standin::RawAnswer::After::Hold, c.late, std::chrono::milliseconds(300)};
    });
    Send({}, {c.method, server.BaseURL() + "/first", {}, ""});
    for (const char* method : {"GET", "POST"}) {
      const Response next = Send({}, {method, server.BaseURL() + "/next", {}, ""});
      EXPECT_EQ(next.body, std::string(method) + " /next ") << method;
    }
    EXPECT_EQ(server.ConnectionsAccepted(), 2);
  }
}

// A server that reads a request on a kept connection and drops the connection without a
// word may have acted on it: only a request that is harmless to send twice goes again,
// directly and through the forward proxy (which passes the drop on to the client).
TEST_P(HttpClientTest, ARequestTheServerReadThenDroppedIsSentAgainOnlyWhenThatIsHarmless) {
  HttpServer server(Echo());
  auto seen = std::make_shared<std::set<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  server.SetRawHandler([seen, mutex](const SeenRequest& r) -> std::optional<standin::RawAnswer> {
    std::lock_guard lock(*mutex);
    if (r.target.find("/drop-once/") == std::string::npos || !seen->insert(r.target).second) return std::nullopt;
    return standin::RawAnswer{"", standin::RawAnswer::After::Close};
  });
  auto timesSeen = [&server](const std::string& target) {
    int n = 0;
    for (const auto& r : server.Requests()) n += r.target == target ? 1 : 0;
    return n;
  };
  standin::ForwardProxy proxy;
  HTTPClientConfig viaProxy;
  viaProxy.ForwardProxyEnabled = true;
  viaProxy.ForwardProxyURL = proxy.URL();
  struct Case {
    std::string method, target, body;
    bool sentAgain;
  } cases[] = {
      {"POST", "/drop-once/post", "{\"order\":2}", false},
      {"PATCH", "/drop-once/patch", "{}", false},
      {"DELETE", "/drop-once/delete", "", false},
      {"GET", "/drop-once/get", "", true},
      {"HEAD", "/drop-once/head", "", true},
  };
  for (const auto& [config, route] : {std::pair{HTTPClientConfig{}, "/direct"}, std::pair{viaProxy, "/proxied"}}) {
    for (const auto& c : cases) {
      const std::string target = route + c.target;
      SCOPED_TRACE(c.method + " " + target);
      ASSERT_EQ(Send(config, {"GET", server.BaseURL() + "/warm", {}, ""}).status, 200);  // a kept connection
      std::optional<Response> answer;
      try {
        answer = Send(config, {c.method, server.BaseURL() + target, {}, c.body});
      } catch (const TransportError&) {
      }
      if (c.sentAgain) {
        ASSERT_TRUE(answer) << "failed";
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(timesSeen(target), 2);
      } else {
        EXPECT_FALSE(answer) << "answered after being sent again";
        EXPECT_EQ(timesSeen(target), 1);
      }
    }
  }
}

// Each request on a kept-alive connection has its own time limit: an earlier request's
// limit passing while the connection waits in the pool costs it nothing, a slow answer
// fails as timed out, and the next request goes out on a fresh connection.
TEST_P(HttpClientTest, EachRequestOnAKeptConnectionHasItsOwnTimeLimit) {
  using namespace std::chrono_literals;
  TransportLimits limits;
  limits.requestTimeout = 300ms;
  auto timed = MakeTransport(limits);
  HttpServer server([](const SeenRequest& r) {
    if (r.target == "/slow") std::this_thread::sleep_for(1s);
    return CannedResponse{200, {}, r.target};
  });
  auto client = NewHTTPClient({}, timed);
  auto send = [&](const std::string& path) {
    return asio::co_spawn(io_, client.Do({"GET", server.BaseURL() + path, {}, ""}), asio::use_future).get();
  };
  EXPECT_EQ(send("/a").body, "/a");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(send("/b").body, "/b");
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
  try {
    send("/slow");
    ADD_FAILURE() << "a slow answer was waited for";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  EXPECT_EQ(send("/c").body, "/c");
  EXPECT_EQ(server.ConnectionsAccepted(), 2);
}

TEST_P(HttpClientTest, ConcurrentRequestsWaitForTheHostsConnectionLimit) {
  TransportLimits limits;
  limits.maxConnectionsPerHost = 1;
  auto limited = MakeTransport(limits);
  HttpServer server([](const SeenRequest& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return CannedResponse{200, {}, r.target};
  });
  auto client = NewHTTPClient({}, limited);
  std::vector<std::future<Response>> answers;
  for (int i = 0; i < 5; ++i) {
    answers.push_back(asio::co_spawn(io_, client.Do({"GET", server.BaseURL() + "/" + std::to_string(i), {}, ""}),
                                     asio::use_future));
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[i].get().body, "/" + std::to_string(i));
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
  EXPECT_EQ(limited->Active(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, HttpClientTest, ::testing::Values(Engine::SharedByThreads, Engine::OwnLoop),
                         EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, HttpClientTlsTest, ::testing::Values(Engine::SharedByThreads, Engine::OwnLoop),
                         EngineName);

TEST(DecodeContentTest, DecodesTheCodingsItAnnouncesAndLeavesOthers) {
  const std::string plain = "{\"name\":\"" + std::string(5000, 'y') + "\"}";
  struct Case {
    std::string coding;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"gzip", Compressed(plain, 15 + 16), plain},
      {" X-GZIP ", Compressed(plain, 15 + 16), plain},
      {"deflate", Compressed(plain, 15), plain},   // zlib stream, as meant
      {"deflate", Compressed(plain, -15), plain},  // raw deflate, as some servers send
      {"", plain, plain},
      {"identity", plain, plain},
      {"br", "opaque", "opaque"},  // not asked for, not ours to decode
      {"gzip", "", ""},
  };
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeContent(c.coding, c.body, kNoLimit), c.expected) << "coding " << c.coding;
    // A limit of the plain size exactly still decodes.
    EXPECT_EQ(DecodeContent(c.coding, c.body, c.expected.size()), c.expected) << "coding " << c.coding;
  }
  const std::string gzipped = Compressed(plain, 15 + 16);
  EXPECT_THROW(DecodeContent("gzip", "not gzip at all", kNoLimit), TransportError);
  EXPECT_THROW(DecodeContent("gzip", gzipped.substr(0, gzipped.size() / 2), kNoLimit), TransportError);  // cut off
  EXPECT_THROW(DecodeContent("deflate", "\x01\x02\x03", kNoLimit), TransportError);
}

// A small compressed answer that decodes to far more than the limit is refused without
// being decoded whole, and the failure says why.
TEST(DecodeContentTest, AnswersDecodingBeyondTheLimitAreRefused) {
  const std::string plain(8u << 20, ' ');  // 8 MiB of blanks: a few KiB compressed
  for (const auto& [coding, windowBits] : std::vector<std::pair<std::string, int>>{{"gzip", 15 + 16},
                                                                                    {"deflate", 15},
                                                                                    {"deflate", -15}}) {
    const std::string compressed = Compressed(plain, windowBits);
    ASSERT_LT(compressed.size(), 64u << 10);
    try {
      DecodeContent(coding, compressed, 1u << 20);
      ADD_FAILURE() << coding << " " << windowBits << ": decoded beyond the limit";
    } catch (const TransportError& e) {
      EXPECT_EQ(std::string(e.what()), "the " + coding + "-encoded answer decodes to more than 1048576 bytes")
          << windowBits;
    }
  }
}

// With several event loops, the loop that asks drives the transfer: a loop that is not
// running must not hold up requests made on another one, and cancelling reaches the
// transfer on the loop it runs on.
TEST(PerLoopTransportTest, EachLoopDrivesItsOwnTransfers) {
  asio::io_context idle;
  asio::io_context running;
  auto transport = NewTransport({std::ref(idle), std::ref(running)});
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(running);
  std::thread thread([&] { running.run(); });

  std::promise<void> arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  HttpServer server([&](const SeenRequest& r) {
    if (r.target == "/slow") {
      arrived.set_value();
      released.wait();
    }
    return CannedResponse{200, {}, r.target};
  });
  auto client = NewHTTPClient({}, transport);
  for (int i = 0; i < 20; ++i) {
    auto answer = asio::co_spawn(running, client.Do({"GET", server.BaseURL() + "/fast", {}, ""}), asio::use_future);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "request " << i;
    EXPECT_EQ(answer.get().body, "/fast");
  }

  auto timedOut = asio::co_spawn(running, GiveUpAfter200ms(client, server.BaseURL() + "/slow"), asio::use_future);
  arrived.get_future().wait();
  ASSERT_EQ(timedOut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(timedOut.get());
  EXPECT_EQ(ActiveAfterSettling(*transport), 0u);
  release.set_value();

  work.reset();
  transport.reset();
  running.stop();
  thread.join();
}

// A transfer runs inline (in the calling coroutine) only on the engine of the caller's own
// loop: never for a caller on another io_context, never through the forward proxy, and
// never on an engine whose io_context several threads may run.
TEST(PerLoopTransportTest, RunsTransfersInlineOnlyOnTheCallersOwnLoop) {
  asio::io_context first;
  asio::io_context second;
  asio::io_context elsewhere;
  auto perLoop = NewTransport({std::ref(first), std::ref(second)});
  auto singleLoop = NewTransport({std::ref(first)});
  auto shared = NewTransport(first);
  TransferOptions direct;
  TransferOptions proxied;
  proxied.useProxy = true;
  proxied.proxyURL = "http://127.0.0.1:1";
  const asio::any_io_executor onFirst = first.get_executor();
  const asio::any_io_executor onSecond = second.get_executor();
  const asio::any_io_executor onElsewhere = elsewhere.get_executor();
  const asio::any_io_executor onStrandOfFirst = asio::make_strand(first);

  Transport* firstEngine = perLoop->InlineEngine(direct, onFirst);
  Transport* secondEngine = perLoop->InlineEngine(direct, onSecond);
  ASSERT_NE(firstEngine, nullptr);
  ASSERT_NE(secondEngine, nullptr);
  EXPECT_NE(firstEngine, secondEngine);
  EXPECT_EQ(perLoop->InlineEngine(direct, onStrandOfFirst), firstEngine);
  EXPECT_NE(singleLoop->InlineEngine(direct, onFirst), nullptr);

  EXPECT_EQ(perLoop->InlineEngine(direct, onElsewhere), nullptr);
  EXPECT_EQ(singleLoop->InlineEngine(direct, onElsewhere), nullptr);
  EXPECT_EQ(perLoop->InlineEngine(proxied, onFirst), nullptr);
  EXPECT_EQ(shared->InlineEngine(direct, onFirst), nullptr);
}

}  // namespace
}  // namespace veil::httpclient
