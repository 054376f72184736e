// The stream proxy between a caller and an upstream server, both over TLS on loopback;
// unary calls also through the unary relays.
#include "grpcgw/stream_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>
#include <mutex>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "backend/grpc_wire.h"
#include "grpcgw/loop_unary_relay.h"
#include "grpcgw/unary_relay.h"
#include "dlp_adapter_service/dlp_adapter_service.pb.h"
#include "orvo_video_api/api.grpc.pb.h"
#include "generic_call.h"
#include "raw_grpc_call.h"
#include "raw_grpc_server.h"
#include "test_certs.h"

namespace veil::grpcgw {
namespace {

using testing::CallOutcome;
using testing::GenericCall;
using testing::TextMessage;

// What the upstream saw, for assertions.
struct UpstreamLog {
  // Guards the plain fields below: CreateReactor fills them on gRPC's threads while the test body
  // reads them on its own, so a test takes this lock before looking.
  std::mutex mutex;
  std::vector<std::string> methods;
  std::multimap<std::string, std::string> lastMetadata;
  // A promise accepts set_value once and throws on a second one. It belongs to one fixture, so a
  // test can make a single Hang call that sends messages.
  std::promise<void> hangStarted;
  std::promise<void> hangCancelled;
  std::atomic<bool> hangCancelledSet{false};
  std::chrono::system_clock::time_point lastDeadline;
};

// An upstream that knows a few test methods:
//   /test.Svc/Echo   echoes every message, header "x-up-header" and "x-up-header-bin",
//                    trailer "x-up-trailer" and "x-up-trailer-bin"
//   /test.Svc/Stream answers the first message with five messages
//   /test.Svc/Fail   fails at once with details and a trailer
//   /test.Svc/FailAfterHeader sends header "x-up-header" on its own, then fails
//   /test.Svc/FailBeyondCodes fails with code 17, which no library constant names
//   /test.Svc/FailWithBlanks fails with a message, header and trailer values that start or
//                    end with a blank
//   /test.Svc/Hang   never answers; records its cancellation
//   /test.Svc/Bad    answers with bytes that are not wire data
// and answers every other method with UNIMPLEMENTED.
class TestUpstream final : public grpc::CallbackGenericService {
 public:
  explicit TestUpstream(UpstreamLog& log) : log_(log) {}

  // Notes the call before the reactor exists, so whatever answer a caller gets, its entry is
  // already in the log. The lock's block ends before the Call is made, because its constructor may
  // start work at once.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    {
      std::lock_guard lock(log_.mutex);
      log_.methods.push_back(ctx->method());
      // Metadata is that of the latest call only, whereas `methods` keeps growing.
      log_.lastMetadata.clear();
      log_.lastDeadline = ctx->deadline();
      for (const auto& [k, v] : ctx->client_metadata()) {
        // The keys and values are views into memory owned by the context. They are copied by
        // length, since a "-bin" value may contain a zero byte.
        log_.lastMetadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
      }
    }
    return new Call(ctx, log_);
  }

