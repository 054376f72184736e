/*
 * Checks how text becomes the tsvector and tsquery strings of PostgreSQL full-text search, along
 * two paths. On the word path, StemWithAction replaces noise, stems each word, hands the stem to
 * an action such as encryption and joins the results with blanks; PrepareTsvector and
 * PrepareTsquery then turn that string into tokens. On the character path,
 * SpellToCharsFullTextSearch yields single characters, which may be encrypted as a list before
 * PrepareSpelledTsvector and PrepareSpellingTsquery take them. The Prepare functions stem and
 * lower-case once more, so a search only matches if the vector side and the query side change a
 * token in the same way.
 */
#include "search/full_text_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "encryption/encryption.h"
#include "encryption/plain_encryption.h"

namespace veil::search {
namespace {

using Items = std::vector<std::string>;

// Wraps every value as E(value), so a test sees exactly what got encrypted.
class WrappingEncryption final : public encryption::Encryption {
 public:
  // The JSON and decrypting methods hand their input back and do not undo the wrapping; the tests
  // here only need EncryptSlice.
  boost::json::object& DecryptJsonFields(boost::json::object& d, std::span<const std::string>) const override {
    return d;
  }
  std::vector<std::string> DecryptSlice(std::span<const std::string> values) const override {
    return {values.begin(), values.end()};
  }
  boost::json::object& EncryptJsonFields(boost::json::object& d, std::span<const std::string>) const override {
    return d;
  }
  std::vector<std::string> EncryptSlice(std::span<const std::string> values) const override {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(GetAESEncrypted(v));
    return out;
  }
  std::string GetAESDecrypted(std::string_view c) const noexcept override { return std::string(c); }
  std::string GetAESEncrypted(std::string_view p) const override { return "E(" + std::string(p) + ")"; }
};

// The action the service passes: EncryptSlice of one stem, its one ciphertext.
StemAction EncryptWith(const encryption::Encryption& cipher) {
  // The cipher is captured by reference, so it must outlive the returned action. An empty result
  // list would make at(0) throw.
  return [&cipher](const std::string& stem) {
    const std::string one[] = {stem};
    return cipher.EncryptSlice(one).at(0);
  };
}

// The count is in units, not bytes: 35 times a two-byte Cyrillic letter gives 70 bytes.
std::string Repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(FullTextSearchTest, WorkedExampleWithoutEncryption) {
  const encryption::PlainEncryption plain;
  // The comma and the exclamation mark turn into blanks, and the empty words this leaves are
  // dropped.
  const std::string stems = StemWithAction("Hello, world!", EncryptWith(plain));
  EXPECT_EQ(stems, "hello world");
  EXPECT_EQ(PrepareTsquery(stems), "'hello' & 'world'");
  EXPECT_EQ(PrepareTsvector({{"hello world", "A"}}), "'hello':1A 'world':2A");
  // Positions run on across terms, so video gets 3. Tokens of one term are one blank apart, while
  // a new term adds a second blank.
  EXPECT_EQ(PrepareTsvector({{"hello world", "A"}, {"video", "B"}}), "'hello':1A 'world':2A  'video':3B");

  const Items spelled = SpellToCharsFullTextSearch("hi, yo!", 30);
  EXPECT_EQ(spelled, (Items{"h", "i", "y", "o"}));
  // Each character is an item of its own, hence the double blanks. Only the first position carries
  // the weight A, and the query below likewise marks only its first token with :*A.
  EXPECT_EQ(PrepareSpelledTsvector(spelled), "'h':1A  'i':2  'y':3  'o':4");
  EXPECT_EQ(PrepareSpellingTsquery({"h", "i", "y"}), "'h':*A <-> 'i' <-> 'y'");
}

struct SpellCase {
  std::string name;
  std::string text;
  std::size_t limit;
  Items expected;
};

TEST(FullTextSearchTest, SpellToCharsFullTextSearch) {
  const std::string forty = Repeat("abcdefghij", 4);
  Items firstThirty;
  // Builds a string of one char, which is a whole character only because the source text is ASCII.
  for (std::size_t i = 0; i < 30; ++i) firstThirty.emplace_back(1, forty[i]);
  // Blanks are dropped along with noise, so "ab cd e" gives five items. The literal with the
  // invalid bytes is written in two pieces because b is a hex digit and would otherwise be read as
  // part of the escape before it.
  const SpellCase cases[] = {
      {"limit 30 of 40", forty, 30, firstThirty},
      {"limit 0 means 30", forty, 0, firstThirty},
      {"fewer than the limit", "ab cd e", 30, {"a", "b", "c", "d", "e"}},
      {"explicit small limit", "abcdef", 2, {"a", "b"}},
      {"case is kept", "Ab", 30, {"A", "b"}},
      {"Ё allowed, hyphen noise", "Ёлка-2", 30, {"Ё", "л", "к", "а", "2"}},
      {"other letters are noise", "éü_ї\tx", 30, {"x"}},
      {"invalid bytes are noise", "a\xFF\xFE" "b", 30, {"a", "b"}},
      {"noise only", "!? ,.", 30, {}},
      {"empty", "", 30, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SpellToCharsFullTextSearch(c.text, c.limit), c.expected) << c.name;
}

// Records the stems an action is given and marks its results with angle brackets, so a test can
// tell that the results are joined and not the stems. The action keeps a pointer to this object,
// which must therefore stay alive and in place while the action is used.
struct CallLog {
  std::vector<std::string> seen;
  StemAction Recording() {
    return [this](const std::string& stem) {
      seen.push_back(stem);
      return "<" + stem + ">";
    };
  }
};

TEST(FullTextSearchTest, StemWithActionSkipsLongWordsAndEmptyWords) {
  const std::string word35 = Repeat("a", 35);
  const std::string word36 = Repeat("b", 36);
  CallLog log;
  // The limit is 35 characters: the word of 36 never reaches the action. Neither it nor the
  // trailing blanks leave a blank in the result.
  EXPECT_EQ(StemWithAction(word36 + " " + word35 + "  ", log.Recording()), "<" + word35 + ">");
  EXPECT_EQ(log.seen, Items{word35});

  // 35 Cyrillic letters are 70 bytes and still one keepable word: the limit counts characters.
  const std::string cyrillic35 = Repeat("я", 35);
  CallLog cyr;
  StemWithAction(cyrillic35, cyr.Recording());
  EXPECT_EQ(cyr.seen.size(), 1u);
}

TEST(FullTextSearchTest, StemWithActionOfNoiseNeverCallsTheAction) {
  CallLog log;
  EXPECT_EQ(StemWithAction("!!! ,,, \t\n", log.Recording()), "");
  EXPECT_TRUE(log.seen.empty());
}

// The action's exception must reach the caller unchanged, and the word after the failing one must
// not be processed: three words, but only two calls.
TEST(FullTextSearchTest, StemWithActionStopsAtTheFirstFailure) {
  int calls = 0;
  const StemAction failsOnSecond = [&calls](const std::string& stem) -> std::string {
    if (++calls == 2) throw std::runtime_error("cipher down");
    return stem;
  };
  try {
    StemWithAction("one two three", failsOnSecond);
    FAIL() << "expected the action's error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cipher down");
  }
  EXPECT_EQ(calls, 2);
}

TEST(FullTextSearchTest, StemWithActionKeepsRepeatsAndJoinsEveryResult) {
  CallLog log;
  // Repeated stems are not merged; each occurrence gets its own call and its own place in the
  // result.
  EXPECT_EQ(StemWithAction("Cats cats", log.Recording()), "<cat> <cat>");
  EXPECT_EQ(log.seen, (Items{"cat", "cat"}));

  // An empty result is still a result: joining keeps its place.
  int n = 0;
  const StemAction emptyFirst = [&n](const std::string& s) { return n++ == 0 ? std::string() : s; };
  // The stem of dogs becomes an empty string, so the result is that, the joining blank, then cat.
  EXPECT_EQ(StemWithAction("dogs cats", emptyFirst), " cat");
}

TEST(FullTextSearchTest, StemWithActionStemsEachAlphabetAndTreatsNoiseAsBlank) {
  CallLog log;
  // The comma and semicolon separate words just as blanks do. The ending ая is cut from Красивая
  // but kept where it is the whole word, so stemming does not leave that word empty.
  EXPECT_EQ(StemWithAction("Красивая,running ёлка;ая", log.Recording()), "<красив> <run> <ёлка> <ая>");
}

TEST(FullTextSearchTest, PrepareTsvectorEdgeCases) {
  // The empty first term takes no position and leaves no blank in front, so word is numbered 1.
  EXPECT_EQ(PrepareTsvector({{"", "A"}, {"word", "B"}}), "'word':1B");
  EXPECT_EQ(PrepareTsvector({}), "");
  EXPECT_EQ(PrepareTsvector({{"", "A"}}), "");
  // Neighbouring blanks inside a term give empty words, which take no position.
  EXPECT_EQ(PrepareTsvector({{"one  two", "C"}}), "'one':1C 'two':2C");
  // The counter runs across terms; the weight is appended unchanged.
  EXPECT_EQ(PrepareTsvector({{"a", "A"}, {"b", "B"}, {"c", "AB"}}), "'a':1A  'b':2B  'c':3AB");
  EXPECT_EQ(PrepareTsvector({{"a", ""}, {"b", "weight-of-many-letters"}}), "'a':1  'b':2weight-of-many-letters");
  // A term giving no token still adds its separating blank.
  EXPECT_EQ(PrepareTsvector({{"a", "A"}, {"   ", "B"}, {"c", "C"}}), "'a':1A   'c':2C");
}

TEST(FullTextSearchTest, PrepareTsqueryEdgeCases) {
  EXPECT_EQ(PrepareTsquery(""), "");
  EXPECT_EQ(PrepareTsquery("word"), "'word'");
  // The double blank yields no empty operand, which would break the query, and the repeated word
  // stays in twice.
  EXPECT_EQ(PrepareTsquery("Dogs  dogs"), "'dog' & 'dog'");
  // No length limit on this side.
  const std::string long40 = Repeat("x", 40);
  EXPECT_EQ(PrepareTsquery(long40), "'" + long40 + "'");
}

TEST(FullTextSearchTest, PrepareSpelledTsvectorEdgeCases) {
  EXPECT_EQ(PrepareSpelledTsvector({"S"}), "'s':1A");
  EXPECT_EQ(PrepareSpelledTsvector({}), "");
  // A skipped item keeps its position number unused.
  EXPECT_EQ(PrepareSpelledTsvector({"a", Repeat("z", 36), "c"}), "'a':1A   'c':3");
  // The weight belongs to the first item of the list, not to the first token written, so b gets
  // position 2 without an A.
  EXPECT_EQ(PrepareSpelledTsvector({"", "b"}), "'b':2");
}

TEST(FullTextSearchTest, PrepareSpellingTsqueryEdgeCases) {
  EXPECT_EQ(PrepareSpellingTsquery({"S"}), "'s':*A");
  EXPECT_EQ(PrepareSpellingTsquery({}), "");

  // One item more than the query takes: t0 to t29 are expected and t30 must be missing.
  Items thirtyOne;
  std::string expected;
  for (int i = 0; i < 31; ++i) thirtyOne.push_back("t" + std::to_string(i));
  for (int i = 0; i < 30; ++i) {
    if (i > 0) expected += " <-> ";
    expected += "'t" + std::to_string(i) + "'" + (i == 0 ? ":*A" : "");
  }
  EXPECT_EQ(PrepareSpellingTsquery(thirtyOne), expected);

  // Only the list's first item carries the prefix mark, even when it gives no token.
  EXPECT_EQ(PrepareSpellingTsquery({"", "b", "c"}), "'b' <-> 'c'");
  // A skipped item leaves no gap in the query: c follows a directly with <->, although the spelled
  // vector above keeps the distance as positions 1 and 3.
  EXPECT_EQ(PrepareSpellingTsquery({"a", Repeat("z", 36), "c"}), "'a':*A <-> 'c'");
}

TEST(FullTextSearchTest, StemmingLowerCasesSoCapitalsMatch) {
  const encryption::PlainEncryption plain;
  // These two helpers run the full word path for each side, with a cipher that leaves the stems as
  // they are.
  const auto vectorOf = [&](const std::string& text) {
    return PrepareTsvector({{StemWithAction(text, EncryptWith(plain)), "A"}});
  };
  const auto queryOf = [&](const std::string& text) { return PrepareTsquery(StemWithAction(text, EncryptWith(plain))); };
  EXPECT_EQ(vectorOf("Видео"), vectorOf("видео"));
  EXPECT_EQ(queryOf("Видео"), queryOf("видео"));
  // Without a cipher the query side stems the stem again: виде → вид.
  EXPECT_EQ(queryOf("Видео"), "'вид'");
}

TEST(FullTextSearchTest, TokensCarryWhatTheCipherMadeLowerCased) {
  const WrappingEncryption cipher;
  const std::string stems = StemWithAction("Running Dogs", EncryptWith(cipher));
  // Upper-case E shows that the action's result is joined as it came; lower-casing it is left to
  // the Prepare functions below.
  EXPECT_EQ(stems, "E(run) E(dog)");  // the stems, not the words, are encrypted
  EXPECT_EQ(PrepareTsquery(stems), "'e(run)' & 'e(dog)'");
  EXPECT_EQ(PrepareTsvector({{stems, "A"}}), "'e(run)':1A 'e(dog)':2A");

  const Items chars = SpellToCharsFullTextSearch("Hi!", 30);
  const std::vector<std::string> encrypted = cipher.EncryptSlice(chars);
  // Characters are not lower-cased before encryption, so H and h would give a real cipher
  // different inputs.
  EXPECT_EQ(encrypted, (Items{"E(H)", "E(i)"}));
  EXPECT_EQ(PrepareSpelledTsvector(encrypted), "'e(h)':1A  'e(i)':2");
  EXPECT_EQ(PrepareSpellingTsquery(encrypted), "'e(h)':*A <-> 'e(i)'");
}

// The vector and query functions may run the two stemmers in opposite orders. A ciphertext must
// still end as the same token in all four functions, or stored data could not be found.
TEST(FullTextSearchTest, Base64CiphertextsGiveTheSameTokenInBothStemmerOrders) {
  // Ciphertext-like items, some ending in what English would cut (-ing, -ies, -s).
  const Items ciphertexts = {"Q2lwaGVyVGV4dDEyMzQ1Ng==", "nV3+Kp/QaZTrRunning", "AbCdEfGhIjKlMnOpQrStuvies",
                             "zzXYcats", "Wb0/+9Ab"};
  for (const auto& c : ciphertexts) {
    const std::string fromQuery = PrepareTsquery(c);                 // English, then Russian
    const std::string fromVector = PrepareSpelledTsvector({c});      // Russian, then English
    // Guards the subtraction below: on a string shorter than two characters, size() - 2 would wrap
    // around.
    ASSERT_GE(fromQuery.size(), 2u);
    // Removes the surrounding quotes to leave the bare token, which the other three results are
    // then built from.
    const std::string token = fromQuery.substr(1, fromQuery.size() - 2);
    EXPECT_EQ(fromVector, "'" + token + "':1A") << c;
    EXPECT_EQ(PrepareTsvector({{c, "B"}}), "'" + token + "':1B") << c;
    EXPECT_EQ(PrepareSpellingTsquery({c}), "'" + token + "':*A") << c;
  }
  EXPECT_EQ(PrepareTsquery("Q2lwaGVyVGV4dDEyMzQ1Ng=="), "'q2lwagvyvgv4ddeymzq1ng=='");
  // The stemmer does change a ciphertext that ends like an English word: Running loses its ending
  // and becomes run. Matching survives because every side makes the same cut.
  EXPECT_EQ(PrepareTsquery("nV3+Kp/QaZTrRunning"), "'nv3+kp/qaztrrun'");
}

TEST(FullTextSearchTest, Base64ThroughTheNoisePatternSplitsAtSymbols) {
  CallLog log;
  // The symbols +, / and = count as noise, so one Base64 string falls apart into four words. This
  // is why encryption has to happen inside the action, after the noise is gone.
  EXPECT_EQ(StemWithAction("AbC+dEf/gh==Ij", log.Recording()), "<abc> <def> <gh> <ij>");
  EXPECT_EQ(SpellToCharsFullTextSearch("A+b/C=", 30), (Items{"A", "b", "C"}));
}

TEST(FullTextSearchTest, SafeFromManyThreadsAtOnce) {
  const std::string text = "Красивая ёлка, running dogs и видео! Ёжики пчёлы generously";
  const std::string expectedStems = StemWithAction(text, [](const std::string& s) { return s; });
  const std::string expectedVector = PrepareTsvector({{expectedStems, "A"}, {"Видео новости", "B"}});
  const std::string expectedQuery = PrepareTsquery(expectedStems);
  // Pins the single-threaded result to known stems, so the threads are not compared with a wrong
  // baseline. It stands before any thread starts because a failing ASSERT returns from the test,
  // and destroying a joinable thread would end the process.
  ASSERT_EQ(expectedStems, "красив ёлка run dog и виде ёжик пчёлы generous");

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The threads use the expected strings and the counter by reference, so they must be joined
    // before the test returns. Each runs 200 rounds of three comparisons, and the counter is
    // atomic because all six may raise it.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const std::string stems = StemWithAction(text, [](const std::string& s) { return s; });
        if (stems != expectedStems) ++mismatches;
        if (PrepareTsvector({{stems, "A"}, {"Видео новости", "B"}}) != expectedVector) ++mismatches;
        if (PrepareTsquery(stems) != expectedQuery) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace veil::search
