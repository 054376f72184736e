#include "json/from_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/json/value.hpp>

#include "common/scratch.h"
#include "json/text_writing.h"
#include "json/value_parser.h"

namespace veil::json {
namespace detail {

enum class TextKind : std::uint8_t { object, array, string, number, literal };

// One value of the text, in document order; a container's members follow it.
struct TextNode {
  TextKind kind;
  // A text holding bytes written escaped ("<>&", U+2028, U+2029), or a number not
  // written as it stands (a fraction, an exponent, more than 15 digits, "-0").
  bool rewrite;
  // A container whose text is already what the writer writes (no blanks, names in
  // ascending order, nothing to rewrite at any depth): copied whole.
  bool verbatim;
  std::uint32_t begin;  // in the text; a string's without its quotes
  std::uint32_t size;
  std::uint32_t next;  // the index of the node after this value and all it holds
};

}  // namespace detail

namespace {

using detail::Sink;
using Node = detail::TextNode;
using Kind = detail::TextKind;

// Deeper texts are left to the parser (whose own limit is 32).
constexpr int kMaxDepth = 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the text into nodes, checking it is JSON this path writes as the parser would.
// Each step takes the position to read from and gives back the one after what it read,
// or kLeft when the text is left to the parser: positions passed along stay in registers,
// where a position kept in the scanner went to memory and back at every byte.
class Scanner {
 public:
  static constexpr std::size_t kLeft = std::string_view::npos;

  // `nodes` is room to write in (its whole size), kept between calls.
  Scanner(std::string_view text, std::vector<Node>& nodes) : text_(text), nodes_(nodes) {}

  bool Document(TopLevel expected) {
    std::size_t i = SkipSpace(0);
    if (expected == TopLevel::object && At(i) != '{') return false;
    i = Value(i, 0);
    if (i == kLeft) return false;
    valueEnd_ = i;
    return SkipSpace(i) == text_.size();
  }

  // Where the value ends: the text without the blanks after it.
  std::size_t ValueEnd() const { return valueEnd_; }

