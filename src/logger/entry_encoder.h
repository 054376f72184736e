#pragma once
// Turns one log entry into one line in the JSON or console layout.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.h"

namespace veil::logger {

enum class Encoding { json, console };

struct Entry {
  Level level = Level::info;
  std::chrono::system_clock::time_point time;
  std::string_view loggerName;
  std::string caller;  // empty when callers are disabled
  std::string_view message;
  const std::vector<Field>* constantFields = nullptr;  // node_id, service, version
  const std::vector<Field>* contextFields = nullptr;   // from With()
  const std::vector<Field>* entryFields = nullptr;     // given with the entry
  std::string stacktrace;                              // empty: none attached
};

std::string_view LevelName(Level level);
// RFC 3339 with up to nine fractional digits (trailing zeros dropped) and the local offset.
std::string FormatTimestamp(std::chrono::system_clock::time_point time);
// "folder/file.cpp:line" from a full source path.
std::string ShortCaller(std::string_view file, unsigned line);

std::string Encode(Encoding encoding, const Entry& entry);

}  // namespace veil::logger
