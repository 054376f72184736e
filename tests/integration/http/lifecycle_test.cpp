// Start, listening failures and orderly shutdown.

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "common/error.h"
#include "curl_client.h"
#include "h2_frames.h"
#include "test_certs.h"
#include "test_server.h"

namespace veil::http::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The start line is printed while TestServer is being constructed, because its constructor calls
// Start, so the capture has to begin before the construction.
TEST(ServerLifecycle, PrintsTheStartLineWithTheBoundAddress) {
  for (bool tls : {false, true}) {
    ::testing::internal::CaptureStdout();
    auto server = std::make_unique<TestServer>(TestServerOptions{.tls = tls});
    std::string printed = ::testing::internal::GetCapturedStdout();
    // The settings ask for port 0, so the expected port comes from the bound endpoint; a line that
    // repeated the configured port would fail here.
    EXPECT_EQ(printed, std::string("⇨ ") + (tls ? "https" : "http") + " server started on 127.0.0.1:" +
                           std::to_string(server->Port()) + "\n");
  }
}

TEST(ServerLifecycle, StartFailsForABusyAddressOrAnUnusableKeyPair) {
  TestServer first;
  Router router(false);
  config::HTTP busy;
  busy.Host = "127.0.0.1";
  busy.Port = first.Port();
  Server second(busy, {}, router);
  try {
    second.Start();
    ADD_FAILURE() << "a busy address was bound";
  } catch (const veil::Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("listen tcp 127.0.0.1:" + std::to_string(first.Port())))
        << e.what();
  }

  struct Case {
    std::string name, cert, key, want;
  } cases[] = {
      {"no certificate", "/no/such/file.crt", "/no/such/file.key", "tls: failed to find any PEM data in certificate input"},
  };
  veil::testing::TestCA ca;
  auto pair = ca.Issue("localhost");
  auto other = ca.Issue("other");
  const Case more[] = {
      {"no key", pair.certPem, "not a key", "tls: failed to find any PEM data in key input"},
      {"key of another certificate", pair.certPem, other.keyPem, "tls: private key does not match public key"},
      // Refused at once: nobody is asked for the passphrase on a terminal.
      {"encrypted key", pair.certPem, veil::testing::EncryptedKeyPem(pair.keyPem, "secret"),
       "tls: the private key is encrypted; give it without a passphrase"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(more), std::end(more));
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    config::HTTP settings;
    settings.Host = "127.0.0.1";
    settings.SSL.IsEnabled = true;
    settings.SSL.Server.Cert = c.cert;
    settings.SSL.Server.PrivateKey = c.key;
    Server server(settings, {}, router);
    try {
      server.Start();
      ADD_FAILURE() << "started";
    } catch (const veil::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

TEST(ServerLifecycle, ShutdownLetsRequestsInFlightFinishAndClosesIdleConnections) {
  TestServer server;
  // Read before the shutdown, since the client thread and the late connection both still need it.
  const unsigned short port = server.Port();

  // An idle kept-alive connection: shutdown must not wait for it.
  asio::io_context io;
  tcp::socket idle(io);
  idle.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(idle, asio::buffer(std::string("GET /healthCheck HTTP/1.1\r\nHost: a\r\n\r\n")));
  std::string first;
  // Stopping at the blank line takes in the whole answer, as a 204 has no body.
  asio::read_until(idle, asio::dynamic_buffer(first), "\r\n\r\n");
  ASSERT_TRUE(first.starts_with("HTTP/1.1 204")) << first;

  // Send blocks until the answer is there, so it runs on its own thread. The /slow route waits 300
  // ms, and the loop below makes sure the handler has begun before the shutdown starts.
  auto inFlight = std::async(std::launch::async, [port] {
    return Send(Protocol::Http1, port, {.method = "GET", .path = "/slow"});
  });
  while (server.SlowStarted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // A grace far longer than any test run: only draining can let this return.
  server.server().Shutdown(std::chrono::hours(1));

  ClientAnswer a = inFlight.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "done");
  // The draining server has to tell the client not to reuse this connection.
  EXPECT_EQ(a.Header("connection"), "close");

  std::string rest;
  boost::system::error_code ec;
  // With no completion condition this read ends only on an error, here the server closing the idle
  // connection.
  asio::read(idle, asio::dynamic_buffer(rest), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_EQ(rest, "");

  tcp::socket late(io);
  // This call overwrites ec, so the error left by the read above cannot satisfy the check.
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec) << "still accepting after shutdown";
}

// Handling still running when the grace period ends (an upstream exchange, in the
// gateway) ends with the cancellation, rather than being dropped unfinished with the loops.
TEST(ServerLifecycle, HandlingStillRunningWhenTheGraceEndsIsCancelled) {
  {
    TestServer server;
    asio::io_context io;
    tcp::socket client(io);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
    asio::write(client, asio::buffer(std::string("GET /hang HTTP/1.1\r\nHost: a\r\n\r\n")));
    while (server.HangStarted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.server().Shutdown(std::chrono::milliseconds(50));
    EXPECT_EQ(server.HangCancelled(), 1) << "HTTP/1.1";
  }
  {
    TestServer server({.tls = true});
    H2Connection client(server.Port());
    client.Send(kPreface + Settings({}) + Frame(kHeaders, kEndStream | kEndHeaders, 1, Request("GET", "/hang")));
    while (server.HangStarted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.server().Shutdown(std::chrono::milliseconds(50));
    EXPECT_EQ(server.HangCancelled(), 1) << "HTTP/2";
  }
}

// Handling that ignores the cancellation is still waiting when the loops stop. Its frame
// holds a timer of another loop (as a request's outbound client has parts on every loop),
// so it must be destroyed by the shutdown, while every loop exists, not with the loops
// one after the other (ASan then reports the timer's destruction in freed memory).
TEST(ServerLifecycle, HandlingThatOutlastsTheShutdownIsDestroyedByIt) {
  struct Counts {
    std::atomic<int> started{0};
    std::atomic<int> destroyed{0};
  };
  auto counts = std::make_shared<Counts>();
  Router router(false);
  config::HTTP settings;
  settings.Host = "127.0.0.1";
  ServerLimits limits;
  limits.Threads = 2;
  Server server(settings, limits, router);
  const auto loops = server.EventLoops();
  router.Add("GET", "/stuck", [counts, loops](Context& c) -> boost::asio::awaitable<void> {
    struct Destroyed {
      std::atomic<int>& count;
      ~Destroyed() { ++count; }
    } destroyed{counts->destroyed};
    // A timer of the first loop: requests on the second loop hold one of a loop that
    // goes before theirs.
    asio::steady_timer otherLoops(loops.front().get(), std::chrono::hours(1));
    ++counts->started;
    asio::steady_timer wait(c.executor(), std::chrono::hours(1));
    co_await wait.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  });
  ::testing::internal::CaptureStdout();
  server.Start();
  ::testing::internal::GetCapturedStdout();

  // Connections are handed to the loops in turn: one request on each.
  asio::io_context io;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 2; ++i) {
    tcp::socket& client = clients.emplace_back(io);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.LocalEndpoint().port()));
    asio::write(client, asio::buffer(std::string("GET /stuck HTTP/1.1\r\nHost: a\r\n\r\n")));
  }
  while (counts->started < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.Shutdown(std::chrono::milliseconds(50));
  EXPECT_EQ(counts->destroyed, 2);
}

TEST(ServerLifecycle, WaitReturnsAfterShutdown) {
  Router router(false);
  config::HTTP settings;
  settings.Host = "127.0.0.1";
  Server server(settings, {}, router);
  ::testing::internal::CaptureStdout();
  server.Start();
  ::testing::internal::GetCapturedStdout();
  // Wait blocks, hence the second thread. Shutdown may run before or after that thread enters
  // Wait, and Wait has to return in both orders.
  auto waiting = std::async(std::launch::async, [&] { server.Wait(); });
  server.Shutdown(std::chrono::seconds(1));
  EXPECT_NO_THROW(waiting.get());
}

TEST(ServerLifecycle, ShutdownBeforeStartIsFinal) {
  // A stop that comes while the process is still starting: serving never begins.
  Router router(false);
  config::HTTP settings;
  settings.Host = "127.0.0.1";
  Server server(settings, {}, router);
  server.Shutdown(std::chrono::seconds(1));
  ::testing::internal::CaptureStdout();
  auto serving = std::async(std::launch::async, [&] { server.Serve(); });
  ASSERT_EQ(serving.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NO_THROW(serving.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // no start line: nothing listened
}

}  // namespace
}  // namespace veil::http::testing
