#include "pg_environment.h"

#include <atomic>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

namespace veil::standin::testing {

namespace {

std::unique_ptr<PgCluster> cluster;

// Started on first use, so that tests without a database do not pay for it; stopped
// after the last test.
class PgEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { cluster.reset(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace

PgCluster& Cluster() {
  if (!cluster) {
    PgClusterOptions options;
    // initdb is the slow step; its output is kept once and copied per cluster.
    options.templateDir = std::filesystem::temp_directory_path() / "veil-standin-pg-template";
    cluster = std::make_unique<PgCluster>(options);
  }
  return *cluster;
}

std::string FreshDatabase() {
  static std::atomic<int> counter{0};
  return Cluster().CreateDatabase(fmt::format("test_{}_{}", getpid(), counter++));
}

}  // namespace veil::standin::testing
