// Runs the built gateway binary and checks exit statuses and its output.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const std::string kBinary = std::string(VEIL_BINARY_DIR) + "/src/cmd/veilgate/veilgate";

// The status stays -1 when the command did not exit normally.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, so a comparison with "" does not tell a
// missing file from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class VeilgateProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and dir_ is
    // taken from that buffer only after the call succeeded.
    std::string pattern = ::testing::TempDir() + "veilgateXXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With the error code overload a failed cleanup neither throws nor fails the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the path is handed to the binary.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // `env` is a list of NAME=value words put before the command (with VERSION and
  // every LISTEN_/APPLICATION_ override cleared first); `args` are shell words.
  Outcome Run(const std::string& args, const std::string& env = "") {
    const std::string out = dir_ + "/stdout";
    const std::string err = dir_ + "/stderr";
    // env handles its -u options before the assignments, so a VERSION given in `env` survives the
    // clearing. Both arguments go to the shell unquoted: a path with spaces needs its own single
    // quotes, as the callers write them. Input comes from /dev/null, so the binary cannot wait on
    // a terminal.
    const std::string command = "env -u VERSION -u APP_VERSION " + env + " '" + kBinary + "' " + args + " >'" + out +
                                "' 2>'" + err + "' </dev/null";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // std::system returns a wait status, not the exit code; on Linux an exit with 2 arrives as 512
    // and WEXITSTATUS turns it back into 2. A missing binary shows up as 127, the status env uses
    // for a command it cannot find.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    return outcome;
  }

  std::string dir_;
};

// Checks the shape only, not the ranges, and ends in a space so that a message pattern can be
// appended directly.
const char* kDatePrefix = R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )";

TEST_F(VeilgateProcess, WithoutConfigOptionFailsWithTheNotFoundError) {
  const Outcome run = Run("");
  EXPECT_EQ(run.status, 1);
  // regex_match must cover the whole of standard error, so any extra line before or after the
  // message fails the test.
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex(std::string(kDatePrefix) +
                          R"(parse config err: read config, file=\[\]: Config File "config" Not Found in "\[\]"\n$)")))
      << run.err;
  EXPECT_EQ(run.out, "");
}

// The file is valid, yet the error still shows an empty file=[]: the path given to -env is not
// used as the config file.
TEST_F(VeilgateProcess, EnvOptionAloneDoesNotLoadTheFile) {
  const std::string path = Write("valid.yaml", "mode: dev\nlogging:\n  encoding: json\n");
  const Outcome run = Run("-env '" + path + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("parse config err: read config, file=[]: Config File \"config\" Not Found in \"[]\""));
}

TEST_F(VeilgateProcess, HelpAndBadOptions) {
  const struct {
    const char* args;
    int status;
    const char* firstLine;  // empty: the summary comes first
  } cases[] = {
      {"-h", 0, ""},
      {"-help", 0, ""},
      {"--help", 0, ""},
      {"-unknown", 2, "flag provided but not defined: -unknown\n"},
      {"-config", 2, "flag needs an argument: -config\n"},
      {"--env", 2, "flag needs an argument: -env\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome run = Run(c.args);
    EXPECT_EQ(run.status, c.status);
    // For "--env" the output must start with "flag needs an argument: -env", a newline and "Usage
    // of ": the option is reported with one dash even when typed with two. The help cases have an
    // empty first line, so their output must start with the summary itself.
    EXPECT_THAT(run.err, StartsWith(std::string(c.firstLine) + "Usage of "));
    EXPECT_THAT(run.err, HasSubstr("  -config string\n    \tspecify config file to use\n"));
    EXPECT_THAT(run.err, HasSubstr("  -env string\n    \tConfig file path (default \"./deployments/envs/.env.yaml\")\n"));
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(VeilgateProcess, LoaderFailuresAreFatal) {
  // The content is valid YAML, which leaves the upper-case extension as the cause of the failure.
  const std::string upper = Write("config.YAML", "mode: dev\n");
  const Outcome a = Run("-config '" + upper + "'");
  EXPECT_EQ(a.status, 1);
  EXPECT_TRUE(std::regex_search(a.err, std::regex(kDatePrefix))) << a.err;
  EXPECT_THAT(a.err, HasSubstr("parse config err: read config, file=[" + upper + "]: Unsupported Config Type \"YAML\"\n"));

  // The 8080 in the file is a good port. The failure comes from the environment value "http",
  // which shows that the override takes effect before the config is unmarshalled, and the error
  // must name the key by its dotted path.
  const std::string badPort = Write("c.yaml", "listen:\n  http:\n    port: 8080\n");
  const Outcome b = Run("-config='" + badPort + "'", "LISTEN_HTTP_PORT=http");
  EXPECT_EQ(b.status, 1);
  EXPECT_THAT(b.err, HasSubstr("parse config err: unmarshal config, file=[" + badPort + "]: "));
  EXPECT_THAT(b.err, HasSubstr("listen.http.port"));
}

// VERSION is set so that a version line would have something to print; the empty standard output
// proves the logger is created first. The encoding differs from the accepted "json" only in case.
TEST_F(VeilgateProcess, LoggerFailureStopsBeforeTheVersionLine) {
  const std::string path = Write("c.yaml", "mode: dev\nlogging:\n  level: info\n  encoding: JSON\n");
  const Outcome run = Run("-config '" + path + "'", "VERSION=1.2.3");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The dot does not match a newline, so this also requires standard error to be a single line.
  EXPECT_TRUE(std::regex_match(run.err, std::regex(std::string(kDatePrefix) + "can't create logger: .*\n")))
      << run.err;
  EXPECT_THAT(run.err, HasSubstr("\"JSON\""));
}

TEST_F(VeilgateProcess, PrintsTheVersionLineThenFailsWhenTheServiceCannotStart) {
  // No services.grpc entry: the assembly cannot start the service.
  const std::string path = Write("c.yaml", "mode: dev\nlogging:\n  level: info\n  encoding: json\n");
  // The version is followed by a space of its own, so an unset VERSION leaves two spaces after the
  // colon.
  const struct {
    const char* env;
    const char* line;
  } cases[] = {
      {"VERSION=1.2.3", "version: 1.2.3 \n"},
      {"", "version:  \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome run = Run("-config '" + path + "'", c.env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.line);
    // The last line of standard error is the dated fatal line.
    const std::size_t lastStart = run.err.rfind('\n', run.err.size() >= 2 ? run.err.size() - 2 : 0);
    // The search starts at size - 2 to skip the final newline. For "ab\ncd\n", size 6, it starts
    // at 4, finds the newline at 2 and takes "cd\n" from 3. With a single line nothing is found
    // and the whole text is taken.
    const std::string last = run.err.substr(lastStart == std::string::npos ? 0 : lastStart + 1);
    EXPECT_TRUE(std::regex_search(last, std::regex(kDatePrefix))) << run.err;
  }
}

}  // namespace
