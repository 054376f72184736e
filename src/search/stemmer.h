#pragma once
// Word stemming with the Snowball English (Porter2) and Russian algorithms, under the
// house rules the stored search vectors were built with: stop words are stemmed like
// any word, a word is trimmed and lower-cased first, words of at most two characters
// are only lower-cased, and the letter ё is never folded into е.
//
// Safe to call from any number of threads at once (each thread has its own stemmers).

#include <string>
#include <string_view>

namespace veil::search {

enum class Language { English, Russian };

// Trims white space, lower-cases, and stems `word` with one algorithm. Words of at
// most two characters come back lower-cased and otherwise unchanged. Invalid UTF-8
// bytes become U+FFFD.
std::string Stem(std::string_view word, Language language);

// Stem with `first`, then the result with `second`, then trims white space. Results are
// remembered per thread (a bounded memo), so repeated words cost a look-up.
std::string StemTwice(std::string_view word, Language first, Language second);

// StemTwice without the memo: for callers that remember a later result of their own
// instead, so that intermediate stems do not take its slots.
std::string StemTwiceUnremembered(std::string_view word, Language first, Language second);

}  // namespace veil::search
