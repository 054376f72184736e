// The configuration loader on arbitrary YAML, with environment overrides taken from
// the document's own keys. Malformed input must end in veil::Error and nothing else.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "config/decode.h"
#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  try {
    veil::config::SettingsNode root = veil::config::ParseYAMLSettings(document);
    // Every variable the overrides ask for is "set" to a value of its own name's length,
    // so numbers, durations and lists all meet text they may not accept.
    veil::config::ApplyEnvironment(root, [](const std::string& name) -> std::optional<std::string> {
      if (name.size() % 3 == 0) return std::nullopt;
      return name.size() % 2 ? std::string("1s") : std::string("x,y");
    });
    veil::config::Config config = veil::config::New();
    veil::config::DecodeSettings(root, config);
  } catch (const veil::Error&) {
    // A clear error is the expected answer to malformed input.
  }
  return 0;
}
