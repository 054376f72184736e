/*
 * Builds loggers from configuration and turns each call into one encoded line handed to a sink.
 * NewLogger fills a Core once, and the loggers derived through Named and With share it by pointer,
 * each adding its own name and context fields. Log filters by level, gathers an Entry, encodes it
 * and writes it. A logger without a Core writes nothing.
 */
#include "logger/logger.h"

#include <algorithm>
#include <cstdlib>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "common/error.h"
#include "common/quote.h"
#include "logger/entry_encoder.h"
#include "logger/stack_trace.h"
#include "logger/stderr_writer.h"

namespace veil::logger {

// Settings shared by a logger and those derived from it. Loggers hold it as const, so everything,
// the sink included, must be set before NewLogger hands it over.
class Core {
 public:
  Level minimum = Level::info;
  Level stacktraceFrom = Level::error;
  bool stacktraces = true;
  bool callers = true;
  Encoding encoding = Encoding::json;
  std::vector<Field> constantFields;
  std::shared_ptr<Sink> sink;
};

namespace {

Level ParseLevel(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Names are compared in lower case, so "WARN" gives warn; an empty text means info, and anything
  // else unlisted throws.
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"debug", Level::debug}, {"info", Level::info},   {"warn", Level::warn},   {"error", Level::error},
      {"dpanic", Level::dpanic}, {"panic", Level::panic}, {"fatal", Level::fatal}, {"", Level::info},
  };
  for (const auto& [name, level] : kLevels) {
    if (lower == name) return level;
  }
  throw Error("[logger] failed to parse log level: unrecognized level: " + Quote(text));
}

// Unlike levels, encoding names must match in exact case and have no default: "JSON" and an empty
// name both throw.
Encoding ParseEncoding(std::string_view name) {
  if (name == "json") return Encoding::json;
  if (name == "console") return Encoding::console;
  if (name.empty()) throw Error("[logger] failed to build logger: no encoder name specified");
  throw Error("[logger] failed to build logger: no encoder registered for name " + Quote(name));
}

}  // namespace

Logger::Logger() = default;

Logger::Logger(std::shared_ptr<const Core> core, std::string name, std::vector<Field> fields)
    : core_(std::move(core)), name_(std::move(name)), fields_(std::move(fields)) {}

Logger Logger::Named(std::string_view name) const {
  // An empty name adds no segment and no dot; otherwise "api" named "video" becomes "api.video",
  // and a logger without a name takes the new one alone.
  if (name.empty()) return *this;
  std::string full;
  full.reserve(name_.size() + 1 + name.size());
  if (!name_.empty()) {
    full += name_;
    full += '.';
  }
  full += name;
  return Logger(core_, std::move(full), fields_);
}

Logger Logger::With(std::vector<Field> fields) const {
  // Works on a copy, so this logger keeps its own fields. Earlier fields come first, and a
  // repeated key is kept twice rather than replaced.
  std::vector<Field> all = fields_;
  all.insert(all.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
  return Logger(core_, name_, std::move(all));
}

void Logger::Sync() const noexcept {
  // A default-constructed logger has no core; NewLogger makes sure that a core has a sink.
  if (core_ != nullptr) core_->sink->Flush(kSyncLimit);
}

bool Logger::Enabled(Level level) const { return core_ != nullptr && level >= core_->minimum; }

void Logger::Log(Level level, std::string_view message, veil::SourceLocation where,
                 const std::vector<Field>& fields) const noexcept {
  if (!Enabled(level)) return;
  try {
    // The entry only borrows the name, message and field lists, which is enough because Encode
    // makes a string of them before this call returns.
    Entry entry;
    entry.level = level;
    entry.time = std::chrono::system_clock::now();
    entry.loggerName = name_;
    if (core_->callers) entry.caller = ShortCaller(where.file_name(), where.line());
    entry.message = message;
    entry.constantFields = &core_->constantFields;
    entry.contextFields = &fields_;
    entry.entryFields = &fields;
    if (core_->stacktraces && level >= core_->stacktraceFrom) entry.stacktrace = CurrentStackTrace(1);
    core_->sink->Write(Encode(core_->encoding, entry));
  } catch (...) {
    // A log line must never fail the operation that wrote it.
  }
}

Logger NewLogger(const Config& config, std::shared_ptr<Sink> sink) {
  auto core = std::make_shared<Core>();
  // Level and encoding are parsed before any sink is made, so a bad setting throws without a
  // default writer having been created.
  core->minimum = ParseLevel(config.Level);
  core->encoding = ParseEncoding(config.Encoding);
  core->callers = !config.DisableCaller;
  core->stacktraces = !config.DisableStacktrace;
  // Development lowers the threshold for stack traces to warn; `stacktraces` must still be on for
  // any to be attached.
  core->stacktraceFrom = config.Development ? Level::warn : Level::error;
  core->constantFields = {
      {"node_id", config.NodeID},
      {"service", config.ServiceName},
      {"version", config.ServiceVersion},
  };
  if (!sink) {
    // The callback copies the encoding and constant fields, so they must be set by now. Capturing
    // `core` instead would tie core and sink into an ownership cycle. It encodes its entry
    // directly, past Log, so the minimum level does not hold the notice back and it carries no
    // caller or stack trace.
    sink = NewStderrWriter([encoding = core->encoding, constants = core->constantFields](std::size_t dropped) {
      const std::string message = fmt::format("{} entries dropped, standard error too slow", dropped);
      Entry entry;
      entry.level = Level::warn;
      entry.time = std::chrono::system_clock::now();
      entry.loggerName = "logger";
      entry.message = message;
      entry.constantFields = &constants;
      return Encode(encoding, entry);
    });
  }
  core->sink = std::move(sink);
  return Logger(std::move(core), "", {});
}

Logger InitLogger(std::string_view level, std::string_view encoding, bool development, bool disableCaller,
                  bool disableStacktrace, std::string_view requestIDFieldName, bool writeToFileEnabled,
                  std::string_view writeToFilePath, std::string_view applicationName,
                  std::shared_ptr<Sink> sink) {
  Config config;
  // A fresh random id on each call, so two loggers made here differ in node_id even within one
  // process.
  config.NodeID = boost::uuids::to_string(boost::uuids::random_generator()());
  const char* version = std::getenv("APP_VERSION");
  // getenv gives null when the variable is unset, and a std::string must not be assigned from
  // null.
  config.ServiceVersion = version ? version : "";
  config.ServiceName = applicationName;
  config.Level = level;
  config.Encoding = encoding;
  config.Development = development;
  config.DisableCaller = disableCaller;
  config.DisableStacktrace = disableStacktrace;
  config.RequestIDFieldName = requestIDFieldName;
  config.WriteToFileConfig = {writeToFileEnabled, std::string(writeToFilePath)};
  try {
    return NewLogger(config, std::move(sink));
  } catch (const std::exception& e) {
    throw Error(std::string("can't create logger: ") + e.what());
  }
}

}  // namespace veil::logger
