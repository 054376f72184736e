#include "http/handler.h"

namespace veil::http {

boost::asio::awaitable<void> Next::operator()() const {
  if (position_ < members_->size()) {
    const Middleware& member = *(*members_)[position_];
    co_await member.Handle(*context_, Next(*members_, position_ + 1, *handler_, *context_));
  } else {
    co_await (*handler_)(*context_);
  }
}

boost::asio::awaitable<void> Chain::Run(Context& context, const Handler& handler) const {
  co_await Next(members_, 0, handler, context)();
}

}  // namespace veil::http
