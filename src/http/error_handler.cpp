/*
 * Rethrows the failure to sort it by type, then commits the answer through the Context. Both steps
 * catch everything, which keeps the noexcept promise.
 */
#include "http/error_handler.h"

#include <string>

#include <boost/json/object.hpp>

#include "http/http_error.h"

namespace veil::http {

void AnswerFailure(Context& context, std::exception_ptr failure) noexcept {
  if (context.response().started) return;
  int status = 500;
  std::string message = "Internal Server Error";
  std::string fullText;
  try {
    // `failure` must not be null: rethrowing a null exception_ptr is undefined.
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    status = e.Status();
    message = e.Message();
    fullText = e.what();
  } catch (const std::exception& e) {
    fullText = e.what();
  } catch (...) {
    fullText = "unknown failure";
  }
  try {
    if (context.request().method == "HEAD") {
      context.NoContent(status);
      return;
    }
    boost::json::object body;
    body["message"] = message;
    // Outside debug mode the full text stays out of the answer.
    if (context.Debug()) body["error"] = fullText;
    context.JSON(status, body);
  } catch (...) {
    // Building the body can only fail for lack of memory; answer the bare status.
    context.response().body.clear();
    // Plain assignments allocate nothing, so this fallback cannot fail in turn.
    context.response().status = status;
    context.response().started = true;
  }
}

}  // namespace veil::http
