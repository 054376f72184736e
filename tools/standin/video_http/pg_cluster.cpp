#include "pg_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/error.h"
#include "pg_connection.h"
#include "subprocess.h"

namespace veil::standin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServerUser = "postgres";

bool RunningAsRoot() { return geteuid() == 0; }

// The server refuses to run as root, so as root every tool runs as `postgres`.
std::vector<std::string> AsServerUser(std::vector<std::string> argv) {
  if (!RunningAsRoot()) return argv;
  std::vector<std::string> wrapped = {"runuser", "-u", kServerUser, "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

void HandToServerUser(const fs::path& path) {
  if (!RunningAsRoot()) return;
  passwd* user = getpwnam(kServerUser);
  if (user == nullptr) throw Error(fmt::format("running as root but there is no system user {}", kServerUser));
  if (chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
    throw Error(fmt::format("chown {}: {}", path.string(), std::strerror(errno)));
  }
}

fs::path MakeTempFolder(const fs::path& parent, const std::string& prefix) {
  fs::create_directories(parent);
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw Error(fmt::format("create a temporary folder in {}: {}", parent.string(), std::strerror(errno)));
  }
  return fs::path(pattern);
}

// Asks the kernel for a free TCP port on the loopback address. Another process may
// take it before the server does; the caller retries on a failed start.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw Error(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    close(fd);
    throw Error(fmt::format("find a free port: {}", std::strerror(err)));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Initdb(const fs::path& binDir, const fs::path& dataDir) {
  RunCommandOrThrow(AsServerUser({(binDir / "initdb").string(), "-D", dataDir.string(), "-U", kServerUser,
                                  "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"}));
}

// The template's name carries the server's major version, so that a template made by
// another version is never copied.
fs::path VersionedTemplate(const fs::path& templateDir, const fs::path& binDir) {
  return templateDir / ("pg-" + binDir.parent_path().filename().string());
}

void EnsureTemplate(const fs::path& templatePath, const fs::path& binDir) {
  if (fs::exists(templatePath / "PG_VERSION")) return;
  // Built aside and renamed into place, so that concurrent test programs never copy
  // a half-written template; the loser of a race throws its copy away.
  fs::path work = MakeTempFolder(templatePath.parent_path(), templatePath.filename().string() + ".tmp.");
  try {
    HandToServerUser(work);
    Initdb(binDir, work / "data");
    std::error_code ec;
    fs::rename(work / "data", templatePath, ec);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
    throw;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  if (!fs::exists(templatePath / "PG_VERSION")) {
    throw Error(fmt::format("the cluster template {} was not created", templatePath.string()));
  }
}

// The clean-up run by the death watch: stop the server (a no-op once it is stopped)
// and remove the folder unless it is to be kept.
std::vector<std::string> CleanupCommand(const fs::path& binDir, const fs::path& folder, bool keepFolder) {
  const char* script =
      "read _ || true\n"
      "if [ \"$1\" = root ]; then runuser -u postgres -- \"$2\" -D \"$3/data\" -m immediate -w stop\n"
      "else \"$2\" -D \"$3/data\" -m immediate -w stop; fi\n"
      "[ \"$4\" = keep ] || rm -rf \"$3\"\n";
  return {"/bin/sh", "-c", script, "veil-pg-cleanup", RunningAsRoot() ? "root" : "user",
          (binDir / "pg_ctl").string(), folder.string(), keepFolder ? "keep" : "remove"};
}

bool IsPlainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  if (std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

fs::path FindPostgresBinDir() {
  fs::path best;
  int bestVersion = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    long version = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0') continue;
    if (!fs::exists(entry.path() / "bin" / "initdb")) continue;
    if (version > bestVersion) {
      bestVersion = static_cast<int>(version);
      best = entry.path() / "bin";
    }
  }
  if (best.empty()) throw Error("no PostgreSQL server found under /usr/lib/postgresql (install the postgresql package)");
  return best;
}

PgCluster::PgCluster(PgClusterOptions options) : options_(std::move(options)) {
  binDir_ = options_.binDir.empty() ? FindPostgresBinDir() : options_.binDir;
  fs::path parent = options_.parentDir.empty() ? fs::temp_directory_path() : options_.parentDir;
  folder_ = MakeTempFolder(parent, "veil-pg-");
  try {
    watch_ = std::make_unique<DeathWatch>(CleanupCommand(binDir_, folder_, options_.keepFolder));
    HandToServerUser(folder_);
    Initialise();
    Start();
  } catch (...) {
    Stop();
    watch_.reset();
    std::error_code ignored;
    if (!options_.keepFolder) fs::remove_all(folder_, ignored);
    throw;
  }
}

PgCluster::~PgCluster() {
  Stop();
  watch_.reset();  // its clean-up finds the server stopped
  if (!options_.keepFolder) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

void PgCluster::Initialise() {
  if (options_.templateDir.empty()) {
    Initdb(binDir_, dataDir());
    return;
  }
  fs::path templatePath = VersionedTemplate(options_.templateDir, binDir_);
  EnsureTemplate(templatePath, binDir_);
  // cp -a keeps the owner and the 0700 mode the server insists on.
  RunCommandOrThrow({"cp", "-a", templatePath.string(), dataDir().string()});
}

void PgCluster::Start() {
  const fs::path conf = dataDir() / "postgresql.conf";
  const std::string base = ReadFile(conf);
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    port_ = FreePort();
    {
      // The settings go into the configuration file rather than onto pg_ctl's command
      // line, which would need shell quoting for the folder name.
      std::ofstream out(conf, std::ios::trunc);
      out << base << "\n# throwaway cluster settings\n"
          << "port = " << port_ << "\n"
          << "unix_socket_directories = '" << folder_.string() << "'\n"
          << "listen_addresses = '" << (options_.listenTcp ? "127.0.0.1" : "") << "'\n"
          << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
          << "max_connections = 100\nshared_buffers = 32MB\n";
      if (!out) throw Error(fmt::format("write {}", conf.string()));
    }
    if (RunningAsRoot()) {
      // The log file is opened by pg_ctl as the server user.
      std::ofstream(logFile()).flush();
      HandToServerUser(logFile());
    }
    std::string output;
    if (PgCtlStart(output)) return;
    // A port taken in between shows up as a failed start; only TCP can collide.
    if (!options_.listenTcp || attempt == kAttempts) {
      throw Error(fmt::format("start PostgreSQL in {}: {}\n{}", folder_.string(), output, ReadFile(logFile())));
    }
  }
}

bool PgCluster::PgCtlStart(std::string& output) {
  CommandOutcome outcome = RunCommand(AsServerUser({(binDir_ / "pg_ctl").string(), "-D", dataDir().string(), "-l",
                                                    logFile().string(), "-w", "-t", "60", "start"}));
  output = std::move(outcome.output);
  running_ = outcome.status == 0;
  return running_;
}

void PgCluster::StopServer() {
  if (!running_) return;
  RunCommandOrThrow(AsServerUser({(binDir_ / "pg_ctl").string(), "-D", dataDir().string(), "-m", "fast", "-w", "stop"}));
  running_ = false;
}

void PgCluster::StartServer() {
  if (running_) return;
  std::string output;
  if (!PgCtlStart(output)) {
    throw Error(fmt::format("restart PostgreSQL in {}: {}\n{}", folder_.string(), output, ReadFile(logFile())));
  }
}

void PgCluster::Stop() noexcept {
  if (!running_) return;
  running_ = false;
  try {
    RunCommand(AsServerUser({(binDir_ / "pg_ctl").string(), "-D", dataDir().string(), "-m", "immediate", "-w", "stop"}));
  } catch (...) {
    // Nothing more can be done from a destructor; the folder removal still follows.
  }
}

std::string PgCluster::ConnectionString(const std::string& database) const {
  return fmt::format("host={} port={} user={} dbname={}", QuoteConnValue(folder_.string()), port_, kServerUser,
                     QuoteConnValue(database));
}

std::string PgCluster::CreateDatabase(const std::string& name) const {
  if (!IsPlainIdentifier(name)) throw Error(fmt::format("invalid database name \"{}\"", name));
  PgConnection admin(ConnectionString());
  admin.Exec("CREATE DATABASE " + name);
  return ConnectionString(name);
}

}  // namespace veil::standin
