/*
 * Decides whether an origin matches an allowed entry, in two ways. MatchSubdomain compares the
 * schemes and then the host labels from the right, where a "*" label accepts whatever is left;
 * MatchOriginPattern runs a glob over the whole text. Neither keeps state between calls.
 */
#include "http/origin_match.h"

#include <cstddef>
#include <vector>

namespace veil::http {
namespace {

// "a.example.com" gives "com", "example", "a". The views point into the caller's text, and a port
// stays attached to the first label returned.
std::vector<std::string_view> ReversedLabels(std::string_view host) {
  std::vector<std::string_view> labels;
  while (true) {
    auto dot = host.rfind('.');
    if (dot == std::string_view::npos) {
      labels.push_back(host);
      return labels;
    }
    labels.push_back(host.substr(dot + 1));
    host = host.substr(0, dot);
  }
}

// Length of the UTF-8 sequence starting with `lead` (1 for bytes that start none),
// so that "?" takes one character rather than one byte.
std::size_t CharLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Bytes above 0xF4 fail the first test and get 1 here.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

bool MatchSubdomain(std::string_view origin, std::string_view entry) {
  auto originColon = origin.find(':');
  auto entryColon = entry.find(':');
  if (originColon == std::string_view::npos || entryColon == std::string_view::npos) return false;
  if (origin.substr(0, originColon) != entry.substr(0, entryColon)) return false;
  auto originSep = origin.find("://");
  auto entrySep = entry.find("://");
  if (originSep == std::string_view::npos || entrySep == std::string_view::npos) return false;
  std::string_view originHost = origin.substr(originSep + 3);
  if (originHost.size() > 253) return false;
  auto originLabels = ReversedLabels(originHost);
  auto entryLabels = ReversedLabels(entry.substr(entrySep + 3));
  for (std::size_t i = 0; i < originLabels.size(); ++i) {
    if (i >= entryLabels.size()) return false;
    if (entryLabels[i] == "*") return true;
    if (entryLabels[i] != originLabels[i]) return false;
  }
  return false;
}

bool MatchOriginPattern(std::string_view pattern, std::string_view text) {
  // Iterative glob matching with one backtrack point for the last "*".
  std::size_t p = 0, t = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t += CharLength(static_cast<unsigned char>(text[t]));
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the last "*" takes one more byte and matching resumes after it. With "a*c"
      // and "abcc", the star grows from "" to "b" to "bc".
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  // A "?" on a multi-byte lead at the end of a cut-off text steps past the end.
  if (t > text.size()) return false;
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace veil::http
