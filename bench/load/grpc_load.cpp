/*
 * Drives a closed loop of gRPC calls: each slot has one call going and starts the next from the
 * completion callback of the last. RunLoad builds a Run on its stack, and Wait issues the first
 * call of each slot, then blocks until the last slot has retired. Finished calls and stream
 * messages are tallied under one mutex, because callbacks may arrive on several gRPC threads. A
 * completion must record its result before it calls Issue, since Issue may retire the last slot
 * and let Wait return.
 */
#include "grpc_load.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>

#include "bench_stream.grpc.pb.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::bench {
namespace {

using Clock = std::chrono::steady_clock;
// Time a call may still take after the window closes. A call started 1 s before the end gets a
// deadline 11 s away.
constexpr auto kDeadlineSlack = std::chrono::seconds(10);

const char* CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "CANCELLED";
    case grpc::StatusCode::UNKNOWN: return "UNKNOWN";
    case grpc::StatusCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::NOT_FOUND: return "NOT_FOUND";
    case grpc::StatusCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
    case grpc::StatusCode::INTERNAL: return "INTERNAL";
    case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::StatusCode::UNAUTHENTICATED: return "UNAUTHENTICATED";
    default: return "OTHER";
  }
}

// Shared state of one run: the time window, the calls still going and the tallies.
class Run {
 public:
  // The clock starts here, before the first call. With a warm-up of 2 s and a duration of 10 s,
  // calls are measured from second 2 up to second 12.
  Run(const LoadOptions& options, const std::vector<std::shared_ptr<grpc::Channel>>& channels)
      : options_(options), start_(Clock::now()) {
    const auto seconds = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    measureFrom_ = start_ + seconds(options.warmupSeconds);
    end_ = measureFrom_ + seconds(options.durationSeconds);
    for (const auto& channel : channels) {
      videoApi_.push_back(api_video::Api::NewStub(channel));
      stream_.push_back(bench_load::Stream::NewStub(channel));
    }
  }

  LoadResult Wait() {
    // Set in full before the first Issue, because a callback may retire its slot while this loop
    // is still starting others. Counting up one by one could reach zero too early.
    active_ = options_.concurrency;
    for (int slot = 0; slot < options_.concurrency; ++slot) Issue(slot);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return active_ == 0; });
    // A run limited by calls has no fixed window, so its time goes from the start to the last
    // completion. A timed run reports the planned window, not the time spent draining late calls.
    result_.measuredSeconds = options_.calls > 0
                                  ? std::chrono::duration<double>(lastEnd_ - start_).count()
                                  : std::chrono::duration<double>(end_ - measureFrom_).count();
    return std::move(result_);
  }

  // Starts the next call of `slot`, or retires the slot when the run is over.
  void Issue(int slot) {
    // fetch_add hands out tickets without the mutex. With 3 calls and 2 slots, tickets 0, 1 and 2
    // are admitted, while 3 and 4 are refused and retire one slot each.
    const bool more = options_.calls > 0 ? issued_.fetch_add(1) < options_.calls : Clock::now() < end_;
    if (!more) {
      std::lock_guard lock(mutex_);
      // Notified with the mutex held, so Wait cannot return and destroy this Run while the
      // notification is still in progress.
      if (--active_ == 0) finished_.notify_all();
      return;
    }
    // A slot stays on one channel for the whole run: with 4 channels, slot 5 uses index 1. There
    // must be at least one channel, or this divides by zero.
    const std::size_t index = static_cast<std::size_t>(slot) % videoApi_.size();
    switch (options_.mode) {
      case LoadMode::getRecord: return StartGetRecord(slot, *videoApi_[index]);
      case LoadMode::getChannel: return StartGetChannel(slot, *videoApi_[index]);
      case LoadMode::stream: return StartStream(slot, *stream_[index]);
    }
  }

  // The window includes its start but not its end. A run limited by calls counts everything,
  // warm-up included.
  bool Measured(Clock::time_point t) const { return options_.calls > 0 || (t >= measureFrom_ && t < end_); }

  // Records one finished call that started at `started`.
  void Finish(Clock::time_point started, const grpc::Status& status, bool mismatch) {
    // Taken before the lock, so waiting for other callbacks does not add to the latency.
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    lastEnd_ = now;
    // Judged by the start time: a call that begins inside the window counts even if it ends after
    // it.
    if (!Measured(started)) return;
    if (status.ok()) {
      ++result_.callsOk;
    } else {
      ++result_.callsFailed;
      if (result_.firstError.empty()) result_.firstError = status.error_message();
    }
    ++result_.statuses[CodeName(status.error_code())];
    // Independent of the status, so an OK call with a wrong answer adds to both callsOk and
    // mismatches.
    if (mismatch) ++result_.mismatches;
    result_.latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - started).count());
  }

  void CountMessage(std::size_t size) {
    // Messages are judged by arrival, not by the start of their call, so a stream opened during
    // warm-up still adds its later messages.
    if (!Measured(Clock::now())) return;
    std::lock_guard lock(mutex_);
    ++result_.messages;
    result_.bytes += size;
    if (static_cast<int>(size) != options_.messageBytes) ++result_.mismatches;
  }

  const LoadOptions& options() const { return options_; }
  void Arm(grpc::ClientContext& context) const {
    // gRPC deadlines are wall-clock times.
    const auto left = std::max(end_ - Clock::now(), Clock::duration::zero());
    context.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(left + kDeadlineSlack));
  }

 private:
  void StartGetRecord(int slot, api_video::Api::Stub& stub);
  void StartGetChannel(int slot, api_video::Api::Stub& stub);
  void StartStream(int slot, bench_load::Stream::Stub& stub);

  const LoadOptions& options_;
  Clock::time_point start_, measureFrom_, end_;
  std::vector<std::unique_ptr<api_video::Api::Stub>> videoApi_;
  std::vector<std::unique_ptr<bench_load::Stream::Stub>> stream_;
  std::atomic<std::int64_t> issued_{0};

  // Guards the members below it once calls are running.
  std::mutex mutex_;
  std::condition_variable finished_;
  int active_ = 0;
  Clock::time_point lastEnd_;
  LoadResult result_;
};

