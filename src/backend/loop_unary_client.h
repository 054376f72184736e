#pragma once
// Unary gRPC calls made on the gateway's own event loops, over HTTP/2 connections of
// their own (one per loop and host), instead of through the gRPC library's threads. A
// call started on one of the loops is sent, answered and completed on that loop's thread;
// this is what the per-request token look-up uses, where the library's hand-offs between
// threads cost several times the call itself.
//
// It speaks what the library's client speaks for a unary call: the same headers and
// framing, "grpc-timeout" from the caller's deadline, the same TLS rules (see
// NewLoopTlsContext) and the same target rotation over several hosts. A connection that
// fails is replaced on the next call; after a failed dial, or a connection that ended
// before the server's HTTP/2 settings (or whose settings did not come within the connect
// timeout), calls to that host fail at once with code Unavailable for a second before the
// next dial, and the other hosts take the turns. A call that was never processed (its
// dial failed, or it was a stream beyond the server's GOAWAY) is sent again on a new
// connection to the host whose turn is next: once more with one host, with several until
// each other host has had it once. A caller's cancellation (its client left)
// ends its call with code Cancelled and resets the call's stream.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "backend/call_context.h"
#include "backend/unary_h2_connection.h"
#include "config/grpc_client.h"

namespace veil::backend {

class LoopUnaryClient {
 public:
  using Loops = std::vector<std::reference_wrapper<boost::asio::io_context>>;

  LoopUnaryClient(const Loops& loops, std::vector<std::shared_ptr<const UnaryTarget>> targets);
  ~LoopUnaryClient();

  // What a caller reads out of the response message's bytes; it throws what it cannot read.
  using AnswerReader = std::string (*)(std::string message);

  // Calls `path` ("/package.Service/Method") with the request message's bytes and returns
  // the response message's bytes, or what `read` makes of them (read within the call, so
  // that the caller needs no coroutine of its own to read them). Throws RpcError with the
  // call's status on failure. Best awaited on one of the loops; from elsewhere the call
  // runs on one of them.
  boost::asio::awaitable<std::string> Call(std::string path, std::string message, CallContext context,
                                           AnswerReader read = nullptr) const;

  // Ends a relayed call that is still running: code Cancelled, its stream reset.
  class RelayCancel {
   public:
    RelayCancel() = default;
    // Safe from any thread, any number of times, also after the call has ended.
    void operator()() const;

   private:
    friend class LoopUnaryClient;
    struct State;
    RelayCancel(boost::asio::io_context::executor_type loop, std::shared_ptr<State> state)
        : loop_(std::move(loop)), state_(std::move(state)) {}
    std::optional<boost::asio::io_context::executor_type> loop_;
    std::shared_ptr<State> state_;
  };

  // For relaying a call that arrived outside the loops: starts it on the next loop in turn
  // and hands `done` the whole reply (status with its details, the message, the answer's
  // header and trailer) once, on that loop's thread. A call the server never processed is
  // sent once more, as with Call.
  RelayCancel Relay(std::string path, std::string message, CallContext context, ReplyHandler done) const;

 private:
  struct Loop;
  // One call on `loop`, sent once more if the server never processed it.
  boost::asio::awaitable<UnaryReply> Exchange(Loop& loop, UnaryRequest request) const;
  boost::asio::awaitable<std::string> CallOn(Loop& loop, UnaryRequest request, AnswerReader read) const;
  Loop* Current() const;

  std::vector<std::unique_ptr<Loop>> loops_;
  mutable std::atomic<std::size_t> next_{0};
};

// The client for `settings` on `loops`, or null when a host is not a plain "host:port"
// (or "dns:///host:port") target, which only the library's client can dial. Throws
// veil::Error when the TLS material is not usable.
std::shared_ptr<const LoopUnaryClient> NewLoopUnaryClient(const LoopUnaryClient::Loops& loops,
                                                          const config::GRPCClient& settings);

}  // namespace veil::backend
