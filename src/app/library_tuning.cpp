#include "app/library_tuning.h"

#include <absl/synchronization/mutex.h>

namespace veil::app {

void DisableMutexDeadlockDetection() { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); }

}  // namespace veil::app
