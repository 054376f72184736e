#include "common/redacted_url.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/percent_decode.h"

namespace veil {
namespace {

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Where the password of `url`'s authority ("scheme://user:password@host") lies, as
// [begin, end), also when it is empty; nothing when the URL has none.
std::optional<std::pair<std::size_t, std::size_t>> PasswordSpan(std::string_view url) {
  const std::size_t slashes = url.find("://");
  if (slashes == std::string_view::npos || slashes == 0) return std::nullopt;
  for (std::size_t i = 0; i < slashes; ++i) {
    if (!IsSchemeChar(url[i])) return std::nullopt;
  }
  const std::size_t begin = slashes + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
  const std::string_view authority = url.substr(begin, end - begin);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{begin + colon + 1, begin + at};
}

std::string WithTokensHidden(std::string_view url) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::size_t end = url.find('#', question);
  if (end == std::string_view::npos) end = url.size();
  std::string out(url.substr(0, question + 1));
  std::string_view query = url.substr(question + 1, end - question - 1);
  for (bool first = true;; first = false) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (!first) out += '&';
    const std::string_view name = part.substr(0, part.find('='));
    // Named as the token reader decodes names, so that no spelling of it slips through.
    const auto decoded = PercentDecode(name, {.plusAsSpace = true, .keepMalformed = true});
    if (decoded && *decoded == "accessToken") {
      out += name;
      out += "=xxxxx";
    } else {
      out += part;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  out += url.substr(end);
  return out;
}

}  // namespace

std::string RedactedUrl(std::string_view url) {
  const auto password = PasswordSpan(url);
  if (!password) return WithTokensHidden(url);
  // Written as Go's client writes such a URL in its failures.
  std::string masked(url.substr(0, password->first));
  masked += "***";
  masked += url.substr(password->second);
  return WithTokensHidden(masked);
}

}  // namespace veil
