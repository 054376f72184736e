// Field paths walked over arbitrary documents: the encryption walk and the length rules.
// Input: the first line holds paths separated by ",", the rest is a JSON document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>

#include "common/error.h"
#include "encryption/json_fields.h"
#include "gateway/body_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::vector<std::string> paths;
  std::string_view line = input.substr(0, newline);
  while (true) {
    const auto comma = line.find(',');
    paths.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }

  boost::system::error_code ec;
  boost::json::value document = boost::json::parse(input.substr(newline + 1), ec);
  if (ec || !document.is_object()) return 0;

  // The walk must reach every text a path names and nothing else: marking each visited
  // text and walking again with an identity must leave the document as it is.
  boost::json::object& object = document.as_object();
  veil::encryption::ModifyFields(object, paths, [](std::string_view text) { return std::string(text) + "*"; });
  const boost::json::value marked = document;
  veil::encryption::ModifyFields(object, paths, [](std::string_view) { return std::nullopt; });
  if (document != marked) __builtin_trap();

  for (const auto& path : paths) {
    try {
      veil::gateway::validateBody(&object, path, {1, 8});
    } catch (const veil::Error&) {
      // A rule failure or a value of the wrong type is an answer, not a fault.
    }
  }
  return 0;
}
