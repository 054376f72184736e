#pragma once
// Search text preparation: cleans and stems words and writes them in the text syntax of
// PostgreSQL full-text search (tsvector / tsquery). Nothing here encrypts: encryption
// enters through the action of StemWithAction and through callers that encrypt the
// spelled characters before they are formatted.
//
// Allowed characters are a-z, A-Z, А-Я, а-я, Ё, ё, 0-9 and the blank; everything else
// (including any byte that is not valid UTF-8) is noise. Every function is free of side
// effects and may run on any number of threads at once.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/utf8.h"
#include "search/noise_filter.h"

namespace veil::search {

// Stems (or encrypted stems) of one text, separated by single blanks, and the weight
// letter written behind each of their positions (for example "A").
struct Term {
  std::string Term;
  std::string Rank;
};

// Longest word, in characters, that the word-by-word functions keep.
inline constexpr std::size_t kMaxWordLength = 35;
// Most characters a spelled text has.
inline constexpr std::size_t kMaxSpelledChars = 30;

// The first `limit` allowed characters of `text` (0 means 30), each as its own text,
// after blanks and noise are removed. Case is kept.
std::vector<std::string> SpellToCharsFullTextSearch(std::string_view text, std::size_t limit);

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

// Calls `visit` once with the list of the words of `text` that the word-by-word functions
// stem (views valid during the call): noise replaced by blanks, split at blanks (empty
// pieces included), words longer than kMaxWordLength characters left out.
template <typename Visit>
void WithSearchWords(std::string_view text, Visit&& visit) {
  // Most texts are plain words and blanks, with nothing to replace or copy.
  std::string cleaned;
  std::string_view plain = text;
  if (KeptAsciiPrefixLength(text) != text.size()) {
    cleaned = ReplaceNoise(text, " ");
    plain = cleaned;
  }
  boost::container::small_vector<std::string_view, 32> words;
  ForEachBlankSeparated(plain, [&words](std::string_view word) {
    // A word of no more bytes than the limit has no more characters either.
    if (word.size() <= kMaxWordLength || utf8::RuneCount(word) <= kMaxWordLength) words.push_back(word);
  });
  visit(std::span<const std::string_view>(words.data(), words.size()));
}

// Calls `visit` with each word WithSearchWords lists, in order.
template <typename Visit>
void ForEachSearchWord(std::string_view text, Visit&& visit) {
  WithSearchWords(text, [&visit](std::span<const std::string_view> words) {
    for (const std::string_view word : words) visit(word);
  });
}

// Writes a tsvector in the stored text syntax: 'L':NR per lexeme, one position counter
// across all terms, tokens of one term separated by one blank, neighbouring terms by two.
class TsvectorWriter {
 public:
  // `expectedBytes`: room taken at once for the vector, so that it is not grown lexeme by lexeme.
  explicit TsvectorWriter(std::size_t expectedBytes = 0);
  // Starts the next term (every term after the first adds its extra blank).
  void NextTerm();
  // Appends `lexeme` at the next position, or nothing for an empty lexeme.
  void Add(std::string_view lexeme, std::string_view rank);
  // The vector, without blanks at either end.
  std::string Finish() &&;

 private:
  // Room for `bytes` more after what is written; lexemes are written into it in place.
  char* Room(std::size_t bytes);

  std::string out_;  // what is written, then room
  std::size_t used_ = 0;
  std::size_t position_ = 1;
};

// Maps one stem to its stored form (in the service: its ciphertext). Signals failure by
// throwing.
using StemAction = std::function<std::string(const std::string&)>;

// Replaces noise by blanks, splits at blanks, and for each word of at most 35
// characters stems it (English, then Russian) and, unless empty, passes it to `action`.
// Returns the action's results joined by single blanks. If the action throws, no further
// word is processed and the exception propagates unchanged.
std::string StemWithAction(std::string_view text, const StemAction& action);

// The tsvector of the terms: every word of every term, stemmed (Russian, then English),
// as 'S':NR with one position counter across all terms. Tokens of one term are
// separated by one blank, neighbouring terms by two.
std::string PrepareTsvector(const std::vector<Term>& terms);

// The tsquery requiring every blank-separated word of `text`, stemmed (English, then
// Russian): 'S1' & 'S2' & ...
std::string PrepareTsquery(std::string_view text);

// The spelled tsvector of `items`: 'S1':1A  'S2':2  'S3':3 (Russian, then English). An
// item longer than 35 characters or with an empty stem keeps its position unused.
std::string PrepareSpelledTsvector(const std::vector<std::string>& items);

// The prefix tsquery of the first 30 `items`: 'S1':*A <-> 'S2' <-> 'S3' (English, then
// Russian). Only the list's first item may carry the :*A mark.
std::string PrepareSpellingTsquery(const std::vector<std::string>& items);

}  // namespace veil::search
