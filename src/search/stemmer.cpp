#include "search/stemmer.h"

#include <array>
#include <cstdint>
#include <new>

#include <libstemmer.h>

#include "common/utf8.h"
#include "search/stem_memo.h"

namespace veil::search {

namespace {

// sb_stemmer keeps per-call state and is not thread-safe: one pair per thread.
class ThreadStemmers {
 public:
  ThreadStemmers() : english_(Make("english")), russian_(Make("russian")) {}
  ~ThreadStemmers() {
    sb_stemmer_delete(english_);
    sb_stemmer_delete(russian_);
  }
  ThreadStemmers(const ThreadStemmers&) = delete;
  ThreadStemmers& operator=(const ThreadStemmers&) = delete;

  std::string Run(Language language, std::string_view word) {
    sb_stemmer* stemmer = language == Language::English ? english_ : russian_;
    const sb_symbol* out = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word.data()),
                                           static_cast<int>(word.size()));
    if (out == nullptr) throw std::bad_alloc();
    return {reinterpret_cast<const char*>(out), static_cast<std::size_t>(sb_stemmer_length(stemmer))};
  }

 private:
  static sb_stemmer* Make(const char* algorithm) {
    sb_stemmer* stemmer = sb_stemmer_new(algorithm, "UTF_8");
    if (stemmer == nullptr) throw std::bad_alloc();
    return stemmer;
  }

  sb_stemmer* english_;
  sb_stemmer* russian_;
};

ThreadStemmers& Stemmers() {
  thread_local ThreadStemmers stemmers;
  return stemmers;
}

constexpr std::string_view kSmallYo = "\u0451";  // ё

// Stand-ins for ё while the Russian algorithm runs. Snowball 2.2 folds ё into е in its
// prelude; these Cyrillic letters are outside Russian's alphabet, so the algorithm sees
// them as non-vowels that belong to no ending, exactly as it saw ё before the fold was
// added. The first one absent from the word is used, so swapping back is exact.
constexpr std::array<std::string_view, 5> kYoStandIns = {"\u0452", "\u045B", "\u045F", "\u0455", "\u0458"};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string StemRussianKeepingYo(ThreadStemmers& stemmers, std::string word) {
  if (word.find(kSmallYo) == std::string::npos) return stemmers.Run(Language::Russian, word);
  for (std::string_view standIn : kYoStandIns) {
    if (word.find(standIn) != std::string::npos) continue;
    ReplaceAll(word, kSmallYo, standIn);
    std::string stem = stemmers.Run(Language::Russian, word);
    ReplaceAll(stem, standIn, kSmallYo);
    return stem;
  }
  // A word holding every stand-in is no Russian word; leave it as it is rather than fold ё.
  return word;
}

}  // namespace

std::string Stem(std::string_view word, Language language) {
  std::string lowered = utf8::ToLower(utf8::TrimSpace(word));
  if (utf8::RuneCount(lowered) <= 2) return lowered;
  if (language == Language::Russian) {
    // The Russian algorithm changes Cyrillic letters only: a word of ASCII alone (every
    // English word, every stored ciphertext) comes back as it went in.
    if (utf8::AsciiPrefixLength(lowered) == lowered.size()) return lowered;
    return StemRussianKeepingYo(Stemmers(), std::move(lowered));
  }
  return Stemmers().Run(Language::English, lowered);
}

std::string StemTwiceUnremembered(std::string_view word, Language first, Language second) {
  return std::string(utf8::TrimSpace(Stem(Stem(word, first), second)));
}

std::string StemTwice(std::string_view word, Language first, Language second) {
  StemMemo& memo = StemMemo::ForThisThread();
  const StemMemo::Key key = StemMemo::KeyOf(
      StemMemo::StemmingKind(static_cast<unsigned>(first) * 2 + static_cast<unsigned>(second)), word);
  if (const std::string* known = memo.Find(key)) return *known;
  std::string stem = StemTwiceUnremembered(word, first, second);
  memo.Remember(key, stem);
  return stem;
}

}  // namespace veil::search
