/*
 * Builds one tree of empty, text, list and map nodes from a YAML or JSON document and lets
 * environment variables replace its leaves. The loader parses first, then applies the environment,
 * then decodes. Scalars from either format become text, so file values and overrides go through
 * the same conversions later. Map keys are lowered on entry in `Set`, and `Find` relies on that.
 */
#include "config/settings.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "common/error.h"

namespace veil::config {
namespace {

// Changes ASCII letters only, whatever the locale, so variable names do not depend on the
// machine's settings.
std::string UpperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Turns the parsed document into settings. Aliases are followed, but not into a node that
// holds them (a cycle would recurse without end) and not beyond a number of nodes no
// configuration comes near (a few nested aliases of ten each would otherwise expand into
// billions of nodes from a file of a few hundred bytes).
class YamlConverter {
 public:
  SettingsNode Convert(const YAML::Node& node) {
    // Counts each visit, so a node reached through three aliases counts three times. The 100001st
    // visit throws.
    if (++converted_ > kMaxNodes) throw Error("yaml: document contains excessive aliasing");
    SettingsNode out;
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        break;
      case YAML::NodeType::Scalar:
        out = SettingsNode::Text(node.Scalar());
        break;
      case YAML::NodeType::Sequence: {
        // Must live until the end of this block: its destructor takes the node off the open stack,
        // also when a nested `Convert` throws.
        const Enter entered(*this, node);
        out.kind = SettingsNode::Kind::List;
        for (const YAML::Node& item : node) out.items.push_back(Convert(item));
        break;
      }
      case YAML::NodeType::Map: {
        const Enter entered(*this, node);
        out.kind = SettingsNode::Kind::Map;
        std::set<std::string> keys;
        for (const auto& entry : node) {
          if (!entry.first.IsScalar()) {
            throw Error(fmt::format("yaml: line {}: map keys must be texts", entry.first.Mark().line + 1));
          }
          // Compares exact spelling, so "Port" and "port" both pass here, and the later one wins
          // in `Set`.
          if (!keys.insert(entry.first.Scalar()).second) {
            throw Error(fmt::format("yaml: line {}: mapping key \"{}\" already defined", entry.first.Mark().line + 1,
                                    entry.first.Scalar()));
          }
          out.Set(entry.first.Scalar(), Convert(entry.second));
        }
        break;
      }
    }
    return out;
  }

 private:
  static constexpr std::size_t kMaxNodes = 100000;

  // Marks `node` as being converted for as long as its members are.
  struct Enter {
    Enter(YamlConverter& converter, const YAML::Node& node) : converter_(converter) {
      for (const YAML::Node& open : converter.open_) {
        // Tests identity, not equal content. Two sibling aliases of one node are fine, because the
        // first has been popped before the second starts.
        if (open.is(node)) {
          throw Error(fmt::format("yaml: line {}: an alias refers to a node that holds it", node.Mark().line + 1));
        }
      }
      // Pushed only after the check: if the constructor throws, the destructor does not run and
      // nothing is left to pop.
      converter.open_.push_back(node);
    }
    ~Enter() { converter_.open_.pop_back(); }
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;
    YamlConverter& converter_;
  };

