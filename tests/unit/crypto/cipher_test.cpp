/*
 * Tests the field cipher end to end: key derivation, AES-256-CBC with a fixed IV, Base64 output,
 * and the slice and JSON helpers built on it. Expected ciphertexts come from the openssl command
 * line, so they do not depend on the code under test. Most tests build a cipher with MakeCipher
 * and change one input at a time. Decryption is tolerant: a text that cannot be decrypted comes
 * back unchanged, and bad padding also leaves a log entry. The last test shares two ciphers
 * between threads.
 */
#include "encryption/cipher.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "common/error.h"
#include "logger/logger.h"

namespace veil::encryption {
namespace {

// Deployment settings shared by the known answers below.
constexpr std::string_view kOrg = "org-7f3a";
// New accepts a pepper of exactly 40 ASCII characters, so a changed value must keep that length.
constexpr std::string_view kPepper = "pepper:0123456789abcdefghijklmnopqrstuvw";  // 40 characters
constexpr std::string_view kKey = "k3y-for-tests";
// The 16 characters are used directly as the 16 IV bytes, one AES block.
constexpr std::string_view kIV = "0123456789abcdef";

// The derived key, computed with the openssl command line:
//   H1=$(printf '%s' 'org-7f3a' | openssl md5 -r | cut -d' ' -f1)
//   printf '%s%s%s' 'pepper:0123456789abcdefghijklmnopqrstuvw' "$H1" 'k3y-for-tests' | openssl md5 -r
constexpr std::string_view kDerivedKey = "86c755860da816fd4ccd99aea8a140bb";

// Ciphertexts computed with the openssl command line over the derived key's 32 ASCII bytes:
//   K=$(printf '%s' 86c755860da816fd4ccd99aea8a140bb | xxd -p -c 256)
//   IV=$(printf '%s' 0123456789abcdef | xxd -p)
//   printf '%s' "$PLAIN" | openssl enc -aes-256-cbc -K $K -iv $IV -a -A
struct KnownAnswer {
  std::string plain, cipher;
};
// Changing the organization, pepper, key or IV above invalidates all of these, as well as the
// literals repeated in the tests below.
const KnownAnswer kKnownAnswers[] = {
    {"", "eUJvEqU0UyJZMp7RXEKong=="},
    {"a", "ZwYVwZl1ayEBji/7AMXScg=="},
    {"fifteen bytes!!", "OojkUPfzPNJ+a3EwMSpMdw=="},
    {"sixteen bytes!!!", "plCuDtCbs8QA/QUlM0Z8wJKSeesLQrHwQvaXJaZ/rP8="},
    {"Ёлка – 木 🎄", "J/C6wOebtRssnw+C14YHdfL6eHhE56NP7fA03NSsKrI="},
    {"trailing blanks  ", "cDz887ZfaRBpbg2QiMe/VqC8wSZY98PmiLOcd9glw3o="},
};

// Returns a description for a value that is not a text instead of throwing, so a failed comparison
// shows which kind was found.
std::string Text(const boost::json::value& v) {
  if (!v.is_string()) return "<not a text: " + std::string(boost::json::to_string(v.kind())) + ">";
  return std::string(v.get_string());
}

// A logger that writes to memory. The sink is shared, so the test can read the lines after the
// logger has been handed to a cipher.
struct Captured {
  std::shared_ptr<logger::MemorySink> sink = std::make_shared<logger::MemorySink>();
  logger::Logger log;
  Captured() {
    logger::Config config;
    // The padding message is logged at info level, so a higher threshold would keep it from the
    // sink.
    config.Level = "info";
    config.Encoding = "json";
    log = logger::NewLogger(config, sink);
  }
};

// The defaults let a test replace only the input it is about.
std::shared_ptr<const Encryption> MakeCipher(logger::Logger log = {}, std::string_view org = kOrg,
                                             std::string_view pepper = kPepper, std::string_view key = kKey) {
  // New takes key, IV, organization, pepper, while this helper takes organization, pepper, key.
  // All are string views, so the compiler would not notice a swap.
  return New(std::move(log), nullptr, key, kIV, org, pepper);
}

TEST(Cipher, DerivesTheKeyFromOrganizationPepperAndKey) {
  EXPECT_EQ(DeriveKey(kOrg, kPepper, kKey), kDerivedKey);
  EXPECT_NE(DeriveKey("other-org", kPepper, kKey), kDerivedKey);
}

TEST(Cipher, EncryptsLikeOpenSslAndDecryptsBack) {
  const auto cipher = MakeCipher();
  for (const auto& [plain, expected] : kKnownAnswers) {
    const std::string encrypted = cipher->GetAESEncrypted(plain);
    EXPECT_EQ(encrypted, expected) << plain;
    EXPECT_EQ(cipher->GetAESDecrypted(expected), plain) << expected;
  }
  // One block of output up to 15 bytes, two from 16.
  EXPECT_EQ(cipher->GetAESEncrypted(std::string(15, 'x')).size(), 24u);
  // Padding adds 1 to 16 bytes, so 16 bytes become 32, and 4 * 11 = 44 characters. 31 bytes also
  // fill 32, while 32 bytes grow to 48 and give 64 characters.
  EXPECT_EQ(cipher->GetAESEncrypted(std::string(16, 'x')).size(), 44u);
  EXPECT_EQ(cipher->GetAESEncrypted(std::string(31, 'x')).size(), 44u);
  EXPECT_EQ(cipher->GetAESEncrypted(std::string(32, 'x')).size(), 64u);

  // A large value, then a small one again on the same thread.
  std::string large(200 * 1024 + 3, '\0');
  // Multiplying by the odd number 7 runs through all 256 byte values, NUL included, in every 256
  // bytes.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  EXPECT_EQ(cipher->GetAESDecrypted(cipher->GetAESEncrypted(large)), large);
  // A leftover from the large value, such as stale buffer content or length, would show in this
  // short known answer.
  EXPECT_EQ(cipher->GetAESEncrypted("a"), "ZwYVwZl1ayEBji/7AMXScg==");
  EXPECT_EQ(cipher->GetAESDecrypted("ZwYVwZl1ayEBji/7AMXScg=="), "a");
}

// Equal inputs must give equal ciphertexts, in one cipher and across separately built ones,
// because the IV is fixed.
TEST(Cipher, IsDeterministicAndBoundToEveryDerivationInput) {
  const auto cipher = MakeCipher();
  const std::string once = cipher->GetAESEncrypted("same text");
  EXPECT_EQ(cipher->GetAESEncrypted("same text"), once);
  EXPECT_EQ(MakeCipher()->GetAESEncrypted("same text"), once);
  // These three change one input each: the organization, then the case of the last character of
  // the pepper, then of the key. An input ignored or cut short in the derivation would leave the
  // ciphertext equal.
  EXPECT_NE(MakeCipher({}, "other-org")->GetAESEncrypted("same text"), once);
  EXPECT_NE(MakeCipher({}, kOrg, "pepper:0123456789abcdefghijklmnopqrstuvW")->GetAESEncrypted("same text"), once);
  EXPECT_NE(MakeCipher({}, kOrg, kPepper, "k3y-for-testS")->GetAESEncrypted("same text"), once);
}

TEST(Cipher, NewChecksIVAndPepper) {
  const std::string pepper39(39, 'p'), pepper41(41, 'p');
  // "é" takes two bytes, so this pepper passes a check on byte length and can only be refused for
  // its content.
  const std::string pepperNonAscii = std::string(38, 'p') + "é";  // 40 bytes, one character not ASCII
  const struct {
    std::string_view iv, pepper;
    bool ok;
  } cases[] = {
      {"0123456789abcdef", kPepper, true},
      {"0123456789abcde", kPepper, false},
      {"0123456789abcdefg", kPepper, false},
      {"", kPepper, false},
      {"0123456789abcdef", pepper39, false},
      {"0123456789abcdef", pepper41, false},
      {"0123456789abcdef", "", false},
      {"0123456789abcdef", pepperNonAscii, false},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_NE(New({}, nullptr, kKey, c.iv, kOrg, c.pepper), nullptr);
    } else {
      EXPECT_THROW(New({}, nullptr, kKey, c.iv, kOrg, c.pepper), Error)
          << "iv " << c.iv.size() << " pepper " << c.pepper.size();
    }
  }
}

// Error texts tend to end up in logs, so the message must not quote the rejected value.
TEST(Cipher, NewErrorNeverShowsThePepper) {
  // 37 characters, too short to be accepted, and distinctive enough that finding it in the message
  // would be no accident.
  const std::string pepper = "secret-pepper-value-that-is-too-short";
  try {
    New({}, nullptr, kKey, kIV, kOrg, pepper);
    FAIL() << "short pepper accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).find(pepper), std::string::npos) << e.what();
  }
}

// Ciphertexts made under this cipher's key with chosen final bytes (no padding added):
//   printf 'ABCDEFGHIJKLMNO\x00' | openssl enc -aes-256-cbc -nopad -K $K -iv $IV -a -A
// and foreign ciphertexts made under the key of organization "other-org":
//   printf hello | openssl enc -aes-256-cbc -K <other key> -iv $IV -a -A
TEST(Cipher, TolerantDecryption) {
  // Three outcomes are covered. Input that is not canonical Base64, or does not decode to whole
  // 16-byte blocks, comes back silently: "Zm9v" is only 3 bytes. Input of the right size whose
  // padding is wrong comes back unchanged with one log entry. The last case decrypts: its second
  // block is 16 bytes of value 16, all padding, which leaves the 16 letters.
  const struct {
    std::string name, input, want;
    bool logged;
  } cases[] = {
      {"empty", "", "", false},
      {"plain word with a blank", "plain word", "plain word", false},
      {"one word", "plain", "plain", false},
      {"base64 of 3 bytes", "Zm9v", "Zm9v", false},
      {"base64 of 17 bytes", "MDEyMzQ1Njc4OWFiY2RlZmc=", "MDEyMzQ1Njc4OWFiY2RlZmc=", false},
      {"ciphertext with a line feed", "eUJvEqU0UyJZMp7RXEKong==\n", "eUJvEqU0UyJZMp7RXEKong==\n", false},
      {"ciphertext without padding", "eUJvEqU0UyJZMp7RXEKong", "eUJvEqU0UyJZMp7RXEKong", false},
      {"last byte zero", "3jnNWKRt/w1q/x6b4NWFjg==", "3jnNWKRt/w1q/x6b4NWFjg==", true},
      {"last byte 255", "J3oPS7amEVBOnhufhqLvRQ==", "J3oPS7amEVBOnhufhqLvRQ==", true},
      {"unequal padding bytes", "NZgHhegamSYYuXQzN9AVTQ==", "NZgHhegamSYYuXQzN9AVTQ==", true},
      {"last byte 17 of 32", "4V7Z+c58Y+vQ/hWgQ5QNym33KkIgz2cu5zcVU4HP8Ec=",
       "4V7Z+c58Y+vQ/hWgQ5QNym33KkIgz2cu5zcVU4HP8Ec=", true},
      {"foreign hello", "2coGbHG2q7mU5zATNC5kPw==", "2coGbHG2q7mU5zATNC5kPw==", true},
      {"foreign world", "wTgvpQcwuyFjQnVbof+VGg==", "wTgvpQcwuyFjQnVbof+VGg==", true},
      {"full padding block", "4V7Z+c58Y+vQ/hWgQ5QNygfpEX+EEaS3RG11rkV0rGk=", "ABCDEFGHIJKLMNOP", false},
  };
  for (const auto& c : cases) {
    // A new sink for each case, so the line count below belongs to this case alone.
    Captured captured;
    const auto cipher = MakeCipher(captured.log);
    EXPECT_EQ(cipher->GetAESDecrypted(c.input), c.want) << c.name;
    // Into a buffer that held something else before (its content replaced on every path).
    std::string into = "earlier content, longer than any of the cases";
    // Uses a second cipher with a default logger, so its failure adds no line to the captured sink
    // and the count stays at one.
    MakeCipher()->DecryptedFieldInto(c.input, into);
    EXPECT_EQ(into, c.want) << c.name << ", into a buffer";
    const std::vector<std::string> lines = captured.sink->Lines();
    if (!c.logged) {
      EXPECT_TRUE(lines.empty()) << c.name;
      continue;
    }
    // Must be an ASSERT, as lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    const boost::json::object entry = boost::json::parse(lines[0]).as_object();
    EXPECT_EQ(Text(entry.at("level")), "info") << c.name;
    // The blank at the end is part of the expected logger name.
    EXPECT_EQ(Text(entry.at("logger")), "enc - GetAESDecrypted ") << c.name;
    EXPECT_EQ(Text(entry.at("msg")), "CBCDecrypt failed to decrypt: UnPadding error") << c.name;
  }
}

// The slice functions must agree with the single-value ones, element by element and in the same
// order.
TEST(Cipher, Slices) {
  const auto cipher = MakeCipher();
  const std::vector<std::string> plain = {"", "a", "Ёлка", "trailing blanks  "};
  const std::vector<std::string> encrypted = cipher->EncryptSlice(plain);
  ASSERT_EQ(encrypted.size(), plain.size());
  EXPECT_EQ(encrypted[0], "eUJvEqU0UyJZMp7RXEKong==");  // the empty text is encrypted too
  EXPECT_EQ(encrypted[1], "ZwYVwZl1ayEBji/7AMXScg==");
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(encrypted[i], cipher->GetAESEncrypted(plain[i]));
    // Starts longer than each result, so a function that overwrote without shortening would leave
    // a visible tail.
    std::string into = "earlier content, longer than any of the ciphertexts";
    ASSERT_TRUE(cipher->EncryptedFieldInto(plain[i], into));
    EXPECT_EQ(into, encrypted[i]);
  }
  EXPECT_EQ(cipher->DecryptSlice(encrypted), plain);

