// The gateway as operators run it: the built veilgate binary, started with a
// configuration file, against stand-in backends on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "encryption/base64.h"
#include "gateway_stack.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::e2e {
namespace {

// Polls up to 200 times with a 50 ms pause, so it gives up after about 10 s plus whatever the
// condition itself takes. The closing call checks once more after the last pause, so a change
// during that pause still counts.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// Joins what the process has written so far to both streams, so a search finds a line whichever
// stream it went to. Each call reads again; lines of the two streams are not interleaved by time.
std::string Log(GatewayStack& stack) { return stack.process().Out() + stack.process().Err(); }

// The failure the process ended with: its last line on standard error, without the
// "YYYY/MM/DD HH:MM:SS " in front.
std::string FinalFailure(GatewayStack& stack) {
  std::string err = stack.process().Err();
  while (!err.empty() && err.back() == '\n') err.pop_back();
  const std::string line = err.substr(err.rfind('\n') + 1);
  EXPECT_GE(line.size(), 20u) << err;
  return line.size() < 20 ? line : line.substr(20);
}

TEST(GatewayProcess, FullStartServesBothSidesWithTheStoreKey) {
  GatewayStack stack;
  stack.Start();
  ASSERT_TRUE(stack.WaitUntilServing());

  // Health over HTTPS, both protocol versions.
  for (const bool http2 : {true, false}) {
    const HttpAnswer ping = stack.Https("GET", "/ping", "", http2);
    ASSERT_EQ(ping.error, "") << http2;
    EXPECT_EQ(ping.status, 204) << http2;
    EXPECT_EQ(ping.httpVersion, http2 ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
  }

  // A proxied HTTP request passes the DLP adapter on its way to the video API.
  const HttpAnswer proxied = stack.Https("POST", "/v1/notes", R"({"text":"hello dlp"})");
  EXPECT_EQ(proxied.status, 200) << proxied.body << proxied.error << Log(stack);
  EXPECT_NE(proxied.body.find("/v1/notes"), std::string::npos) << proxied.body;
  // The inspection runs beside the request, so it may land after the answer.
  ASSERT_TRUE(Eventually([&] { return !stack.dlp().inbox().Received().empty(); })) << Log(stack);
  const auto inspected = stack.dlp().inbox().Received().front();
  EXPECT_EQ(inspected.content(), R"({"text":"hello dlp"})");
  EXPECT_EQ(inspected.organization_id(), kOrganization);

  auto channel = stack.MediaChannel();
  auto stub = api_video::Api::NewStub(channel);

  // A method the gateway does not handle itself is relayed with the organization added.
  {
    api_video::GetRecordResponse seeded;
    seeded.set_record_id("r-1");
    seeded.set_user_id(kUser);
    stack.backend().store().PutRecord(seeded);
    grpc::ClientContext context;
    api_video::HasAccessToRecordRequest request;
    request.set_record_id("r-1");
    request.set_user_id(kUser);
    api_video::HasAccessToRecordResponse response;
    const grpc::Status status = stub->HasAccessToRecord(&context, request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(stack.backend().log().Calls("HasAccessToRecord"), 1);
    const auto metadata = stack.backend().log().LastMetadata("HasAccessToRecord");
    const auto org = metadata.find("org-id");
    ASSERT_NE(org, metadata.end());
    EXPECT_EQ(org->second, kOrganization);
  }

  // Intercepted methods: media keys go in encrypted and come back plain.
  std::string recordID;
  {
    grpc::ClientContext context;
    api_video::CreateRecordsRequest request;
    request.mutable_record()->set_name("Лекция.mp4");
    request.mutable_record()->set_user_id(kUser);
    api_video::CreateRecordsResponse response;
    const grpc::Status status = stub->CreateRecord(&context, request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    recordID = response.record_id();
  }
  {
    grpc::ClientContext context;
    api_video::SetRecordSourceCryptoColumnsRequest request;
    request.set_record_id(recordID);
    request.set_source_enc_key("media-key-1");
    request.set_source_enc_iv("media-iv-1");
    google::protobuf::Empty response;
    const grpc::Status status = stub->SetRecordSourceCryptoColumns(&context, request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
  }
  {
    grpc::ClientContext context;
    api_video::GetRecordRequest request;
    request.set_record_id(recordID);
    api_video::GetRecordResponse response;
    const grpc::Status status = stub->GetRecord(&context, request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(response.source_enc_key(), "media-key-1");
    EXPECT_EQ(response.source_enc_iv(), "media-iv-1");
  }

  // What the backend holds opens under the secrets store's key only.
  const auto stored = stack.backend().store().FindRecord(recordID);
  ASSERT_TRUE(stored.has_value());
  ASSERT_NE(stored->source_enc_key(), "media-key-1");
  const auto withStoreKey = stack.Decrypt(kStoreKey, kStoreIv, stored->source_enc_key());
  EXPECT_EQ(withStoreKey.status, 0) << withStoreKey.err;
  EXPECT_EQ(withStoreKey.out, "media-key-1\n");
  const auto withConfiguredKey = stack.Decrypt(kConfiguredKey, kConfiguredIv, stored->source_enc_key());
  EXPECT_NE(withConfiguredKey.out, "media-key-1\n");
  EXPECT_EQ(withConfiguredKey.status, 1);  // no ciphertext of that key

  const auto created = stack.backend().store().LastCreated();
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(stack.Decrypt(kStoreKey, kStoreIv, created->name()).out, "Лекция\n");

  // No secret reaches the output, in clear or in base64: keys, IVs, pepper, the
  // caller's token and the secrets store's token.
  const std::string log = Log(stack);
  for (const std::string secret : {kStoreKey, kStoreIv, kConfiguredKey, kConfiguredIv, kPepper, kToken, "hvs."}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    std::string encoded = encryption::Base64Encode(secret);
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    EXPECT_EQ(log.find(encoded), std::string::npos) << secret << " as base64";
  }
}

TEST(GatewayProcess, DlpOffNeedsNoDlpEntryAndCallsNoAdapter) {
  GatewayStack stack;
  StackOptions options;
  options.dlp = false;
  stack.Start(options);
  ASSERT_TRUE(stack.WaitUntilServing());
  const HttpAnswer proxied = stack.Https("POST", "/v1/notes", R"({"text":"not inspected"})");
  EXPECT_EQ(proxied.status, 200) << proxied.body << proxied.error << Log(stack);
  EXPECT_TRUE(stack.dlp().inbox().Received().empty());
  // The next test shows that a complaint about a missing entry names dlp_adapter, so its absence
  // here means no such complaint was logged.
  EXPECT_EQ(Log(stack).find("dlp_adapter"), std::string::npos);
}

// The gRPC library's own lines (here: a client that fails the TLS handshake) reach
// standard error as entries of the service's log, not in the library's format.
TEST(GatewayProcess, TheLibrariesLinesAreEntriesOfTheServiceLog) {
  GatewayStack stack;
  stack.Start();
  ASSERT_TRUE(stack.WaitUntilServing());
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(stack.grpcPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string plain = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, plain.data(), plain.size(), 0), static_cast<ssize_t>(plain.size()));
  char answer[64];
  while (::recv(fd, answer, sizeof answer, 0) > 0) {
  }
  ::close(fd);

  ASSERT_TRUE(Eventually([&] { return stack.process().Err().find("Handshake failed") != std::string::npos; }))
      << Log(stack);
  std::istringstream lines(stack.process().Err());
  bool seen = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Handshake failed") == std::string::npos) continue;
    seen = true;
    EXPECT_EQ(line.rfind("{\"level\":\"warn\"", 0), 0u) << line;
    EXPECT_NE(line.find("\"logger\":\"grpc\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"grpc_source\":\""), std::string::npos) << line;
  }
  EXPECT_TRUE(seen);

  // The Protocol Buffers library's lines too: a token that is not UTF-8 goes into a text
  // field, which the library reports as it writes the look-up.
  EXPECT_EQ(stack.HttpsAs("tok\xff\xfe", "GET", "/v1/x").status, 401);
  ASSERT_TRUE(Eventually([&] { return stack.process().Err().find("invalid UTF-8") != std::string::npos; }))
      << Log(stack);
  std::istringstream again(stack.process().Err());
  for (std::string line; std::getline(again, line);) {
    if (line.find("invalid UTF-8") == std::string::npos) continue;
    EXPECT_EQ(line.rfind("{\"level\":\"warn\"", 0), 0u) << line;
    EXPECT_NE(line.find("\"logger\":\"protobuf\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"protobuf_source\":\""), std::string::npos) << line;
  }
}

TEST(GatewayProcess, MissingEntryStopsTheStartBeforeAnyConnection) {
  GatewayStack stack;
  // Holds a real port as the backend's address, so that a connection made too early is counted
  // instead of going unnoticed.
  OccupiedPort backend;
  StackOptions options;
  options.dlpEntry = false;  // DLP on, but nowhere to reach it
  options.backendAddress = "localhost:" + std::to_string(backend.port());
  stack.Start(options);
  // Waits up to 60 s for the exit before the log is read, so nothing more can be added to it
  // afterwards.
  EXPECT_EQ(stack.process().Wait(60000), 1);
  const std::string log = Log(stack);
  EXPECT_NE(log.find("grpc services are not valid: ["), std::string::npos) << log;
  EXPECT_NE(log.find("dlp_adapter"), std::string::npos) << log;
  EXPECT_EQ(log.find("start listening"), std::string::npos) << log;
  EXPECT_EQ(backend.Connections(), 0);
  // The entries are checked before the secrets store is contacted, so not even a login is tried.
  EXPECT_EQ(stack.store().LoginAttempts(), 0);
}

TEST(GatewayProcess, UnreachableSecretsStoreEndsTheStartBeforeAnyConnection) {
  GatewayStack stack;
  OccupiedPort backend;
  const int closedPort = FreePort();
  StackOptions options;
  options.backendAddress = "localhost:" + std::to_string(backend.port());
  options.vaultAddress = "https://localhost:" + std::to_string(closedPort);
  stack.Start(options);
  EXPECT_EQ(stack.process().Wait(60000), 1);
  const std::string log = Log(stack);
  EXPECT_NE(log.find("failed to get encryption keys: "), std::string::npos) << log;
  // The step's log line names the step; the process ends with the cause as it was.
  EXPECT_EQ(FinalFailure(stack).rfind("POST " + options.vaultAddress + "/v1/auth/cert/login: ", 0), 0u) << log;
  EXPECT_EQ(log.find("start listening"), std::string::npos) << log;
  EXPECT_EQ(log.find("server started on"), std::string::npos) << log;
  EXPECT_EQ(backend.Connections(), 0);
}

TEST(GatewayProcess, BusyPortsFailTheStartAtTheirStep) {
  {
    GatewayStack stack;
    OccupiedPort busy;
    StackOptions options;
    options.grpcPort = busy.port();
    stack.Start(options);
    EXPECT_EQ(stack.process().Wait(60000), 1);
    const std::string log = Log(stack);
    EXPECT_NE(log.find("proxy server start error: "), std::string::npos) << log;
    EXPECT_EQ(FinalFailure(stack).rfind("cannot listen ", 0), 0u) << log;
    EXPECT_EQ(log.find("server started on"), std::string::npos) << log;
  }
  {
    GatewayStack stack;
    OccupiedPort busy;
    StackOptions options;
    options.httpPort = busy.port();
    stack.Start(options);
    EXPECT_EQ(stack.process().Wait(60000), 1);
    const std::string log = Log(stack);
    EXPECT_NE(log.find("start listening"), std::string::npos) << log;  // the gRPC side came first
    EXPECT_EQ(FinalFailure(stack), "listen tcp 127.0.0.1:" + std::to_string(busy.port()) + ": bind: address already in use") << log;
  }
}

TEST(GatewayProcess, DevelopmentModeServesTheDevelopmentRouter) {
  struct Case {
    std::string mode;
    bool development;
  };
  // "Dev" with a capital letter must select development mode too.
  for (const Case& c : {Case{"Dev", true}, Case{"prod", false}}) {
    GatewayStack stack;
    StackOptions options;
    options.mode = c.mode;
    stack.Start(options);
    ASSERT_TRUE(stack.WaitUntilServing()) << c.mode;
    const HttpAnswer docs = stack.Https("GET", "/swagger/index.html");
    const HttpAnswer ping = stack.Https("GET", "/ping");
    // Header names ignore case, and HTTP/2 sends them in lower case, so both spellings are looked
    // for.
    const bool hardened = ping.headers.find("x-content-type-options: nosniff") != std::string::npos ||
                          ping.headers.find("X-Content-Type-Options: nosniff") != std::string::npos;
    if (c.development) {
      EXPECT_EQ(docs.status, 200) << c.mode;
      EXPECT_NE(docs.body.find("<html"), std::string::npos) << c.mode;
      EXPECT_FALSE(hardened) << ping.headers;
    } else {
      // The status is left out here: outside development mode it only matters that no HTML page
      // comes back from this path.
      EXPECT_EQ(docs.body.find("<html"), std::string::npos) << c.mode;
      EXPECT_TRUE(hardened) << ping.headers;
    }
  }
}

TEST(GatewayProcess, TerminationLetsTheRequestInFlightFinishThenExitsZero) {
  GatewayStack stack;
  stack.Start();
  ASSERT_TRUE(stack.WaitUntilServing());
  auto inFlight = std::async(std::launch::async, [&stack] { return stack.Https("GET", "/slow/report"); });
  stack.WaitForSlowRequest();
  stack.process().Signal(SIGTERM);

  // The gRPC side stops taking calls together with the HTTP side, not after its drain.
  ASSERT_TRUE(Eventually([&] { return Log(stack).find("shutting down") != std::string::npos; })) << Log(stack);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(inFlight.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the slow request ended before the gRPC side was tried";
  const grpc::Status refused = stack.ForwardedCall(std::chrono::seconds(1));
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNAVAILABLE) << refused.error_message();

  const HttpAnswer answer = inFlight.get();
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_NE(answer.body.find("/slow/report"), std::string::npos);
  EXPECT_EQ(stack.process().Wait(30000), 0) << Log(stack);
  // New connections are refused once the shutdown began.
  EXPECT_NE(stack.Https("GET", "/ping").error, "");
}

// Requests still waiting on the video API when the grace period is over are dropped, and
// the process still ends cleanly: their handling held the outbound client, which has a
// part on every event loop, so it has to go while all the loops exist.
TEST(GatewayProcess, TerminationWithRequestsOutlastingTheGraceExitsZero) {
  GatewayStack stack;
  StackOptions options;
  options.shutdownGrace = "500ms";  // the video API answers "/slow" after 2 s
  stack.Start(options);
  ASSERT_TRUE(stack.WaitUntilServing());
  // Connections are handed to the loops in turn, so both of them hold one.
  std::vector<std::future<HttpAnswer>> inFlight;
  for (int i = 0; i < 4; ++i) {
    inFlight.push_back(std::async(std::launch::async, [&stack, i] {
      return stack.Https("GET", "/slow/" + std::to_string(i), "", /*http2=*/false);
    }));
  }
  stack.WaitForSlowRequest();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stack.process().Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stack.process().Signal(SIGTERM);  // changes nothing: the stop is under way
  EXPECT_EQ(stack.process().Wait(30000), 0) << Log(stack);
  for (auto& answer : inFlight) EXPECT_NE(answer.get().error, "");  // cut off, not answered
  const std::string log = Log(stack);
  const std::size_t first = log.find("shutting down");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("shutting down", first + 1), std::string::npos) << log;
  EXPECT_LT(first, log.find("\"msg\":\"stopped\"")) << log;
}

// A DLP inspection outlives its request; an orderly stop lets it finish within the grace
// period, and says so when the period is over first.
TEST(GatewayProcess, TerminationLetsDlpInspectionsFinishWithinTheGrace) {
  for (const bool graceLongEnough : {true, false}) {
    SCOPED_TRACE(graceLongEnough ? "grace long enough" : "grace too short");
    GatewayStack stack;
    StackOptions options;
    options.shutdownGrace = graceLongEnough ? "10s" : "300ms";
    stack.Start(options);
    ASSERT_TRUE(stack.WaitUntilServing());
    stack.dlp().log().SetDelay(std::chrono::milliseconds(1500));  // the DLP service answers late
    EXPECT_EQ(stack.Https("POST", "/v1/inspected", R"({"name":"report"})").status, 200);
    ASSERT_TRUE(Eventually([&] { return stack.dlp().inbox().Received().size() == 1; })) << Log(stack);
    stack.process().Signal(SIGTERM);
    EXPECT_EQ(stack.process().Wait(30000), 0) << Log(stack);
    const std::string log = Log(stack);
    const std::size_t warned = log.find("dlp middleware: 1 inspections unfinished at shutdown");
    EXPECT_EQ(warned != std::string::npos, !graceLongEnough) << log;
    if (warned != std::string::npos) {
      EXPECT_LT(warned, log.find("\"msg\":\"stopped\"")) << log;
    }
    // The stand-in notes a call off when its answer falls due: then it is known whether
    // the gateway waited for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(stack.dlp().log().CancelledByCaller("InspectText"), graceLongEnough ? 0 : 1);
    EXPECT_EQ(log.find("SendTextToInspection error"), std::string::npos) << log;
  }
}

// A log collector that goes away does not take the gateway with it: its writes fail, and
// serving goes on.
TEST(GatewayProcess, ServingOutlivesTheLogReader) {
  GatewayStack stack;
  StackOptions options;
  options.logReaderLeaves = true;
  stack.Start(options);
  ASSERT_TRUE(Eventually([&] { return stack.Https("GET", "/v1/up").status == 200; })) << "the gateway never served";
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(stack.HttpsAs("refused-token", "GET", "/v1/x").status, 401);  // each writes an error entry
  }
  EXPECT_EQ(stack.Https("GET", "/v1/still-up").status, 200);
}

TEST(GatewayProcess, TerminationWhileTheSecretsStoreIsSilentEndsTheStartAtOnce) {
  // The store takes the connection and never answers: its attempts would take 90 s.
  GatewayStack stack;
  OccupiedPort silentStore;
  StackOptions options;
  options.vaultAddress = "https://localhost:" + std::to_string(silentStore.port());
  stack.Start(options);
  ASSERT_TRUE(Eventually([&] { return silentStore.Connections() > 0; })) << Log(stack);
  stack.process().Signal(SIGTERM);
  EXPECT_EQ(stack.process().Wait(20000), 0) << Log(stack);
  const std::string log = Log(stack);
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("start listening"), std::string::npos) << log;
}

TEST(GatewayProcess, TerminationEndsTheProcessAlsoWhenStandardErrorIsNotRead) {
  // The log's last entries wait for standard error only so long: a stop during the start
  // (the secrets store silent) and an orderly stop after serving both end the process.
  for (const bool serving : {false, true}) {
    SCOPED_TRACE(serving ? "after serving" : "during the start");
    GatewayStack stack;
    OccupiedPort silentStore;
    StackOptions options;
    options.stderrStalled = true;
    if (!serving) options.vaultAddress = "https://localhost:" + std::to_string(silentStore.port());
    stack.Start(options);
    if (serving) {
      ASSERT_TRUE(stack.WaitUntilServing());
      EXPECT_EQ(stack.Https("GET", "/v1/up").status, 200);
    } else {
      ASSERT_TRUE(Eventually([&] { return silentStore.Connections() > 0; }));
    }
    stack.process().Signal(SIGTERM);
    EXPECT_EQ(stack.process().Wait(30000), 0);
  }
}

TEST(GatewayProcess, TerminationDuringTheStartEndsTheProcessWithoutServing) {
  // The signal comes while the gRPC side is in its start-up window, before the HTTP side
  // exists: the start ends there, the HTTP port never opens, and the process exits 0
  // instead of serving on.
  GatewayStack stack;
  stack.Start();
  ASSERT_TRUE(Eventually([&] { return Log(stack).find("start listening") != std::string::npos; })) << Log(stack);
  stack.process().Signal(SIGTERM);
  EXPECT_EQ(stack.process().Wait(30000), 0) << Log(stack);
  const std::string log = Log(stack);
  EXPECT_EQ(log.find("server started on"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

}  // namespace
}  // namespace veil::e2e
