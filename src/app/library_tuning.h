#pragma once
// Process-wide settings of the libraries the gateway is built on, made once at start.

namespace veil::app {

// Abseil as Debian builds it checks every mutex acquisition (gRPC takes many per call) for
// lock-order cycles, keeping a graph of all mutexes: a debugging aid that costs several
// percent of each gRPC call and that the gateway never relies on. Turns it off. Call
// before any thread starts.
void DisableMutexDeadlockDetection();

// The allocator settings the gateway runs with, in GLIBC_TUNABLES syntax.
//  - tcache_count: a request allocates a couple of hundred small blocks and frees them
//    all; glibc keeps seven free blocks per size in each thread's cache, and the rest
//    went through its slower shared bins (7% of the CPU time of a plain proxied request,
//    17% of one that encrypts and builds a search vector).
//  - trim_threshold: glibc hands freed memory at the top of a heap back to the kernel once
//    128 KiB is free there. Relaying large gRPC messages frees megabytes per message, so
//    every message paid for madvise, a TLB flush on all cores and a page fault per 4 KiB
//    when the memory was touched again. At 8 MiB a relayed stream of 1 MiB messages trims
//    nothing. Higher, each thread's heap kept its largest burst for good: after a few
//    dozen 20 MB request bodies over 15 event loops the process held 600 MB it no longer
//    used (64 MiB did that).
//  - mmap_threshold: blocks from 4 MiB up (large bodies, their copies) get pages of their
//    own and go back to the kernel when freed, instead of raising a heap's top; glibc's
//    own adaptive threshold would climb with each such block freed, up to 32 MiB.
inline constexpr const char* kAllocatorTunables =
    "glibc.malloc.tcache_count=128:glibc.malloc.trim_threshold=8388608:glibc.malloc.mmap_threshold=4194304";

// glibc reads its allocator tunables only from the environment at program start. Unless
// GLIBC_TUNABLES already sets an allocator tunable (then the operator's choice stands),
// adds kAllocatorTunables to it and runs the program again in this process: same pid,
// same arguments. Returns when there is nothing to do, or when the restart failed, in
// which case the environment is as it was and the process goes on with glibc's defaults.
// Call first thing in main.
void RestartWithAllocatorTunables(char** argv);

}  // namespace veil::app