 private:
  class Call final : public grpc::ServerGenericBidiReactor {
   public:
    Call(grpc::GenericCallbackServerContext* ctx, UpstreamLog& log) : method_(ctx->method()), log_(log) {
      if (method_ == "/test.Svc/Fail") {
        ctx->AddInitialMetadata("x-up-header", "with-the-failure");
        ctx->AddTrailingMetadata("x-up-trailer", "failed");
        Finish(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "nope", std::string("\x08\x01\xff", 3)));
      } else if (method_ == "/test.Svc/FailWithBlanks") {
        ctx->AddInitialMetadata("x-up-header", " lead");
        ctx->AddTrailingMetadata("x-up-trailer", "trail ");
        Finish(grpc::Status(grpc::StatusCode::NOT_FOUND, "record not found "));
      } else if (method_ == "/test.Svc/FailBeyondCodes") {
        Finish(grpc::Status(static_cast<grpc::StatusCode>(17), "a code of its own"));
      } else if (method_ == "/test.Svc/FailAfterHeader") {
        ctx->AddInitialMetadata("x-up-header", "sent-first");
        StartSendInitialMetadata();
      } else if (method_ == "/test.Svc/Bad") {
        out_ = testing::ToByteBuffer(std::string("\xff\xff", 2));
        StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
      } else if (method_ == "/test.Svc/Echo" || method_ == "/test.Svc/Stream" || method_ == "/test.Svc/Hang") {
        ctx->AddInitialMetadata("x-up-header", "h1");
        ctx->AddInitialMetadata("x-up-header-bin", std::string("\x00\xfe\x01", 3));
        ctx->AddTrailingMetadata("x-up-trailer", "t1");
        ctx->AddTrailingMetadata("x-up-trailer-bin", std::string("\xff", 1));
        StartRead(&in_);
      } else {
        Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + method_));
      }
    }

    void OnSendInitialMetadataDone(bool ok) override {
      if (ok) Finish(grpc::Status(grpc::StatusCode::ABORTED, "after the header"));
    }

    // With `ok` false no message is left to read. Echo and Stream then end with OK, while Hang
    // stays open, so that only OnCancel finishes it.
    void OnReadDone(bool ok) override {
      if (!ok) {
        if (method_ != "/test.Svc/Hang") Finish(grpc::Status::OK);
        return;
      }
      if (method_ == "/test.Svc/Echo") {
        // Echo alternates strictly: read, write, and the next read only from OnWriteDone. One pair
        // of buffers is therefore enough, and the order of the messages is kept.
        out_ = in_;
        StartWrite(&out_);
      } else if (method_ == "/test.Svc/Stream") {
        WriteStreamed();
      } else {
        // Later messages of the same call must not set the promise again.
        if (!hangStartedSet_) {
          hangStartedSet_ = true;
          log_.hangStarted.set_value();
        }
        StartRead(&in_);  // Hang: keep reading, never answer
      }
    }

    // Takes the next step once a write is complete, since gRPC allows one outstanding write per
    // stream. Echo goes back to reading, Stream sends its next message.
    void OnWriteDone(bool ok) override {
      if (!ok) return;
      if (method_ == "/test.Svc/Echo") {
        StartRead(&in_);
      } else if (method_ == "/test.Svc/Stream") {
        WriteStreamed();
      }
    }

    // The only place where a Hang call finishes. The atomic exchange lets just the first cancelled
    // call set the promise, even if reactions of two calls run at the same time.
    void OnCancel() override {
      if (method_ == "/test.Svc/Hang" && !log_.hangCancelledSet.exchange(true)) {
        log_.hangCancelled.set_value();
        Finish(grpc::Status::CANCELLED);
      }
    }

    // The last reaction gRPC runs for a call, so the object made with `new` in CreateReactor can
    // free itself here.
    void OnDone() override { delete this; }

   private:
    // Called once from OnReadDone and then after each completed write. `sent_` goes from 0 to 5:
    // five calls send "m0" to "m4", and the sixth finds 5 and finishes.
    void WriteStreamed() {
      if (sent_ == 5) {
        Finish(grpc::Status::OK);
        return;
      }
      out_ = testing::ToByteBuffer(TextMessage("m" + std::to_string(sent_++)));
      StartWrite(&out_);
    }

    std::string method_;
    UpstreamLog& log_;
    grpc::ByteBuffer in_;
    grpc::ByteBuffer out_;
    int sent_ = 0;
    bool hangStartedSet_ = false;
  };

  UpstreamLog& log_;
};

std::shared_ptr<grpc::ServerCredentials> ServerTls(const testing::KeyPair& pair) {
  grpc::SslServerCredentialsOptions options;
  options.pem_key_cert_pairs.push_back({pair.keyPem, pair.certPem});
  return grpc::SslServerCredentials(options);
}

// The target is the name "localhost", for which the fixture's certificate is issued, as TLS checks
// the name. gRPC connects lazily, so the port need not be open when the channel is made.
std::shared_ptr<grpc::Channel> TlsChannel(const std::string& caPem, int port) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = caPem;
  return grpc::CreateChannel("localhost:" + std::to_string(port), grpc::SslCredentials(options));
}

