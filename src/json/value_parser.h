#pragma once
// Boost.JSON's parser with numbers read as the nearest double.
//
// Boost 1.81 turns a number with a fraction or an exponent (or beyond 64-bit integers)
// into a double by a method that is not correctly rounded: about one such number in five
// written with 17 significant digits reads one unit in the last place off, and the gateway
// writes every number it carries out again, so a client's 984255.0469342145 would reach the
// video API as 984255.0469342144. This parser reads the number's own text instead.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/basic_parser.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>

namespace veil::json {

namespace detail {

// Builds the value as Boost's own parser does; only the doubles differ.
struct ValueBuilder {
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  ValueBuilder(unsigned char* scratch, std::size_t size) : stack({}, scratch, size) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) { return stack.push_object(n), true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) { return stack.push_array(n), true; }
  bool on_key_part(string_view s, std::size_t, error_code&) { return stack.push_chars(s), true; }
  bool on_key(string_view s, std::size_t, error_code&) { return stack.push_key(s), true; }
  bool on_string_part(string_view s, std::size_t, error_code&) { return stack.push_chars(s), true; }
  bool on_string(string_view s, std::size_t, error_code&) { return stack.push_string(s), true; }
  bool on_number_part(string_view s, error_code&);
  bool on_int64(std::int64_t i, string_view, error_code&);
  bool on_uint64(std::uint64_t u, string_view, error_code&);
  bool on_double(double d, string_view s, error_code&);
  bool on_bool(bool b, error_code&) { return stack.push_bool(b), true; }
  bool on_null(error_code&) { return stack.push_null(), true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  boost::json::value_stack stack;
  std::string numberStart;  // a number's text handed over before its end (split input)
};

}  // namespace detail

// The nearest double to the JSON number `text` (correctly rounded, ties to even); what
// Boost's parser read, `parsed`, where the text is beyond the range of a double: an
// infinity stays one, a number too small for any double reads as zero of its sign.
double NearestDouble(std::string_view text, double parsed);

class ValueParser {
 public:
  // `scratch` (optional) is room for the parser's own stack, used before the heap.
  explicit ValueParser(const boost::json::parse_options& options = {}, unsigned char* scratch = nullptr,
                       std::size_t scratchSize = 0);
  ~ValueParser();
  ValueParser(const ValueParser&) = delete;
  ValueParser& operator=(const ValueParser&) = delete;

  // Starts a new value, its memory from `storage`.
  void Reset(boost::json::storage_ptr storage = {});
  // Parses the first value of `text` and stops at its end; returns the bytes taken.
  std::size_t WriteSome(std::string_view text, boost::system::error_code& ec);
  // The value parsed; only after a WriteSome without error.
  boost::json::value Release();

 private:
  boost::json::basic_parser<detail::ValueBuilder> parser_;
};

}  // namespace veil::json
