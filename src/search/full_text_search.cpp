#include "search/full_text_search.h"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "search/stemmer.h"
#include "common/utf8.h"

namespace veil::search {

namespace {

// Compiled once; RE2 objects are safe for concurrent matching.
const RE2& NoisePattern() {
  static const RE2 pattern("[^a-zА-Яа-яA-ZёЁ0-9 ]");
  return pattern;
}

// Replaces every noise character by `replacement`. Invalid bytes are first turned into
// U+FFFD so that the pattern sees them as the single (noise) characters they count as.
std::string ReplaceNoise(std::string_view text, std::string_view replacement) {
  std::string cleaned = utf8::ReplaceInvalid(text);
  RE2::GlobalReplace(&cleaned, NoisePattern(), re2::StringPiece(replacement.data(), replacement.size()));
  return cleaned;
}

// Calls `visit` with each piece of `text` between blanks, empty pieces included.
template <typename Visit>
void ForEachBlankSeparated(std::string_view text, Visit&& visit) {
  while (true) {
    const std::size_t blank = text.find(' ');
    visit(text.substr(0, blank));
    if (blank == std::string_view::npos) return;
    text.remove_prefix(blank + 1);
  }
}

}  // namespace

std::vector<std::string> SpellToCharsFullTextSearch(std::string_view text, std::size_t limit) {
  std::string withoutBlanks;
  withoutBlanks.reserve(text.size());
  for (char c : text) {
    if (c != ' ') withoutBlanks.push_back(c);
  }
  const std::string cleaned = ReplaceNoise(withoutBlanks, "");

  const std::size_t wanted = limit == 0 ? kMaxSpelledChars : limit;
  std::vector<std::string> chars;
  std::string_view rest = cleaned;
  while (!rest.empty() && chars.size() < wanted) {
    const std::size_t size = utf8::DecodeRune(rest).size;
    chars.emplace_back(rest.substr(0, size));
    rest.remove_prefix(size);
  }
  return chars;
}

std::string StemWithAction(std::string_view text, const StemAction& action) {
  const std::string cleaned = ReplaceNoise(text, " ");
  std::string out;
  bool first = true;
  ForEachBlankSeparated(cleaned, [&](std::string_view word) {
    if (utf8::RuneCount(word) > kMaxWordLength) return;
    const std::string stem = StemTwice(word, Language::English, Language::Russian);
    if (stem.empty()) return;
    std::string result = action(stem);
    if (!first) out.push_back(' ');
    out += result;
    first = false;
  });
  return out;
}

std::string PrepareTsvector(const std::vector<Term>& terms) {
  std::string out;
  std::size_t position = 1;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out.push_back(' ');
    const Term& term = terms[i];
    if (term.Term.empty()) continue;
    ForEachBlankSeparated(term.Term, [&](std::string_view word) {
      const std::string stem = StemTwice(word, Language::Russian, Language::English);
      if (stem.empty()) return;
      out += fmt::format("'{}':{}{} ", stem, position, term.Rank);
      ++position;
    });
  }
  return std::string(utf8::TrimSpace(out));
}

std::string PrepareTsquery(std::string_view text) {
  std::string out;
  ForEachBlankSeparated(text, [&](std::string_view word) {
    const std::string stem = StemTwice(word, Language::English, Language::Russian);
    if (stem.empty()) return;
    if (!out.empty()) out += " & ";
    out += fmt::format("'{}'", stem);
  });
  return std::string(utf8::TrimSpace(out));
}

std::string PrepareSpelledTsvector(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t k = 1; k <= items.size(); ++k) {
    if (k > 1) out.push_back(' ');
    const std::string& item = items[k - 1];
    if (utf8::RuneCount(item) > kMaxWordLength) continue;
    const std::string stem = StemTwice(item, Language::Russian, Language::English);
    if (stem.empty()) continue;
    if (k == 1) {
      out += fmt::format("'{}':{}{} ", stem, 1, "A");
    } else {
      out += fmt::format("'{}':{} ", stem, k);
    }
  }
  return std::string(utf8::TrimSpace(out));
}

std::string PrepareSpellingTsquery(const std::vector<std::string>& items) {
  std::string out;
  bool haveToken = false;
  const std::size_t used = std::min(items.size(), kMaxSpelledChars);
  for (std::size_t i = 0; i < used; ++i) {
    if (utf8::RuneCount(items[i]) > kMaxWordLength) continue;
    const std::string stem = StemTwice(items[i], Language::English, Language::Russian);
    if (stem.empty()) continue;
    if (haveToken) out += "<-> ";
    out += i == 0 ? fmt::format("'{}':*A ", stem) : fmt::format("'{}' ", stem);
    haveToken = true;
  }
  return std::string(utf8::TrimSpace(out));
}

}  // namespace veil::search
