#pragma once
// Failure recovery: turns an unexpected failure of a later chain member or handler
// into a 500 answer so that one broken request never takes the service down.

#include <functional>
#include <string_view>

#include "http/handler.h"

namespace veil::http::middleware {

// The most stack text written with one recovered failure.
inline constexpr std::size_t kPanicStackLimit = 4096;

// Receives the "[PANIC RECOVER] <failure> <stack>\n" line of each recovered failure.
using PanicWriter = std::function<void(std::string_view line)>;

// Catches what the handler contract calls unexpected: any exception that is not a
// veil::Error. Such a failure is written, with at most kPanicStackLimit bytes of
// stack, to standard error (the router's own log, not the service logger), and the
// request is answered 500 with {"message":"Internal Server Error","code":500} (members
// in this order). No failure then reaches the router. Returned failures
// (veil::Error, HttpError) and normal completion pass through unchanged.
class PanicRecover final : public http::Middleware {
 public:
  // `writer` empty means standard error.
  explicit PanicRecover(PanicWriter writer = {});
  boost::asio::awaitable<void> Handle(Context& context, Next next) const override;

 private:
  PanicWriter writer_;
};

// The answer body of a recovered failure, indented by two blanks when `indent`.
std::string PanicBody(bool indent);

}  // namespace veil::http::middleware
