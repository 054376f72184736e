// The event-loop unary client against the stand-in video API over real loopback sockets,
// plain and over TLS from a test CA.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include "backend/loop_unary_client.h"
#include "backend/orvo_video_api.h"
#include "backend/rpc_error.h"
#include "generic_call.h"
#include "harness.h"
#include "turning_away_peer.h"

namespace veil::backend {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Localhost;
using testing::Pki;

// How long any single step may take before the test calls it a hang. Generous: the
// sanitizer build is slow, and the point is only that nothing waits forever.
constexpr auto kBound = 10s;
// The client's pause between a failed dial and the next one.
constexpr auto kRedialPause = 1s;

// What a token look-up ended with: the user id, or the failure's code and message.
struct Outcome {
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string text;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "{code " << static_cast<int>(outcome.code) << ", \"" << outcome.text << "\"}";
}

// Stands for a call that had not finished within kBound.
constexpr auto kHung = grpc::StatusCode::DO_NOT_USE;

asio::awaitable<Outcome> LookUp(const LoopUnaryClient& client, std::string token, CallContext context = {}) {
  // The answer goes through a named local: GCC 12 miscompiles a co_await inside a braced
  // initializer (the string ends up pointing into the freed frame).
  Outcome outcome;
  try {
    std::string userID = co_await GetUserIDByToken(client, std::move(context), std::move(token));
    outcome.text = std::move(userID);
  } catch (const RpcError& e) {
    outcome = {e.code(), e.status().error_message()};
  }
  co_return outcome;
}

// Runs `io` on this thread until `done()` holds; false when kBound passed first.
bool RunUntil(asio::io_context& io, const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    if (io.stopped()) io.restart();
    io.run_one_for(20ms);
  }
  return true;
}

// The outcome of `call` run on `io`; kHung when it did not finish within kBound. The
// client's connections keep reading, so `io` never runs out of work by itself.
Outcome RunCall(asio::io_context& io, asio::awaitable<Outcome> call) {
  auto result = asio::co_spawn(io, std::move(call), asio::use_future);
  if (!RunUntil(io, [&] { return result.wait_for(0s) == std::future_status::ready; })) {
    return {kHung, "did not finish in time"};
  }
  return result.get();
}

// One loop on the test's thread and the client built on it; the client goes first.
struct OneLoop {
  asio::io_context io;
  std::shared_ptr<const LoopUnaryClient> client;

  explicit OneLoop(const config::GRPCClient& settings) : client(NewLoopUnaryClient({io}, settings)) {}
  Outcome LookUp(std::string token, CallContext context = {}) {
    return RunCall(io, backend::LookUp(*client, std::move(token), std::move(context)));
  }
};

// A port nothing listens on (just released by an acceptor of our own).
int FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(LoopUnaryClient, LooksUpTokensPlainAndOverTls) {
  Pki pki;
  struct Case {
    const char* name;
    bool tls;
    std::function<std::string(const standin::StandinServer&)> host;
  } cases[] = {
      {"plain, by address", false, [](const auto& s) { return s.address(); }},
      {"plain, by name", false, [](const auto& s) { return Localhost(s); }},
      {"plain, with the dns:/// prefix", false, [](const auto& s) { return "dns:///" + s.address(); }},
      {"TLS, by name", true, [](const auto& s) { return Localhost(s); }},
      {"TLS, by address", true, [](const auto& s) { return s.address(); }},
      {"TLS, with the dns:/// prefix", true, [](const auto& s) { return "dns:///" + Localhost(s); }},
  };
  for (const auto& c : cases) {
    standin::VideoApiStandin server(c.tls ? pki.serverOptions() : standin::ServerOptions{});
    server.store().SetToken("tok-1", "user-1");
    server.store().SetToken("tok-2", "user-2");
    const std::string host = c.host(server.server());
    OneLoop loop(c.tls ? testing::TlsClient(pki, {host}) : testing::PlainClient({host}));
    ASSERT_NE(loop.client, nullptr) << c.name;

    EXPECT_EQ(loop.LookUp("tok-1").text, "user-1") << c.name;
    EXPECT_EQ(loop.LookUp("tok-2").text, "user-2") << c.name;
    const Outcome unknown = loop.LookUp("nobody's");
    EXPECT_EQ(unknown.code, grpc::StatusCode::UNAUTHENTICATED) << c.name;
    EXPECT_EQ(unknown.text, "unknown token") << c.name;
    EXPECT_EQ(loop.LookUp("tok-1").text, "user-1") << c.name << ": the connection survives a failed call";
    EXPECT_EQ(server.log().Calls("GetUserIDByToken"), 4) << c.name;
  }
}

