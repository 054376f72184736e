#include "app/library_tuning.h"

#include <malloc.h>

#include <string_view>

#include <absl/synchronization/mutex.h>

namespace veil::app {
namespace {

// glibc's adaptive mmap threshold stops at 32 MiB on 64-bit systems; trimming starts at
// twice the mmap threshold there as well.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;

}  // namespace

void DisableMutexDeadlockDetection() { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); }

void KeepFreedHeapForReuse(const char* tunables) {
  if (tunables != nullptr && std::string_view(tunables).find("glibc.malloc.") != std::string_view::npos) return;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace veil::app