template <typename Request, typename Response>
struct UnaryCall {
  // gRPC uses the context, request and response until the callback runs, so they live together on
  // the heap. A context serves one call only, hence a new object each time.
  grpc::ClientContext context;
  Request request;
  Response response;
  Clock::time_point started = Clock::now();
};

void Run::StartGetRecord(int slot, api_video::Api::Stub& stub) {
  auto* call = new UnaryCall<api_video::GetRecordRequest, api_video::GetRecordResponse>();
  Arm(call->context);
  call->request.set_record_id("2f0c8b1e-7d4a-4c3b-9a55-1e2d3c4b5a69");
  stub.async()->GetRecord(&call->context, &call->request, &call->response, [this, call, slot](grpc::Status status) {
    const bool mismatch =
        status.ok() && !options_.expect.empty() && call->response.source_enc_key() != options_.expect;
    // Finish still reads the call's start time, so the delete comes after it. Issue comes last
    // because it may end the run.
    Finish(call->started, status, mismatch);
    delete call;
    Issue(slot);
  });
}

void Run::StartGetChannel(int slot, api_video::Api::Stub& stub) {
  auto* call = new UnaryCall<api_video::GetChannelRequest, api_video::GetChannelResponse>();
  Arm(call->context);
  call->request.set_channel_id("5a4e3d2c-1b0a-4f9e-8d7c-6b5a4e3d2c10");
  stub.async()->GetChannel(&call->context, &call->request, &call->response, [this, call, slot](grpc::Status status) {
    const bool mismatch = status.ok() && !options_.expect.empty() && call->response.channel_id() != options_.expect;
    Finish(call->started, status, mismatch);
    delete call;
    Issue(slot);
  });
}

// One server-streaming call; reads until the stream ends, then starts the slot's next call.
class StreamCall final : public grpc::ClientReadReactor<bench_load::Chunk> {
 public:
  StreamCall(Run& run, int slot, bench_load::Stream::Stub& stub) : run_(run), slot_(slot) {
    run.Arm(context_);
    request_.set_messages(run.options().messagesPerCall);
    request_.set_message_bytes(run.options().messageBytes);
    stub.async()->Download(&context_, &request_, this);
    // Queued before StartCall, as the callback API allows; nothing is sent until the call is
    // started.
    StartRead(&chunk_);
    StartCall();
  }

  void OnReadDone(bool ok) override {
    if (!ok) return;  // the stream has ended; OnDone follows
    // Needs no lock, as the next read is requested only after this one has been handled.
    ++received_;
    run_.CountMessage(chunk_.data().size());
    StartRead(&chunk_);
  }

  void OnDone(const grpc::Status& status) override {
    // A stream can end with OK and still be incomplete, for example after 15 of 16 messages, so
    // the count is checked as well.
    const bool shortStream = status.ok() && received_ != run_.options().messagesPerCall;
    run_.Finish(started_, status, shortStream);
    // Copied out first because `delete this` destroys the members, and the next call must be
    // issued afterwards.
    Run& run = run_;
    const int slot = slot_;
    delete this;
    run.Issue(slot);
  }

 private:
  Run& run_;
  const int slot_;
  grpc::ClientContext context_;
  bench_load::DownloadRequest request_;
  bench_load::Chunk chunk_;
  int received_ = 0;
  const Clock::time_point started_ = Clock::now();
};

// The reactor owns itself and is deleted in OnDone.
void Run::StartStream(int slot, bench_load::Stream::Stub& stub) { new StreamCall(*this, slot, stub); }

}  // namespace

LoadResult RunLoad(const LoadOptions& options, const std::vector<std::shared_ptr<grpc::Channel>>& channels) {
  Run run(options, channels);
  return run.Wait();
}

}  // namespace veil::bench
