#include "http/bind.h"

#include <string_view>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "http/http_error.h"
#include "json/parse_limits.h"
#include "http/target.h"

namespace veil::http {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void AddFirstValues(boost::json::object& into, const QueryParams& params) {
  for (const auto& [name, value] : params.All()) {
    if (!into.contains(name)) into[name] = value;
  }
}

}  // namespace

boost::json::value BindJSON(const Request& request) {
  boost::json::object bound;
  const std::string& m = request.method;
  if (m == "GET" || m == "DELETE" || m == "HEAD") AddFirstValues(bound, request.query);

  if (!request.contentLength || *request.contentLength == 0) return bound;

  std::string_view contentType = request.headers.Get("Content-Type");
  contentType = Trim(contentType.substr(0, contentType.find(';')));
  if (contentType == "application/json") {
    boost::system::error_code ec;
    boost::json::value body = boost::json::parse(request.body, ec, {}, veil::json::ParseOptions());
    if (ec) throw HttpError(400, fmt::format("Syntax error: {}", ec.message()));
    if (body.is_null()) return bound;  // null decodes into a record as nothing at all
    if (!body.is_object()) return body;
    for (auto& [key, value] : body.as_object()) bound[key] = std::move(value);
    return bound;
  }
  if (contentType == "application/x-www-form-urlencoded") {
    boost::json::object fields;
    AddFirstValues(fields, QueryParams::Parse(request.body));
    for (auto& [key, value] : fields) bound[key] = std::move(value);
    return bound;
  }
  throw HttpError(415, "Unsupported Media Type");
}

}  // namespace veil::http
