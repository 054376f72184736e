#pragma once
// The settings tree read from a configuration file before it is decoded into
// records: maps with lower-cased keys, lists, texts and empty values. Every
// scalar is kept as its text so that conversions are decided by the target field.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veil::config {

struct SettingsMember;

struct SettingsNode {
  enum class Kind { Null, Text, List, Map };

  Kind kind = Kind::Null;
  std::string text;                                          // Kind::Text
  std::vector<SettingsNode> items;                           // Kind::List
  std::vector<SettingsMember> members;                       // Kind::Map, keys lower-cased

  // The member under `key` compared without regard to letter case; null when absent
  // or when this node is not a map.
  const SettingsNode* Find(std::string_view key) const;
  // Adds or replaces a member (the key is lower-cased).
  void Set(std::string key, SettingsNode value);

  static SettingsNode Text(std::string value);
};

// One member of a map (a named struct, not std::pair: a pair may not hold the
// still-incomplete node type).
struct SettingsMember {
  std::string key;
  SettingsNode value;
};

// Parses a YAML document whose top level is a map (an empty document gives an
// empty map). Throws veil::Error with the parser's message.
SettingsNode ParseYAMLSettings(std::string_view document);
// Parses a JSON document whose top level is an object. Throws veil::Error.
SettingsNode ParseJSONSettings(std::string_view document);

// Returns the value of an environment variable, nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
EnvLookup ProcessEnvironment();

// Replaces every leaf present in the tree (a text, a list or an empty value) by
// the text of the variable named by its key path upper-cased with "." as "_",
// when that variable is set and not empty. Keys absent from the tree are never
// looked up.
void ApplyEnvironment(SettingsNode& root, const EnvLookup& lookup);

// ASCII lower-casing used for every key comparison.
std::string LowerKey(std::string_view key);

}  // namespace veil::config