TEST(LoopUnaryClient, ServerStatusesAndMessagesComeThroughAsSent) {
  standin::VideoApiStandin server;
  OneLoop loop(testing::PlainClient({server.server().address()}));
  struct Case {
    grpc::StatusCode code;
    std::string message;
  } cases[] = {
      {grpc::StatusCode::PERMISSION_DENIED, "no"},
      {grpc::StatusCode::UNAVAILABLE, "down for maintenance"},
      // gRPC percent-encodes the message on the wire; it must arrive as the server wrote it.
      {grpc::StatusCode::INTERNAL, "50% done: naïve \"retry\"\nline two"},
      {grpc::StatusCode::NOT_FOUND, ""},
  };
  for (const auto& c : cases) {
    server.log().FailWith("GetUserIDByToken", grpc::Status(c.code, c.message));
    const Outcome outcome = loop.LookUp("t");
    EXPECT_EQ(outcome.code, c.code) << c.message;
    EXPECT_EQ(outcome.text, c.message);
  }
  EXPECT_EQ(server.log().Calls("GetUserIDByToken"), static_cast<int>(std::size(cases)));
}

// Answers every call with bytes that are no message of any contract.
class GarbageAnswers final : public grpc::CallbackGenericService {
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    class Call final : public grpc::ServerGenericBidiReactor {
     public:
      Call() {
        out_ = veil::testing::ToByteBuffer(std::string("\xff\xff", 2));
        StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
      }
      void OnDone() override { delete this; }

     private:
      grpc::ByteBuffer out_;
    };
    return new Call;
  }
};

TEST(LoopUnaryClient, AnAnswerThatIsNoMessageIsAnInternalError) {
  GarbageAnswers service;
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(&service);
  auto server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  {
    OneLoop loop(testing::PlainClient({fmt::format("127.0.0.1:{}", port)}));
    const Outcome outcome = loop.LookUp("t");
    EXPECT_EQ(outcome.code, grpc::StatusCode::INTERNAL) << outcome;
    EXPECT_EQ(outcome.text, "cannot parse the GetUserIDByToken answer");
  }
  server->Shutdown(std::chrono::system_clock::now() + 2s);
}

TEST(LoopUnaryClient, LargeMessagesTravelBothWays) {
  // Beyond the stream and connection windows either side starts with, so both ends must
  // keep each other's windows open while the message moves.
  standin::VideoApiStandin server;
  const std::string token(5 * 1024 * 1024, 't');
  const std::string user(3 * 1024 * 1024 + 7, 'u');
  server.store().SetToken(token, user);
  OneLoop loop(testing::PlainClient({server.server().address()}));
  const Outcome outcome = loop.LookUp(token);
  EXPECT_EQ(outcome.code, grpc::StatusCode::OK) << outcome.text.substr(0, 200);
  EXPECT_EQ(outcome.text.size(), user.size());
  EXPECT_TRUE(outcome.text == user);
}

TEST(LoopUnaryClient, ManyConcurrentCallsOnOneLoopEachGetTheirOwnAnswer) {
  constexpr int kCalls = 200;
  Pki pki;
  standin::VideoApiStandin server(pki.serverOptions());
  // Every seventh token is unknown, so failures interleave with answers on the connection.
  for (int i = 0; i < kCalls; ++i) {
    if (i % 7 != 0) server.store().SetToken(fmt::format("tok-{}", i), fmt::format("user-{}", i));
  }
  OneLoop loop(testing::TlsClient(pki, {Localhost(server.server())}));

  int finished = 0;
  std::vector<std::string> wrong;
  for (int i = 0; i < kCalls; ++i) {
    asio::co_spawn(
        loop.io,
        [&, i]() -> asio::awaitable<void> {
          const Outcome outcome = co_await LookUp(*loop.client, fmt::format("tok-{}", i));
          const Outcome expected = i % 7 == 0 ? Outcome{grpc::StatusCode::UNAUTHENTICATED, "unknown token"}
                                              : Outcome{grpc::StatusCode::OK, fmt::format("user-{}", i)};
          if (outcome.code != expected.code || outcome.text != expected.text) {
            wrong.push_back(fmt::format("call {}: code {} \"{}\"", i, static_cast<int>(outcome.code), outcome.text));
          }
          ++finished;
        },
        asio::detached);
  }
  ASSERT_TRUE(RunUntil(loop.io, [&] { return finished == kCalls; })) << finished << " of " << kCalls << " finished";
  EXPECT_TRUE(wrong.empty()) << fmt::format("{}", fmt::join(wrong, "\n"));
  EXPECT_EQ(server.log().Calls("GetUserIDByToken"), kCalls);
}

