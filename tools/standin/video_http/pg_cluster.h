#pragma once
// A throwaway PostgreSQL cluster for tests and the development stack: initdb into a
// temporary folder, started with pg_ctl on a free port, its Unix socket in the same
// folder, durability switched off. Stopped and deleted when the object goes away.
//
// A helper process stops the server and removes the folder should this process end
// without running the destructor (a crash), so that no server outlives its owner.
//
// When the process runs as root the server runs as the `postgres` system user (the
// server refuses root); the folder is handed to that user.

#include <filesystem>
#include <memory>
#include <string>

namespace veil::standin {

class DeathWatch;

struct PgClusterOptions {
  // Folder with initdb, pg_ctl and postgres; empty: the newest /usr/lib/postgresql/*/bin.
  std::filesystem::path binDir;
  // Parent of the cluster's temporary folder; empty: the system's temporary folder.
  std::filesystem::path parentDir;
  // When not empty, a pristine initdb result is kept here and copied for each new
  // cluster, which is much faster than initdb. Made on first use.
  std::filesystem::path templateDir;
  // Also accept TCP connections on 127.0.0.1 (the Unix socket is always there).
  bool listenTcp = false;
  // Keep the folder after stopping (for looking at the server log).
  bool keepFolder = false;
};

class PgCluster {
 public:
  // Creates and starts the cluster. Throws veil::Error with the tool's output when a
  // step fails (after cleaning up what was made).
  explicit PgCluster(PgClusterOptions options = {});
  // Stops the server (immediate mode) and removes the folder.
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // libpq connection string for the database "postgres" as the superuser "postgres",
  // over the Unix socket.
  std::string ConnectionString() const { return ConnectionString("postgres"); }
  std::string ConnectionString(const std::string& database) const;

  // Creates an empty database and returns its connection string. Names are plain
  // identifiers (small Latin letters, digits, underscores); others are rejected.
  std::string CreateDatabase(const std::string& name) const;

  // Stops the server (fast mode: sessions end, data stays) and starts it again on the
  // same port and socket folder, for tests of clients that must live through a database
  // outage. Throw veil::Error with the tool's output when pg_ctl fails; each is a no-op
  // when the server is already in that state.
  void StopServer();
  void StartServer();
  bool running() const { return running_; }

  int port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& socketDir() const { return folder_; }
  std::filesystem::path dataDir() const { return folder_ / "data"; }
  std::filesystem::path logFile() const { return folder_ / "server.log"; }

 private:
  void Initialise();
  void Start();
  // pg_ctl start with the configuration as it stands.
  bool PgCtlStart(std::string& output);
  void Stop() noexcept;

  PgClusterOptions options_;
  std::unique_ptr<DeathWatch> watch_;
  std::filesystem::path binDir_;
  std::filesystem::path folder_;
  int port_ = 0;
  bool running_ = false;
};

// The newest PostgreSQL server binaries folder installed under /usr/lib/postgresql.
// Throws veil::Error when there is none.
std::filesystem::path FindPostgresBinDir();

}  // namespace veil::standin