 private:
  char At(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  std::size_t SkipSpace(std::size_t i) {
    // Compact texts have no blanks: one compare tells most places so.
    if (i < text_.size() && static_cast<unsigned char>(text_[i]) > ' ') return i;
    const std::size_t from = i;
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\n' || text_[i] == '\r' || text_[i] == '\t')) ++i;
    if (i != from) ++irregular_;
    return i;
  }
  // Whether `name` comes after `previous`, as the writer orders names (bytes as unsigned);
  // names mostly differ in their first byte, which settles it without a call.
  static bool InOrder(std::string_view previous, std::string_view name) {
    if (!previous.empty() && !name.empty() && previous[0] != name[0]) {
      return static_cast<unsigned char>(previous[0]) < static_cast<unsigned char>(name[0]);
    }
    return previous < name;
  }
  std::size_t SkipDigits(std::size_t i) const {
    while (IsDigit(At(i))) ++i;
    return i;
  }

  // Field by field into room already there: a node pushed as a whole from the stack was
  // read back before its fields' stores had landed, which stalled every push.
  std::size_t Add(Kind kind, bool rewrite, std::size_t begin, std::size_t size) {
    if (count_ == nodes_.size()) Grow();
    Node& node = nodes_[count_];
    node.kind = kind;
    node.rewrite = rewrite;
    node.verbatim = false;
    if (rewrite) ++irregular_;
    node.begin = static_cast<std::uint32_t>(begin);
    node.size = static_cast<std::uint32_t>(size);
    node.next = static_cast<std::uint32_t>(++count_);
    return count_ - 1;
  }
  [[gnu::noinline]] void Grow() { nodes_.resize(std::max<std::size_t>(64, nodes_.size() * 2)); }
  // A container's node, once its end (`i`, after the closing bracket) is known;
  // `irregularBefore` is what irregular_ was when it opened.
  std::size_t Close(std::size_t node, std::size_t i, std::size_t irregularBefore) {
    nodes_[node].size = static_cast<std::uint32_t>(i - nodes_[node].begin);
    nodes_[node].next = static_cast<std::uint32_t>(count_);
    nodes_[node].verbatim = irregular_ == irregularBefore;
    return i;
  }

  std::size_t Value(std::size_t i, int depth) {
    i = SkipSpace(i);
    switch (At(i)) {
      case '{': return Container(i, depth + 1, Kind::object);
      case '[': return Container(i, depth + 1, Kind::array);
      case '"': return String(i);
      case 't': return Literal(i, "true");
      case 'f': return Literal(i, "false");
      case 'n': return Literal(i, "null");
      default: return Number(i);
    }
  }

  // An object or an array: its members (names first, in an object) up to its closing
  // bracket.
  std::size_t Container(std::size_t i, int depth, Kind kind) {
    if (depth > kMaxDepth) return kLeft;
    const char close = kind == Kind::object ? '}' : ']';
    const std::size_t irregularBefore = irregular_;
    const std::size_t self = Add(kind, false, i, 0);
    i = SkipSpace(i + 1);
    if (At(i) == close) return Close(self, i + 1, irregularBefore);
    std::string_view previousName;
    bool first = true;
    while (true) {
      if (kind == Kind::object) {
        i = SkipSpace(i);
        if (At(i) != '"') return kLeft;
        i = String(i);
        if (i == kLeft) return kLeft;
        // Names out of order (or given twice) leave the object to be written in order.
        const Node& name = nodes_[count_ - 1];
        const std::string_view nameText = text_.substr(name.begin, name.size);
        if (!first && !InOrder(previousName, nameText)) ++irregular_;
        previousName = nameText;
        i = SkipSpace(i);
        if (At(i) != ':') return kLeft;
        ++i;
      }
      first = false;
      i = SkipSpace(Value(i, depth));
      const char c = At(i);
      if (c == close) return Close(self, i + 1, irregularBefore);
      if (c != ',') return kLeft;
      ++i;
    }
  }

  std::size_t String(std::size_t i) {
    const std::size_t begin = i + 1;  // after the opening quote
    bool rewrite = false;
    i = begin;
    while (true) {
      i = detail::SkipPlain(text_, i);
      if (i == text_.size()) return kLeft;
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') break;
      // Escapes are the parser's to decode; a control character is not JSON.
      if (c == '\\' || c < 0x20) return kLeft;
      if (c < 0x80) {  // one of "<>&"
        rewrite = true;
        ++i;
        continue;
      }
      const std::size_t length = detail::Utf8SequenceLength(text_, i);
      if (length == 0) return kLeft;  // the parser rejects what is not UTF-8
      if (length == 3 && detail::IsLineSeparator(text_, i)) rewrite = true;
      i += length;
    }
    Add(Kind::string, rewrite, begin, i - begin);
    return i + 1;  // after the closing quote
  }

  std::size_t Literal(std::size_t i, std::string_view word) {
    if (text_.substr(i, word.size()) != word) return kLeft;
    Add(Kind::literal, false, i, word.size());
    return i + word.size();
  }

  std::size_t Number(std::size_t i) {
    const std::size_t begin = i;
    const bool negative = At(i) == '-';
    if (negative) ++i;
    if (At(i) == '0') {
      ++i;
    } else if (IsDigit(At(i))) {
      i = SkipDigits(i);
    } else {
      return kLeft;
    }
    const std::size_t integerDigits = i - begin - (negative ? 1 : 0);
    // Up to 15 digits an integer is a double exactly and is written with its own digits.
    bool rewrite = integerDigits > 15 || (negative && text_[begin + 1] == '0');
    if (At(i) == '.') {
      if (!IsDigit(At(i + 1))) return kLeft;
      i = SkipDigits(i + 1);
      rewrite = true;
    }
    if (At(i) == 'e' || At(i) == 'E') {
      ++i;
      if (At(i) == '+' || At(i) == '-') ++i;
      if (!IsDigit(At(i))) return kLeft;
      i = SkipDigits(i);
      rewrite = true;
    }
    Add(Kind::number, rewrite, begin, i - begin);
    return i;
  }

  std::string_view text_;
  std::vector<Node>& nodes_;
  std::size_t count_ = 0;  // nodes written
  // Counts what the writer does not copy as it stands: blanks, texts and numbers to
  // rewrite, names out of order. A container is copied whole when the count did not
  // change while it was read.
  std::size_t irregular_ = 0;
  std::size_t valueEnd_ = 0;
};

// Writes the scanned nodes in the writer's form.
class NodeWriter {
 public:
  // `changes`, when given, apply to the members of the value at node 0.
  // `changed` is room for the changes' results, kept by the caller between texts.
  NodeWriter(std::string_view text, const std::vector<Node>& nodes, const MemberChanges* changes, Sink& out,
             std::array<std::string, 2>& changed)
      : text_(text), nodes_(nodes), changes_(changes), out_(out), changed_(changed) {}

