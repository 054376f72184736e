/*
 * Runs Boost's basic_parser with callbacks that push each finished piece onto a value stack,
 * re-reading doubles from their source text on the way. A parser serves one value at a time:
 * Reset, WriteSome, then Release, which takes the result off the stack.
 */
#include "json/value_parser.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>

namespace veil::json {

double NearestDouble(std::string_view text, double parsed) {
  double nearest = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), nearest);
  if (ec == std::errc() && end == text.data() + text.size()) return nearest;
  // from_chars reports overflow and underflow alike, so the size of `parsed` tells them apart:
  // "1e-400" becomes a zero, while for "1e400" the infinity is returned below.
  if (ec == std::errc::result_out_of_range && std::isfinite(parsed) && std::abs(parsed) < 1) {
    return std::copysign(0.0, parsed);
  }
  return parsed;
}

namespace detail {

bool ValueBuilder::on_number_part(string_view s, error_code&) {
  numberStart.append(s.data(), s.size());
  return true;
}

bool ValueBuilder::on_int64(std::int64_t i, string_view, error_code&) {
  // Pieces of a split integer must not linger: with "12" left over, a following 4.5 would be read
  // as "124.5".
  numberStart.clear();
  stack.push_int64(i);
  return true;
}

bool ValueBuilder::on_uint64(std::uint64_t u, string_view, error_code&) {
  numberStart.clear();
  stack.push_uint64(u);
  return true;
}

bool ValueBuilder::on_double(double d, string_view s, error_code&) {
  if (numberStart.empty()) {
    d = NearestDouble(std::string_view(s.data(), s.size()), d);
  } else {
    numberStart.append(s.data(), s.size());
    d = NearestDouble(numberStart, d);
    numberStart.clear();
  }
  stack.push_double(d);
  return true;
}

}  // namespace detail

ValueParser::ValueParser(const boost::json::parse_options& options, unsigned char* scratch, std::size_t scratchSize)
    : parser_(options, scratch, scratchSize) {
  Reset();
}

ValueParser::~ValueParser() = default;

void ValueParser::Reset(boost::json::storage_ptr storage) {
  parser_.reset();
  parser_.handler().numberStart.clear();
  parser_.handler().stack.reset(std::move(storage));
}

std::size_t ValueParser::WriteSome(std::string_view text, boost::system::error_code& ec) {
  // `false` says that no more text follows, so a number touching the end counts as complete.
  return parser_.write_some(false, text.data(), text.size(), ec);
}

boost::json::value ValueParser::Release() { return parser_.handler().stack.release(); }

}  // namespace veil::json
