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
#include "json/first_value.h"
#include "json/from_text.h"
#include "json/writer.h"

namespace {

// A change that declines some texts and makes others need escaping.
std::optional<std::string> Change(std::string_view text) {
  if (text.size() % 3 == 0) return std::nullopt;
  return "<" + std::string(text.rbegin(), text.rend()) + "\u2028";
}

// `set`, when given, is set before the changes are made.
void CheckChanges(std::string_view text, std::optional<veil::json::MemberChanges::Member> set) {
  // The names the texts of the seeds use most, one of them twice.
  const std::vector<std::string> names = {"a", "name", "", "a"};
  const veil::json::MemberChanges changes{names,
                                          [](std::string_view text, std::string& out) {
                                            std::optional<std::string> changed = Change(text);
                                            if (changed) out = std::move(*changed);
                                            return changed.has_value();
                                          },
                                          set};
  const std::optional<std::string> written = veil::json::WriteFromText(text, veil::json::TopLevel::object, changes);
  // The same read first and written afterwards, as request bodies are.
  const std::optional<veil::json::ScannedText> scanned = veil::json::ScannedText::Read(text, veil::json::TopLevel::object);
  if (written && !scanned) __builtin_trap();
  if (!scanned) return;
  if (scanned->Write(changes) != written) __builtin_trap();
  std::optional<boost::json::value> value;
  try {
    value = veil::json::DecodeFirstValue(text);
  } catch (const veil::Error&) {
    if (written) __builtin_trap();  // the shortcut wrote a text the parser rejects
    return;
  }
  if (!value || !value->is_object()) __builtin_trap();
  boost::json::object& object = value->get_object();
  for (const std::string& name : names) {
    const boost::json::value* member = object.if_contains(name);
    const std::optional<std::string_view> want =
        member && member->is_string() ? std::optional<std::string_view>(member->get_string()) : std::nullopt;
    if (scanned->MemberText(name) != want) __builtin_trap();
  }
  if (!written) return;
  if (set) object[set->name] = set->text;
  veil::encryption::ModifyFields(object, names, Change);
  if (*written != veil::json::Write(*value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckChanges(text, std::nullopt);
  CheckChanges(text, veil::json::MemberChanges::Member{"a", "v<"});
  CheckChanges(text, veil::json::MemberChanges::Member{"ts_vector", "'x':1A"});
  for (const auto expected : {veil::json::TopLevel::anyValue, veil::json::TopLevel::object}) {
    const std::optional<std::string> written = veil::json::WriteFromText(text, expected);
    if (!written) continue;
    std::optional<boost::json::value> value;
    try {
      value = veil::json::DecodeFirstValue(text);
    } catch (const veil::Error&) {
      __builtin_trap();  // the shortcut wrote a text the parser rejects
    }
    if (!value) __builtin_trap();
    if (expected == veil::json::TopLevel::object && !value->is_object()) __builtin_trap();
    if (*written != veil::json::Write(*value)) __builtin_trap();
  }
  return 0;
}
