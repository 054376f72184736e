/*
 * Makes one gRPC call with raw message bytes and gathers whatever comes back. GenericCall puts a
 * Caller on its stack, whose constructor starts the call, and blocks in Wait until OnDone hands
 * over the outcome. In between, gRPC's callbacks drive two independent chains: each finished read
 * starts the next, and each finished write sends the next request until none is left and the
 * sending side is closed.
 */
#include "generic_call.h"

#include <future>
#include <thread>

#include <grpcpp/generic/generic_stub.h>

namespace veil::testing {
namespace {

// The string_refs point into memory of the call's context, so they are copied to outlive it.
std::multimap<std::string, std::string> Copy(const std::multimap<grpc::string_ref, grpc::string_ref>& in) {
  std::multimap<std::string, std::string> out;
  for (const auto& [k, v] : in) out.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  return out;
}

class Caller final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  Caller(grpc::GenericStub& stub, const std::string& method, const std::vector<std::string>& requests,
         const CallOptions& options)
      : requests_(requests) {
    for (const auto& [k, v] : options.metadata) context_.AddMetadata(k, v);
    if (options.deadline.count() != 0) context_.set_deadline(std::chrono::system_clock::now() + options.deadline);
    stub.PrepareBidiStreamingCall(&context_, method, grpc::StubOptions(), this);
    // The first read and write are queued before StartCall, and gRPC holds them until the call
    // starts.
    StartRead(&incoming_);
    WriteNext();
    StartCall();
    if (options.cancelWhen.valid()) {
      canceller_ = std::thread([this, when = options.cancelWhen] {
        when.wait();
        context_.TryCancel();
      });
    }
  }

  ~Caller() override {
    // Blocks until cancelWhen is ready, even if the call has long ended, so a test that sets it
    // must always fulfil it.
    if (canceller_.joinable()) canceller_.join();
  }

  CallOutcome Wait() { return done_.get_future().get(); }

  void OnReadInitialMetadataDone(bool) override {}
  void OnReadDone(bool ok) override {
    // A failed read means no more messages will come; the final status arrives through OnDone.
    if (!ok) return;
    outcome_.messages.push_back(ToString(incoming_));
    StartRead(&incoming_);
  }
  void OnWriteDone(bool ok) override {
    if (ok) WriteNext();
  }
  void OnDone(const grpc::Status& status) override {
    outcome_.status = status;
    outcome_.header = Copy(context_.GetServerInitialMetadata());
    outcome_.trailer = Copy(context_.GetServerTrailingMetadata());
    // Must stay the last statement: it wakes Wait, after which GenericCall destroys this object.
    done_.set_value(std::move(outcome_));
  }

 private:
  void WriteNext() {
    if (next_ < requests_.size()) {
      // The buffer is a member because it has to live until OnWriteDone.
      outgoing_ = ToByteBuffer(requests_[next_++]);
      StartWrite(&outgoing_);
    } else {
      StartWritesDone();
    }
  }

  grpc::ClientContext context_;
  std::vector<std::string> requests_;
  std::size_t next_ = 0;
  grpc::ByteBuffer outgoing_;
  grpc::ByteBuffer incoming_;
  CallOutcome outcome_;
  std::promise<CallOutcome> done_;
  std::thread canceller_;
};

}  // namespace

CallOutcome GenericCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                        const std::vector<std::string>& requests, const CallOptions& options) {
  grpc::GenericStub stub(channel);
  Caller caller(stub, method, requests, options);
  return caller.Wait();
}

std::string ToString(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

grpc::ByteBuffer ToByteBuffer(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

std::string TextMessage(const std::string& text) {
  std::string out;
  out.push_back(0x0A);  // field 1, length-delimited
  std::size_t n = text.size();
  // Length as a varint, seven bits per byte, lowest first: 300 becomes AC 02. An empty text gives
  // the single byte 00.
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
  return out + text;
}

}  // namespace veil::testing