TEST(LoopUnaryClient, SeveralHostsTakeCallsInTurn) {
  standin::VideoApiStandin a, b;
  a.store().SetToken("t", "from-a");
  b.store().SetToken("t", "from-b");
  OneLoop loop(testing::PlainClient({a.server().address(), b.server().address()}));
  std::vector<std::string> answers;
  for (int i = 0; i < 6; ++i) answers.push_back(loop.LookUp("t").text);
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_NE(answers[i], answers[i - 1]) << "call " << i;
  EXPECT_EQ(a.log().Calls("GetUserIDByToken"), 3);
  EXPECT_EQ(b.log().Calls("GetUserIDByToken"), 3);
}

// Two loops, each run by a thread of its own, and the client on them. Stops and joins
// the threads before the client goes, and the client before the loops.
struct TwoLoopThreads {
  asio::io_context a, b;
  asio::executor_work_guard<asio::io_context::executor_type> keepA = asio::make_work_guard(a);
  asio::executor_work_guard<asio::io_context::executor_type> keepB = asio::make_work_guard(b);
  std::shared_ptr<const LoopUnaryClient> client;
  std::thread threadA, threadB;

  explicit TwoLoopThreads(const config::GRPCClient& settings)
      : client(NewLoopUnaryClient({a, b}, settings)), threadA([this] { a.run(); }), threadB([this] { b.run(); }) {}
  ~TwoLoopThreads() {
    a.stop();
    b.stop();
    threadA.join();
    threadB.join();
    client.reset();
  }
};

// Where a look-up started and where its coroutine was resumed with the answer.
struct Traced {
  Outcome outcome;
  std::thread::id startedOn, resumedOn;
};

asio::awaitable<Traced> TracedLookUp(const LoopUnaryClient& client, std::string token) {
  Traced traced;
  traced.startedOn = std::this_thread::get_id();
  traced.outcome = co_await LookUp(client, std::move(token));
  traced.resumedOn = std::this_thread::get_id();
  co_return traced;
}

TEST(LoopUnaryClient, CallsRunOnTheCallersLoopOrAreHandedToOne) {
  standin::VideoApiStandin server;
  server.store().SetToken("t", "user-1");
  // Declared before the loops so that it outlives their threads: a loop still holds this
  // context's executor for a moment after handing it the answer.
  asio::io_context outside;
  TwoLoopThreads loops(testing::PlainClient({server.server().address()}));
  ASSERT_NE(loops.client, nullptr);

  // Made on a loop's own thread: sent and answered there, and resumed there.
  struct OnLoop {
    const char* name;
    asio::io_context& io;
    std::thread::id thread;
  } onLoops[] = {{"loop a", loops.a, loops.threadA.get_id()}, {"loop b", loops.b, loops.threadB.get_id()}};
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : onLoops) {
      auto result = asio::co_spawn(c.io, TracedLookUp(*loops.client, "t"), asio::use_future);
      ASSERT_EQ(result.wait_for(kBound), std::future_status::ready) << c.name;
      const Traced traced = result.get();
      EXPECT_EQ(traced.outcome.text, "user-1") << c.name;
      EXPECT_EQ(traced.startedOn, c.thread) << c.name;
      EXPECT_EQ(traced.resumedOn, c.thread) << c.name;
    }
  }

  // Made on a context that is none of the client's loops: one of them makes the call and
  // the caller is resumed on its own context (here, the test's thread).
  for (int i = 0; i < 4; ++i) {
    auto result = asio::co_spawn(outside, TracedLookUp(*loops.client, "t"), asio::use_future);
    ASSERT_TRUE(RunUntil(outside, [&] { return result.wait_for(0s) == std::future_status::ready; })) << "call " << i;
    const Traced traced = result.get();
    EXPECT_EQ(traced.outcome.text, "user-1") << "call " << i;
    EXPECT_EQ(traced.resumedOn, std::this_thread::get_id()) << "call " << i;
  }
  EXPECT_EQ(server.log().Calls("GetUserIDByToken"), 6 + 4);
}

