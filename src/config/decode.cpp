/*
 * Copies a parsed settings tree into the typed Config. The type of each field selects a Decode
 * overload: a record has its fields visited by schema::VisitFields, and FieldDecoder calls Decode
 * again for each child found, until scalars, lists and the service map are reached. The dotted key
 * path grows on the way down so that an error can name its key. A key that is absent leaves its
 * field alone, and so does an empty value, except for an entry of the service map. The first error
 * throws, and fields decoded before it keep their new values.
 */
#include "config/decode.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "common/error.h"
#include "common/quote.h"
#include "config/schema.h"

namespace veil::config {
namespace {

using Kind = SettingsNode::Kind;

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "an empty value";
    case Kind::Text: return "a text";
    case Kind::List: return "a list";
    case Kind::Map: return "a map";
  }
  return "a value";
}

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw Error(fmt::format("error decoding '{}': {}", path, reason));
}

[[noreturn]] void Mismatch(const std::string& path, const char* expected, const SettingsNode& node) {
  Fail(path, fmt::format("expected {}, got {}", expected, KindName(node.kind)));
}

// The text of a scalar field; false for an empty value (leave the field alone).
bool ScalarText(const SettingsNode& node, const std::string& path, const char* expected, std::string& out) {
  if (node.kind == Kind::Null) return false;
  if (node.kind != Kind::Text) Mismatch(path, expected, node);
  out = node.text;
  return true;
}

// Parses decimal text into a local and assigns it only when the whole text was used, so a failure
// leaves `field` as it was. For a 16-bit port, "+8080" gives 8080, "70000" is out of range, and
// "80a" is refused because parsing stops at the "a".
template <class Int>
void DecodeInteger(const SettingsNode& node, Int& field, const std::string& path, const char* what) {
  std::string text;
  if (!ScalarText(node, path, what, text)) return;
  if (text.empty()) {  // an empty text is zero ("port: ''" lets the system choose the port)
    field = 0;
    return;
  }
  std::string_view digits = text;
  // std::from_chars does not accept a leading plus sign, so it is removed here.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (std::is_unsigned_v<Int> && !digits.empty() && digits[0] == '-') {
    Fail(path, fmt::format("cannot parse {} as {}", Quote(text), what));
  }
  Int value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Tested before the general failure below, which would also catch this case but without saying
  // that the number is too large.
  if (ec == std::errc::result_out_of_range) {
    Fail(path, fmt::format("cannot parse {} as {}: value out of range", Quote(text), what));
  }
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    Fail(path, fmt::format("cannot parse {} as {}", Quote(text), what));
  }
  field = value;
}

// An empty value keeps the present string, while an empty text replaces it with an empty one.
void Decode(const SettingsNode& node, std::string& field, const std::string& path) {
  ScalarText(node, path, "a text", field);
}

void Decode(const SettingsNode& node, bool& field, const std::string& path) {
  std::string text;
  if (!ScalarText(node, path, "a boolean", text)) return;
  // Only the listed spellings count: "yes" or "tRUE" is an error, and an empty text means false.
  if (text.empty() || text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False") {
    field = false;
  } else if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") {
    field = true;
  } else {
    Fail(path, fmt::format("cannot parse {} as a boolean", Quote(text)));
  }
}

// For an exact type match these plain overloads win over the Record template below. An integer
// type without its own overload would be taken for a record.
void Decode(const SettingsNode& node, std::uint16_t& field, const std::string& path) {
  DecodeInteger(node, field, path, "a port");
}
void Decode(const SettingsNode& node, std::uint32_t& field, const std::string& path) {
  DecodeInteger(node, field, path, "an unsigned 32-bit integer");
}
void Decode(const SettingsNode& node, std::int64_t& field, const std::string& path) {
  DecodeInteger(node, field, path, "an integer");
}
void Decode(const SettingsNode& node, std::uint64_t& field, const std::string& path) {
  DecodeInteger(node, field, path, "an unsigned integer");
}

void Decode(const SettingsNode& node, double& field, const std::string& path) {
  std::string text;
  if (!ScalarText(node, path, "a real number", text)) return;
  if (text.empty()) {
    field = 0;
    return;
  }
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Unlike for the integers, a number out of range gets the same message as a malformed one.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    Fail(path, fmt::format("cannot parse {} as a real number", Quote(text)));
  }
  field = value;
}

