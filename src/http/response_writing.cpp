#include "http/response_writing.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "http/headers.h"

namespace veil::http {
namespace bhttp = boost::beast::http;

bool IsConnectionHeader(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "Upgrade", "Content-Length", "TE"};
  for (auto n : kNames) {
    if (EqualsIgnoreCase(n, name)) return true;
  }
  return false;
}

bool StatusHasNoBody(int status) noexcept { return (status >= 100 && status < 200) || status == 204 || status == 304; }

bhttp::response<bhttp::string_body> ToBeastAnswer(Response response, unsigned version, bool head) {
  bhttp::response<bhttp::string_body> answer;
  answer.version(version);
  answer.result(static_cast<unsigned>(response.status));
  for (auto& [name, value] : response.headers.Fields()) {
    if (!IsConnectionHeader(name)) answer.insert(name, value);
  }
  if (StatusHasNoBody(response.status)) return answer;
  if (head) {
    answer.content_length(response.body.size());
    return answer;
  }
  answer.body() = std::move(response.body);
  answer.prepare_payload();
  return answer;
}

bhttp::response<bhttp::string_body> PlainErrorAnswer(int status, unsigned version) {
  bhttp::response<bhttp::string_body> answer;
  answer.version(version == 10 ? 10 : 11);
  answer.result(static_cast<unsigned>(status));
  answer.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  answer.body() = fmt::format("{} {}", status, std::string(answer.reason()));
  answer.keep_alive(false);
  answer.prepare_payload();
  return answer;
}

}  // namespace veil::http