TEST(LoopUnaryClient, ConcurrentCallsFromBothLoopsAndOutside) {
  constexpr int kPerSource = 50;
  standin::VideoApiStandin server;
  for (int i = 0; i < kPerSource; ++i) server.store().SetToken(fmt::format("tok-{}", i), fmt::format("user-{}", i));
  // Declared before the loops so that they outlive their threads: a loop still holds the
  // outside context's executor for a moment after handing it the answer.
  asio::io_context outside;
  std::atomic<int> finished{0}, wrong{0};
  TwoLoopThreads loops(testing::PlainClient({server.server().address()}));

  auto spawn = [&](asio::io_context& io) {
    for (int i = 0; i < kPerSource; ++i) {
      asio::co_spawn(
          io,
          [&, i]() -> asio::awaitable<void> {
            const Outcome outcome = co_await LookUp(*loops.client, fmt::format("tok-{}", i));
            if (outcome.code != grpc::StatusCode::OK || outcome.text != fmt::format("user-{}", i)) ++wrong;
            ++finished;
          },
          asio::detached);
    }
  };
  spawn(loops.a);
  spawn(loops.b);
  spawn(outside);
  ASSERT_TRUE(RunUntil(outside, [&] { return finished.load() == 3 * kPerSource; }))
      << finished.load() << " of " << 3 * kPerSource << " finished";
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.log().Calls("GetUserIDByToken"), 3 * kPerSource);
}

TEST(LoopUnaryClient, FailedDialFailsCallsAtOnceForAPauseThenDialsAgain) {
  const int port = FreePort();
  OneLoop loop(testing::PlainClient({fmt::format("127.0.0.1:{}", port)}));

  // Nothing listens: refused at once, well within the bound.
  const Outcome refused = loop.LookUp("t");
  const auto failedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(refused.code, grpc::StatusCode::UNAVAILABLE) << refused;
  EXPECT_NE(refused.text.find("failed to connect"), std::string::npos) << refused;

  // A server now listens on that port, but within the pause the client does not dial:
  // calls get the failed dial's answer and never reach the server.
  standin::VideoApiStandin server(standin::ServerOptions{"127.0.0.1", port, std::nullopt});
  server.store().SetToken("t", "user-1");
  const Outcome withinPause = loop.LookUp("t");
  if (std::chrono::steady_clock::now() - failedAt < kRedialPause) {
    EXPECT_EQ(withinPause.code, grpc::StatusCode::UNAVAILABLE) << withinPause;
    EXPECT_EQ(withinPause.text, refused.text);
    EXPECT_EQ(server.log().Calls("GetUserIDByToken"), 0);
  } else {
    ADD_FAILURE() << "the stand-in took longer than the redial pause to start; the pause went unchecked";
  }

  // After the pause the next call dials again and reaches the server.
  std::this_thread::sleep_until(failedAt + kRedialPause + 100ms);
  EXPECT_EQ(loop.LookUp("t").text, "user-1");
  EXPECT_EQ(server.log().Calls("GetUserIDByToken"), 1);
}

TEST(LoopUnaryClient, ACallThatDrawsADeadHostIsServedByALiveOne) {
  standin::VideoApiStandin up;
  up.store().SetToken("t", "user-1");
  // One dead host, and two dead hosts before the live one: the dead hosts' turns come
  // first, within the pause and again after it, when a call may draw each of them in a
  // row. Each dial that fails leaves the call unseen and it goes on to the next host, so
  // no call fails while a host is up.
  for (const int dead : {1, 2}) {
    SCOPED_TRACE(std::to_string(dead) + " dead");
    std::vector<std::string> hosts;
    for (int i = 0; i < dead; ++i) hosts.push_back(fmt::format("127.0.0.1:{}", FreePort()));
    hosts.push_back(up.server().address());
    OneLoop loop(testing::PlainClient(hosts));
    const int before = up.log().Calls("GetUserIDByToken");
    const auto end = std::chrono::steady_clock::now() + 2 * kRedialPause + 300ms;
    int calls = 0;
    while (std::chrono::steady_clock::now() < end) {
      const Outcome outcome = loop.LookUp("t");
      EXPECT_EQ(outcome.text, "user-1") << "call " << calls << ": " << outcome;
      ++calls;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(up.log().Calls("GetUserIDByToken") - before, calls);
  }
}

TEST(LoopUnaryClient, ACallTurnedAwayUnseenIsSentOnceMoreAsItWas) {
  // A server going away gracefully costs no call: one it never saw goes again, whole, on
  // a new connection. Turned away again, it fails.
  testing::TurningAwayPeer peer;
  OneLoop loop(testing::PlainClient({peer.Address()}));
  const Outcome outcome = loop.LookUp("token-turned-away");
  EXPECT_EQ(outcome.code, grpc::StatusCode::UNAVAILABLE) << outcome;
  const std::vector<std::string> bodies = peer.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[0].find("token-turned-away"), std::string::npos);
  EXPECT_EQ(bodies[1], bodies[0]);
}