  std::vector<YAML::Node> open_;  // the nodes being converted, outermost first
  std::size_t converted_ = 0;
};

// JSON has no aliases, so this recursion needs neither the cycle check nor the node count of the
// YAML side.
SettingsNode FromJSON(const boost::json::value& value) {
  SettingsNode out;
  switch (value.kind()) {
    case boost::json::kind::null:
      break;
    case boost::json::kind::bool_:
      out = SettingsNode::Text(value.get_bool() ? "true" : "false");
      break;
    case boost::json::kind::int64:
      out = SettingsNode::Text(std::to_string(value.get_int64()));
      break;
    case boost::json::kind::uint64:
      out = SettingsNode::Text(std::to_string(value.get_uint64()));
      break;
    case boost::json::kind::double_:
      // `std::to_string` would keep only six decimals and turn 0.0000001 into "0.000000".
      out = SettingsNode::Text(boost::json::serialize(value));
      break;
    case boost::json::kind::string:
      out = SettingsNode::Text(std::string(value.get_string()));
      break;
    case boost::json::kind::array:
      out.kind = SettingsNode::Kind::List;
      for (const auto& item : value.get_array()) out.items.push_back(FromJSON(item));
      break;
    case boost::json::kind::object:
      out.kind = SettingsNode::Kind::Map;
      for (const auto& member : value.get_object()) out.Set(std::string(member.key()), FromJSON(member.value()));
      break;
  }
  return out;
}

// Extends the name at each map level, as in LISTEN, LISTEN_HTTP, LISTEN_HTTP_PORT, and looks up a
// variable only at a node that is not a map.
void ApplyAt(SettingsNode& node, const std::string& variable, const EnvLookup& lookup) {
  if (node.kind == SettingsNode::Kind::Map) {
    for (auto& [key, child] : node.members) ApplyAt(child, variable + "_" + UpperASCII(key), lookup);
    return;
  }
  const std::optional<std::string> value = lookup(variable);
  // An empty variable counts as unset. A list is replaced whole by one text, which the decoder
  // splits at ",".
  if (value && !value->empty()) node = SettingsNode::Text(*value);
}

}  // namespace

std::string LowerKey(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The pointer refers into `members`, so a later `Set` that adds a key to this node may invalidate
// it.
const SettingsNode* SettingsNode::Find(std::string_view key) const {
  if (kind != Kind::Map) return nullptr;
  const std::string lowered = LowerKey(key);
  for (const auto& [name, child] : members) {
    if (name == lowered) return &child;
  }
  return nullptr;
}

void SettingsNode::Set(std::string key, SettingsNode value) {
  key = LowerKey(key);
  // Turns a default node into a map on its first key; a map without keys needs its kind set by the
  // caller.
  kind = Kind::Map;
  for (auto& [name, child] : members) {
    if (name == key) {
      child = std::move(value);
      return;
    }
  }
  members.push_back(SettingsMember{std::move(key), std::move(value)});
}

SettingsNode SettingsNode::Text(std::string value) {
  SettingsNode node;
  node.kind = Kind::Text;
  node.text = std::move(value);
  return node;
}

SettingsNode ParseYAMLSettings(std::string_view document) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(document));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) throw Error("yaml: " + e.msg);
    throw Error(fmt::format("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg));
  }
  // An empty YAML document is an empty map, so decoding changes no field. An empty JSON document
  // is a parse error instead.
  if (root.IsNull() || !root.IsDefined()) return SettingsNode{SettingsNode::Kind::Map, {}, {}, {}};
  if (!root.IsMap()) throw Error("yaml: the document's top level is not a map");
  return YamlConverter().Convert(root);
}

SettingsNode ParseJSONSettings(std::string_view document) {
  boost::system::error_code ec;
  // The error-code form lets a syntax failure be rethrown as `Error`, the type the loader catches.
  const boost::json::value root = boost::json::parse(document, ec);
  if (ec) throw Error("json: " + ec.message());
  if (!root.is_object()) throw Error("json: the document's top level is not an object");
  return FromJSON(root);
}

EnvLookup ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // A null result means unset; otherwise the text is copied, as the environment's storage may
    // change later.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Top-level names have no prefix, so the walk starts here rather than in `ApplyAt`, which would
// put "_" in front. Only keys present in the file are visited; a variable for an absent key has no
// effect.
void ApplyEnvironment(SettingsNode& root, const EnvLookup& lookup) {
  if (root.kind != SettingsNode::Kind::Map) return;
  for (auto& [key, child] : root.members) ApplyAt(child, UpperASCII(key), lookup);
}

}  // namespace veil::config
