#include "http/media_type.h"

#include <cstring>

namespace veil::http {
namespace {

bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void SkipSpace(std::string_view& s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
}

std::string_view TakeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A quoted string after its opening quote: the text up to the closing quote, with
// backslash escapes undone.
std::optional<std::string> TakeQuoted(std::string_view& s) {
  std::string value;
  while (!s.empty()) {
    const char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return value;
    if (c == '\\') {
      if (s.empty()) return std::nullopt;
      value += s.front();
      s.remove_prefix(1);
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    value += c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> MediaType::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<MediaType> ParseMediaType(std::string_view text) {
  MediaType parsed;
  std::string_view rest = text;
  SkipSpace(rest);
  std::string type(TakeToken(rest));
  if (type.empty()) return std::nullopt;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
    const std::string_view subtype = TakeToken(rest);
    if (subtype.empty()) return std::nullopt;
    type += '/';
    type += subtype;
  }
  parsed.type = Lower(type);

  for (;;) {
    SkipSpace(rest);
    if (rest.empty()) return parsed;
    if (rest.front() != ';') return std::nullopt;
    rest.remove_prefix(1);
    SkipSpace(rest);
    if (rest.empty()) return parsed;  // a trailing semicolon
    if (rest.front() == ';') continue;
    const std::string name = Lower(TakeToken(rest));
    SkipSpace(rest);
    if (name.empty() || rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    SkipSpace(rest);
    std::optional<std::string> value;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      value = TakeQuoted(rest);
    } else {
      const std::string_view token = TakeToken(rest);
      if (!token.empty()) value = std::string(token);
    }
    if (!value || parsed.Param(name)) return std::nullopt;
    parsed.params.emplace_back(name, std::move(*value));
  }
}

}  // namespace veil::http
