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

// Appends one tsvector lexeme with its position and weight: 'stem':3A followed by a blank.
// What follows the stem is put together first and appended at once (weights are a letter).
void AppendLexeme(std::string& out, std::string_view stem, std::size_t position, std::string_view rank) {
  constexpr std::size_t kShortRank = 8;
  char tail[2 + 20 + kShortRank + 1];
  char* end = tail;
  *end++ = '\'';
  *end++ = ':';
  end = std::to_chars(end, tail + 22, position).ptr;
  const bool shortRank = rank.size() <= kShortRank;
  if (shortRank) end = std::copy(rank.begin(), rank.end(), end);
  out.push_back('\'');
  out.append(stem);
  if (shortRank) {
    *end++ = ' ';
    out.append(tail, end);
    return;
  }
  out.append(tail, end);
  out.append(rank);
  out.push_back(' ');
}

}  // namespace

void TsvectorWriter::NextTerm() { out_.push_back(' '); }

void TsvectorWriter::Add(std::string_view lexeme, std::string_view rank) {
  if (lexeme.empty()) return;
  AppendLexeme(out_, lexeme, position_, rank);
  ++position_;
}

std::string TsvectorWriter::Finish() && {
  const std::string_view trimmed = utf8::TrimSpace(out_);
  const auto start = static_cast<std::size_t>(trimmed.data() - out_.data());
  out_.resize(start + trimmed.size());
  out_.erase(0, start);
  return std::move(out_);
}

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
  std::string out;
  bool first = true;
  ForEachSearchWord(text, [&](std::string_view word) {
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
  TsvectorWriter writer;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) writer.NextTerm();
    const Term& term = terms[i];
    ForEachBlankSeparated(term.Term, [&](std::string_view word) {
      writer.Add(StemTwice(word, Language::Russian, Language::English), term.Rank);
    });
  }
  return std::move(writer).Finish();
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