// Which relay a unary call takes: the stream relay, the unary relay through the library's
// client, or the unary relay on event loops of its own.
enum class UnaryPath { Stream, Unary, LoopUnary };

std::string PathName(const ::testing::TestParamInfo<UnaryPath>& info) {
  switch (info.param) {
    case UnaryPath::Stream:
      return "StreamRelay";
    case UnaryPath::Unary:
      return "UnaryRelay";
    case UnaryPath::LoopUnary:
      return "LoopUnaryRelay";
  }
  return "";
}

const auto kEveryRelay = ::testing::Values(UnaryPath::Stream, UnaryPath::Unary, UnaryPath::LoopUnary);

// The loop relay's settings for an upstream on `port` whose certificate `ca` issued: a
// client certificate of its own, whose chain names the authority it trusts.
config::GRPCClient LoopUpstreamSettings(const testing::TestCA& ca, int port) {
  static const testing::KeyPair client = ca.Issue("relay-client");
  config::GRPCClient settings;
  settings.Hosts = {"localhost:" + std::to_string(port)};
  settings.SSL.IsEnabled = true;
  settings.SSL.Client.Cert = client.certPem + ca.certPem();
  settings.SSL.Client.PrivateKey = client.keyPem;
  settings.ConnectionsPerHost = 2;
  return settings;
}

// The methods relayed as unary calls on UnaryPath::Unary; everything else, there too,
// reaches the stream proxy.
const std::vector<std::string> kUnaryMethods = {"/test.Svc/Echo", "/test.Svc/Fail", "/test.Svc/FailAfterHeader",
                                                "/test.Svc/FailBeyondCodes", "/test.Svc/FailWithBlanks",
                                                "/test.Svc/Bad",
                                                "/test.Svc/Hang", "/other.Service/Whatever"};

// The proxy's services on one server: the stream proxy, and in front of it the unary relay
// of `path`; the loop relay dials `loopUpstream`.
struct ProxyServices {
  ProxyServices(UnaryPath path, const StreamDirector& director, const config::GRPCClient& loopUpstream)
      : stream(TransparentHandler(director)) {
    if (path == UnaryPath::Unary) unary = NewUnaryRelayService(kUnaryMethods, director);
    if (path == UnaryPath::LoopUnary) {
      unary = NewLoopUnaryRelayService(kUnaryMethods, "org-42", NewLoopUpstream(loopUpstream));
    }
  }
  void AddTo(grpc::ServerBuilder& builder) const {
    builder.RegisterCallbackGenericService(stream.get());
    if (unary) builder.RegisterService(unary.get());
  }
  std::unique_ptr<StreamProxyService> stream;
  std::unique_ptr<grpc::Service> unary;
};

class ProxyFixture : public ::testing::Test {
 protected:
  void StartProxy(UnaryPath path) {
    auto pair = ca_.Issue("localhost");
    grpc::ServerBuilder upstreamBuilder;
    upstreamBuilder.AddListeningPort("127.0.0.1:0", ServerTls(pair), &upstreamPort_);
    upstreamBuilder.RegisterCallbackGenericService(&upstream_);
    upstreamServer_ = upstreamBuilder.BuildAndStart();
    ASSERT_NE(upstreamServer_, nullptr);

    auto upstreamChannel = TlsChannel(ca_.certPem(), upstreamPort_);
    proxy_.emplace(path, NewCustomStreamDirector("org-42", [upstreamChannel] { return upstreamChannel; }),
                   LoopUpstreamSettings(ca_, upstreamPort_));
    grpc::ServerBuilder proxyBuilder;
    proxyBuilder.AddListeningPort("127.0.0.1:0", ServerTls(pair), &proxyPort_);
    proxy_->AddTo(proxyBuilder);
    proxyServer_ = proxyBuilder.BuildAndStart();
    ASSERT_NE(proxyServer_, nullptr);
    channel_ = TlsChannel(ca_.certPem(), proxyPort_);
  }

  // The proxy stops first, while its upstream can still answer calls in progress. The null checks
  // matter because googletest runs TearDown even after a failed ASSERT in SetUp.
  void TearDown() override {
    if (proxyServer_) proxyServer_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    if (upstreamServer_) upstreamServer_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  }

