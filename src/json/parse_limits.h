#pragma once
// How JSON texts from clients and the video API are parsed.

#include <cstddef>

#include <boost/json/parse_options.hpp>

namespace veil::json {

// Nesting accepted in a JSON text. The parser's own default (32) refuses valid documents
// of plausible depth; the writer goes down one call per level, so the limit also bounds
// the stack it needs.
constexpr std::size_t kMaxNesting = 1000;

inline boost::json::parse_options ParseOptions() {
  boost::json::parse_options options;
  options.max_depth = kMaxNesting;
  return options;
}

}  // namespace veil::json
