// The proxy's shortcut for answers: whatever text it writes itself must come out exactly
// as the parser it stands in for (the one the proxy falls back to) and the writer would
// have it. Input: a JSON text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "gateway/body_rules.h"
#include "json/from_text.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto expected : {veil::json::TopLevel::anyValue, veil::json::TopLevel::object}) {
    const std::optional<std::string> written = veil::json::WriteFromText(text, expected);
    if (!written) continue;
    std::optional<boost::json::value> value;
    try {
      value = veil::gateway::DecodeFirstValue(text);
    } catch (const veil::Error&) {
      __builtin_trap();  // the shortcut wrote a text the parser rejects
    }
    if (!value) __builtin_trap();
    if (expected == veil::json::TopLevel::object && !value->is_object()) __builtin_trap();
    if (*written != veil::json::Write(*value)) __builtin_trap();
  }
  return 0;
}
