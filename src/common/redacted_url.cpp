#include "common/redacted_url.h"

#include "common/percent_decode.h"

namespace veil {

std::string RedactedUrl(std::string_view url) {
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

}  // namespace veil
