#include "search/full_text_search.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <fmt/format.h>

#include "search/noise_filter.h"
#include "search/stemmer.h"
#include "common/utf8.h"

namespace veil::search {

namespace {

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

// Appends one tsvector lexeme with its position and weight: 'stem':3A followed by a blank.
void AppendLexeme(std::string& out, std::string_view stem, std::size_t position, std::string_view rank) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), position).ptr;
  out.push_back('\'');
  out.append(stem);
  out.append("':");
  out.append(digits, end);
  out.append(rank);
  out.push_back(' ');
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
      AppendLexeme(out, stem, position, term.Rank);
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
    AppendLexeme(out, stem, k, k == 1 ? "A" : "");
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
