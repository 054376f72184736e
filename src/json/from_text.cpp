#include "json/from_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include "common/scratch.h"
#include "json/text_writing.h"

namespace veil::json {
namespace {

using detail::Sink;

// Deeper texts are left to the parser (whose own limit is 32).
constexpr int kMaxDepth = 16;

enum class Kind : std::uint8_t { object, array, string, number, literal };

// One value of the text, in document order; a container's members follow it.
struct Node {
  Kind kind;
  // A text holding bytes written escaped ("<>&", U+2028, U+2029), or a number not
  // written as it stands (a fraction, an exponent, more than 15 digits, "-0").
  bool rewrite;
  std::uint32_t begin;  // in the text; a string's without its quotes
  std::uint32_t size;
  std::uint32_t next;  // the index of the node after this value and all it holds
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the text into nodes, checking it is JSON this path writes as the parser would.
class Scanner {
 public:
  // `nodes` is room to write in (its whole size), kept between calls.
  Scanner(std::string_view text, std::vector<Node>& nodes) : text_(text), nodes_(nodes) {}

  bool Document(TopLevel expected) {
    SkipSpace();
    if (expected == TopLevel::object && Peek() != '{') return false;
    if (!Value(0)) return false;
    valueEnd_ = pos_;
    SkipSpace();
    return pos_ == text_.size();
  }

  // Where the value ends: the text without the blanks after it.
  std::size_t ValueEnd() const { return valueEnd_; }

 private:
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  std::uint32_t At(std::size_t position) const { return static_cast<std::uint32_t>(position); }
  // Field by field into room already there: a node pushed as a whole from the stack was
  // read back before its fields' stores had landed, which stalled every push.
  void Add(Kind kind, bool rewrite, std::size_t begin, std::size_t size) {
    if (count_ == nodes_.size()) Grow();
    Node& node = nodes_[count_];
    node.kind = kind;
    node.rewrite = rewrite;
    node.begin = At(begin);
    node.size = At(size);
    node.next = At(++count_);
  }
  [[gnu::noinline]] void Grow() { nodes_.resize(std::max<std::size_t>(64, nodes_.size() * 2)); }

  std::size_t Open(Kind kind) {
    Add(kind, false, pos_, 0);
    ++pos_;
    return count_ - 1;
  }
  void Close(std::size_t node) {
    nodes_[node].size = At(pos_) - nodes_[node].begin;
    nodes_[node].next = At(count_);
  }

  bool Value(int depth) {
    SkipSpace();
    switch (Peek()) {
      case '{': return Object(depth + 1);
      case '[': return Array(depth + 1);
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  bool Object(int depth) {
    if (depth > kMaxDepth) return false;
    const std::size_t self = Open(Kind::object);
    SkipSpace();
    if (Peek() == '}') {
      ++pos_;
      Close(self);
      return true;
    }
    while (true) {
      SkipSpace();
      if (Peek() != '"' || !String()) return false;
      SkipSpace();
      if (Peek() != ':') return false;
      ++pos_;
      if (!Value(depth)) return false;
      SkipSpace();
      const char c = Peek();
      ++pos_;
      if (c == '}') break;
      if (c != ',') return false;
    }
    Close(self);
    return true;
  }

  bool Array(int depth) {
    if (depth > kMaxDepth) return false;
    const std::size_t self = Open(Kind::array);
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      Close(self);
      return true;
    }
    while (true) {
      if (!Value(depth)) return false;
      SkipSpace();
      const char c = Peek();
      ++pos_;
      if (c == ']') break;
      if (c != ',') return false;
    }
    Close(self);
    return true;
  }

  bool String() {
    ++pos_;  // the opening quote
    const std::size_t begin = pos_;
    bool rewrite = false;
    while (true) {
      pos_ = detail::SkipPlain(text_, pos_);
      if (pos_ == text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      // Escapes are the parser's to decode; a control character is not JSON.
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {  // one of "<>&"
        rewrite = true;
        ++pos_;
        continue;
      }
      const std::size_t length = detail::Utf8SequenceLength(text_, pos_);
      if (length == 0) return false;  // the parser rejects what is not UTF-8
      if (length == 3 && detail::IsLineSeparator(text_, pos_)) rewrite = true;
      pos_ += length;
    }
    Add(Kind::string, rewrite, begin, pos_ - begin);
    ++pos_;  // the closing quote
    return true;
  }

  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    Add(Kind::literal, false, pos_, word.size());
    pos_ += word.size();
    return true;
  }

  bool Digits() {
    if (!IsDigit(Peek())) return false;
    while (IsDigit(Peek())) ++pos_;
    return true;
  }

  bool Number() {
    const std::size_t begin = pos_;
    const bool negative = Peek() == '-';
    if (negative) ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    const std::size_t integerDigits = pos_ - begin - (negative ? 1 : 0);
    // Up to 15 digits an integer is a double exactly and is written with its own digits.
    bool rewrite = integerDigits > 15 || (negative && text_[begin + 1] == '0');
    if (Peek() == '.') {
      ++pos_;
      if (!Digits()) return false;
      rewrite = true;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!Digits()) return false;
      rewrite = true;
    }
    Add(Kind::number, rewrite, begin, pos_ - begin);
    return true;
  }