  bool Value(std::size_t index) {
    const Node& node = nodes_[index];
    if (node.verbatim && !(changes_ != nullptr && index == 0)) {
      out_.Reserve(node.size);
      out_.Put(Span(node));
      return true;
    }
    switch (node.kind) {
      case Kind::object: return Object(index);
      case Kind::array: return Array(index);
      case Kind::string: String(node); return true;
      case Kind::number: return Number(node);
      case Kind::literal:
        out_.Reserve(node.size);
        out_.Put(Span(node));
        return true;
    }
    return false;
  }

 private:
  std::string_view Span(const Node& node) const { return text_.substr(node.begin, node.size); }

  // The first eight bytes of `name` read as a big-endian number, zeros after a shorter
  // name: a name before another by its bytes (as unsigned values) has no greater head.
  // Names hold no zero bytes (a control character leaves the text to the parser), so a
  // name that is the start of another also comes before it by head.
  static std::uint64_t Head(std::string_view name) {
    std::uint64_t head = 0;
    const std::size_t bytes = std::min<std::size_t>(name.size(), 8);
    for (std::size_t i = 0; i < bytes; ++i) head |= std::uint64_t{static_cast<unsigned char>(name[i])} << (56 - 8 * i);
    return head;
  }

  void String(const Node& node) {
    if (node.rewrite) {
      detail::WriteString(Span(node), out_);  // without escapes, the text is its own value
      return;
    }
    out_.Reserve(node.size + 2);
    out_.Put('"');
    out_.Put(Span(node));
    out_.Put('"');
  }

  bool Number(const Node& node) {
    if (!node.rewrite) {
      out_.Reserve(node.size);
      out_.Put(Span(node));
      return true;
    }
    const std::optional<double> number = ReadNumber(node);
    if (!number) return false;
    detail::AppendNumber(*number, out_);
    return true;
  }

  // A number to rewrite, read as the parser reads it: the nearest double. Nothing when the
  // parser rejects it or reads it as an infinity.
  std::optional<double> ReadNumber(const Node& node) const {
    thread_local ValueParser parser;
    parser.Reset();
    boost::system::error_code ec;
    parser.WriteSome(text_.substr(node.begin), ec);
    if (ec) return std::nullopt;
    const boost::json::value number = parser.Release();
    if (!number.is_number()) return std::nullopt;
    const double read = number.to_number<double>();
    if (std::isinf(read)) return std::nullopt;  // beyond a double: the parser's caller refuses it
    return read;
  }

  // Whether the parser accepts every number of the value at `index` (a value replaced by
  // the set member is not written, but a text the parser rejects must still be left to it).
  bool NumbersReadable(std::size_t index) const {
    for (std::size_t i = index; i < nodes_[index].next; ++i) {
      if (nodes_[i].kind == Kind::number && nodes_[i].rewrite && !ReadNumber(nodes_[i])) return false;
    }
    return true;
  }

