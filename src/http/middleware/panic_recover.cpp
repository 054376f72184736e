#include "http/middleware/panic_recover.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/error.h"
#include "http/hangup_watch.h"
#include "logger/stack_trace.h"

namespace veil::http::middleware {
namespace {

// The failure's text as "%v" would print it; nullopt for a returned failure, which
// is not ours to answer.
std::optional<std::string> UnexpectedFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const veil::Error&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown failure");
  }
}

void WriteToStandardError(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

PanicRecover::PanicRecover(PanicWriter writer)
    : writer_(writer ? std::move(writer) : PanicWriter(&WriteToStandardError)) {}

std::string PanicBody(bool indent) {
  // Written by hand: the JSON writer sorts members, and this body keeps "message" first.
  if (indent) return "{\n  \"message\": \"Internal Server Error\",\n  \"code\": 500\n}\n";
  return "{\"message\":\"Internal Server Error\",\"code\":500}\n";
}

boost::asio::awaitable<void> PanicRecover::Handle(Context& context, Next next) const {
  std::exception_ptr failure;
  try {
    co_await next();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  auto text = UnexpectedFailureText(failure);
  if (!text) std::rethrow_exception(failure);
  // A request cancelled because its client went away ends with "operation aborted" at
  // whatever it was waiting for; that is no fault of the handler.
  if (co_await ClientLeft()) std::rethrow_exception(failure);

  // The stack of the recovering task: the throwing frames are gone once the
  // exception has crossed coroutine boundaries, but the line still shows where the
  // request was being served.
  std::string stack = logger::CurrentStackTrace();
  if (stack.size() > kPanicStackLimit) stack.resize(kPanicStackLimit);
  writer_(fmt::format("[PANIC RECOVER] {} {}\n", *text, stack));

  bool indent = context.Debug() || context.request().query.Has("pretty");
  context.Blob(500, "application/json", PanicBody(indent));
}

}  // namespace veil::http::middleware