  std::string_view text_;
  std::vector<Node>& nodes_;
  std::size_t count_ = 0;  // nodes written
  std::size_t pos_ = 0;
  std::size_t valueEnd_ = 0;
};

// Writes the scanned nodes in the writer's form.
class NodeWriter {
 public:
  NodeWriter(std::string_view text, const std::vector<Node>& nodes, Sink& out) : text_(text), nodes_(nodes), out_(out) {}

  bool Value(std::size_t index) {
    const Node& node = nodes_[index];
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
    // The parser's own reading, given the rest of the text as it would have it when
    // parsing the whole: how it reads a long mantissa depends on how many bytes follow
    // the number in its buffer, and one last digit differs between the two readings.
    // It stops at the number's end.
    thread_local boost::json::parser parser;
    parser.reset();
    boost::system::error_code ec;
    const std::string_view rest = text_.substr(node.begin);
    parser.write_some(rest.data(), rest.size(), ec);
    if (ec) return false;
    const boost::json::value number = parser.release();
    if (!number.is_number()) return false;
    detail::AppendNumber(number.to_number<double>(), out_);
    return true;
  }

  bool Object(std::size_t index) {
    // The members' name nodes (each followed by its value), in ascending byte order of
    // the names. Indices only: pairs of a name's view and its node, pushed as they were
    // built, stalled on every push.
    boost::container::small_vector<std::uint32_t, 32> names;
    for (std::size_t name = index + 1; name < nodes_[index].next; name = nodes_[name + 1].next) {
      names.push_back(static_cast<std::uint32_t>(name));
    }
    // char_traits<char> compares as unsigned bytes, as the writer orders names.
    std::sort(names.begin(), names.end(),
              [this](std::uint32_t a, std::uint32_t b) { return Span(nodes_[a]) < Span(nodes_[b]); });
    out_.Reserve(1);
    out_.Put('{');
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) {
        // The parser keeps the last of a name given twice; that is left to it.
        if (Span(nodes_[names[i]]) == Span(nodes_[names[i - 1]])) return false;
        out_.Reserve(1);
        out_.Put(',');
      }
      String(nodes_[names[i]]);
      out_.Reserve(1);
      out_.Put(':');
      if (!Value(names[i] + 1)) return false;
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

  std::string_view text_;
  const std::vector<Node>& nodes_;
  Sink& out_;
};

}  // namespace

std::optional<std::string> WriteFromText(std::string_view text, TopLevel expected) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // Both kept by each thread between calls, and given back after an unusually large text.
  thread_local std::vector<Node> nodes;
  thread_local std::string scratch;
  const ScratchTrim trim{scratch};
  struct NodesTrim {
    std::vector<Node>& nodes;
    ~NodesTrim() {
      if (nodes.capacity() > ScratchTrim::kKeep / sizeof(Node)) std::vector<Node>().swap(nodes);
    }
  } const nodesTrim{nodes};

  Scanner scanner(text, nodes);
  if (!scanner.Document(expected)) return std::nullopt;
  Sink out(scratch);
  // The text as the parser is given it: without the blanks around the value.
  if (!NodeWriter(text.substr(0, scanner.ValueEnd()), nodes, out).Value(0)) return std::nullopt;
  out.Reserve(1);
  out.Put('\n');
  return std::string(out.Text());
}

}  // namespace veil::json
