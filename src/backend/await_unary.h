#pragma once
// Bridges a gRPC callback-API unary call into an Asio coroutine:
//
//   auto response = co_await AwaitUnary<GetChannelResponse>(
//       std::move(context), request,
//       [&stub](grpc::ClientContext* c, const GetChannelRequest* q, GetChannelResponse* r, auto done) {
//         stub.async()->GetChannel(c, q, r, std::move(done));
//       });
//
// The call's context, request and response live until gRPC reports completion, even if
// the awaiting coroutine is gone by then. Completion is posted to the executor
// associated with the awaiting coroutine (its own strand or io_context), never run on
// a gRPC thread. A status other than OK is thrown as RpcError. The call ends at the
// context's deadline at the latest, or when the awaiting coroutine is cancelled (its
// client left), which cancels the call. An execution context destroyed while its calls
// are in flight cancels them first (see pending_calls.h).

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "backend/pending_calls.h"
#include "backend/rpc_error.h"

namespace veil::backend {

// What the starter of a call receives to report completion with.
using UnaryDone = std::function<void(grpc::Status)>;

namespace detail {

template <typename Request, typename Response>
struct UnaryCall {
  std::unique_ptr<grpc::ClientContext> context;
  Request request;
  Response response;
};

// The awaiting side's handler, held until the call completes; keeps its executor busy
// (so a running io_context does not run out of work) while the call is in flight.
template <typename Handler, typename Request, typename Response>
class PendingCompletion {
 public:
  PendingCompletion(Handler handler, std::shared_ptr<UnaryCall<Request, Response>> call)
      : work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
        cancel_(boost::asio::get_associated_cancellation_slot(handler)),
        handler_(std::move(handler)),
        call_(std::move(call)),
        pending_(PendingCalls::Of(boost::asio::query(work_->get_executor(), boost::asio::execution::context))),
        id_(pending_->Add(call_, call_->context.get())) {}

  // The awaiting side's cancellation cancels the call, which then completes as cancelled.
  // Assigned and emitted on the awaiting executor's thread, and cleared there (below).
  void ListenForCancellation() {
    if (!cancel_.is_connected()) return;
    cancel_.assign([weakCall = std::weak_ptr<UnaryCall<Request, Response>>(call_)](boost::asio::cancellation_type type) {
      if (type == boost::asio::cancellation_type::none) return;
      if (auto call = weakCall.lock()) call->context->TryCancel();
    });
  }

  // Called once, on a gRPC thread. Everything that refers to the awaiting executor or
  // to the channel leaves this object here and is released on the awaiting executor:
  // gRPC may drop this object much later, when that executor's execution context can
  // already be gone; and the call's context holds its channel, whose last release must
  // not happen on one of gRPC's own callback threads (the library then shuts down the
  // queue that thread is still polling).
  //
  // Posting itself leaves copies of the executor on this thread until post returns. Once
  // the handler runs, the awaiting side may destroy its execution context (a strand's
  // copies then refer to a destroyed service), so the posted step first waits for the
  // gate that opens when this thread holds no copy any more: a few instructions later.
  //
  // When the execution context has gone first, nothing may touch it: the handler, its
  // work and the call are kept, unreleased, for the rest of the process.
  void Complete(const grpc::Status& status) {
    std::exception_ptr error;
    Response response;
    if (status.ok()) {
      response = std::move(call_->response);
    } else {
      error = std::make_exception_ptr(RpcError(status));
    }
    auto gate = std::make_shared<std::atomic<bool>>(false);
    const bool delivered = pending_->Complete(id_, [&] {
      Work work = std::move(*work_);
      work_.reset();
      const auto executor = work.get_executor();
      boost::asio::post(executor, [gate, work = std::move(work), call = std::move(call_), cancel = cancel_,
                                   handler = std::move(*handler_), error, response = std::move(response)]() mutable {
        while (!gate->load(std::memory_order_acquire)) std::this_thread::yield();
        // The slot is the awaiting side's, reused by whatever it awaits next.
        if (cancel.is_connected()) cancel.clear();
        call.reset();
        std::move(handler)(error, std::move(response));
      });
      handler_.reset();
    });
    if (!delivered) {
      static_cast<void>(new Abandoned{std::move(*work_), std::move(*handler_), std::move(call_)});
      work_.reset();
      handler_.reset();
    }
    gate->store(true, std::memory_order_release);
  }

 private:
  using Work = boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>>;
  struct Abandoned {
    Work work;
    Handler handler;
    std::shared_ptr<UnaryCall<Request, Response>> call;
  };
  std::optional<Work> work_;
  boost::asio::cancellation_slot cancel_;
  std::optional<Handler> handler_;
  std::shared_ptr<UnaryCall<Request, Response>> call_;
  std::shared_ptr<PendingCalls> pending_;  // the calls of the awaiting executor's context
  std::uint64_t id_;
};

}  // namespace detail

// Starts a unary call with `start(context*, const request*, response*, UnaryDone)` and
// completes with the response; throws RpcError on a non-OK status.
template <typename Response, typename Request, typename Start>
boost::asio::awaitable<Response> AwaitUnary(std::unique_ptr<grpc::ClientContext> context, Request request, Start start) {
  using Call = detail::UnaryCall<Request, Response>;
  auto call = std::make_shared<Call>(Call{std::move(context), std::move(request), Response{}});
  auto initiate = [call, start = std::move(start)](auto handler) mutable {
    using Handler = decltype(handler);
    auto pending = std::make_shared<detail::PendingCompletion<Handler, Request, Response>>(std::move(handler), call);
    pending->ListenForCancellation();
    start(call->context.get(), &call->request, &call->response,
          UnaryDone([pending](grpc::Status status) { pending->Complete(status); }));
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                 void(std::exception_ptr, Response)>(std::move(initiate),
                                                                                      boost::asio::use_awaitable);
}

}  // namespace veil::backend