  testing::TestCA ca_;
  UpstreamLog log_;
  TestUpstream upstream_{log_};
  std::unique_ptr<grpc::Server> upstreamServer_;
  std::optional<ProxyServices> proxy_;
  std::unique_ptr<grpc::Server> proxyServer_;
  std::shared_ptr<grpc::Channel> channel_;
  int upstreamPort_ = 0;
  int proxyPort_ = 0;
};

// Streaming calls: the stream proxy alone.
class StreamProxyTest : public ProxyFixture {
 protected:
  void SetUp() override { StartProxy(UnaryPath::Stream); }
};

// Unary calls: the same behaviour on either relay.
class UnaryCallTest : public ProxyFixture, public ::testing::WithParamInterface<UnaryPath> {
 protected:
  void SetUp() override { StartProxy(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(EveryRelay, UnaryCallTest, kEveryRelay, PathName);

TEST_P(UnaryCallTest, UnaryCallPassesBytesHeaderAndTrailerUnchanged) {
  std::string request = TextMessage("ping") + std::string("\x10\x07", 2);
  testing::CallOptions options;
  // Keys of the caller's own travel on, "grpc-" names that are not the transport's included.
  options.metadata = {{"x-caller", "c1"},
                      {"x-blob-bin", std::string("\x00\x01\xfe", 3)},
                      {"grpc-caller-note", "n1"},
                      {"accept-encoding", "br"},
                      // the transport's own: the upstream request has its own length, and
                      // HTTP/2 forbids connection-specific fields
                      {"content-length", "3"},
                      {"connection", "keep-alive"},
                      {"keep-alive", "timeout=5"},
                      {"upgrade", "h2c"}};
  CallOutcome out = GenericCall(channel_, "/test.Svc/Echo", {request}, options);
  ASSERT_TRUE(out.status.ok()) << out.status.error_message();
  EXPECT_EQ(out.messages, std::vector<std::string>{request});
  EXPECT_EQ(out.header.count("x-up-header"), 1u);
  EXPECT_EQ(out.header.find("x-up-header")->second, "h1");
  EXPECT_EQ(out.trailer.find("x-up-trailer")->second, "t1");
  ASSERT_EQ(out.header.count("x-up-header-bin"), 1u);
  EXPECT_EQ(out.header.find("x-up-header-bin")->second, std::string("\x00\xfe\x01", 3));
  ASSERT_EQ(out.trailer.count("x-up-trailer-bin"), 1u);
  EXPECT_EQ(out.trailer.find("x-up-trailer-bin")->second, std::string("\xff", 1));

  std::lock_guard lock(log_.mutex);
  EXPECT_EQ(log_.methods.back(), "/test.Svc/Echo");
  EXPECT_EQ(log_.lastMetadata.find("x-caller")->second, "c1");
  EXPECT_EQ(log_.lastMetadata.find("x-blob-bin")->second, std::string("\x00\x01\xfe", 3));
  for (const char* key : {"content-length", "connection", "keep-alive", "upgrade"}) {
    EXPECT_EQ(log_.lastMetadata.count(key), 0u) << key;
  }
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"grpc-caller-note", "n1"}, {"accept-encoding", "br"}}) {
    auto [begin, end] = log_.lastMetadata.equal_range(key);
    std::vector<std::string> values;
    for (auto it = begin; it != end; ++it) values.push_back(it->second);
    EXPECT_EQ(values, std::vector<std::string>{value}) << key;
  }
}

TEST_P(UnaryCallTest, OnlyTheConfiguredOrganizationGoesUpstream) {
  testing::CallOptions options;
  options.metadata = {{"org-id", "someone-else"}};
  CallOutcome out = GenericCall(channel_, "/test.Svc/Echo", {TextMessage("x")}, options);
  ASSERT_TRUE(out.status.ok());
  std::lock_guard lock(log_.mutex);
  auto [begin, end] = log_.lastMetadata.equal_range("org-id");
  std::vector<std::string> values;
  for (auto it = begin; it != end; ++it) values.push_back(it->second);
  EXPECT_EQ(values, std::vector<std::string>{"org-42"});
}

