#include "search/stem_memo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veil::search {
namespace {

TEST(StemMemoTest, FindsWhatWasRememberedUnderTheSameKindOnly) {
  StemMemo memo;
  EXPECT_EQ(memo.Find(0, "running"), nullptr);  // nothing yet, and no table allocated
  memo.Remember(0, "running", "run");
  ASSERT_NE(memo.Find(0, "running"), nullptr);
  EXPECT_EQ(*memo.Find(0, "running"), "run");
  EXPECT_EQ(memo.Find(1, "running"), nullptr);
  EXPECT_EQ(memo.Find(0, "runnin"), nullptr);
  EXPECT_EQ(memo.Find(0, "running "), nullptr);

  memo.Remember(0, "running", "running");  // a newer result for the same word replaces the old one
  EXPECT_EQ(*memo.Find(0, "running"), "running");
  memo.Remember(0, "", "");
  ASSERT_NE(memo.Find(0, ""), nullptr);
  EXPECT_EQ(*memo.Find(0, ""), "");

  // A cipher's lexemes are apart from the stemming with the same number and from other ciphers'.
  memo.Remember(StemMemo::LexemeKind(1), "dogs", "lexeme-1");
  EXPECT_EQ(memo.Find(StemMemo::StemmingKind(1), "dogs"), nullptr);
  EXPECT_EQ(memo.Find(StemMemo::LexemeKind(2), "dogs"), nullptr);
  ASSERT_NE(memo.Find(StemMemo::LexemeKind(1), "dogs"), nullptr);
  EXPECT_EQ(*memo.Find(StemMemo::LexemeKind(1), "dogs"), "lexeme-1");
}

TEST(StemMemoTest, KeepsNoLongWordsOrStems) {
  StemMemo memo;
  const std::string longest(StemMemo::kMaxWordBytes, 'x');
  const std::string tooLong(StemMemo::kMaxWordBytes + 1, 'x');
  memo.Remember(0, longest, "x");
  memo.Remember(0, tooLong, "x");
  memo.Remember(1, "short", tooLong);
  EXPECT_NE(memo.Find(0, longest), nullptr);
  EXPECT_EQ(memo.Find(0, tooLong), nullptr);
  EXPECT_EQ(memo.Find(1, "short"), nullptr);
}

TEST(StemMemoTest, WordsOfOneSetShareItsWaysAndTheLeastRecentlyUsedGoesFirst) {
  // kWays + 1 words that all map to the set of the first one.
  std::vector<std::string> words;
  for (int i = 0; words.size() < StemMemo::kWays + 1; ++i) {
    std::string word = "w" + std::to_string(i);
    if (words.empty() || StemMemo::SetOf(0, word) == StemMemo::SetOf(0, words[0])) words.push_back(std::move(word));
  }
  StemMemo memo;
  for (std::size_t i = 0; i < StemMemo::kWays; ++i) memo.Remember(0, words[i], "s" + std::to_string(i));
  for (std::size_t i = 0; i < StemMemo::kWays; ++i) {
    ASSERT_NE(memo.Find(0, words[i]), nullptr) << words[i];  // a full set keeps every one of its words
  }
  // Used again: the first word is now the most recent, the second the least recent.
  ASSERT_NE(memo.Find(0, words[0]), nullptr);
  for (std::size_t i = 2; i < StemMemo::kWays; ++i) ASSERT_NE(memo.Find(0, words[i]), nullptr);
  memo.Remember(0, words[StemMemo::kWays], "new");
  EXPECT_EQ(memo.Find(0, words[1]), nullptr);
  ASSERT_NE(memo.Find(0, words[0]), nullptr);
  EXPECT_EQ(*memo.Find(0, words[0]), "s0");
  ASSERT_NE(memo.Find(0, words[StemMemo::kWays]), nullptr);
  EXPECT_EQ(*memo.Find(0, words[StemMemo::kWays]), "new");
  // Remembering a word again replaces its result in place, evicting nothing.
  memo.Remember(0, words[0], "again");
  EXPECT_EQ(*memo.Find(0, words[0]), "again");
  for (std::size_t i = 2; i <= StemMemo::kWays; ++i) EXPECT_NE(memo.Find(0, words[i]), nullptr) << words[i];
}

TEST(StemMemoTest, NeverAnswersWithAnotherWordsStemWhenFull) {
  // Far more words than slots: older words are forgotten, but whatever is found is the
  // stem that was remembered for exactly that word and kind.
  StemMemo memo;
  constexpr int kWords = static_cast<int>(StemMemo::kSlots) * 4;
  for (int i = 0; i < kWords; ++i) memo.Remember(static_cast<std::uint8_t>(i % 3), "w" + std::to_string(i), "s" + std::to_string(i));
  int found = 0;
  for (int i = 0; i < kWords; ++i) {
    for (std::uint8_t kind = 0; kind < 3; ++kind) {
      const std::string* stem = memo.Find(kind, "w" + std::to_string(i));
      if (stem == nullptr) continue;
      ASSERT_EQ(kind, i % 3) << i;
      ASSERT_EQ(*stem, "s" + std::to_string(i));
      ++found;
    }
  }
  EXPECT_GT(found, 0);
  EXPECT_LE(found, static_cast<int>(StemMemo::kSlots));
}

}  // namespace
}  // namespace veil::search
