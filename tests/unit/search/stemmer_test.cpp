#include "search/stemmer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include <libstemmer.h>

#include "common/utf8.h"

namespace veil::search {
namespace {

struct StemCase {
  std::string word;
  Language language;
  std::string expected;
};

TEST(StemTest, PublishedStemsOfBothAlgorithms) {
  const StemCase cases[] = {
      {"consigned", Language::English, "consign"},
      {"generously", Language::English, "generous"},
      {"knightly", Language::English, "knight"},
      {"skies", Language::English, "sky"},
      {"dying", Language::English, "die"},
      {"running", Language::English, "run"},
      {"the", Language::English, "the"},  // stop words are stemmed, not dropped
      {"вагонах", Language::Russian, "вагон"},
      {"важная", Language::Russian, "важн"},
      {"важнейшими", Language::Russian, "важн"},
      {"вавиловка", Language::Russian, "вавиловк"},
      {"видео", Language::Russian, "виде"},
      {"и", Language::Russian, "и"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stem(c.word, c.language), c.expected) << c.word;
}

TEST(StemTest, TrimsAndLowerCasesFirst) {
  EXPECT_EQ(Stem("  Running\t", Language::English), "run");
  EXPECT_EQ(Stem("ВИДЕО", Language::Russian), "виде");
  EXPECT_EQ(Stem("\n", Language::Russian), "");
}

TEST(StemTest, EachAlgorithmLeavesTheOtherAlphabetAlone) {
  EXPECT_EQ(Stem("running", Language::Russian), "running");
  EXPECT_EQ(Stem("книги", Language::English), "книги");
  EXPECT_EQ(StemTwice("книги", Language::English, Language::Russian), "книг");
  EXPECT_EQ(StemTwice("Running", Language::Russian, Language::English), "run");
}

TEST(StemTest, WordsOfAtMostTwoCharactersAreOnlyLowerCased) {
  const StemCase cases[] = {
      {"ая", Language::Russian, "ая"},  // the algorithm alone would give "а"
      {"АЯ", Language::Russian, "ая"},
      {"ые", Language::Russian, "ые"},
      {"IS", Language::English, "is"},
      {"ёж", Language::Russian, "ёж"},
      {"Ёж", Language::English, "ёж"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stem(c.word, c.language), c.expected) << c.word;
}

TEST(StemTest, YoIsNeverFoldedIntoYe) {
  const StemCase cases[] = {
      {"ёлка", Language::Russian, "ёлка"},  // ё is no vowel to the algorithm: nothing to cut
      {"ЁЛКА", Language::Russian, "ёлка"},
      {"ёжики", Language::Russian, "ёжик"},
      {"пчёлы", Language::Russian, "пчёлы"},
      {"жёлтый", Language::Russian, "жёлты"},
      {"елка", Language::Russian, "елк"},    // е stays what it was
      {"ежики", Language::Russian, "ежик"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stem(c.word, c.language), c.expected) << c.word;
}

TEST(StemTest, YoStandInsAlreadyInTheWordSurviveUnchanged) {
  // ђ is one of the stand-ins; a word that holds it must come back with both letters.
  const std::string stem = Stem("ёђёлка", Language::Russian);
  EXPECT_NE(stem.find("ё"), std::string::npos);
  EXPECT_NE(stem.find("ђ"), std::string::npos);
  EXPECT_EQ(stem, "ёђёлка");
}

TEST(StemTest, RussianOfAsciiWordsMatchesTheAlgorithmItself) {
  // Russian stemming of words without a Cyrillic letter is answered without running the
  // algorithm; compare with the algorithm over a wide sample of such words.
  sb_stemmer* russian = sb_stemmer_new("russian", "UTF_8");
  ASSERT_NE(russian, nullptr);
  std::mt19937 random(7);
  std::string alphabet;
  for (int c = 0x21; c < 0x7F; ++c) alphabet.push_back(static_cast<char>(c));  // no blanks: Stem trims them
  for (int n = 0; n < 20000; ++n) {
    std::string word(3 + random() % 42, ' ');
    for (char& c : word) c = alphabet[random() % alphabet.size()];
    std::string lowered = word;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const sb_symbol* out = sb_stemmer_stem(russian, reinterpret_cast<const sb_symbol*>(lowered.data()),
                                           static_cast<int>(lowered.size()));
    ASSERT_NE(out, nullptr);
    const std::string expected(reinterpret_cast<const char*>(out), static_cast<std::size_t>(sb_stemmer_length(russian)));
    ASSERT_EQ(Stem(word, Language::Russian), expected) << word;
  }
  sb_stemmer_delete(russian);
}

TEST(StemTest, StemTwiceGivesTheSameStemsOnceRemembered) {
  // Each thread remembers recent results; answers must not change when a word comes
  // again, after its slot was taken by other words, or under the other order of languages.
  const std::string words[] = {"Running", "книги", "  ёжики ", "generously", "ВИДЕО", "is",
                               "q2lwaGVyVGV4dA==", std::string(100, 'a') + "ing"};
  std::mt19937 random(11);
  for (int round = 0; round < 3; ++round) {
    for (const std::string& word : words) {
      for (const auto& [first, second] : {std::pair{Language::English, Language::Russian},
                                         std::pair{Language::Russian, Language::English}}) {
        const std::string expected(utf8::TrimSpace(Stem(Stem(word, first), second)));
        ASSERT_EQ(StemTwice(word, first, second), expected) << word << " round " << round;
      }
    }
    // Enough other words to pass over every slot of the memo several times.
    for (int n = 0; n < 10000; ++n) {
      std::string filler = "w" + std::to_string(random()) + "ings";
      ASSERT_EQ(StemTwice(filler, Language::English, Language::Russian),
                std::string(utf8::TrimSpace(Stem(Stem(filler, Language::English), Language::Russian))));
    }
  }
}

}  // namespace
}  // namespace veil::search
