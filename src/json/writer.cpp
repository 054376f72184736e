#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "common/scratch.h"
#include "json/text_writing.h"

namespace veil::json {
namespace {

using detail::AppendNumber;
using detail::Sink;
using detail::WriteString;

// Room for what separates two members or elements: a comma, the line feed and indent of
// an indented layout, and the ": " after a name.
std::size_t SeparatorBound(int depth) { return 4 + static_cast<std::size_t>(depth) * 2; }

// Writes a line feed and the indent of `depth`, in room reserved by the caller.
void Newline(Sink& out, int depth) {
  out.Put('\n');
  out.PutRepeated(' ', static_cast<std::size_t>(depth) * 2);
}

void WriteValue(const boost::json::value& v, const WriteOptions& options, int depth, Sink& out);

void WriteObject(const boost::json::object& object, const WriteOptions& options, int depth, Sink& out) {
  out.Reserve(SeparatorBound(depth));
  if (object.empty()) {
    out.Put("{}");
    return;
  }
  // Room on the stack for the members of most objects.
  boost::container::small_vector<const boost::json::key_value_pair*, 32> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  if (!options.preserveOrder) {
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
      // char_traits<char> compares as unsigned bytes.
      return std::string_view(a->key().data(), a->key().size()) < std::string_view(b->key().data(), b->key().size());
    });
  }
  out.Put('{');
  bool first = true;
  for (const auto* member : members) {
    out.Reserve(SeparatorBound(depth + 1));
    if (!first) out.Put(',');
    first = false;
    if (options.indent) Newline(out, depth + 1);
    WriteString(std::string_view(member->key().data(), member->key().size()), out);
    out.Reserve(SeparatorBound(depth + 1));
    out.Put(options.indent ? ": " : ":");
    WriteValue(member->value(), options, depth + 1, out);
  }
  out.Reserve(SeparatorBound(depth));
  if (options.indent) Newline(out, depth);
  out.Put('}');
}

void WriteArray(const boost::json::array& array, const WriteOptions& options, int depth, Sink& out) {
  out.Reserve(SeparatorBound(depth));
  if (array.empty()) {
    out.Put("[]");
    return;
  }
  out.Put('[');
  bool first = true;
  for (const auto& element : array) {
    out.Reserve(SeparatorBound(depth + 1));
    if (!first) out.Put(',');
    first = false;
    if (options.indent) Newline(out, depth + 1);
    WriteValue(element, options, depth + 1, out);
  }
  out.Reserve(SeparatorBound(depth));
  if (options.indent) Newline(out, depth);
  out.Put(']');
}

template <class Integer>
void WriteInteger(Integer value, const WriteOptions& options, Sink& out) {
  if (!options.exactIntegers) {
    AppendNumber(static_cast<double>(value), out);
    return;
  }
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.Reserve(static_cast<std::size_t>(end - digits));
  out.Put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void WriteValue(const boost::json::value& v, const WriteOptions& options, int depth, Sink& out) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out.Reserve(4);
      out.Put("null");
      break;
    case boost::json::kind::bool_:
      out.Reserve(5);
      out.Put(v.get_bool() ? "true" : "false");
      break;
    case boost::json::kind::int64: WriteInteger(v.get_int64(), options, out); break;
    case boost::json::kind::uint64: WriteInteger(v.get_uint64(), options, out); break;
    case boost::json::kind::double_: AppendNumber(v.get_double(), out); break;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      WriteString(std::string_view(s.data(), s.size()), out);
      break;
    }
    case boost::json::kind::array: WriteArray(v.get_array(), options, depth, out); break;
    case boost::json::kind::object: WriteObject(v.get_object(), options, depth, out); break;
  }
}

}  // namespace

std::string Write(const boost::json::value& value, WriteOptions options) {
  // Written into a buffer each thread keeps and copied out once at its final size: a
  // fresh string grown to a common answer's size was allocated and copied several times.
  thread_local std::string scratch;
  const ScratchTrim trim{scratch};
  Sink out(scratch);
  WriteValue(value, options, 0, out);
  out.Reserve(1);
  out.Put('\n');
  return std::string(out.Text());
}

std::string FormatNumber(double value) {
  std::string storage;
  Sink out(storage);
  AppendNumber(value, out);
  return std::string(out.Text());
}

}  // namespace veil::json