TEST(LoopUnaryClient, ServerGoneBetweenCallsFailsTheNextCalls) {
  auto server = std::make_unique<standin::VideoApiStandin>();
  server->store().SetToken("t", "user-1");
  OneLoop loop(testing::PlainClient({server->server().address()}));
  ASSERT_EQ(loop.LookUp("t").text, "user-1");  // the connection is up

  server.reset();
  for (int i = 0; i < 3; ++i) {
    const Outcome outcome = loop.LookUp("t");
    EXPECT_EQ(outcome.code, grpc::StatusCode::UNAVAILABLE) << "call " << i << ": " << outcome;
  }
}

TEST(LoopUnaryClient, ServerGoneDuringACallEndsTheCall) {
  auto server = std::make_unique<standin::VideoApiStandin>();
  server->store().SetToken("t", "user-1");
  OneLoop loop(testing::PlainClient({server->server().address()}));
  ASSERT_EQ(loop.LookUp("t").text, "user-1");

  // The server holds the answer back, and goes away meanwhile: what it still holds when
  // its grace period ends is cancelled.
  server->log().SetDelay(3s);
  auto result = asio::co_spawn(loop.io, LookUp(*loop.client, "t"), asio::use_future);
  ASSERT_TRUE(RunUntil(loop.io, [&] { return server->log().Calls("GetUserIDByToken") == 2; }));
  auto stopping = std::async(std::launch::async, [&] { server.reset(); });
  ASSERT_TRUE(RunUntil(loop.io, [&] { return result.wait_for(0s) == std::future_status::ready; }))
      << "the call outlived its server";
  const Outcome outcome = result.get();
  EXPECT_EQ(outcome.code, grpc::StatusCode::UNAVAILABLE) << outcome;
  stopping.get();
  EXPECT_EQ(loop.LookUp("t").code, grpc::StatusCode::UNAVAILABLE);
}

TEST(LoopUnaryClient, ACancelledCallEndsAtOnceAndItsConnectionServesOn) {
  standin::VideoApiStandin server;
  server.store().SetToken("t", "user-1");
  OneLoop loop(testing::PlainClient({server.server().address()}));

  // The server holds the answer back; the caller gives up meanwhile, as a request does
  // when its client leaves.
  server.log().SetDelay(2s);
  asio::cancellation_signal cancel;
  auto result = asio::co_spawn(loop.io, LookUp(*loop.client, "t"), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  ASSERT_TRUE(RunUntil(loop.io, [&] { return server.log().Calls("GetUserIDByToken") == 1; }));
  cancel.emit(asio::cancellation_type::terminal);  // on the loop's thread: the test runs the loop
  ASSERT_TRUE(RunUntil(loop.io, [&] { return result.wait_for(0s) == std::future_status::ready; }));
  const Outcome outcome = result.get();
  EXPECT_EQ(outcome.code, grpc::StatusCode::CANCELLED) << outcome;

  // Only the stream went: the next call is answered on the same connection.
  server.log().SetDelay(0ms);
  EXPECT_EQ(loop.LookUp("t").text, "user-1");
  EXPECT_EQ(server.log().Peers().size(), 1u);
}

// A TCP peer that is no gRPC server: it takes connections (counting them in `accepted`, if
// given), reads the first bytes that come, then says `reply` (if anything) and either
// hangs up or keeps reading until the client goes.
asio::awaitable<void> Peer(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, std::string reply, bool hangUp,
                           std::shared_ptr<std::atomic<int>> accepted = nullptr) {
  constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    auto [acceptError, socket] = co_await acceptor->async_accept(kNoThrow);
    if (acceptError) co_return;
    if (accepted) ++*accepted;
    std::array<char, 4096> buffer;
    auto [readError, n] = co_await socket.async_read_some(asio::buffer(buffer), kNoThrow);
    if (!readError && !reply.empty()) co_await asio::async_write(socket, asio::buffer(reply), kNoThrow);
    if (hangUp) continue;  // the socket closes as it goes out of scope
    while (!readError) std::tie(readError, n) = co_await socket.async_read_some(asio::buffer(buffer), kNoThrow);
  }
}

