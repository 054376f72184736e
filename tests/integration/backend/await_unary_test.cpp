// The bridge from gRPC's callback API into Asio coroutines, with a real server.
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "backend/await_unary.h"
#include "backend/call_context.h"
#include "harness.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::backend {
namespace {

// Awaits unary gRPC calls from Asio coroutines and checks that each resumes on its own executor
// with either the answer or an RpcError. LookUp makes one call and returns what it saw as an
// Observed, whose code stays OK unless an error was caught. The first test runs LookUp on a strand
// over a single pool thread and reads the result through a future; the second starts twenty calls
// on one io_context and runs it until they are done.
struct Observed {
  std::string userID;
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;
  bool onStrand = false;
  std::thread::id thread;
};

// Looks up `token` and notes where the coroutine resumed.
boost::asio::awaitable<Observed> LookUp(api_video::Api::Stub& stub, std::string token,
                                        boost::asio::strand<boost::asio::thread_pool::executor_type> strand) {
  Observed seen;
  api_video::GetUserIDByTokenRequest request;
  request.set_token(std::move(token));
  CallContext context;
  // Generous for a local server; it only keeps a lost answer from blocking the test forever.
  context.deadline = std::chrono::system_clock::now() + std::chrono::seconds(10);
  try {
    // The coroutine is suspended here while gRPC works. The request lives in the coroutine's frame
    // and so outlasts the call, and the lambda only starts the call, handing over the callback
    // that reports its end.
    auto response = co_await AwaitUnary<api_video::GetUserIDByTokenResponse>(
        NewClientContext(context), request,
        [&stub](grpc::ClientContext* c, const api_video::GetUserIDByTokenRequest* q,
                api_video::GetUserIDByTokenResponse* r,
                UnaryDone done) { stub.async()->GetUserIDByToken(c, q, r, std::move(done)); });
    seen.userID = response.user_id();
  } catch (const RpcError& e) {
    seen.code = e.code();
    seen.message = e.status().error_message();
  }
  // Taken after the try block, so the place of resumption is checked for failed calls as well as
  // for successful ones.
  seen.onStrand = strand.running_in_this_thread();
  seen.thread = std::this_thread::get_id();
  co_return seen;
}

TEST(AwaitUnary, ResumesOnTheAwaitingExecutorWithTheAnswerOrTheStatus) {
  standin::VideoApiStandin server;
  server.store().SetToken("good", "user-9");
  auto channel = grpc::CreateChannel(server.server().address(), grpc::InsecureChannelCredentials());
  auto stub = api_video::Api::NewStub(channel);

  struct Case {
    const char* token;
    std::string userID;
    grpc::StatusCode code;
    std::string message;
  } cases[] = {
      {"good", "user-9", grpc::StatusCode::OK, ""},
      {"bad", "", grpc::StatusCode::UNAUTHENTICATED, "unknown token"},
  };
  boost::asio::thread_pool pool(1);  // one thread, so the resuming thread is known
  std::thread::id poolThread;
  // Queued ahead of the first lookup on the only thread, so poolThread is set before any lookup
  // runs, and the wait on the future makes it visible here.
  boost::asio::post(pool, [&] { poolThread = std::this_thread::get_id(); });
  for (const auto& c : cases) {
    // The strand is used twice: as the executor the coroutine is spawned on, and as an argument so
    // that LookUp can ask whether it is running there.
    auto strand = boost::asio::make_strand(pool.get_executor());
    auto future = boost::asio::co_spawn(strand, LookUp(*stub, c.token, strand), boost::asio::use_future);
    // Blocks until the coroutine has ended, so the stub and the strand are not released under a
    // running call. An exception LookUp does not catch would be thrown again here.
    const Observed seen = future.get();
    EXPECT_EQ(seen.userID, c.userID) << c.token;
    EXPECT_EQ(seen.code, c.code) << c.token;
    EXPECT_EQ(seen.message, c.message) << c.token;
    EXPECT_TRUE(seen.onStrand) << c.token;
    EXPECT_EQ(seen.thread, poolThread) << c.token;
  }
  pool.join();
}

TEST(AwaitUnary, CancellingTheAwaitingCoroutineCancelsTheCall) {
  // The server holds its answer back; the awaiting side gives up meanwhile (as when the
  // request's client leaves) and gets the call's cancellation, not the late answer.
  standin::VideoApiStandin server;
  server.store().SetToken("good", "user-9");
  server.log().SetDelay(std::chrono::seconds(2));
  auto stub = api_video::Api::NewStub(grpc::CreateChannel(server.server().address(), grpc::InsecureChannelCredentials()));

  boost::asio::thread_pool pool(1);
  auto strand = boost::asio::make_strand(pool.get_executor());
  // After the pool: the signal keeps the spawn's handler, and with it the strand, until
  // it goes, which must be before the pool does.
  boost::asio::cancellation_signal cancel;
  auto future = boost::asio::co_spawn(strand, LookUp(*stub, "good", strand),
                                      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.log().Calls("GetUserIDByToken") == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server.log().Calls("GetUserIDByToken"), 1) << "the call never reached the server";
  boost::asio::post(strand, [&cancel] { cancel.emit(boost::asio::cancellation_type::terminal); });
  const Observed seen = future.get();
  EXPECT_EQ(seen.code, grpc::StatusCode::CANCELLED) << seen.message;
  EXPECT_EQ(seen.userID, "");
  EXPECT_TRUE(seen.onStrand);

  // A call that is not cancelled is answered as before on the same channel.
  server.log().SetDelay(std::chrono::milliseconds(0));
  EXPECT_EQ(boost::asio::co_spawn(strand, LookUp(*stub, "good", strand), boost::asio::use_future).get().userID, "user-9");
  pool.join();
}

TEST(AwaitUnary, AnExecutionContextThatGoesFirstCancelsItsCallsAndTakesTheirCompletions) {
  // A call outlives the loop it was made from, as a DLP inspection outlives the grace
  // period of a stop: the loop stops, and is destroyed while the server still holds the
  // answer. The call must end with the loop, not complete into it afterwards.
  standin::VideoApiStandin server;
  server.store().SetToken("good", "user-9");
  server.log().SetDelay(std::chrono::milliseconds(600));
  auto stub = api_video::Api::NewStub(grpc::CreateChannel(server.server().address(), grpc::InsecureChannelCredentials()));

  auto io = std::make_unique<boost::asio::io_context>();
  bool resumed = false;
  boost::asio::co_spawn(
      *io,
      [&]() -> boost::asio::awaitable<void> {
        api_video::GetUserIDByTokenRequest request;
        request.set_token("good");
        co_await AwaitUnary<api_video::GetUserIDByTokenResponse>(
            NewClientContext({}, std::chrono::seconds(10)), request,
            [&](grpc::ClientContext* c, const api_video::GetUserIDByTokenRequest* q,
                api_video::GetUserIDByTokenResponse* r,
                UnaryDone done) { stub->async()->GetUserIDByToken(c, q, r, std::move(done)); });
        resumed = true;
      },
      boost::asio::detached);
  std::thread loop([&] { io->run(); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.log().Calls("GetUserIDByToken") == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server.log().Calls("GetUserIDByToken"), 1) << "the call never reached the server";
  io->stop();
  loop.join();
  io.reset();
  // Past the moment the answer falls due: the server has noted whether it was called off.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(server.log().CancelledByCaller("GetUserIDByToken"), 1);
  EXPECT_FALSE(resumed);
}

TEST(AwaitUnary, ManyCallsInFlightAtOnceEachGetTheirOwnAnswer) {
  standin::VideoApiStandin server;
  for (int i = 0; i < 20; ++i) server.store().SetToken("t" + std::to_string(i), "u" + std::to_string(i));
  auto stub = api_video::Api::NewStub(grpc::CreateChannel(server.server().address(), grpc::InsecureChannelCredentials()));

  boost::asio::io_context io;
  // Sized in advance so that each coroutine writes a slot of its own; they all run on the one
  // thread in io.run(), so no lock is needed.
  std::vector<std::string> answers(20);
  for (int i = 0; i < 20; ++i) {
    // Nothing runs before io.run(), by which time the loop is over, so the number must be captured
    // by copy. The other captures are references to locals that outlive the run.
    boost::asio::co_spawn(
        io,
        [&, i]() -> boost::asio::awaitable<void> {
          api_video::GetUserIDByTokenRequest request;
          request.set_token("t" + std::to_string(i));
          auto response = co_await AwaitUnary<api_video::GetUserIDByTokenResponse>(
              NewClientContext({}, std::chrono::seconds(10)), request,
              [&](grpc::ClientContext* c, const api_video::GetUserIDByTokenRequest* q,
                  api_video::GetUserIDByTokenResponse* r,
                  UnaryDone done) { stub->async()->GetUserIDByToken(c, q, r, std::move(done)); });
          answers[static_cast<std::size_t>(i)] = response.user_id();
        },
        boost::asio::detached);
  }
  io.run();  // returns only once every call has completed (each keeps the context busy)
  // Token "t7" must give "u7" in slot 7, so a swapped answer or a slot never filled fails.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(answers[static_cast<std::size_t>(i)], "u" + std::to_string(i));
}

}  // namespace
}  // namespace veil::backend
