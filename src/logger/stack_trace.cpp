#include "logger/stack_trace.h"

#include <boost/stacktrace.hpp>

namespace veil::logger {

std::string CurrentStackTrace(std::size_t skip) {
  try {
    return boost::stacktrace::to_string(boost::stacktrace::stacktrace(skip + 1, 64));
  } catch (...) {
    return {};
  }
}

}  // namespace veil::logger