TEST(LoopUnaryClient, APeerThatIsNoGrpcServerEndsTheCallOrLetsItsDeadlineRunOut) {
  struct Case {
    const char* name;
    std::string reply;
    bool hangUp;
    std::optional<std::chrono::milliseconds> deadline;
    grpc::StatusCode code;
  } cases[] = {
      {"hangs up on the call", "", true, std::nullopt, grpc::StatusCode::UNAVAILABLE},
      {"answers in HTTP/1.1 and hangs up", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true,
       std::nullopt, grpc::StatusCode::UNAVAILABLE},
      {"never answers", "", false, 200ms, grpc::StatusCode::DEADLINE_EXCEEDED},
      // Without HTTP/2 settings within the connect timeout the connection is given up.
      {"never answers, the call without a deadline", "", false, std::nullopt, grpc::StatusCode::UNAVAILABLE},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
        io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(io, Peer(acceptor, c.reply, c.hangUp), asio::detached);
    auto settings = testing::PlainClient({fmt::format("127.0.0.1:{}", acceptor->local_endpoint().port())});
    settings.ConnectTimeOut = 500ms;
    auto client = NewLoopUnaryClient({io}, settings);
    CallContext context;
    if (c.deadline) context.deadline = std::chrono::system_clock::now() + *c.deadline;
    const Outcome outcome = RunCall(io, LookUp(*client, "t", context));
    EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome;
    if (!c.deadline && !c.hangUp) {
      EXPECT_NE(outcome.text.find("timed out before receiving the server's HTTP/2 settings"), std::string::npos)
          << outcome;
    }
    client.reset();
  }
}

