#pragma once
// The standard process_* metrics, read from /proc at every scrape.

#include <string>

namespace veil::metrics {

class Registry;

// Adds process_cpu_seconds_total, process_open_fds, process_max_fds,
// process_virtual_memory_bytes, process_virtual_memory_max_bytes,
// process_resident_memory_bytes and process_start_time_seconds to `registry`.
void RegisterProcessCollector(Registry& registry);

// The same block for the current process, appended to `out`.
void CollectProcessMetrics(std::string& out);

}  // namespace veil::metrics
