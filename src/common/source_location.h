#pragma once
// Where a log line was written. std::source_location where the compiler provides it;
// otherwise (clang before 15, which the fuzzing build uses) the same interface built on
// the compiler's location builtins.

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>

namespace veil {
using SourceLocation = std::source_location;
}  // namespace veil

#else
#include <cstdint>

namespace veil {

class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          std::uint_least32_t line = __builtin_LINE()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return 0; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
};

}  // namespace veil
#endif
