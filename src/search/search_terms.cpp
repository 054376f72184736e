#include "search/search_terms.h"

#include "common/error.h"
#include "common/utf8.h"
#include "search/full_text_search.h"

namespace veil::search {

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
  std::vector<Term> terms;
  terms.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    terms.push_back({EncryptedStems(texts[i], cipher), std::string(1, kWeights[i])});
  }
  return PrepareTsvector(terms);
}

}  // namespace veil::search
