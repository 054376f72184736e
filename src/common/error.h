#pragma once
// The project's failure type. Operations that can fail throw veil::Error (or a
// subclass naming a sentinel); a caller that adds context wraps the cause's text
// with a prefix, as in Wrap("read config, file=[x]", inner).

#include <stdexcept>
#include <string>
#include <string_view>

namespace veil {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns an Error whose text is `prefix` + ": " + the cause's text.
inline Error Wrap(std::string_view prefix, const std::exception& cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.what();
  return Error(text);
}

}  // namespace veil