void Decode(const SettingsNode& node, Duration& field, const std::string& path) {
  std::string text;
  if (!ScalarText(node, path, "a duration", text)) return;
  try {
    field = ParseDuration(text);
  } catch (const Error& e) {
    // Thrown again through Fail so that the message also names the key.
    Fail(path, e.what());
  }
}

void Decode(const SettingsNode& node, std::vector<std::string>& field, const std::string& path) {
  switch (node.kind) {
    case Kind::Null:
      return;
    // A text is split at its commas with nothing trimmed: "a, b" gives "a" and " b", and "a,"
    // gives "a" and an empty item. An empty text gives an empty list, not a list of one empty
    // item.
    case Kind::Text: {
      std::vector<std::string> parts;
      if (!node.text.empty()) {
        std::size_t start = 0;
        while (true) {
          const std::size_t comma = node.text.find(',', start);
          // At the last part `comma` is npos; the count is then larger than what remains, and
          // substr stops at the end of the text.
          parts.push_back(node.text.substr(start, comma - start));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
      }
      field = std::move(parts);
      return;
    }
    case Kind::List: {
      std::vector<std::string> items;
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        std::string item;
        // An empty value leaves `item` empty but still takes its place in the list. A nested list
        // or map fails with a path such as "names[1]".
        Decode(node.items[i], item, fmt::format("{}[{}]", path, i));
        items.push_back(std::move(item));
      }
      // The list replaces the earlier one instead of adding to it, and only after every item has
      // decoded.
      field = std::move(items);
      return;
    }
    case Kind::Map:
      Mismatch(path, "a list", node);
  }
}

// Declared before FieldDecoder because its call to Decode must find these overloads, while their
// definitions in turn depend on FieldDecoder.
template <class Record>
void Decode(const SettingsNode& node, Record& record, const std::string& path);
void Decode(const SettingsNode& node, std::map<std::string, std::optional<GRPCClient>>& field,
            const std::string& path);

// Visits the fields of one record and decodes the members the node has.
class FieldDecoder {
 public:
  // Keeps references only, so the node and the path must outlive the decoder.
  FieldDecoder(const SettingsNode& node, const std::string& path) : node_(node), path_(path) {}

  template <class Field>
  void operator()(std::string_view key, Field& field) {
    const SettingsNode* child = node_.Find(key);
    if (child == nullptr) return;
    // The root has an empty path, so top-level keys get no leading dot: "services", then
    // "services.grpc".
    Decode(*child, field, path_.empty() ? std::string(key) : path_ + "." + std::string(key));
  }

 private:
  const SettingsNode& node_;
  const std::string& path_;
};

template <class Record>
void Decode(const SettingsNode& node, Record& record, const std::string& path) {
  if (node.kind == Kind::Null) return;
  if (node.kind != Kind::Map) Mismatch(path, "a map", node);
  FieldDecoder decoder(node, path);
  schema::VisitFields(decoder, record);
}

void Decode(const SettingsNode& node, std::map<std::string, std::optional<GRPCClient>>& field,
            const std::string& path) {
  if (node.kind == Kind::Null) return;
  if (node.kind != Kind::Map) Mismatch(path, "a map", node);
  // The keys here are service names taken from the settings, not fields known to the schema, so
  // every member is decoded.
  for (const auto& [name, entry] : node.members) {
    const std::string entryPath = path + "." + name;
    if (entry.kind == Kind::Null) {
      // Here an empty value is stored, even over an earlier entry: the key must stay in the map
      // for InspectServicesGRPC to report it as nil.
      field[name] = std::nullopt;
      continue;
    }
    // Starts from the entry already present, so keys missing from this node keep their values. The
    // look-up also creates an absent entry as nullopt, which remains if decoding then throws.
    GRPCClient client = field[name].value_or(GRPCClient{});
    Decode(entry, client, entryPath);
    field[name] = std::move(client);
  }
}

}  // namespace

void DecodeSettings(const SettingsNode& root, Config& target) { Decode(root, target, ""); }

}  // namespace veil::config
