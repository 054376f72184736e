#pragma once
// Process-wide settings of the libraries the gateway is built on, made once at start.

namespace veil::app {

// Abseil as Debian builds it checks every mutex acquisition (gRPC takes many per call) for
// lock-order cycles, keeping a graph of all mutexes: a debugging aid that costs several
// percent of each gRPC call and that the gateway never relies on. Turns it off. Call
// before any thread starts.
void DisableMutexDeadlockDetection();

// glibc hands freed memory at the top of a thread's heap back to the kernel once more than
// 128 KiB is free there. Relaying large gRPC messages frees megabytes per message, so every
// message paid for madvise, a TLB flush on all cores and a page fault per 4 KiB page when
// the memory was touched again. Raises the trim and mmap thresholds to the top of glibc's
// own adaptive range, which keeps that memory for the next message. Leaves both alone when
// the operator tunes the allocator through GLIBC_TUNABLES (`tunables` is its value, or
// null when unset). Call before any thread starts.
void KeepFreedHeapForReuse(const char* tunables);

}  // namespace veil::app
