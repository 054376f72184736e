#pragma once
// What the gateway sends to the video API for a search and a suggestion request, and the
// search vector it stores with an object: the search-text functions chained with the
// field cipher. Shared by the HTTP endpoints and by veilctl, so operators can reproduce
// exactly what a search sends.

#include <string>
#include <string_view>
#include <vector>

#include "encryption/encryption.h"

namespace veil::search {

// A channel or record search: "value", "suggest_text" and "suggest_tsvector".
struct SearchTerms {
  std::string Value;            // tsquery of the encrypted stems
  std::string SuggestText;      // the whole normalized value, encrypted
  std::string SuggestTsvector;  // spelled vector of the encrypted characters
};

// A suggestions request: "prepared_spelling_tsquery" and "text".
struct SuggestionTerms {
  std::string PreparedSpellingTsquery;
  std::string Text;
};

// White space removed from both ends, then lower-cased: the form every search text takes.
std::string NormalizeSearchText(std::string_view text);

// Terms of a search for `normalizedValue` (already normalized). Throws what the cipher throws.
SearchTerms BuildSearchTerms(std::string_view normalizedValue, const encryption::Encryption& cipher);

// Terms of a suggestions request for the typed text. The text is normalized before it is
// spelled: stored suggestion vectors are spelled from lower-cased texts, and each character is
// encrypted on its own, so a typed capital could otherwise never match.
SuggestionTerms BuildSuggestionTerms(std::string_view typed, const encryption::Encryption& cipher);

// The "ts_vector" of the given texts, in weight order (A for the first, then B ... J):
// PrepareTsvector of each text's EncryptedStems, with the text's weight letter.
// Throws veil::Error for more than ten texts; throws what the cipher throws.
std::string BuildTsvector(const std::vector<std::string>& texts, const encryption::Encryption& cipher);

// Stems `text` and encrypts every stem on its own (one EncryptSlice of one element each).
std::string EncryptedStems(std::string_view text, const encryption::Encryption& cipher);

}  // namespace veil::search
