#include "search/search_terms.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "encryption/cipher.h"
#include "encryption/plain_encryption.h"
#include "search/full_text_search.h"
#include "search/stem_memo.h"

namespace veil::search {
namespace {

using Texts = std::vector<std::string>;

constexpr std::string_view kOrg = "org-7f3a";
constexpr std::string_view kPepper = "pepper:0123456789abcdefghijklmnopqrstuvw";
constexpr std::string_view kIV = "0123456789abcdef";

std::shared_ptr<const encryption::Encryption> RealCipher(std::string_view key) {
  return encryption::New({}, nullptr, key, kIV, kOrg, kPepper);
}

// Writes ciphertexts with blanks in them, which split into several tokens.
class BlankWritingCipher final : public encryption::Encryption {
 public:
  boost::json::object& DecryptJsonFields(boost::json::object& d, std::span<const std::string>) const override {
    return d;
  }
  std::vector<std::string> DecryptSlice(std::span<const std::string> v) const override { return {v.begin(), v.end()}; }
  boost::json::object& EncryptJsonFields(boost::json::object& d, std::span<const std::string>) const override {
    return d;
  }
  std::vector<std::string> EncryptSlice(std::span<const std::string> v) const override { return {v.begin(), v.end()}; }
  std::string GetAESDecrypted(std::string_view c) const noexcept override { return std::string(c); }
  std::string GetAESEncrypted(std::string_view p) const override {
    if (p == "explod") throw std::runtime_error("cipher refused");
    return "X " + std::string(p) + "  Running";
  }
};

// What the vector must be: each text's encrypted stems, written as a tsvector.
std::string ExpectedVector(const Texts& texts, const encryption::Encryption& cipher) {
  static constexpr std::string_view kWeights = "ABCDEFGHIJ";
  std::vector<Term> terms;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    terms.push_back({EncryptedStems(texts[i], cipher), std::string(1, kWeights[i])});
  }
  return PrepareTsvector(terms);
}

const std::vector<Texts> kCases = {
    {},
    {""},
    {"   ", "Видео"},
    {"Running dogs, running cats!", "The dog runs"},
    {"Красивая ёлка и пчёлы", "", "Ёжики generously"},
    {"C++ & Rust: 2024 — новости/обзор", "a b c", "x"},
    {std::string(36, 'w') + " short " + std::string(35, 'v'), "ok"},
    {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"},
    {"sixteen-letter-words makes encryptions blockier", "connections connected connecting"},
};

TEST(BuildTsvectorTest, IsTheVectorOfEachTextsEncryptedStemsForEveryCipher) {
  const auto first = RealCipher("k3y-for-tests");
  const auto second = RealCipher("another-key");
  const encryption::PlainEncryption plain;
  const BlankWritingCipher blanks;
  const std::vector<const encryption::Encryption*> ciphers = {first.get(), second.get(), &plain, &blanks};

  // Rounds alternate the ciphers over the same words, so later rounds find each word
  // remembered under every cipher and must still give each cipher's own vector.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t c = 0; c < ciphers.size(); ++c) {
      for (const Texts& texts : kCases) {
        const std::string expected = ExpectedVector(texts, *ciphers[c]);
        ASSERT_EQ(BuildTsvector(texts, *ciphers[c]), expected) << "cipher " << c << " round " << round;
      }
    }
  }
  EXPECT_NE(BuildTsvector({"running"}, *first), BuildTsvector({"running"}, *second));
  EXPECT_EQ(BuildTsvector({"Running dogs"}, blanks), "'x':1A 'run':2A 'run':3A 'x':4A 'dog':5A 'run':6A");
}

TEST(BuildTsvectorTest, ANewCipherNeverGetsAnOldCiphersLexemes) {
  // The old cipher is gone before the new one is made, so the new one may well live at
  // the same address; what the thread remembered for the old one must not be used.
  std::string oldVector;
  {
    const auto old = RealCipher("old-key");
    oldVector = BuildTsvector({"remembered words"}, *old);
  }
  const auto replacement = RealCipher("new-key");
  const std::string newVector = BuildTsvector({"remembered words"}, *replacement);
  EXPECT_NE(newVector, oldVector);
  EXPECT_EQ(newVector, ExpectedVector({"remembered words"}, *replacement));
}

TEST(BuildTsvectorTest, StaysRightWhenWordsOutnumberTheRememberedSlots) {
  const auto cipher = RealCipher("k3y-for-tests");
  std::vector<std::string> words;
  for (std::size_t i = 0; i < StemMemo::kSlots * 3; ++i) words.push_back("word" + std::to_string(i) + "ing");
  for (int round = 0; round < 2; ++round) {
    for (const std::string& word : words) {
      ASSERT_EQ(BuildTsvector({word, "shared title"}, *cipher), ExpectedVector({word, "shared title"}, *cipher))
          << word;
    }
  }
}

TEST(BuildTsvectorTest, Refusals) {
  const BlankWritingCipher blanks;
  EXPECT_THROW(BuildTsvector(Texts(11, "word"), blanks), Error);
  EXPECT_THROW(BuildTsvector({"fine", "exploding"}, blanks), std::runtime_error);
  // The refused word was not remembered as anything: it is refused again.
  EXPECT_THROW(BuildTsvector({"exploding"}, blanks), std::runtime_error);
  EXPECT_EQ(BuildTsvector({"fine"}, blanks), ExpectedVector({"fine"}, blanks));
}

}  // namespace
}  // namespace veil::search