TEST_F(StreamProxyTest, StreamsRelayInOrderBothWays) {
  // Client streaming and bidirectional: every message echoed in order, zero-length included.
  std::vector<std::string> requests = {TextMessage("a"), "", TextMessage(std::string(70000, 'b')), TextMessage("c")};
  // The 70000-byte message is larger than HTTP/2's default window of 65535 bytes, so it cannot
  // cross in one go. The empty one must still arrive as a message of its own.
  CallOutcome bidi = GenericCall(channel_, "/test.Svc/Echo", requests);
  ASSERT_TRUE(bidi.status.ok()) << bidi.status.error_message();
  EXPECT_EQ(bidi.messages, requests);

  // Server streaming.
  CallOutcome streamed = GenericCall(channel_, "/test.Svc/Stream", {TextMessage("go")});
  ASSERT_TRUE(streamed.status.ok()) << streamed.status.error_message();
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) expected.push_back(TextMessage("m" + std::to_string(i)));
  EXPECT_EQ(streamed.messages, expected);
  EXPECT_EQ(streamed.header.find("x-up-header")->second, "h1");
}

TEST_P(UnaryCallTest, UpstreamErrorsComeBackUnchanged) {
  CallOutcome failed = GenericCall(channel_, "/test.Svc/Fail", {TextMessage("x")});
  EXPECT_EQ(failed.status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(failed.status.error_message(), "nope");
  EXPECT_EQ(failed.status.error_details(), std::string("\x08\x01\xff", 3));
  EXPECT_EQ(failed.trailer.count("grpc-status-details-bin"), 1u);  // the status carries them, once
  EXPECT_EQ(failed.trailer.find("x-up-trailer")->second, "failed");

  // The status, header and trailer of a failed call are those of a direct call, also when
  // the header went out on its own before the failure or the code is one of the server's own.
  const auto direct = TlsChannel(ca_.certPem(), upstreamPort_);
  for (const char* method :
       {"/test.Svc/Fail", "/test.Svc/FailAfterHeader", "/test.Svc/FailBeyondCodes", "/test.Svc/FailWithBlanks"}) {
    const CallOutcome relayed = GenericCall(channel_, method, {TextMessage("x")});
    const CallOutcome straight = GenericCall(direct, method, {TextMessage("x")});
    EXPECT_EQ(relayed.status.error_code(), straight.status.error_code()) << method;
    EXPECT_EQ(relayed.status.error_message(), straight.status.error_message()) << method;
    EXPECT_EQ(relayed.header, straight.header) << method;
    EXPECT_EQ(relayed.trailer, straight.trailer) << method;
  }
  const CallOutcome afterHeader = GenericCall(channel_, "/test.Svc/FailAfterHeader", {TextMessage("x")});
  EXPECT_EQ(afterHeader.status.error_code(), grpc::StatusCode::ABORTED);
  ASSERT_EQ(afterHeader.header.count("x-up-header"), 1u);
  EXPECT_EQ(afterHeader.header.find("x-up-header")->second, "sent-first");

  CallOutcome unknown = GenericCall(channel_, "/other.Service/Whatever", {TextMessage("x")});
  EXPECT_EQ(unknown.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(unknown.status.error_message(), "unknown method /other.Service/Whatever");
}

TEST_P(UnaryCallTest, MalformedMessagesEndTheCallWithInternal) {
  // Over a warm upstream connection the upstream call's cancellation races the refusal;
  // the refusal must win every time.
  ASSERT_TRUE(GenericCall(channel_, "/test.Svc/Echo", {TextMessage("warm")}).status.ok());
  for (int i = 0; i < 40; ++i) {
    CallOutcome fromCaller = GenericCall(channel_, "/test.Svc/Echo", {std::string("\xff\xff\xff", 3)});
    ASSERT_EQ(fromCaller.status.error_code(), grpc::StatusCode::INTERNAL)
        << "call " << i << ": " << fromCaller.status.error_message();
    ASSERT_EQ(fromCaller.status.error_message().rfind("failed proxying s2c: ", 0), 0u)
        << fromCaller.status.error_message();
  }

  CallOutcome fromUpstream = GenericCall(channel_, "/test.Svc/Bad", {TextMessage("x")});
  EXPECT_EQ(fromUpstream.status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_TRUE(fromUpstream.messages.empty());
}

TEST_P(UnaryCallTest, CallerCancellationCancelsTheUpstreamCall) {
  testing::CallOptions options;
  options.deadline = std::chrono::seconds(60);
  options.cancelWhen = log_.hangStarted.get_future().share();
  CallOutcome out = GenericCall(channel_, "/test.Svc/Hang", {TextMessage("x")}, options);
  EXPECT_EQ(out.status.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(log_.hangCancelled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_P(UnaryCallTest, ShuttingDownTheProxyCancelsTheUpstreamCallInFlight) {
  // An orderly stop ends the calls in flight at the video API too, instead of waiting
  // for their deadline (far beyond the waits below).
  testing::CallOptions options;
  options.deadline = std::chrono::seconds(90);
  auto outcome = std::async(std::launch::async, [&] {
    return GenericCall(channel_, "/test.Svc/Hang", {TextMessage("x")}, options);
  });
  ASSERT_EQ(log_.hangStarted.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto stopped = std::async(std::launch::async, [this] {
    proxyServer_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  });
  EXPECT_EQ(log_.hangCancelled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(outcome.get().status.ok());
}

TEST_P(UnaryCallTest, CallerDeadlineTravelsUpstreamAndSoDoesItsAbsence) {
  testing::CallOptions options;
  options.deadline = std::chrono::seconds(20);
  const auto before = std::chrono::system_clock::now();
  CallOutcome out = GenericCall(channel_, "/test.Svc/Echo", {TextMessage("x")}, options);
  ASSERT_TRUE(out.status.ok()) << out.status.error_message();
  {
    std::lock_guard lock(log_.mutex);
    EXPECT_LE(log_.lastDeadline, before + std::chrono::seconds(21));
    EXPECT_GT(log_.lastDeadline, before);
  }

  // A deadline centuries away (Go callers can give up to 292 years) is no deadline in
  // effect, not one long past; the library's own client cannot send one.
  for (const char* timeout : {"2000000H", "2100000H", "2562047H", "99999999H"}) {
    const testing::RawCallOutcome far =
        testing::RawGrpcCall(proxyPort_, ca_.certPem(), "/test.Svc/Echo", {{"grpc-timeout", timeout}}, TextMessage("x"));
    EXPECT_TRUE(far.answered) << timeout;
    EXPECT_EQ(far.status, 0) << timeout << ": " << far.message;
  }

  // A caller without a deadline makes a call without one: the upstream keeps no timer.
  options.deadline = std::chrono::milliseconds(0);
  ASSERT_TRUE(GenericCall(channel_, "/test.Svc/Echo", {TextMessage("x")}, options).status.ok());
  std::lock_guard lock(log_.mutex);
  EXPECT_EQ(log_.lastDeadline, std::chrono::system_clock::time_point::max());
}

class UnreachableUpstreamTest : public ::testing::TestWithParam<UnaryPath> {};

INSTANTIATE_TEST_SUITE_P(EveryRelay, UnreachableUpstreamTest, kEveryRelay, PathName);

TEST_P(UnreachableUpstreamTest, UpstreamThatCannotBeReachedGivesUnavailable) {
  testing::TestCA ca;
  auto pair = ca.Issue("localhost");
  // A port that nothing listens on: bound by the system, noted, closed again.
  int closedPort = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    closedPort = ntohs(address.sin_port);
    ::close(fd);
  }
  auto dead = TlsChannel(ca.certPem(), closedPort);
  ProxyServices proxy(GetParam(), NewCustomStreamDirector("org", [dead] { return dead; }),
                      LoopUpstreamSettings(ca, closedPort));
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", ServerTls(pair), &port);
  proxy.AddTo(builder);
  auto server = builder.BuildAndStart();
  CallOutcome out = GenericCall(TlsChannel(ca.certPem(), port), "/test.Svc/Echo", {TextMessage("c")});
  EXPECT_EQ(out.status.error_code(), grpc::StatusCode::UNAVAILABLE);
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

// A proxy of one relay path on a server of its own, in front of a raw upstream that takes
// one connection at a time.
struct ProxyOverRawUpstream {
  ProxyOverRawUpstream(UnaryPath path, const testing::TestCA& ca, const testing::KeyPair& pair, int upstreamPort)
      : upstreamChannel(TlsChannel(ca.certPem(), upstreamPort)),
        proxy(path, NewCustomStreamDirector("org-42", [c = upstreamChannel] { return c; }), OneConnection(ca, upstreamPort)) {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", ServerTls(pair), &port);
    proxy.AddTo(builder);
    server = builder.BuildAndStart();
    if (server) channel = TlsChannel(ca.certPem(), port);
  }
  ~ProxyOverRawUpstream() {
    if (server) server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  }

  static config::GRPCClient OneConnection(const testing::TestCA& ca, int port) {
    config::GRPCClient settings = LoopUpstreamSettings(ca, port);
    settings.ConnectionsPerHost = 1;
    return settings;
  }

  std::shared_ptr<grpc::Channel> upstreamChannel;
  ProxyServices proxy;
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<grpc::Channel> channel;
};

// What only the unary relay does: it needs the call's one message before going upstream.
// An answer's metadata the protocol does not allow arrives from the wire, but the library
// stops the process when a call is made to send it on: such entries are left out.
class UnsendableAnswerMetadataTest : public ::testing::TestWithParam<UnaryPath> {};
INSTANTIATE_TEST_SUITE_P(EveryRelay, UnsendableAnswerMetadataTest, kEveryRelay, PathName);

TEST_P(UnsendableAnswerMetadataTest, EntriesThatCannotBeSentOnAreLeftOutOfTheAnswer) {
  testing::TestCA ca;
  const auto pair = ca.Issue("localhost");
  testing::RawGrpcServer upstream(pair, {{"x-ok", "fine"}, {"x-utf", "привет"}, {"x-ctl", "a\x01b"}},
                                  testing::TextMessage("answer"),
                                  {{"grpc-status", "0"}, {"x-trail-ok", "t"}, {"x-trail-utf", "ёж"}});
  ProxyOverRawUpstream proxy(GetParam(), ca, pair, upstream.port());
  ASSERT_NE(proxy.server, nullptr);
  for (int call = 0; call < 2; ++call) {  // the server goes on after the first
    const CallOutcome outcome = GenericCall(proxy.channel, "/test.Svc/Echo", {TextMessage("q")});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    EXPECT_EQ(outcome.messages, std::vector<std::string>{TextMessage("answer")});
    EXPECT_EQ(outcome.header.count("x-ok"), 1u);
    EXPECT_EQ(outcome.header.count("x-utf") + outcome.header.count("x-ctl"), 0u);
    EXPECT_EQ(outcome.trailer.count("x-trail-ok"), 1u);
    EXPECT_EQ(outcome.trailer.count("x-trail-utf"), 0u);
  }
  EXPECT_EQ(upstream.Calls(), 2);
}

// Answers of no use to a unary caller, with status OK: no message, or two. The unary relays
// refuse them and serve on; the stream relay hands them on as they came.
class UselessUnaryAnswerTest : public ::testing::TestWithParam<UnaryPath> {};
INSTANTIATE_TEST_SUITE_P(EveryRelay, UselessUnaryAnswerTest, kEveryRelay, PathName);

TEST_P(UselessUnaryAnswerTest, AreRefusedByTheUnaryRelaysAndPassedOnByTheStreamRelay) {
  testing::TestCA ca;
  const auto pair = ca.Issue("localhost");
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> messages;
  } cases[] = {
      {"no message", "", {}},
      {"two messages", backend::wire::Frame(TextMessage("a")) + backend::wire::Frame(TextMessage("b")),
       {TextMessage("a"), TextMessage("b")}},
  };
  for (const auto& c : cases) {
    testing::RawGrpcServer upstream(pair, {}, c.body, {{"grpc-status", "0"}}, /*asBody=*/true);
    ProxyOverRawUpstream proxy(GetParam(), ca, pair, upstream.port());
    ASSERT_NE(proxy.server, nullptr);
    testing::CallOptions options;
    options.deadline = std::chrono::milliseconds(1500);
    for (int call = 0; call < 2; ++call) {  // the proxy goes on after the first
      const CallOutcome outcome = GenericCall(proxy.channel, "/test.Svc/Echo", {TextMessage("q")}, options);
      if (GetParam() == UnaryPath::Stream) {
        EXPECT_TRUE(outcome.status.ok()) << c.name << ": " << outcome.status.error_message();
        EXPECT_EQ(outcome.messages, c.messages) << c.name;
      } else if (GetParam() == UnaryPath::Unary && !c.messages.empty()) {
        // The library's client waits out the deadline on a second message.
        EXPECT_FALSE(outcome.status.ok()) << c.name;
        EXPECT_TRUE(outcome.messages.empty()) << c.name;
      } else {
        EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::INTERNAL) << c.name << ": "
                                                                            << outcome.status.error_message();
        EXPECT_TRUE(outcome.messages.empty()) << c.name;
      }
    }
  }
}

// Error details that do not decode reach the caller as no details, with the status as sent.
TEST(LoopUnaryRelayTest, ErrorDetailsThatDoNotDecodeAreLeftOut) {
  testing::TestCA ca;
  const auto pair = ca.Issue("localhost");
  testing::RawGrpcServer upstream(pair, {}, TextMessage("unused"),
                                  {{"grpc-status", "3"}, {"grpc-message", "bad"},
                                   {"grpc-status-details-bin", "CAMSA2JhZ"}});
  ProxyOverRawUpstream proxy(UnaryPath::LoopUnary, ca, pair, upstream.port());
  ASSERT_NE(proxy.server, nullptr);
  const CallOutcome outcome = GenericCall(proxy.channel, "/test.Svc/Echo", {TextMessage("q")});
  EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(outcome.status.error_message(), "bad");
  EXPECT_EQ(outcome.status.error_details(), "");
}

class UnaryRelayTest : public ProxyFixture {
 protected:
  void SetUp() override { StartProxy(UnaryPath::Unary); }
};

TEST_F(UnaryRelayTest, ACallWithoutItsMessageIsRefusedWithoutAnUpstreamCall) {
  CallOutcome out = GenericCall(channel_, "/test.Svc/Echo", {});
  EXPECT_EQ(out.status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(out.status.error_message(), "failed proxying s2c: the call carries no request message");
  std::lock_guard lock(log_.mutex);
  EXPECT_TRUE(log_.methods.empty());
}

TEST(UnaryMethodsOfTest, TheVideoApisUnaryMethodsLessTheExceptions) {
  const auto* api = api_video::GetChannelRequest::descriptor()->file()->FindServiceByName("Api");
  ASSERT_NE(api, nullptr);
  const std::vector<std::string> except = {"/api_video.Api/GetRecord", "/api_video.Api/CreateRecord"};
  std::vector<std::string> methods = UnaryMethodsOf(*api, except);
  EXPECT_EQ(methods.size(), static_cast<std::size_t>(api->method_count()) - except.size());
  EXPECT_NE(std::find(methods.begin(), methods.end(), "/api_video.Api/GetChannel"), methods.end());
  for (const std::string& left : except) EXPECT_EQ(std::find(methods.begin(), methods.end(), left), methods.end());

  // A streaming method is never relayed as a unary call.
  const auto* dlp = dlp_adapter_service::InspectFileRequest::descriptor()->file()->FindServiceByName("DlpAdapterService");
  ASSERT_NE(dlp, nullptr);
  std::vector<std::string> dlpMethods = UnaryMethodsOf(*dlp, {});
  EXPECT_EQ(std::find_if(dlpMethods.begin(), dlpMethods.end(),
                         [](const std::string& m) { return m.ends_with("/InspectFile"); }),
            dlpMethods.end());
}

}  // namespace
}  // namespace veil::grpcgw
