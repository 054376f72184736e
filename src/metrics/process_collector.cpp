/*
 * Writes the process's CPU, memory, descriptor and start-time metrics as exposition text.
 * CollectProcessMetrics reads /proc and the resource limits afresh on each call and keeps nothing
 * between calls; RegisterProcessCollector hands it to a registry, which runs it at each
 * exposition. When /proc/self/stat can't be parsed into enough fields, the metrics that depend on
 * it are left out and the rest are still written.
 */
#include "metrics/process_collector.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "metrics/registry.h"

namespace veil::metrics {
namespace {

void Gauge(std::string& out, const char* name, const char* help, const char* type, double value) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " +
         FormatSampleValue(value) + "\n";
}

// Fields of /proc/self/stat after the command name (which may hold blanks).
std::vector<std::string> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  // The last parenthesis is the right one, since the command name may itself hold ')'. The fields
  // start two characters on, after the parenthesis and a blank.
  auto close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // fields[0] is the state (field 3 of stat)
}

double BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  for (std::string key; in >> key;) {
    if (key == "btime") {
      double value = 0;
      in >> value;
      return value;
    }
    // Drops the rest of a line with another key, so the next read starts at a key again.
    std::string skip;
    std::getline(in, skip);
  }
  return 0;
}

}  // namespace

void CollectProcessMetrics(std::string& out) {
  const auto fields = StatFields();
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  // The highest index used below is 21, so at least 22 fields are needed.
  if (fields.size() > 21) {
    // stat fields 14 utime, 15 stime, 22 starttime, 23 vsize, 24 rss (index = field - 3)
    const double cpu = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    Gauge(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", "counter", cpu);
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  Gauge(out, "process_max_fds", "Maximum number of open file descriptors.", "gauge",
        static_cast<double>(files.rlim_cur));
  std::error_code ec;
  double open = 0;
  // The error_code forms end the loop on a failure instead of throwing; a directory that can't be
  // opened gives 0.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++open;
  }
  Gauge(out, "process_open_fds", "Number of open file descriptors.", "gauge", open);
  if (fields.size() > 21) {
    // The kernel counts resident memory in pages, hence the factor, while the virtual size is in
    // bytes already.
    Gauge(out, "process_resident_memory_bytes", "Resident memory size in bytes.", "gauge",
          std::stod(fields[21]) * page);
    // The start time is in clock ticks since boot: 500 ticks at 100 a second is 5 seconds after
    // the boot time.
    Gauge(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.", "gauge",
          BootTimeSeconds() + std::stod(fields[19]) / ticks);
    Gauge(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge", std::stod(fields[20]));
  }
  rlimit address{};
  getrlimit(RLIMIT_AS, &address);
  Gauge(out, "process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.", "gauge",
        static_cast<double>(address.rlim_cur));
}

void RegisterProcessCollector(Registry& registry) { registry.AddCollector(CollectProcessMetrics); }

}  // namespace veil::metrics
