#pragma once
// Process-wide settings of the libraries the gateway is built on, made once at start.

namespace veil::app {

// Abseil as Debian builds it checks every mutex acquisition (gRPC takes many per call) for
// lock-order cycles, keeping a graph of all mutexes: a debugging aid that costs several
// percent of each gRPC call and that the gateway never relies on. Turns it off. Call
// before any thread starts.
void DisableMutexDeadlockDetection();

}  // namespace veil::app
