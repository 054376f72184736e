// The field cipher and its base64 on arbitrary text: decryption is tolerant (noise
// never fails it), encryption round-trips, and base64 round-trips.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "encryption/base64.h"
#include "encryption/cipher.h"

namespace {

// Lines are discarded: a tolerant decryption of noise logs at info level.
class DiscardSink final : public veil::logger::Sink {
 public:
  void Write(std::string_view) noexcept override {}
};

const veil::encryption::Encryption& Cipher() {
  static const auto cipher = [] {
    veil::logger::Config config;
    config.Level = "error";
    config.Encoding = "json";
    return veil::encryption::New(veil::logger::NewLogger(config, std::make_shared<DiscardSink>()), nullptr,
                                 "fuzz-key-0123456789abcdef0123456", "fuzz-iv-16-bytes",
                                 "00000000-0000-4000-8000-000000000001",
                                 "fuzz-pepper-0123456789abcdef0123456789ab");
  }();
  return *cipher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& cipher = Cipher();

  const std::string sealed = cipher.GetAESEncrypted(text);
  if (cipher.GetAESDecrypted(sealed) != text) __builtin_trap();
  (void)cipher.GetAESDecrypted(text);

  const std::string encoded = veil::encryption::Base64Encode(text);
  const auto decoded = veil::encryption::Base64Decode(encoded);
  if (!decoded || *decoded != text) __builtin_trap();
  (void)veil::encryption::Base64Decode(text);
  return 0;
}