  EXPECT_TRUE(cipher->EncryptSlice({}).empty());
  EXPECT_TRUE(cipher->DecryptSlice({}).empty());

  // Elements are judged one by one: a text that is no ciphertext passes through and does not stop
  // its neighbours from being decrypted.
  const std::vector<std::string> mixed = {"", "ZwYVwZl1ayEBji/7AMXScg==", "plain"};
  EXPECT_EQ(cipher->DecryptSlice(mixed), (std::vector<std::string>{"", "a", "plain"}));
}

TEST(Cipher, JsonFieldsUseTheCipher) {
  const auto cipher = MakeCipher();
  boost::json::object document = boost::json::parse(R"({"name":"a","n":5,"tags":["a","plain"]})").as_object();
  // One path for each kind of target: a text, a number, every element of an array, and a name the
  // document does not have.
  const std::vector<std::string> paths = {"name", "n", "tags[]", "missing"};
  boost::json::object& same = cipher->EncryptJsonFields(document, paths);
  // The document is changed in place and returned by reference, so no copy is made.
  EXPECT_EQ(&same, &document);
  EXPECT_EQ(Text(document.at("name")), "ZwYVwZl1ayEBji/7AMXScg==");
  // Only texts are encrypted; the number keeps its value and type.
  EXPECT_EQ(document.at("n"), boost::json::value(5));
  EXPECT_EQ(Text(document.at("tags").at(0)), "ZwYVwZl1ayEBji/7AMXScg==");

  cipher->DecryptJsonFields(document, paths);
  // Comparing the whole document also shows that the missing path did not add a member.
  EXPECT_EQ(document, boost::json::parse(R"({"name":"a","n":5,"tags":["a","plain"]})"));

  // A text that is not a ciphertext survives decryption.
  boost::json::object clear = boost::json::parse(R"({"name":"plain text"})").as_object();
  cipher->DecryptJsonFields(clear, paths);
  EXPECT_EQ(Text(clear.at("name")), "plain text");

  // A path listed twice is applied twice.
  boost::json::object twice = boost::json::parse(R"({"name":"a"})").as_object();
  const std::vector<std::string> doubled = {"name", "name"};
  cipher->EncryptJsonFields(twice, doubled);
  EXPECT_EQ(Text(twice.at("name")), cipher->GetAESEncrypted("ZwYVwZl1ayEBji/7AMXScg=="));
  // The same list removes both layers, the outer ciphertext first, so encrypting and decrypting
  // with one list stay symmetrical.
  cipher->DecryptJsonFields(twice, doubled);
  EXPECT_EQ(Text(twice.at("name")), "a");
}

