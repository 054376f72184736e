#include "http/bind.h"

#include <charconv>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "common/quote.h"
#include "common/utf8.h"
#include "http/headers.h"
#include "http/http_error.h"
#include "http/media_type.h"
#include "http/multipart_form.h"
#include "http/target.h"
#include "http/xml_fields.h"
#include "json/first_value.h"

namespace veil::http {
namespace {

namespace json = boost::json;

// Text values and how they become members of the bound object.
class TextFields {
 public:
  TextFields(json::object& into, std::span<const BoundField> fields) : into_(into), fields_(fields) {}

  void AddFirst(std::string_view name, std::string_view text, bool trimNumbers = false) {
    const BoundField* field = FieldNamed(name);
    if (!field && !fields_.empty()) return;  // nothing binds it: not kept (a body may hold millions)
    const std::string_view key = field ? std::string_view(field->key) : name;
    if (!into_.contains(key)) into_[key] = Member(field, text, trimNumbers);
  }
  void Set(std::string_view name, std::string_view text, bool trimNumbers = false) {
    const BoundField* field = FieldNamed(name);
    if (!field && !fields_.empty()) return;
    into_[field ? std::string_view(field->key) : name] = Member(field, text, trimNumbers);
  }

 private:
  const BoundField* FieldNamed(std::string_view name) const {
    for (const auto& field : fields_) {
      if (EqualsIgnoreCase(field.key, name) || EqualsIgnoreCase(field.declaredName, name)) return &field;
    }
    return nullptr;
  }

  static json::value Member(const BoundField* field, std::string_view text, bool trimNumbers) {
    if (field && field->integer) return Integer(trimNumbers ? utf8::TrimSpace(text) : text);
    return json::string(text);
  }

  // As a Go decoder reads an integer field: an optional sign and decimal digits.
  static std::int64_t Integer(std::string_view text) {
    if (text.empty()) return 0;
    const bool negative = text.front() == '-';
    std::string_view digits = text;
    if (negative || text.front() == '+') digits.remove_prefix(1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
      const std::string_view number = negative ? text : digits;  // from_chars reads "-" itself, not "+"
      std::int64_t value = 0;
      if (std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc()) return value;
      throw HttpError(400, fmt::format("strconv.ParseInt: parsing {}: value out of range", Quote(text)));
    }
    throw HttpError(400, fmt::format("strconv.ParseInt: parsing {}: invalid syntax", Quote(text)));
  }

  json::object& into_;
  std::span<const BoundField> fields_;
};

using TextField = std::pair<std::string, std::string>;

std::vector<TextField> XmlBodyFields(std::string_view body) {
  try {
    return XmlChildTexts(body);
  } catch (const Error& e) {
    throw HttpError(400, e.what());
  }
}

// The fields of a form body, handed to `visit` in order (an urlencoded one without holding
// all its pairs at once).
void VisitFormBodyFields(std::string_view body, std::string_view contentType,
                         const std::function<void(std::string&&, std::string&&)>& visit) {
  const std::optional<MediaType> type = ParseMediaType(contentType);
  if (type && type->type == "multipart/form-data") {
    const auto boundary = type->Param("boundary");
    if (!boundary || boundary->empty()) throw HttpError(400, "no multipart boundary param in Content-Type");
    std::vector<TextField> values;
    try {
      values = MultipartFormValues(body, *boundary);
    } catch (const Error& e) {
      throw HttpError(400, e.what());
    }
    for (auto& [name, value] : values) visit(std::move(name), std::move(value));
    return;
  }
  if (!type || type->type != "application/x-www-form-urlencoded") {
    // Chosen by the text before ";", yet the parameters behind it do not read.
    throw HttpError(400, "mime: invalid media parameter");
  }
  QueryParams::ForEach(body, visit);
}

}  // namespace

json::value BindJSON(const Request& request, std::span<const BoundField> fields) {
  json::object bound;
  TextFields texts(bound, fields);
  const std::string& m = request.method;
  if (m == "GET" || m == "DELETE" || m == "HEAD") {
    for (const auto& [name, value] : request.query.All()) texts.AddFirst(name, value);
  }

  if (!request.contentLength || *request.contentLength == 0) return bound;

  const std::string_view header = request.headers.Get("Content-Type");
  const std::string_view contentType = TrimBlanks(header.substr(0, header.find(';')));
  if (contentType == "application/json") {
    // As a streaming decoder reads it: the first value, whatever follows.
    std::optional<json::value> decoded;
    try {
      decoded = veil::json::DecodeFirstValue(request.body);
    } catch (const Error& e) {
      throw HttpError(400, fmt::format("Syntax error: {}", e.what()));
    }
    if (!decoded) throw HttpError(400, "EOF");
    json::value body = std::move(*decoded);
    if (body.is_null()) return bound;  // null decodes into a record as nothing at all
    if (!body.is_object()) return body;
    for (auto& [key, value] : body.as_object()) bound[key] = std::move(value);
    return bound;
  }
  const bool xml = contentType == "application/xml" || contentType == "text/xml";
  if (xml || contentType == "application/x-www-form-urlencoded" || contentType == "multipart/form-data") {
    // The body's fields replace the query's; a name given twice in XML keeps its last
    // element, in a form its first value.
    json::object body;
    TextFields bodyTexts(body, fields);
    if (xml) {
      for (const auto& [name, text] : XmlBodyFields(request.body)) bodyTexts.Set(name, text, /*trimNumbers=*/true);
    } else {
      VisitFormBodyFields(request.body, header,
                          [&bodyTexts](std::string&& name, std::string&& text) { bodyTexts.AddFirst(name, text); });
    }
    for (auto& [key, value] : body) bound[key] = std::move(value);
    return bound;
  }
  throw HttpError(415, "Unsupported Media Type");
}

}  // namespace veil::http
