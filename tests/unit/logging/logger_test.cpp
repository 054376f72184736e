/*
 * Runs loggers against an in-memory sink and checks what they wrote, mostly by parsing each line
 * back as JSON. Most tests start from JsonConfig, change a field or two, and let Build join the
 * logger to a fresh sink; the rest go through InitLogger, which supplies the node id and version
 * itself. The time zone and APP_VERSION belong to the whole process, so the tests that set them
 * put them back or clear them. The expected caller texts contain this file's directory and name,
 * so moving or renaming it means changing those patterns.
 */
#include "logger/logger.h"

#include <cstdlib>
#include <filesystem>
#include <regex>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "logger/entry_encoder.h"
#include "logger/lazy_child.h"

namespace veil::logger {
namespace {

// Shares ownership of the sink with whatever the logger holds, so a test can read the lines after
// logging.
struct Built {
  Logger logger;
  std::shared_ptr<MemorySink> sink;
};

// A new sink for each call means line counts and indexes start from zero in every table row.
Built Build(Config config) {
  auto sink = std::make_shared<MemorySink>();
  return {NewLogger(config, sink), sink};
}

// The switches for caller, stack trace and development mode keep their defaults here; a test that
// depends on another value sets it.
Config JsonConfig() {
  Config c;
  c.NodeID = "node-1";
  c.ServiceName = "veilgate";
  c.ServiceVersion = "1.0";
  c.Level = "info";
  c.Encoding = "json";
  return c;
}

// Relies on a parsed Boost object listing its members in the order of the text. A key written
// twice would appear once, as the object holds one member per name.
std::vector<std::string> KeysInOrder(const std::string& line) {
  auto object = boost::json::parse(line).as_object();
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

TEST(LoggerLevels, NamesInAnyCaseAndEmptyMeanInfo) {
  struct Case {
    std::string level;
    bool debugWritten;
    bool infoWritten;
    bool warnWritten;
  };
  for (const Case& c : std::vector<Case>{{"Warn", false, false, true},
                                         {"", false, true, true},
                                         {"DEBUG", true, true, true},
                                         {"error", false, false, false}}) {
    auto config = JsonConfig();
    config.Level = c.level;
    auto built = Build(config);
    built.logger.Debugf("d");
    built.logger.Infof("i");
    built.logger.Warnf("w");
    // The flags add up as 0 or 1: "Warn" expects one line, "DEBUG" three, and "error" none, since
    // nothing is logged at that level here.
    std::size_t expected = c.debugWritten + c.infoWritten + c.warnWritten;
    EXPECT_EQ(built.sink->Lines().size(), expected) << "level " << c.level;
  }
}

// Level names match in any case, but encoder names do not, so "JSON" is refused. An empty level
// means info, while an empty encoding is an error with its own text.
TEST(LoggerLevels, UnknownLevelAndEncodingFailWithWrappedTexts) {
  struct Case {
    std::string level, encoding, message;
  };
  for (const Case& c : std::vector<Case>{
           {"verbose", "json",
            "can't create logger: [logger] failed to parse log level: unrecognized level: \"verbose\""},
           {"info", "JSON",
            "can't create logger: [logger] failed to build logger: no encoder registered for name \"JSON\""},
           {"info", "", "can't create logger: [logger] failed to build logger: no encoder name specified"},
       }) {
    try {
      InitLogger(c.level, c.encoding, false, false, false, "", false, "", "svc",
                 std::make_shared<MemorySink>());
      // Reached when InitLogger did not throw. ADD_FAILURE records this without leaving the test,
      // so the remaining rows still run.
      ADD_FAILURE() << "expected a failure for " << c.level << "/" << c.encoding;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(LoggerJson, KeysComeInTheFixedOrder) {
  auto config = JsonConfig();
  auto built = Build(config);
  // The chain brings in the optional keys: Named adds "logger", With adds "request" after the
  // service fields, and the error level adds the stack trace, which must come last.
  built.logger.Named("http").With({{"request", std::string("r1")}}).Errorf("failed: {}", 42);
  auto lines = built.sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_EQ(KeysInOrder(lines[0]),
            (std::vector<std::string>{"level", "timestamp", "logger", "caller", "msg", "node_id", "service",
                                      "version", "request", "stacktrace"}));
  auto object = boost::json::parse(lines[0]).as_object();
  EXPECT_EQ(object["level"].as_string(), "error");
  EXPECT_EQ(object["msg"].as_string(), "failed: 42");
  EXPECT_EQ(object["node_id"].as_string(), "node-1");
  EXPECT_EQ(object["service"].as_string(), "veilgate");
  EXPECT_EQ(object["version"].as_string(), "1.0");
  // The caller is the last directory, the file name and a line number. The number is left open so
  // that edits above the call do not break the test.
  EXPECT_TRUE(std::regex_match(std::string(object["caller"].as_string()),
                               std::regex(R"(logging/logger_test\.cpp:\d+)")))
      << object["caller"];
}

TEST(LoggerJson, RootLoggerHasNoNameAndCallerCanBeDisabled) {
  auto config = JsonConfig();
  config.DisableCaller = true;
  auto built = Build(config);
  // An unnamed logger leaves the "logger" key out instead of writing it empty, and info is too low
  // for a stack trace.
  built.logger.Infof("hello");
  EXPECT_EQ(KeysInOrder(built.sink->Lines().at(0)),
            (std::vector<std::string>{"level", "timestamp", "msg", "node_id", "service", "version"}));
}

TEST(LoggerJson, MessagesWithQuotesControlsAndBadUtf8StayValidJson) {
  auto built = Build(JsonConfig());
  // A raw 0x01 or line feed inside a string would make the parse below throw, so both must be
  // escaped. The lone 0xFF is not UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
  built.logger.Infof("{}", std::string("a\"b\\c\nd\x01 \xff end"));
  auto object = boost::json::parse(built.sink->Lines().at(0)).as_object();
  EXPECT_EQ(object["msg"].as_string(), "a\"b\\c\nd\x01 \xEF\xBF\xBD end");
}

// Traces start at error normally and at warn in development mode; disabling them wins over both.
TEST(LoggerStacktraces, AttachedByLevelAndMode) {
  struct Case {
    bool development, disable;
    Level level;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{false, false, Level::warn, false},
                                         {false, false, Level::error, true},
                                         {true, false, Level::warn, true},
                                         {true, false, Level::info, false},
                                         {true, true, Level::warn, false},
                                         {false, true, Level::error, false}}) {
    auto config = JsonConfig();
    config.Development = c.development;
    config.DisableStacktrace = c.disable;
    auto built = Build(config);
    // Log takes the level as a value, which lets one table drive every row, and needs the source
    // location passed explicitly.
    built.logger.Log(c.level, "m", veil::SourceLocation::current());
    auto object = boost::json::parse(built.sink->Lines().at(0)).as_object();
    EXPECT_EQ(object.contains("stacktrace"), c.expected)
        << "development=" << c.development << " disable=" << c.disable << " level=" << LevelName(c.level);
  }
}

// The trace starts where the entry was logged, not inside the logger.
void LogAnErrorFromHere(const Logger& logger) { logger.Errorf("failed: {}", 1); }

// Errorf and Log reach the sink by different entry points, and neither may leave a frame of the
// logger at the top of the trace.
TEST(LoggerStacktraces, StartAtTheFunctionThatLogged) {
  auto built = Build(JsonConfig());
  LogAnErrorFromHere(built.logger);
  built.logger.Log(Level::error, "m", veil::SourceLocation::current());
  const auto lines = built.sink->Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    const std::string trace(boost::json::parse(line).as_object()["stacktrace"].as_string());
    const std::string first = trace.substr(0, trace.find('\n'));
    EXPECT_EQ(first.find("veil::logger::Logger::"), std::string::npos) << trace;
    // Searching backwards from position 0 makes this a starts-with test: the first frame shown
    // must carry number 0, even though the logger's own frames are left out.
    EXPECT_EQ(first.rfind(" 0# ", 0), 0u) << trace;
  }
  const std::string viaFormat(boost::json::parse(lines[0]).as_object()["stacktrace"].as_string());
  // Looks for the helper by name in the top frame, so the helper must keep its name, stay a frame
  // of its own and have its symbol available to the trace.
  EXPECT_NE(viaFormat.substr(0, viaFormat.find('\n')).find("LogAnErrorFromHere"), std::string::npos) << viaFormat;
}

TEST(LoggerNames, ChildrenJoinNamesWithDots) {
  auto built = Build(JsonConfig());
  built.logger.Named("http - gateway handler").Named("http - SearchChannel").Infof("x");
  auto object = boost::json::parse(built.sink->Lines().at(0)).as_object();
  EXPECT_EQ(object["logger"].as_string(), "http - gateway handler.http - SearchChannel");
}

TEST(LoggerNames, LazyChildIsNamedLikeAChildWhenFirstUsed) {
  auto built = Build(JsonConfig());
  const Logger parent = built.logger.Named("http - gateway handler");
  const std::string path = "/v1/items";
  // The child's name is the prefix and the path run together, joined to the parent's name by one
  // dot. The second Get must not add that name again.
  const LazyChild child(parent, "http - ProxyHandler - path ", path);
  child.Get().Infof("x");
  child.Get().Infof("y");  // the same child again
  // Given no name parts, the child logs under the parent's own name, with no trailing dot.
  const LazyChild same(parent);
  same.Get().Infof("z");
  ASSERT_EQ(built.sink->Lines().size(), 3u);
  const std::string named = "http - gateway handler.http - ProxyHandler - path /v1/items";
  EXPECT_EQ(boost::json::parse(built.sink->Lines()[0]).as_object()["logger"].as_string(), named);
  EXPECT_EQ(boost::json::parse(built.sink->Lines()[1]).as_object()["logger"].as_string(), named);
  EXPECT_EQ(boost::json::parse(built.sink->Lines()[2]).as_object()["logger"].as_string(), "http - gateway handler");
}

TEST(LoggerInit, NodeIdIsNewEachStartAndVersionComesFromEnvironment) {
  // Cleared first, so that a value from the surrounding environment cannot reach the first logger.
  // The two loggers then show that the variable is read at each InitLogger call, and that when
  // unset it gives an empty version, not a missing key.
  unsetenv("APP_VERSION");
  auto sinkA = std::make_shared<MemorySink>();
  auto sinkB = std::make_shared<MemorySink>();
  InitLogger("info", "json", false, false, false, "", false, "", "svc", sinkA).Infof("a");
  setenv("APP_VERSION", "2.5.0", 1);
  InitLogger("info", "json", false, false, false, "", false, "", "svc", sinkB).Infof("b");
  unsetenv("APP_VERSION");
  auto a = boost::json::parse(sinkA->Lines().at(0)).as_object();
  auto b = boost::json::parse(sinkB->Lines().at(0)).as_object();
  EXPECT_EQ(a["version"].as_string(), "");
  EXPECT_EQ(b["version"].as_string(), "2.5.0");
  EXPECT_EQ(a["service"].as_string(), "svc");
  // The fixed 4 is the UUID version digit, and 8, 9, a or b is its variant digit; the remaining
  // digits are free.
  std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(std::string(a["node_id"].as_string()), uuid4));
  EXPECT_NE(a["node_id"], b["node_id"]);
}

TEST(LoggerInit, WriteToFileSettingIsCarriedButNoFileIsWritten) {
  auto path = std::filesystem::temp_directory_path() / "veil-logger-never-written.log";
  // A file left by an earlier run would fail the last check, so it is removed before logging.
  std::filesystem::remove(path);
  auto sink = std::make_shared<MemorySink>();
  InitLogger("info", "json", false, false, false, "rid", true, path.string(), "svc", sink).Infof("x");
  EXPECT_EQ(sink->Lines().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LoggerConsole, TabSeparatedWithFieldsObjectAndStackOnNextLine) {
  auto config = JsonConfig();
  config.Encoding = "console";
  auto built = Build(config);
  built.logger.Named("n").Errorf("boom");
  auto text = built.sink->Text();
  // The timestamp is matched loosely as text without spaces. The final part demands at least one
  // character after the line break, which is the start of the stack trace.
  std::regex first(R"(^\S+\terror\tn\tlogging/logger_test\.cpp:\d+\tboom\t\{"node_id":"node-1","service":"veilgate","version":"1\.0"\}\n.+)");
  // A search, not a full match: the dot does not cross line breaks, so a trace of several lines
  // would never match as a whole.
  EXPECT_TRUE(std::regex_search(text, first)) << text;
}

TEST(LoggerTimestamp, Rfc3339WithTrimmedNanosecondsAndLocalOffset) {
  using namespace std::chrono;
  const char* saved = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer hold the old value once setenv has run.
  std::string savedValue = saved ? saved : "";
  struct Case {
    const char* tz;
    long long nanos;
    std::string expected;
  };
  // 2024-03-01T12:30:45Z plus a fraction.
  const long long base = 1709296245LL;
  // POSIX zone texts count hours west of Greenwich, so "MSK-3" is +03:00 and turns 12:30:45 into
  // 15:30:45. Ten nanoseconds are 000000010 in nine digits, trimmed to .00000001; a zero fraction
  // drops the point as well.
  for (const Case& c : std::vector<Case>{{"UTC0", 123456789, "2024-03-01T12:30:45.123456789Z"},
                                         {"UTC0", 500000000, "2024-03-01T12:30:45.5Z"},
                                         {"UTC0", 0, "2024-03-01T12:30:45Z"},
                                         {"MSK-3", 10, "2024-03-01T15:30:45.00000001+03:00"},
                                         {"EST5", 0, "2024-03-01T07:30:45-05:00"}}) {
    setenv("TZ", c.tz, 1);
    // Applies the new TZ value at once, as not every local time function has to read the variable
    // again.
    tzset();
    // The cast drops what the system clock cannot hold, so the nine-digit row needs a clock that
    // counts nanoseconds.
    system_clock::time_point t{duration_cast<system_clock::duration>(seconds(base) + nanoseconds(c.nanos))};
    EXPECT_EQ(FormatTimestamp(t), c.expected) << c.tz;
  }
  // An unset TZ and an empty one mean different zones, so each case is restored in its own way.
  if (saved) {
    setenv("TZ", savedValue.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(LoggerConcurrency, LinesFromManyThreadsAreNeverInterleaved) {
  auto built = Build(JsonConfig());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop changes t while threads are starting; the
    // logger is shared by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) built.logger.Infof("thread {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  auto lines = built.sink->Lines();
  // Eight threads of 200 entries make 1600 lines. Lost or merged entries change the count, and
  // mixed ones fail to parse.
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) EXPECT_NO_THROW(boost::json::parse(line)) << line;
}

}  // namespace
}  // namespace veil::logger