// Eight threads share the ciphers without any locking in the test; state leaking between threads
// or between the two keys would spoil a result.
TEST(Cipher, OneCipherServesManyThreads) {
  const auto cipher = MakeCipher();
  const auto other = MakeCipher({}, "other-org");  // alternates with `cipher` on the same threads
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  // One counter per thread, so no two threads write the same element and no lock is needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The text names its thread and round, and up to 39 stars vary its length, so the number
        // of blocks keeps changing.
        const std::string plain = "value " + std::to_string(t) + "/" + std::to_string(i) + std::string(i % 40, '*');
        const std::string encrypted = cipher->GetAESEncrypted(plain);
        const std::string foreign = other->GetAESEncrypted(plain);
        if (cipher->GetAESDecrypted(encrypted) != plain) ++failures[t];
        if (other->GetAESDecrypted(foreign) != plain) ++failures[t];
        if (foreign == encrypted) ++failures[t];
        // Every 50th round, six times per thread, the result is also compared with that of a newly
        // built cipher.
        if (i % 50 == 0 && encrypted != MakeCipher()->GetAESEncrypted(plain)) ++failures[t];
      }
      // One known answer from every thread.
      if (cipher->GetAESEncrypted("a") != "ZwYVwZl1ayEBji/7AMXScg==") ++failures[t];
    });
  }
  // The counters are read only after every thread has been joined, so all their writes are visible
  // here.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace veil::encryption
