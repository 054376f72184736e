#include "search/stemmer.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace veil::search