  bool Object(std::size_t index) {
    // The members' name nodes (each followed by its value), in ascending byte order of
    // the names. Each goes with its first eight bytes as one number: names mostly differ
    // there, so comparing numbers settles most of the sort without comparing texts. (No
    // views: pairs of a name's view and its node stalled on every push.)
    struct Name {
      std::uint64_t head;
      std::uint32_t node;
    };
    boost::container::small_vector<Name, 32> sorted;
    for (std::size_t name = index + 1; name < nodes_[index].next; name = nodes_[name + 1].next) {
      sorted.push_back({Head(Span(nodes_[name])), static_cast<std::uint32_t>(name)});
    }
    // char_traits<char> compares as unsigned bytes too.
    std::sort(sorted.begin(), sorted.end(), [this](const Name& a, const Name& b) {
      if (a.head != b.head) return a.head < b.head;
      return Span(nodes_[a.node]) < Span(nodes_[b.node]);
    });
    // The parser keeps the last of a name given twice; that is left to it. Checked before
    // any member is written, so that a text with a top-level name given twice has none of
    // its members changed.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      const Name& name = sorted[i];
      const Name& before = sorted[i - 1];
      if (name.head == before.head && Span(nodes_[name.node]) == Span(nodes_[before.node])) return false;
    }
    const bool changing = changes_ != nullptr && index == 0;
    const MemberChanges::Member* set = changing && changes_->set ? &*changes_->set : nullptr;
    out_.Reserve(1);
    out_.Put('{');
    bool first = true;
    const auto separate = [&] {
      if (!first) {
        out_.Reserve(1);
        out_.Put(',');
      }
      first = false;
    };
    for (const Name& sortedName : sorted) {
      const std::uint32_t nameIndex = sortedName.node;
      const Node& name = nodes_[nameIndex];
      const std::string_view nameText = Span(name);
      if (set != nullptr && set->name <= nameText) {
        // The member set by the changes, in its place by name, or in place of the member named so.
        separate();
        WriteSetMember(*set);
        const bool replaced = set->name == nameText;
        set = nullptr;
        if (replaced) {
          if (!NumbersReadable(nameIndex + 1)) return false;
          continue;
        }
      }
      separate();
      String(name);
      out_.Reserve(1);
      out_.Put(':');
      const Node& value = nodes_[nameIndex + 1];
      if (changing && value.kind == Kind::string) {
        if (const std::optional<std::string_view> changed = Changed(nameText, Span(value))) {
          detail::WriteString(*changed, out_);
          continue;
        }
      }
      if (!Value(nameIndex + 1)) return false;
    }
    if (set != nullptr) {
      separate();
      WriteSetMember(*set);
    }
    out_.Reserve(1);
    out_.Put('}');
    return true;
  }

  bool Array(std::size_t index) {
    out_.Reserve(1);
    out_.Put('[');
    for (std::size_t element = index + 1; element < nodes_[index].next; element = nodes_[element].next) {
      if (element != index + 1) {
        out_.Reserve(1);
        out_.Put(',');
      }
      if (!Value(element)) return false;
    }
    out_.Reserve(1);
    out_.Put(']');
    return true;
  }

  // The text `text` of the member `name` as the changes leave it (in the writer's room
  // for changes), or nothing when they leave it as it stands. A name listed twice changes
  // the first result, from one room into the other.
  std::optional<std::string_view> Changed(std::string_view name, std::string_view text) const {
    std::optional<std::string_view> changed;
    for (const std::string& listed : changes_->names) {
      if (listed != name) continue;
      std::string& into = changed && changed->data() == changed_[0].data() ? changed_[1] : changed_[0];
      if (changes_->change(changed ? *changed : text, into)) changed = into;
    }
    return changed;
  }

