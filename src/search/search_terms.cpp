#include "search/search_terms.h"

#include <algorithm>
#include <cstdint>

#include "common/error.h"
#include "common/utf8.h"
#include "search/full_text_search.h"
#include "search/stem_memo.h"
#include "search/stemmer.h"

namespace veil::search {
namespace {

// Adds the stored lexeme of one word of a text to the vector: the word stemmed (English,
// then Russian), encrypted, and the ciphertext stemmed again (Russian, then English), as
// the vector of the texts' encrypted stems is. Words repeat, so each thread remembers a
// word's lexeme under the cipher that made it (`key`: the word under the cipher's lexeme
// kind); the stems in between are not remembered.
void AddEncryptedLexeme(TsvectorWriter& writer, StemMemo& memo, const StemMemo::Key& key, std::string_view rank,
                        const encryption::Encryption& cipher) {
  if (const std::string* known = memo.Find(key)) {
    writer.Add(*known, rank);
    return;
  }
  const std::string_view word = key.word;
  const std::string stem = StemTwiceUnremembered(word, Language::English, Language::Russian);
  if (stem.empty()) {
    memo.Remember(key, stem);
    return;
  }
  const std::string ciphertext = cipher.GetAESEncrypted(stem);
  if (ciphertext.find(' ') != std::string::npos) {
    // Base64 has no blanks; a cipher whose text has some gives one token per piece.
    ForEachBlankSeparated(ciphertext, [&](std::string_view piece) {
      writer.Add(StemTwiceUnremembered(piece, Language::Russian, Language::English), rank);
    });
    return;
  }
  const std::string lexeme = StemTwiceUnremembered(ciphertext, Language::Russian, Language::English);
  memo.Remember(key, lexeme);
  writer.Add(lexeme, rank);
}

}  // namespace

std::string NormalizeSearchText(std::string_view text) { return utf8::ToLower(utf8::TrimSpace(text)); }

std::string EncryptedStems(std::string_view text, const encryption::Encryption& cipher) {
  return StemWithAction(text, [&cipher](const std::string& stem) { return cipher.GetAESEncrypted(stem); });
}

SearchTerms BuildSearchTerms(std::string_view normalizedValue, const encryption::Encryption& cipher) {
  SearchTerms terms;
  const auto characters = SpellToCharsFullTextSearch(normalizedValue, kMaxSpelledChars);
  terms.SuggestTsvector = PrepareSpelledTsvector(cipher.EncryptSlice(characters));
  terms.SuggestText = cipher.GetAESEncrypted(normalizedValue);
  terms.Value = PrepareTsquery(EncryptedStems(normalizedValue, cipher));
  return terms;
}

SuggestionTerms BuildSuggestionTerms(std::string_view typed, const encryption::Encryption& cipher) {
  const std::string normalized = NormalizeSearchText(typed);
  SuggestionTerms terms;
  const auto characters = SpellToCharsFullTextSearch(normalized, kMaxSpelledChars);
  terms.PreparedSpellingTsquery = PrepareSpellingTsquery(cipher.EncryptSlice(characters));
  terms.Text = cipher.GetAESEncrypted(normalized);
  return terms;
}

std::string BuildTsvector(const std::vector<std::string>& texts, const encryption::Encryption& cipher) {
  static constexpr std::string_view kWeights = "ABCDEFGHIJ";
  if (texts.size() > kWeights.size()) {
    throw Error("search vector: " + std::to_string(texts.size()) + " texts, at most 10 weights exist");
  }
  // A lexeme is a ciphertext with its position, a few times the bytes of its word.
  std::size_t textBytes = 0;
  for (const std::string& text : texts) textBytes += text.size();
  TsvectorWriter writer(std::min<std::size_t>(textBytes * 4 + 16, 64 * 1024));
  StemMemo& memo = StemMemo::ForThisThread();
  const std::uint64_t kind = StemMemo::LexemeKind(cipher.InstanceId());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) writer.NextTerm();
    const std::string_view rank = kWeights.substr(i, 1);
    WithSearchWords(texts[i], [&](std::span<const std::string_view> words) {
      if (words.empty()) return;
      // Asking for the next word's slots while this one is handled: a look-up that waits
      // for memory took more time than its instructions.
      StemMemo::Key key = StemMemo::KeyOf(kind, words[0]);
      for (std::size_t w = 0; w < words.size(); ++w) {
        const bool more = w + 1 < words.size();
        const StemMemo::Key next = more ? StemMemo::KeyOf(kind, words[w + 1]) : key;
        if (more) memo.Prefetch(next);
        AddEncryptedLexeme(writer, memo, key, rank, cipher);
        key = next;
      }
    });
  }
  return std::move(writer).Finish();
}

}  // namespace veil::search
