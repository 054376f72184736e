/*
 * Turns words and spelled characters into PostgreSQL tsvector and tsquery text. Vectors are built
 * by writing lexemes straight into a string sized for the worst case and cutting it back to what
 * was used; TsvectorWriter keeps that spare room between calls, so its bytes past used_ mean
 * nothing until Finish drops them. Query text is joined from formatted pieces instead. Vector
 * functions stem Russian first, while query functions and StemWithAction stem English first.
 */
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

// Most bytes WriteLexeme writes besides the stem and the weight: two quotes, a colon, a
// position's digits and a blank.
constexpr std::size_t kLexemeFrame = 4 + 20;

// Writes one tsvector lexeme with its position and weight at `at`: 'stem':3A followed by
// a blank. Gives back the end of what it wrote.
char* WriteLexeme(char* at, std::string_view stem, std::size_t position, std::string_view rank) {
  *at++ = '\'';
  at = std::copy(stem.begin(), stem.end(), at);
  *at++ = '\'';
  *at++ = ':';
  // Twenty digits hold the largest 64-bit position, so the conversion cannot run out of room.
  at = std::to_chars(at, at + 20, position).ptr;
  at = std::copy(rank.begin(), rank.end(), at);
  *at++ = ' ';
  return at;
}

void AppendLexeme(std::string& out, std::string_view stem, std::size_t position, std::string_view rank) {
  const std::size_t start = out.size();
  out.resize(start + stem.size() + rank.size() + kLexemeFrame);
  char* const end = WriteLexeme(out.data() + start, stem, position, rank);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace

TsvectorWriter::TsvectorWriter(std::size_t expectedBytes) { out_.resize(expectedBytes); }

char* TsvectorWriter::Room(std::size_t bytes) {
  // The maximum matters for an empty buffer, where doubling gives 0, and for a request larger than
  // doubling would cover. Growing may move the buffer, so earlier pointers into it are then stale.
  if (out_.size() - used_ < bytes) out_.resize(std::max(out_.size() * 2, used_ + bytes));
  return out_.data() + used_;
}

void TsvectorWriter::NextTerm() {
  *Room(1) = ' ';
  ++used_;
}

void TsvectorWriter::Add(std::string_view lexeme, std::string_view rank) {
  // An empty lexeme returns before the position advances, so it leaves no gap in the numbering.
  if (lexeme.empty()) return;
  char* const at = Room(lexeme.size() + rank.size() + kLexemeFrame);
  used_ = static_cast<std::size_t>(WriteLexeme(at, lexeme, position_, rank) - out_.data());
  ++position_;
}

std::string TsvectorWriter::Finish() && {
  out_.resize(used_);
  const std::string_view trimmed = utf8::TrimSpace(out_);
  // The offset is taken while the view is still valid; the tail is cut before the front so that
  // the trimmed length still applies.
  const auto start = static_cast<std::size_t>(trimmed.data() - out_.data());
  out_.resize(start + trimmed.size());
  out_.erase(0, start);
  return std::move(out_);
}

std::vector<std::string> SpellToCharsFullTextSearch(std::string_view text, std::size_t limit) {
  std::string withoutBlanks;
  withoutBlanks.reserve(text.size());
  for (char c : text) {
    // Blanks are dropped here because ReplaceNoise keeps them.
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
    // A flag, not out.empty(), decides the separator: an action's empty result still counts as a
    // piece, so "" then "x" gives " x".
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
      // AddEncryptedLexeme repeats this stemming order for ciphertexts, so the two must change
      // together. Stems a and b ranked A, then c ranked B, give 'a':1A 'b':2A, two blanks, 'c':3B.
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
    // The position is the item's place in the list: if the second of three is skipped, the third
    // is still written with 3.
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
    // The test is on the index, so when the first item is skipped no later one gets the prefix
    // mark. Its A matches the weight PrepareSpelledTsvector gives position 1.
    out += i == 0 ? fmt::format("'{}':*A ", stem) : fmt::format("'{}' ", stem);
    haveToken = true;
  }
  return std::string(utf8::TrimSpace(out));
}

}  // namespace veil::search
