#include "http/target.h"

#include <algorithm>

#include "common/percent_decode.h"

namespace veil::http {

QueryParams QueryParams::Parse(std::string_view rawQuery) {
  QueryParams q;
  ForEach(rawQuery, [&q](std::string&& name, std::string&& value) { q.Add(std::move(name), std::move(value)); });
  return q;
}

void QueryParams::ForEach(std::string_view rawQuery, const std::function<void(std::string&&, std::string&&)>& visit) {
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    auto n = veil::PercentDecode(name, {.plusAsSpace = true});
    auto v = veil::PercentDecode(value, {.plusAsSpace = true});
    if (!n || !v) continue;
    visit(std::move(*n), std::move(*v));
  }
}

std::string_view QueryParams::Get(std::string_view name) const {
  for (const auto& [n, v] : params_) {
    if (n == name) return v;
  }
  return {};
}

bool QueryParams::Has(std::string_view name) const {
  return std::any_of(params_.begin(), params_.end(), [&](const Param& p) { return p.first == name; });
}

std::vector<std::string_view> QueryParams::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : params_) {
    if (n == name) out.emplace_back(v);
  }
  return out;
}

std::optional<ParsedTarget> ParseTarget(std::string_view target) {
  // A fragment has no place in a request: clients keep it to themselves. One sent all the
  // same would be matched here as part of the path and cut off when the request goes on,
  // so that the path checked and the path the video API sees would differ.
  if (target.empty() || target.find('#') != std::string_view::npos) return std::nullopt;
  if (target.front() != '/') {
    // Absolute form: skip "scheme://authority".
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    auto slash = target.find_first_of("/?", scheme + 3);
    target = slash == std::string_view::npos ? std::string_view{"/"} : target.substr(slash);
  }
  ParsedTarget out;
  auto q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  if (q != std::string_view::npos) out.rawQuery = std::string(target.substr(q + 1));
  auto path = veil::PercentDecode(rawPath);
  if (!path) return std::nullopt;
  out.path = path->empty() || path->front() != '/' ? "/" + *path : std::move(*path);
  return out;
}

}  // namespace veil::http
