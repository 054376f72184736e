// The field cipher against a bare OpenSSL loop doing the same work (AES-256-CBC with
// the key schedule made once, the IV reset per value, PKCS#7, base64), and the JSON
// field walk on a 4 KiB document.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <openssl/evp.h>

#include "encryption/cipher.h"

namespace {

// Sixteen characters, one AES block, which is the IV length CBC takes. BareEvp hands it to OpenSSL
// as a bare pointer without a length, so a shorter string would be read past its end.
constexpr std::string_view kIV = "0123456789abcdef";
constexpr std::string_view kPepper = "pepper:0123456789abcdefghijklmnopqrstuvw";

// Built on the first call and shared afterwards; the benchmarks call it before their timed loops,
// so construction is not measured.
std::shared_ptr<const veil::encryption::Encryption> Cipher() {
  static const auto cipher = veil::encryption::New({}, nullptr, "bench-key", kIV, "bench-org", kPepper);
  return cipher;
}

// Repeats the alphabet: 8 gives "abcdefgh", 28 ends in "ab". Equal sizes give equal text, which
// lets BM_BareEvpDecrypt build its expected value anew.
std::string Value(std::size_t size) {
  std::string value;
  for (std::size_t i = 0; i < size; ++i) value.push_back(static_cast<char>('a' + i % 26));
  return value;
}

void BM_CipherEncrypt(benchmark::State& state) {
  const auto cipher = Cipher();
  const std::string value = Value(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cipher->GetAESEncrypted(value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_CipherDecrypt(benchmark::State& state) {
  const auto cipher = Cipher();
  const std::string encrypted = cipher->GetAESEncrypted(Value(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(cipher->GetAESDecrypted(encrypted));
  // Counts plaintext bytes, not the longer base64 input, so the rate compares directly with
  // encryption at the same size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The reference: EVP with its own padding and base64, initialised once.
struct BareEvp {
  // The struct owns both contexts, so an instance must not be copied: two copies would free the
  // same pointers.
  EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
  BareEvp() {
    // AES-256 reads 32 bytes from this pointer, so the derived key must be at least that long. The
    // context keeps its own key schedule, so the string may go when the constructor returns.
    const std::string key = veil::encryption::DeriveKey("bench-org", kPepper, "bench-key");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(kIV.data());
    EVP_EncryptInit_ex(encrypt, EVP_aes_256_cbc(), nullptr, k, iv);
    EVP_DecryptInit_ex(decrypt, EVP_aes_256_cbc(), nullptr, k, iv);
  }
  ~BareEvp() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
  std::string Encrypt(std::string_view plain) {
    const auto* iv = reinterpret_cast<const unsigned char*>(kIV.data());
    // Null cipher and key keep the schedule made in the constructor; only the IV is set again, so
    // no chaining state carries over from the previous value.
    EVP_EncryptInit_ex(encrypt, nullptr, nullptr, nullptr, iv);
    // PKCS#7 adds 1 to 16 bytes: 8 become 16 and 64 become 80, so 16 spare bytes are enough.
    std::string raw(plain.size() + 16, '\0');
    int n = 0, m = 0;
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    EVP_EncryptUpdate(encrypt, out, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(encrypt, out + n, &m);
    // Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock appends a
    // NUL. For 16 bytes that is 18 / 3 * 4 + 1 = 25, cut to 24 by the resize.
    std::string text(((n + m) + 2) / 3 * 4 + 1, '\0');
    const int t = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), out, n + m);
    text.resize(static_cast<std::size_t>(t));
    return text;
  }
  std::string Decrypt(std::string_view text) {
    const auto* iv = reinterpret_cast<const unsigned char*>(kIV.data());
    std::string raw(text.size() / 4 * 3, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
    int size = EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes: 24 characters ending in "==" give 18,
    // and taking off 2 leaves the 16 ciphertext bytes. With 18 the last block would be incomplete
    // and the final step would fail.
    size -= text.size() >= 2 && text[text.size() - 1] == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    EVP_DecryptInit_ex(decrypt, nullptr, nullptr, nullptr, iv);
    std::string plain(static_cast<std::size_t>(size) + 16, '\0');
    int n = 0, m = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    EVP_DecryptUpdate(decrypt, out, &n, bytes, size);
    if (EVP_DecryptFinal_ex(decrypt, out + n, &m) != 1) return std::string(text);
    plain.resize(static_cast<std::size_t>(n + m));
    return plain;
  }
};

void BM_BareEvpEncrypt(benchmark::State& state) {
  BareEvp evp;
  const std::string value = Value(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(evp.Encrypt(value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_BareEvpDecrypt(benchmark::State& state) {
  BareEvp evp;
  const std::string encrypted = evp.Encrypt(Value(static_cast<std::size_t>(state.range(0))));
  // Checked once before timing, because Decrypt reports a failed final step only by returning its
  // input text.
  if (evp.Decrypt(encrypted) != Value(static_cast<std::size_t>(state.range(0)))) {
    state.SkipWithError("reference decryption is wrong");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(evp.Decrypt(encrypted));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// About 4 KiB of JSON: 40 records with a name, a description and tags.
std::string Document() {
  std::string text = R"({"channel":{"name":"bench channel","description":"a channel"},"records":[)";
  for (int i = 0; i < 40; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"title":"record title )" + std::to_string(i) +
            R"(","description":"a short description of the record","tags":["one","two"]})";
  }
  text += "]}";
  return text;
}

void BM_EncryptJsonFields(benchmark::State& state) {
  const auto cipher = Cipher();
  const boost::json::object original = boost::json::parse(Document()).as_object();
  const std::vector<std::string> paths = {"channel.name", "channel.description", "records[].title",
                                          "records[].description"};
  for (auto _ : state) {
    // A new copy per iteration keeps whatever the call does to its argument out of the next one;
    // the copying itself is not timed.
    state.PauseTiming();
    boost::json::object document = original;
    state.ResumeTiming();
    benchmark::DoNotOptimize(cipher->EncryptJsonFields(document, paths));
  }
  // 2 channel fields plus 2 in each of 40 records make 82; the number must follow changes to
  // Document() or the paths.
  state.SetLabel(std::to_string(Document().size()) + " bytes, 82 fields");
}

BENCHMARK(BM_CipherEncrypt)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_BareEvpEncrypt)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_CipherDecrypt)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_BareEvpDecrypt)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_EncryptJsonFields);

}  // namespace

BENCHMARK_MAIN();