TEST(LoopUnaryClient, APeerThatDropsConnectionsBeforeItsSettingsIsDialledAgainOnlyAfterThePause) {
  asio::io_context io;
  auto acceptor =
      std::make_shared<asio::ip::tcp::acceptor>(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto accepted = std::make_shared<std::atomic<int>>(0);
  asio::co_spawn(io, Peer(acceptor, "", true, accepted), asio::detached);
  auto client =
      NewLoopUnaryClient({io}, testing::PlainClient({fmt::format("127.0.0.1:{}", acceptor->local_endpoint().port())}));

  const Outcome first = RunCall(io, LookUp(*client, "t"));
  const auto droppedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(first.code, grpc::StatusCode::UNAVAILABLE) << first;
  ASSERT_EQ(accepted->load(), 1);
  // Within the pause the calls fail at once with the same text, without a new connection.
  for (int i = 0; i < 5; ++i) {
    const Outcome again = RunCall(io, LookUp(*client, "t"));
    EXPECT_EQ(again.code, grpc::StatusCode::UNAVAILABLE) << again;
    EXPECT_EQ(again.text, first.text);
  }
  if (std::chrono::steady_clock::now() - droppedAt < kRedialPause) {
    EXPECT_EQ(accepted->load(), 1);
  } else {
    ADD_FAILURE() << "the calls took longer than the redial pause; the pause went unchecked";
  }
  // After it, the next call dials again.
  std::this_thread::sleep_until(droppedAt + kRedialPause + 100ms);
  EXPECT_EQ(RunCall(io, LookUp(*client, "t")).code, grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(accepted->load(), 2);
  client.reset();
}

// Garbage from the peer ends the HTTP/2 session on the client's side; the call must end
// with it even when the peer keeps the socket open.
TEST(LoopUnaryClient, ABrokenSessionEndsItsCallsThoughThePeerStays) {
  asio::io_context io;
  auto acceptor =
      std::make_shared<asio::ip::tcp::acceptor>(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(io, Peer(acceptor, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", false), asio::detached);
  auto client =
      NewLoopUnaryClient({io}, testing::PlainClient({fmt::format("127.0.0.1:{}", acceptor->local_endpoint().port())}));
  const Outcome outcome = RunCall(io, LookUp(*client, "t"));
  EXPECT_EQ(outcome.code, grpc::StatusCode::UNAVAILABLE) << outcome;
  client.reset();
}

TEST(LoopUnaryClient, DeadlinesBoundCalls) {
  standin::VideoApiStandin server;
  server.store().SetToken("t", "user-1");
  OneLoop loop(testing::PlainClient({server.server().address()}));
  using Deadline = std::optional<std::chrono::system_clock::time_point>;
  // Deadlines are taken when the call is made.
  auto in = [](std::chrono::milliseconds left) {
    return [left]() -> Deadline { return std::chrono::system_clock::now() + left; };
  };
  struct Case {
    const char* name;
    std::function<Deadline()> deadline;
    std::chrono::milliseconds serverDelay;
    grpc::StatusCode code;
    int reachesServer;
  } cases[] = {
      {"a second ago", in(-1000ms), 0ms, grpc::StatusCode::DEADLINE_EXCEEDED, 0},
      {"the epoch", [] { return Deadline(std::chrono::system_clock::time_point{}); }, 0ms,
       grpc::StatusCode::DEADLINE_EXCEEDED, 0},
      {"plenty of time", in(3600s), 0ms, grpc::StatusCode::OK, 1},
      {"no deadline", [] { return Deadline(); }, 0ms, grpc::StatusCode::OK, 1},
      {"expires while the server holds the answer", in(300ms), 2000ms, grpc::StatusCode::DEADLINE_EXCEEDED, 1},
      {"answered in time after a cancelled call", in(3600s), 0ms, grpc::StatusCode::OK, 1},
  };
  for (const auto& c : cases) {
    server.log().SetDelay(c.serverDelay);
    const int before = server.log().Calls("GetUserIDByToken");
    CallContext context;
    context.deadline = c.deadline();
    const Outcome outcome = loop.LookUp("t", context);
    EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome;
    if (c.code == grpc::StatusCode::OK) {
      EXPECT_EQ(outcome.text, "user-1") << c.name;
    }
    EXPECT_EQ(server.log().Calls("GetUserIDByToken") - before, c.reachesServer) << c.name;
  }
}

// The ends of the clock are valid deadlines too: the earliest has passed long ago, the
// latest is as good as none (gRPC's own server reports "no deadline" as the latest).
TEST(LoopUnaryClient, TheEarliestDeadlineHasPassed) {
  standin::VideoApiStandin server;
  server.store().SetToken("t", "user-1");
  OneLoop loop(testing::PlainClient({server.server().address()}));
  CallContext earliest;
  earliest.deadline = std::chrono::system_clock::time_point::min();
  EXPECT_EQ(loop.LookUp("t", earliest).code, grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(server.log().Calls("GetUserIDByToken"), 0);
}

TEST(LoopUnaryClient, TheLatestDeadlineDoesNotBoundTheCall) {
  standin::VideoApiStandin server;
  server.store().SetToken("t", "user-1");
  OneLoop loop(testing::PlainClient({server.server().address()}));
  CallContext latest;
  latest.deadline = std::chrono::system_clock::time_point::max();
  EXPECT_EQ(loop.LookUp("t", latest).text, "user-1");
  EXPECT_EQ(server.log().Calls("GetUserIDByToken"), 1);
}

TEST(LoopUnaryClient, SendsTheCallersMetadataWithLowerCaseKeys) {
  standin::VideoApiStandin server;
  server.store().SetToken("t", "u");
  OneLoop loop(testing::PlainClient({server.server().address()}));
  CallContext context;
  context.metadata = {{"ORG-ID", "org-7"}, {"x-request-id", "r1"}, {"X-Mixed-Case", "Value Kept"}};
  ASSERT_EQ(loop.LookUp("t", context).text, "u");
  const auto seen = server.log().LastMetadata("GetUserIDByToken");
  auto value = [&](const std::string& key) {
    auto it = seen.find(key);
    return it == seen.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(value("org-id"), "org-7");
  EXPECT_EQ(value("x-request-id"), "r1");
  EXPECT_EQ(value("x-mixed-case"), "Value Kept");
  EXPECT_EQ(seen.count("ORG-ID"), 0u);
}

TEST(LoopUnaryClient, TlsSettingsDecideWhichServersAreTrusted) {
  Pki pki;
  Pki stranger;  // an authority the client does not know
  const auto otherName = pki.ca.Issue("elsewhere", {"elsewhere.test"}, {"10.9.9.9"});
  const standin::ServerTls trusted{pki.server.certPem, pki.server.keyPem, ""};
  const standin::ServerTls unknownIssuer{stranger.server.certPem, stranger.server.keyPem, ""};
  const standin::ServerTls wrongName{otherName.certPem, otherName.keyPem, ""};
  const standin::ServerTls wantsClientCert{pki.server.certPem, pki.server.keyPem, pki.ca.certPem()};

  struct Case {
    const char* name;
    std::optional<standin::ServerTls> server;
    bool clientTls;
    bool skipVerify;
    grpc::StatusCode code;
    const char* failure;  // part of the failure's message, if any
  } cases[] = {
      {"trusted issuer, matching name", trusted, true, false, grpc::StatusCode::OK, ""},
      {"server asks for the client certificate", wantsClientCert, true, false, grpc::StatusCode::OK, ""},
      {"unknown issuer", unknownIssuer, true, false, grpc::StatusCode::UNAVAILABLE, "TLS handshake"},
      {"unknown issuer, verification skipped", unknownIssuer, true, true, grpc::StatusCode::OK, ""},
      {"name not in the certificate", wrongName, true, false, grpc::StatusCode::UNAVAILABLE, "TLS handshake"},
      {"name not in the certificate, verification skipped", wrongName, true, true, grpc::StatusCode::OK, ""},
      {"TLS client, plain server", std::nullopt, true, false, grpc::StatusCode::UNAVAILABLE, "TLS handshake"},
      {"plain client, TLS server", trusted, false, false, grpc::StatusCode::UNAVAILABLE, ""},
  };
  for (const auto& c : cases) {
    standin::VideoApiStandin server(standin::ServerOptions{"127.0.0.1", 0, c.server});
    server.store().SetToken("t", "user-1");
    const std::vector<std::string> hosts = {Localhost(server.server())};
    auto settings = c.clientTls ? testing::TlsClient(pki, hosts) : testing::PlainClient(hosts);
    settings.SSL.Server.InsecureSkipVerify = c.skipVerify;
    OneLoop loop(settings);
    const Outcome outcome = loop.LookUp("t");
    EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome;
    if (c.code == grpc::StatusCode::OK) {
      EXPECT_EQ(outcome.text, "user-1") << c.name;
      EXPECT_EQ(server.log().Calls("GetUserIDByToken"), 1) << c.name;
    } else {
      EXPECT_NE(outcome.text.find(c.failure), std::string::npos) << c.name << ": " << outcome;
      EXPECT_EQ(server.log().Calls("GetUserIDByToken"), 0) << c.name;
    }
  }
}

TEST(LoopUnaryClient, UnusableTlsMaterialFailsCreation) {
  Pki pki, other;
  asio::io_context io;
  struct Case {
    const char* name;
    std::string cert, key;
  } cases[] = {
      {"certificate names a missing file", "/no/such/client.pem", pki.client.keyPem},
      {"key of another certificate", pki.clientChain(), other.client.keyPem},
      {"certificate is not PEM", "not a certificate", pki.client.keyPem},
  };
  for (const auto& c : cases) {
    auto settings = testing::TlsClient(pki, {"localhost:1"});
    settings.SSL.Client.Cert = c.cert;
    settings.SSL.Client.PrivateKey = c.key;
    EXPECT_THROW(NewLoopUnaryClient({io}, settings), veil::Error) << c.name;
  }
}

TEST(LoopUnaryClient, DialsOnlyPlainHostAndPortTargets) {
  asio::io_context io;
  struct Case {
    std::vector<std::string> hosts;
    bool dialable;
  } cases[] = {
      {{"127.0.0.1:1"}, true},
      {{"[::1]:1"}, true},
      {{"localhost"}, true},
      {{"dns:///localhost:1"}, true},
      {{"videoapi.internal:9090", "127.0.0.1:9091"}, true},
      {{}, true},
      {{"unix:/tmp/x"}, false},
      {{"unix:///tmp/x"}, false},
      {{"ipv4:127.0.0.1:5"}, false},
      {{"dns://8.8.8.8/host:1"}, false},
      {{"::1"}, false},
      {{"[::1"}, false},
      {{"[::1]x"}, false},
      {{"host:"}, false},
      {{":80"}, false},
      {{"host:http"}, false},
      {{"host:123456"}, false},
      {{""}, false},
      {{"127.0.0.1:1", "unix:/tmp/x"}, false},
  };
  for (const auto& c : cases) {
    const auto client = NewLoopUnaryClient({io}, testing::PlainClient(c.hosts));
    EXPECT_EQ(client != nullptr, c.dialable) << fmt::format("[{}]", fmt::join(c.hosts, ", "));
  }
}

TEST(LoopUnaryClient, NothingToCallIsUnavailable) {
  Pki pki;
  struct Case {
    const char* name;
    config::GRPCClient settings;
    bool withLoop;
  } cases[] = {
      {"no host, plain", testing::PlainClient({}), true},
      {"no host, TLS", testing::TlsClient(pki, {}), true},
      {"no loop", testing::PlainClient({"127.0.0.1:1"}), false},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    LoopUnaryClient::Loops loops;
    if (c.withLoop) loops.push_back(io);
    auto client = NewLoopUnaryClient(loops, c.settings);
    ASSERT_NE(client, nullptr) << c.name;
    const Outcome outcome = RunCall(io, LookUp(*client, "t"));
    EXPECT_EQ(outcome.code, grpc::StatusCode::UNAVAILABLE) << c.name << ": " << outcome;
  }
}

}  // namespace
}  // namespace veil::backend
