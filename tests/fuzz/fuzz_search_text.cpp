// The search-text functions on arbitrary bytes (valid UTF-8 or not): normalising,
// spelling, stemming and the vector and query texts built from them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encryption/plain_encryption.h"
#include "search/full_text_search.h"
#include "search/search_terms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const veil::encryption::PlainEncryption plain;

  const std::string normalized = veil::search::NormalizeSearchText(text);
  (void)veil::search::SpellToCharsFullTextSearch(normalized, veil::search::kMaxSpelledChars);
  (void)veil::search::PrepareTsquery(normalized);
  (void)veil::search::BuildSearchTerms(normalized, plain);
  (void)veil::search::BuildSuggestionTerms(text, plain);
  (void)veil::search::BuildTsvector({std::string(text), normalized}, plain);
  (void)veil::search::EncryptedStems(text, plain);
  return 0;
}
