#pragma once
// A small gRPC load client on the callback API: keeps a fixed number of calls in flight
// for a fixed time (or for a fixed number of calls) and reports what came back.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/channel.h>

namespace veil::bench {

enum class LoadMode {
  getRecord,   // unary api_video.Api/GetRecord
  getChannel,  // unary api_video.Api/GetChannel
  stream,      // server-streaming bench_load.Stream/Download
};

struct LoadOptions {
  LoadMode mode = LoadMode::getRecord;
  double warmupSeconds = 0;
  double durationSeconds = 0;  // measured time after the warm-up
  std::int64_t calls = 0;      // when > 0: exactly this many calls, no time limit
  int concurrency = 64;        // calls in flight at once
  int messageBytes = 1 << 20;  // stream mode: size of each message
  int messagesPerCall = 16;    // stream mode: messages of one call
  // When not empty, every answer is compared with it (GetRecord: source_enc_key;
  // GetChannel: channel_id); a difference counts as a mismatch.
  std::string expect;
};

struct LoadResult {
  std::uint64_t callsOk = 0;
  std::uint64_t callsFailed = 0;
  std::map<std::string, std::uint64_t> statuses;  // status code name → calls
  std::string firstError;
  std::uint64_t mismatches = 0;  // answers that differ from LoadOptions::expect / sizes
  std::uint64_t messages = 0;    // stream mode: messages received in the measured window
  std::uint64_t bytes = 0;       // stream mode: payload bytes received in the measured window
  double measuredSeconds = 0;
  std::vector<double> latenciesMs;  // one per call that started in the measured window
};

// Runs the load over `channels` (calls are spread over them in turn) and returns once
// every call has ended. Calls carry a deadline, so a stuck peer cannot hold the run
// beyond warm-up + duration + 10 s.
LoadResult RunLoad(const LoadOptions& options, const std::vector<std::shared_ptr<grpc::Channel>>& channels);

}  // namespace veil::bench
