#pragma once
#include <cstddef>
#include <string>

namespace veil::logger {

// The current call stack as text, one frame a line, skipping `skip` innermost frames.
std::string CurrentStackTrace(std::size_t skip = 0);

}  // namespace veil::logger
