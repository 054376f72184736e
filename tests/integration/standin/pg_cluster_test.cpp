// The throwaway PostgreSQL cluster: reachable through its connection string, settings
// for a disposable cluster, databases on demand, and nothing left after it stops.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pg_cluster.h"
#include "pg_connection.h"
#include "pg_environment.h"

namespace veil::standin {
namespace {

namespace fs = std::filesystem;
using testing::Cluster;

// Exercises the disposable cluster through real connections. Most tests borrow the program-wide
// instance from Cluster(), open a PgConnection with its connection string and check settings,
// names or error states. The two teardown tests build clusters of their own, so that ending one
// leaves the shared server running for the others. These two keep the folder path and connection
// string beyond the cluster's life, then expect the folder gone and the connection refused.
TEST(PgCluster, ServesOnItsOwnSocketWithDisposableSettings) {
  PgCluster& cluster = Cluster();
  EXPECT_GT(cluster.port(), 0);
  EXPECT_TRUE(fs::exists(cluster.socketDir() / (".s.PGSQL." + std::to_string(cluster.port()))));

  PgConnection conn(cluster.ConnectionString());
  struct Setting {
    const char* name;
    const char* expected;
  };
  const Setting settings[] = {
      {"fsync", "off"},
      {"server_encoding", "UTF8"},
      {"unix_socket_directories", nullptr},  // compared with the folder below
      {"listen_addresses", ""},
  };
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.name);
    PgResult result = conn.Exec(std::string("SHOW ") + setting.name);
    ASSERT_EQ(result.rows(), 1u);
    const std::string value = result.text(0, setting.name);
    // A null expectation stands for a value known only at run time: the cluster's own folder,
    // which must be the server's one socket directory.
    EXPECT_EQ(value, setting.expected ? setting.expected : cluster.folder().string());
  }
}

TEST(PgCluster, CreatesDatabasesAndRejectsUnsafeNames) {
  const std::string conninfo = Cluster().CreateDatabase("cluster_test_db");
  PgConnection conn(conninfo);
  EXPECT_EQ(conn.Exec("SELECT current_database() AS db").text(0, "db"), "cluster_test_db");
  // Parameters travel separately from the statement, so quotes in them are harmless.
  EXPECT_EQ(conn.Exec("SELECT $1::text AS v", {std::string("it's")}).text(0, "v"), "it's");
  // SQL NULL comes back as an absent value, distinct from an empty text.
  EXPECT_FALSE(conn.Exec("SELECT NULL::text AS v").at(0, "v").has_value());

  for (const char* name : {"", "Upper", "semi;colon", "has space", "1leading_digit", "quote\"d"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(Cluster().CreateDatabase(name), Error);
  }
}

TEST(PgCluster, ReportsServerErrorsWithTheirState) {
  PgConnection conn(Cluster().ConnectionString());
  struct Case {
    const char* sql;
    const char* state;
    bool badInput;
  };
  // Malformed values count as bad input, whereas a missing table is a fault of the statement
  // itself, so 42P01 must give false.
  const Case cases[] = {
      {"SELECT 'x:'::tsvector", "42601", true},
      {"SELECT '&'::tsquery", "42601", true},
      {"SELECT 'nope'::uuid", "22P02", true},
      {"SELECT * FROM no_such_table", "42P01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      conn.Exec(c.sql);
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const PgError& e) {
      EXPECT_EQ(e.sqlState(), c.state) << e.what();
      EXPECT_EQ(e.IsBadInput(), c.badInput);
    }
  }
  // The connection stays usable after a failed statement.
  EXPECT_EQ(conn.Exec("SELECT 1 AS one").text(0, "one"), "1");
}

TEST(PgCluster, StopsAndRemovesItsFolder) {
  fs::path folder;
  std::string conninfo;
  {
    PgClusterOptions options;
    // The same template folder as Cluster() uses, so the slow initdb result can be shared.
    options.templateDir = fs::temp_directory_path() / "veil-standin-pg-template";
    PgCluster second(options);
    folder = second.folder();
    conninfo = second.ConnectionString();
    EXPECT_NE(folder, Cluster().folder());
    PgConnection conn(conninfo);
    EXPECT_EQ(conn.Exec("SELECT 2 AS two").text(0, "two"), "2");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_THROW(PgConnection{conninfo}, PgError);
}

TEST(PgCluster, NoServerOutlivesAnOwnerThatDiesWithoutCleaningUp) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    PgClusterOptions options;
    options.templateDir = fs::temp_directory_path() / "veil-standin-pg-template";
    // The cluster is created in the child, so the child is the owner whose death has to trigger
    // the clean-up.
    auto* cluster = new PgCluster(options);  // never destroyed: the process ends abruptly
    std::string line = cluster->ConnectionString() + "\n" + cluster->folder().string() + "\n";
    if (write(pipeFds[1], line.data(), line.size()) < 0) _exit(2);
    // _exit runs no destructors or exit handlers, which also keeps the forked copy of the test
    // program from finishing the parent's test run.
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(pipeFds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  const auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos) << text;
  const std::string conninfo = text.substr(0, newline);
  // The text is two lines, each ended by a newline. For "ab\n/x\n" the size is 6 and the first
  // newline is at 2, so the folder is the 6 - 2 - 2 = 2 characters from index 3, "/x".
  const fs::path folder = text.substr(newline + 1, text.size() - newline - 2);

  // The clean-up runs in the background after the owner's end; wait for it (bounded).
  for (int i = 0; i < 600 && fs::exists(folder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The wait above gives up after 600 polls of 100 ms, about a minute.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_THROW(PgConnection{conninfo}, PgError);
}

TEST(PgCluster, ConnectionFailureNamesTheCause) {
  try {
    PgConnection conn("host=/nonexistent-folder port=1 user=postgres dbname=postgres connect_timeout=2");
    FAIL() << "connected";
  } catch (const PgError& e) {
    EXPECT_NE(std::string(e.what()).find("connect: "), std::string::npos) << e.what();
    // No server replied, so there is no SQLSTATE to report.
    EXPECT_TRUE(e.sqlState().empty());
  }
}

}  // namespace
}  // namespace veil::standin
