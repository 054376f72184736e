#include "http/context.h"

#include "json/writer.h"

namespace veil::http {

Context::Context(Request request, boost::asio::any_io_executor executor, bool debug)
    : request_(std::move(request)), executor_(std::move(executor)), debug_(debug) {}

void Context::SetRoute(std::string pattern, std::string wildcard) {
  pattern_ = std::move(pattern);
  wildcard_ = std::move(wildcard);
}

void Context::JSON(int status, const boost::json::value& value) {
  Blob(status, "application/json", veil::json::Write(value, {.indent = IndentsJSON()}));
}

void Context::JSONRecord(int status, const boost::json::value& value) {
  Blob(status, "application/json", veil::json::Write(value, {.indent = IndentsJSON(), .preserveOrder = true}));
}

bool Context::IndentsJSON() const { return debug_ || request_.query.Has("pretty"); }

void Context::NoContent(int status) {
  response_.status = status;
  // Only the body is dropped; headers stay, which is how Redirect's Location survives.
  response_.body.clear();
  response_.started = true;
}

void Context::Blob(int status, std::string_view contentType, std::string body) {
  response_.headers.Set("Content-Type", std::string(contentType));
  response_.status = status;
  response_.body = std::move(body);
  response_.started = true;
}

void Context::Redirect(int status, std::string location) {
  response_.headers.Set("Location", std::move(location));
  NoContent(status);
}

}  // namespace veil::http
