/*
 * Turns one log entry into text, either a JSON object on one line or tab-separated columns with
 * the fields as a JSON object and the stack trace below. Encode picks the form, and both forms
 * build their own string and take the time and level from the same helpers. Fields go through
 * AppendFields in the order constant, context, entry. The `first` flag is passed by reference from
 * call to call, so that a comma precedes each member but the first, whichever list it comes from.
 */
#include "logger/entry_encoder.h"

#include <ctime>

#include <fmt/format.h>

namespace veil::logger {
namespace {

// JSON string escaping for log lines: quotes, backslashes and control characters;
// invalid UTF-8 becomes U+FFFD so every line stays valid JSON.
void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++p;
      continue;
    }
    // The top bits of the lead byte give the sequence length; 0 marks a stray continuation byte or
    // a lead of 0xF8 and above. The length is checked against the bytes left before any of them is
    // read.
    int length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && end - p >= length;
    for (int i = 1; valid && i < length; ++i) valid = (p[i] & 0xC0) == 0x80;
    if (valid) {
      unsigned cp = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
      for (int i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3F);
      // Smallest code point for each length, indexed by length, which rejects overlong forms: C0
      // AF decodes to 0x2F, below 0x80.
      static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (valid) {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the bytes after a bad lead are looked at afresh: E2 28 A1
      // becomes U+FFFD, "(", U+FFFD.
      ++p;
    }
  }
  out.push_back('"');
}

void AppendValue(std::string& out, const Field& field) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendJsonString(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else {
          out += fmt::format("{}", v);
        }
      },
      field.value);
}

void AppendMember(std::string& out, bool& first, std::string_view key, std::string_view text) {
  if (!first) out.push_back(',');
  first = false;
  AppendJsonString(out, key);
  out.push_back(':');
  AppendJsonString(out, text);
}

void AppendFields(std::string& out, bool& first, const std::vector<Field>* fields) {
  if (fields == nullptr) return;
  for (const Field& f : *fields) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, f.key);
    out.push_back(':');
    AppendValue(out, f);
  }
}

std::string EncodeJson(const Entry& e) {
  std::string out;
  out.reserve(256 + e.message.size() + e.stacktrace.size());
  out.push_back('{');
  bool first = true;
  AppendMember(out, first, "level", LevelName(e.level));
  AppendMember(out, first, "timestamp", FormatTimestamp(e.time));
  if (!e.loggerName.empty()) AppendMember(out, first, "logger", e.loggerName);
  if (!e.caller.empty()) AppendMember(out, first, "caller", e.caller);
  AppendMember(out, first, "msg", e.message);
  AppendFields(out, first, e.constantFields);
  AppendFields(out, first, e.contextFields);
  AppendFields(out, first, e.entryFields);
  if (!e.stacktrace.empty()) AppendMember(out, first, "stacktrace", e.stacktrace);
  out += "}\n";
  return out;
}

std::string EncodeConsole(const Entry& e) {
  std::string out = FormatTimestamp(e.time);
  out.push_back('\t');
  out += LevelName(e.level);
  if (!e.loggerName.empty()) {
    out.push_back('\t');
    out += e.loggerName;
  }
  if (!e.caller.empty()) {
    out.push_back('\t');
    out += e.caller;
  }
  out.push_back('\t');
  out += e.message;
  // Built apart from the line because `first` shows only afterwards whether any list held a field;
  // if none did, the column and its tab are left out.
  std::string fields = "{";
  bool first = true;
  AppendFields(fields, first, e.constantFields);
  AppendFields(fields, first, e.contextFields);
  AppendFields(fields, first, e.entryFields);
  fields.push_back('}');
  if (!first) {
    out.push_back('\t');
    out += fields;
  }
  out.push_back('\n');
  if (!e.stacktrace.empty()) {
    out += e.stacktrace;
    if (out.back() != '\n') out.push_back('\n');
  }
  return out;
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
    case Level::dpanic: return "dpanic";
    case Level::panic: return "panic";
    case Level::fatal: return "fatal";
  }
  return "info";
}

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  // duration_cast rounds toward zero, so a time before the epoch leaves a negative remainder:
  // -0.25 s gives 0 s and -250000000 ns, turned here into -1 s and 750000000 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  std::time_t t = secs.count();
  std::tm local{};
  localtime_r(&t, &local);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (nanos != 0) {
    // Padded to nine digits before trailing zeros go, to keep the place value: 5000 ns is
    // "000005000", then ".000005".
    std::string frac = fmt::format("{:09}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  long offset = local.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    // The sign is already taken, so hours and minutes both come from a positive offset: -12600 s
    // gives "-03:30".
    if (offset < 0) offset = -offset;
    out += fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset % 3600) / 60);
  }
  return out;
}

// Keeps the last directory and the file name: "/src/logger/a.cpp" at 12 gives "logger/a.cpp:12".
// With fewer than two slashes the path stays whole; `last > 0` keeps `last - 1` from wrapping
// around for "/a.cpp".
std::string ShortCaller(std::string_view file, unsigned line) {
  auto last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    auto previous = file.rfind('/', last - 1);
    file.remove_prefix(previous == std::string_view::npos ? 0 : previous + 1);
  }
  return fmt::format("{}:{}", file, line);
}

std::string Encode(Encoding encoding, const Entry& entry) {
  return encoding == Encoding::json ? EncodeJson(entry) : EncodeConsole(entry);
}

}  // namespace veil::logger
