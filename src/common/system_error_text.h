#pragma once
// System errors in the words the service's messages use for them: as the C library
// says them, with the first letter in lower case ("bind: address already in use").

#include <cctype>
#include <string>
#include <string_view>

namespace veil {

inline std::string SystemErrorText(std::string_view message) {
  std::string text(message);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace veil
