#pragma once
// One throwaway PostgreSQL cluster per test program, started by the first test that
// needs it and stopped after the last test; each test makes its own database in it.

#include <string>

#include "pg_cluster.h"

namespace veil::standin::testing {

// The program's cluster (started on first use; tests run on one thread).
PgCluster& Cluster();

// A new empty database with a unique name; returns its connection string.
std::string FreshDatabase();

}  // namespace veil::standin::testing