  void WriteSetMember(const MemberChanges::Member& member) {
    detail::WriteString(member.name, out_);
    out_.Reserve(1);
    out_.Put(':');
    const std::optional<std::string_view> changed = Changed(member.name, member.text);
    detail::WriteString(changed ? *changed : member.text, out_);
  }

  std::string_view text_;
  const std::vector<Node>& nodes_;
  const MemberChanges* changes_;
  Sink& out_;
  std::array<std::string, 2>& changed_;
};

// Reads `text` into `nodes`; gives the text as the parser is given it (without the
// blanks around the value), or nothing when the text is left to the parser.
std::optional<std::string_view> Scan(std::string_view text, TopLevel expected, std::vector<Node>& nodes) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  Scanner scanner(text, nodes);
  if (!scanner.Document(expected)) return std::nullopt;
  return text.substr(0, scanner.ValueEnd());
}

// `text` (without the blanks after its value) written from its nodes.
std::optional<std::string> WriteNodes(std::string_view text, const std::vector<Node>& nodes,
                                      const MemberChanges* changes) {
  // Kept by each thread between calls, and given back after an unusually large text.
  thread_local std::string scratch;
  const ScratchTrim trim{scratch};
  thread_local std::array<std::string, 2> changed;
  const ScratchTrim changedTrim0{changed[0]};
  const ScratchTrim changedTrim1{changed[1]};
  Sink out(scratch);
  if (!NodeWriter(text, nodes, changes, out, changed).Value(0)) return std::nullopt;
  out.Reserve(1);
  out.Put('\n');
  return std::string(out.Text());
}

std::optional<std::string> WriteText(std::string_view text, TopLevel expected, const MemberChanges* changes) {
  // Kept by each thread between calls, and given back after an unusually large text.
  thread_local std::vector<Node> nodes;
  const ScratchTrim nodesTrim{nodes};
  const std::optional<std::string_view> value = Scan(text, expected, nodes);
  if (!value) return std::nullopt;
  return WriteNodes(*value, nodes, changes);
}

}  // namespace

std::optional<std::string> WriteFromText(std::string_view text, TopLevel expected) {
  return WriteText(text, expected, nullptr);
}

std::optional<std::string> WriteFromText(std::string_view text, TopLevel expected, const MemberChanges& changes) {
  return WriteText(text, expected, &changes);
}

ScannedText::ScannedText(std::string_view text, std::vector<detail::TextNode> nodes)
    : text_(text), nodes_(std::move(nodes)) {}
ScannedText::~ScannedText() = default;
ScannedText::ScannedText(ScannedText&&) noexcept = default;
ScannedText& ScannedText::operator=(ScannedText&&) noexcept = default;

std::optional<ScannedText> ScannedText::Read(std::string_view text, TopLevel expected) {
  // Scanned into the thread's room (which the scanner fills in first), then only the
  // nodes written are kept.
  thread_local std::vector<Node> room;
  const ScratchTrim roomTrim{room};
  const std::optional<std::string_view> value = Scan(text, expected, room);
  if (!value) return std::nullopt;
  return ScannedText(*value, std::vector<Node>(room.begin(), room.begin() + room[0].next));
}

std::optional<std::string_view> ScannedText::MemberText(std::string_view name) const {
  if (nodes_[0].kind != Kind::object) return std::nullopt;
  std::optional<std::string_view> found;
  // The last of a name given twice, as the parser keeps it.
  for (std::size_t member = 1; member < nodes_[0].next; member = nodes_[member + 1].next) {
    const Node& memberName = nodes_[member];
    if (text_.substr(memberName.begin, memberName.size) != name) continue;
    const Node& value = nodes_[member + 1];
    found = value.kind == Kind::string ? std::optional(text_.substr(value.begin, value.size)) : std::nullopt;
  }
  return found;
}

std::optional<std::string> ScannedText::Write(const MemberChanges& changes) const {
  return WriteNodes(text_, nodes_, &changes);
}

}  // namespace veil::json
