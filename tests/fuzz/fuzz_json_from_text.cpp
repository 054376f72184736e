// The proxy's shortcut for answers: whatever text it writes itself must come out exactly
// as the parser it stands in for (the one the proxy falls back to) and the writer would
// have it, also with top-level members changed on the way (as answer fields are
// decrypted). Input: a JSON text.
#include <cstddef>
#include <cstdint>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "encryption/json_fields.h"
#include "gateway/body_rules.h"
#include "json/from_text.h"
#include "json/writer.h"

namespace {

// A change that declines some texts and makes others need escaping.
std::optional<std::string> Change(std::string_view text) {
  if (text.size() % 3 == 0) return std::nullopt;
  return "<" + std::string(text.rbegin(), text.rend()) + "\u2028";
}

void CheckChanges(std::string_view text) {
  // The names the texts of the seeds use most, one of them twice.
  const std::vector<std::string> names = {"a", "name", "", "a"};
  const std::optional<std::string> written =
      veil::json::WriteFromText(text, veil::json::TopLevel::object, {names, Change});
  if (!written) return;
  std::optional<boost::json::value> value;
  try {
    value = veil::gateway::DecodeFirstValue(text);
  } catch (const veil::Error&) {
    __builtin_trap();
  }
  if (!value || !value->is_object()) __builtin_trap();
  veil::encryption::ModifyFields(value->get_object(), names, Change);
  if (*written != veil::json::Write(*value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckChanges(text);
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
