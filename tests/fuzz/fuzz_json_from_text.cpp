// The proxy's shortcut for answers: whatever text it writes itself must come out exactly
// as parsing the text and writing the value would. Input: a JSON text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "json/from_text.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto expected : {veil::json::TopLevel::anyValue, veil::json::TopLevel::object}) {
    const std::optional<std::string> written = veil::json::WriteFromText(text, expected);
    if (!written) continue;
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    // Accepted means the parser accepts it too, as the kind of value asked for, and writes it alike.
    if (ec) __builtin_trap();
    if (expected == veil::json::TopLevel::object && !value.is_object()) __builtin_trap();
    if (*written != veil::json::Write(value)) __builtin_trap();
  }
  return 0;
}
