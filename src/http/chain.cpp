#include "http/handler.h"

namespace veil::http {

// Plain functions handing out the next step's awaitable: a coroutine frame of their own
// around each step would cost an allocation and a resumption per member and request.
boost::asio::awaitable<void> Next::operator()() const {
  if (position_ < members_->size()) {
    const Middleware& member = *(*members_)[position_];
    return member.Handle(*context_, Next(*members_, position_ + 1, *handler_, *context_));
  }
  return (*handler_)(*context_);
}

boost::asio::awaitable<void> Answered() { co_return; }

boost::asio::awaitable<void> Chain::Run(Context& context, const Handler& handler) const {
  return Next(members_, 0, handler, context)();
}

}  // namespace veil::http
