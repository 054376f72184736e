#pragma once
// The service's structured logger: one root logger built at start, handed to every
// component; components derive named children. Messages use fmt templates
// ("{}" placeholders). Writing an entry never throws and never blocks the caller
// on I/O.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/source_location.h"

namespace veil::logger {

enum class Level { debug, info, warn, error, dpanic, panic, fatal };

// One extra key of an entry, written under "fields" order of addition.
struct Field {
  std::string key;
  std::variant<std::string, std::int64_t, double, bool> value;
};

// Settings of the logger (the `logging` block of the configuration plus identity).
struct Config {
  std::string NodeID;
  std::string ServiceName;
  std::string ServiceVersion;
  std::string Level;
  std::string Encoding;
  bool Development = false;
  bool DisableCaller = false;
  bool DisableStacktrace = false;
  struct WriteToFile {
    bool IsEnabled = false;
    std::string Path;
  } WriteToFileConfig;  // carried, never read: entries always go to standard error
  std::string RequestIDFieldName;  // carried, never read
};

// Where formatted lines go. The default writes to standard error; tests capture.
class Sink {
 public:
  virtual ~Sink() = default;
  // One complete line, including its trailing line feed.
  virtual void Write(std::string_view line) noexcept = 0;
  // Returns once every line written so far has reached its destination, or once
  // `limit` has passed.
  virtual void Flush([[maybe_unused]] std::chrono::milliseconds limit) noexcept {}
};

// A format string that also records where it was written, for the "caller" key.
template <typename... Args>
struct FormatWithLocation {
  fmt::format_string<Args...> format;
  veil::SourceLocation location;
  template <typename S>
  consteval FormatWithLocation(const S& s, veil::SourceLocation loc = veil::SourceLocation::current())
      : format(s), location(loc) {}
};

class Core;  // shared state of a logger tree (settings, sink, constant fields)

class Logger {
 public:
  // A logger that drops everything (for components built without one).
  Logger();

  // A child whose name is this logger's name, ".", and `name` (or just `name`).
  Logger Named(std::string_view name) const;
  // A child whose entries carry `fields` in addition.
  Logger With(std::vector<Field> fields) const;

  const std::string& Name() const { return name_; }
  // Waits until every entry written so far is out (before the process ends), at most
  // kSyncLimit: a standard error that nobody reads must not keep the process from ending.
  static constexpr std::chrono::milliseconds kSyncLimit{2000};
  void Sync() const noexcept;
  bool Enabled(Level level) const;

  void Log(Level level, std::string_view message, veil::SourceLocation where,
           const std::vector<Field>& fields = {}) const noexcept;

  template <typename... Args>
  void Debugf(FormatWithLocation<std::type_identity_t<Args>...> f, Args&&... args) const {
    Emit(Level::debug, f.location, f.format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Infof(FormatWithLocation<std::type_identity_t<Args>...> f, Args&&... args) const {
    Emit(Level::info, f.location, f.format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Warnf(FormatWithLocation<std::type_identity_t<Args>...> f, Args&&... args) const {
    Emit(Level::warn, f.location, f.format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Errorf(FormatWithLocation<std::type_identity_t<Args>...> f, Args&&... args) const {
    Emit(Level::error, f.location, f.format, std::forward<Args>(args)...);
  }

 private:
  friend Logger NewLogger(const Config&, std::shared_ptr<Sink>);
  Logger(std::shared_ptr<const Core> core, std::string name, std::vector<Field> fields);

  template <typename... Args>
  void Emit(Level level, veil::SourceLocation where, fmt::format_string<Args...> f, Args&&... args) const {
    if (!Enabled(level)) return;
    std::string message;
    try {
      message = fmt::format(f, std::forward<Args>(args)...);
    } catch (...) {
      message = "<unformattable log message>";
    }
    Log(level, message, where);
  }

  std::shared_ptr<const Core> core_;
  std::string name_;
  std::vector<Field> fields_;
};

// Builds the root logger. Throws veil::Error with "[logger] failed to parse log level: ..."
// or "[logger] failed to build logger: ..." texts. `sink` null means standard error.
Logger NewLogger(const Config& config, std::shared_ptr<Sink> sink = nullptr);

// Start-up form: makes a new node id, reads APP_VERSION, calls NewLogger; a failure is
// rethrown as "can't create logger: <inner text>".
Logger InitLogger(std::string_view level, std::string_view encoding, bool development,
                  bool disableCaller, bool disableStacktrace, std::string_view requestIDFieldName,
                  bool writeToFileEnabled, std::string_view writeToFilePath,
                  std::string_view applicationName, std::shared_ptr<Sink> sink = nullptr);

// Collects lines in memory; for tests.
class MemorySink : public Sink {
 public:
  MemorySink();
  void Write(std::string_view line) noexcept override;
  std::vector<std::string> Lines() const;
  std::string Text() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace veil::logger
