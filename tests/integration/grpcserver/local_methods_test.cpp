// The four locally served video-API methods, called over TLS through the gateway's
// server in front of a fake video API.
#include <chrono>
#include <future>
#include <thread>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "backend/grpc_wire.h"
#include "common/error.h"
#include "common/grpc_limits.h"
#include "gateway_harness.h"
#include "generic_call.h"
#include "raw_grpc_call.h"
#include "raw_grpc_server.h"
#include "grpcgw/api_server.h"
#include "grpcgw/local_service.h"

namespace veil::grpcgw::test {
namespace {

using google::protobuf::util::MessageDifferencer;

// Gives a caller's context for one call: the library does not allow a ClientContext to be used for
// a second call, so each call in a loop asks for a new one. The 10 s deadline keeps a stuck
// gateway from hanging the run, and it is the deadline that the metadata test expects to see
// upstream.
std::unique_ptr<grpc::ClientContext> CallerContext() {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  context->AddMetadata("x-caller", "c1");
  // A caller's own org-id, deliberately different from kOrganization. The metadata test expects
  // the video API to see kOrganization alone, so this value must be replaced, not joined by a
  // second one.
  context->AddMetadata("org-id", "intruder-org");
  return context;
}

// Both texts must stand in the same line, so a message and its field cannot be matched from two
// different log entries. With `b` left empty only `a` counts, since find of an empty string
// succeeds at position 0.
bool HasLineWith(const std::vector<std::string>& lines, const std::string& a, const std::string& b = "") {
  for (const auto& line : lines) {
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
  }
  return false;
}

// Which client the gateway calls the video API with: its own loops, or the library's (for
// hosts the loops cannot dial).
enum class UpstreamClient { Loops, Library };

// Becomes the last part of the test's name, as in EveryClient/LocalMethodsTest.<test>/Loops.
// GoogleTest accepts only letters, digits and underscores here, and the names must differ between
// parameters.
std::string ClientName(const ::testing::TestParamInfo<UpstreamClient>& info) {
  return info.param == UpstreamClient::Loops ? "Loops" : "Library";
}

GatewayOptions OverClient(UpstreamClient client) {
  GatewayOptions options;
  options.libraryClientOnly = client == UpstreamClient::Library;
  return options;
}

// GoogleTest builds a new fixture for each test and parameter, so each run has its own gateway and
// fake video API. That is why tests can require an empty list of upstream methods or an exact
// count of calls.
class LocalMethodsTest : public ::testing::TestWithParam<UpstreamClient> {
 protected:
  // Must stay declared before stub_: members are initialised in the order of declaration, and
  // stub_ is made from this gateway. On the way out the stub goes first, then the gateway.
  Gateway gateway_{OverClient(GetParam())};
  std::unique_ptr<api_video::Api::Stub> stub_ = gateway_.Stub();
};

// Runs each TEST_P of this suite twice, once with each client, so an expectation written there
// must hold for both. What is true of one client alone belongs in a plain TEST, as with
// LocalMethodsOverLoops below.
INSTANTIATE_TEST_SUITE_P(EveryClient, LocalMethodsTest,
                         ::testing::Values(UpstreamClient::Loops, UpstreamClient::Library), ClientName);

TEST(TrimExtensionTest, OnlyTheLastExtensionOfTheLastPathElementGoes) {
  struct Case {
    std::string name;
    std::string trimmed;
  };
  // A dot counts only after the last slash: "docs.old/file" has none there and stays whole, while
  // "a/b.c" becomes "a/b". One extension goes at a time, so "archive.tar.gz" keeps ".tar". A
  // leading dot is treated like any other, which leaves nothing of ".profile".
  for (const Case& c : std::vector<Case>{{"lecture.mp4", "lecture"},
                                         {"archive.tar.gz", "archive.tar"},
                                         {"a/b.c", "a/b"},
                                         {"docs.old/file", "docs.old/file"},
                                         {".profile", ""},
                                         {"report.", "report"},
                                         {"plain", "plain"},
                                         {"", ""},
                                         {"dir/", "dir/"}}) {
    EXPECT_EQ(TrimExtension(c.name), c.trimmed) << c.name;
  }
}

// Works by comparing ciphertexts: the name the fake received must equal what the gateway's own
// cipher gives for the trimmed name. This holds only while GetAESEncrypted returns the same
// ciphertext for the same text; a cipher with a random part would need a comparison after
// decryption.
TEST_P(LocalMethodsTest, CreateRecordSendsTheEncryptedShortNameAndNothingElseChanged) {
  struct Case {
    std::string name;
    std::string sentPlain;
  };
  // The last two names both come down to an empty text. It still has to be encrypted: the check at
  // the end of the loop wants the name sent upstream to differ from the plain one, here from "".
  for (const Case& c : std::vector<Case>{{"lecture.mp4", "lecture"}, {"a/b.c", "a/b"}, {".profile", ""}, {"", ""}}) {
    api_video::CreateRecordsRequest request;
    auto* record = request.mutable_record();
    record->set_name(c.name);
    record->set_user_id("u-1");
    record->set_s3_source_path("s3://bucket/x");
    record->set_is_on_cloud(true);
    record->mutable_record_start_at()->set_seconds(1700000000);
    api_video::CreateRecordsResponse response;
    auto context = CallerContext();
    grpc::Status status = stub_->CreateRecord(context.get(), request, &response);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error_message();
    EXPECT_EQ(response.record_id(), "rec-1");

    UpstreamLog seen = gateway_.upstream().Log();
    // Starts from a copy of the request and replaces the name alone, so the comparison of whole
    // messages also fails if the gateway drops or alters the user, the source path, the cloud flag
    // or the start time.
    api_video::CreateRecordsRequest expected = request;
    expected.mutable_record()->set_name(gateway_.cipher().GetAESEncrypted(c.sentPlain));
    EXPECT_TRUE(MessageDifferencer::Equals(seen.createRecord, expected))
        << c.name << ": " << seen.createRecord.ShortDebugString();
    EXPECT_NE(seen.createRecord.record().name(), c.sentPlain) << "the name must not go upstream in clear";
  }
  // The log is JSON, so a quote inside a message is written there as a backslash and a quote; the
  // three backslashes in the literal produce exactly that. The second text must be found in the
  // same line.
  EXPECT_TRUE(HasLineWith(gateway_.LogLines(), "[CreateRecord] proxy call result: record_id: \\\"rec-1\\\", err: <nil>",
                          "tarnel-grpc-server-api"))
      << gateway_.LogText();
}

TEST_P(LocalMethodsTest, CreateRecordWithoutRecordIsRecoveredAndTheServerGoesOn) {
  api_video::CreateRecordsResponse response;
  auto context = CallerContext();
  // The request has no record at all, unlike the case of an empty name above, where the record
  // exists. The failure must come before the upstream call, which the empty method list confirms.
  grpc::Status status = stub_->CreateRecord(context.get(), api_video::CreateRecordsRequest(), &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "panic recovered");
  EXPECT_TRUE(gateway_.upstream().Log().methods.empty()) << "the video API must not be called";
  EXPECT_TRUE(HasLineWith(gateway_.LogLines(), "panic recovered:", "\"stack_trace\"")) << gateway_.LogText();

  // The same stub and gateway are used again, so this call succeeds only if the recovered failure
  // left the server able to answer.
  api_video::CreateRecordsRequest valid;
  valid.mutable_record()->set_name("next.mp4");
  auto again = CallerContext();
  EXPECT_TRUE(stub_->CreateRecord(again.get(), valid, &response).ok());
  EXPECT_EQ(response.record_id(), "rec-1");
}

// The fake returns records exactly as stored, so a difference between the stored and the received
// value is the gateway's work. The cloud flag decides: when false the three key fields are
// decrypted, when true they pass through as ciphertext.
TEST_P(LocalMethodsTest, GetRecordDecryptsTheKeysOnlyWhenNotOnTheCloud) {
  const auto& cipher = gateway_.cipher();
  struct Case {
    std::string id;
    bool onCloud;
    std::string key, iv, hls;                           // as stored
    std::string wantKey, wantIv, wantHls;               // as the caller gets them
  };
  const std::string key = "key-material-1", iv = "iv-material-2", hls = "hls-material-3";
  const std::string encKey = cipher.GetAESEncrypted(key), encIv = cipher.GetAESEncrypted(iv),
                    encHls = cipher.GetAESEncrypted(hls);
  // "r-local" and "r-cloud" store the same ciphertexts and differ in the flag alone. "r-mixed"
  // shows that a value which cannot be decrypted comes back as it is, an empty one stays empty,
  // and neither stops the HLS key beside them from being decrypted.
  std::vector<Case> cases = {
      {"r-local", false, encKey, encIv, encHls, key, iv, hls},
      {"r-cloud", true, encKey, encIv, encHls, encKey, encIv, encHls},
      {"r-mixed", false, "not-a-ciphertext", "", encHls, "not-a-ciphertext", "", hls},
  };
  for (const Case& c : cases) {
    api_video::GetRecordResponse stored;
    stored.set_record_id(c.id);
    stored.set_is_on_cloud(c.onCloud);
    stored.set_source_enc_key(c.key);
    stored.set_source_enc_iv(c.iv);
    stored.set_hls_enc_key(c.hls);
    stored.set_name(cipher.GetAESEncrypted("secret name"));  // names are never decrypted here
    stored.set_description("desc");
    gateway_.upstream().Store(stored);

    api_video::GetRecordRequest request;
    request.set_record_id(c.id);
    api_video::GetRecordResponse response;
    auto context = CallerContext();
    ASSERT_TRUE(stub_->GetRecord(context.get(), request, &response).ok()) << c.id;
    EXPECT_EQ(response.source_enc_key(), c.wantKey) << c.id;
    EXPECT_EQ(response.source_enc_iv(), c.wantIv) << c.id;
    EXPECT_EQ(response.hls_enc_key(), c.wantHls) << c.id;
    EXPECT_EQ(response.name(), stored.name()) << c.id;
    EXPECT_EQ(response.description(), "desc") << c.id;
    EXPECT_EQ(response.is_on_cloud(), c.onCloud) << c.id;
  }
  // The info lines name the records but never carry a key, in clear or encrypted.
  std::string logs = gateway_.LogText();
  EXPECT_TRUE(HasLineWith(gateway_.LogLines(), "[GetRecord] proxy call result: record_id: \\\"r-local\\\"", "err: <nil>"))
      << logs;
  // The log text was taken after the loop, so it covers the calls for all the records. Both forms
  // are searched for because the gateway handles both: the ciphertext comes from upstream and the
  // clear key goes to the caller.
  for (const std::string& secret : {key, iv, hls, encKey, encIv, encHls}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << "logged: " << secret;
  }
}

// An empty value is no exception for the Set methods: it is encrypted like the others, so the
// video API never receives an empty column from these calls. Expected values come from the
// gateway's own cipher, as in the CreateRecord test.
TEST_P(LocalMethodsTest, SetCryptoColumnsSendCiphertextsOfEveryValueEmptyIncluded) {
  const auto& cipher = gateway_.cipher();
  struct Case {
    std::string key, iv;
  };
  for (const Case& c : std::vector<Case>{{"k1", "iv1"}, {"k2", ""}, {"", ""}}) {
    api_video::SetRecordSourceCryptoColumnsRequest request;
    request.set_record_id("rec-9");
    request.set_source_enc_key(c.key);
    request.set_source_enc_iv(c.iv);
    google::protobuf::Empty empty;
    auto context = CallerContext();
    ASSERT_TRUE(stub_->SetRecordSourceCryptoColumns(context.get(), request, &empty).ok());
    UpstreamLog seen = gateway_.upstream().Log();
    EXPECT_EQ(seen.sourceColumns.record_id(), "rec-9");
    EXPECT_EQ(seen.sourceColumns.source_enc_key(), cipher.GetAESEncrypted(c.key)) << c.key;
    EXPECT_EQ(seen.sourceColumns.source_enc_iv(), cipher.GetAESEncrypted(c.iv)) << c.iv;
    // Matters for the cases with iv "": the equality above would also hold if the cipher turned an
    // empty text into an empty result, and this line rules that out.
    EXPECT_FALSE(seen.sourceColumns.source_enc_iv().empty());
  }
  for (const std::string& hls : {std::string("hls-key"), std::string()}) {
    api_video::SetRecordHlsCryptoColumnsRequest request;
    request.set_record_id("rec-9");
    request.set_hls_enc_key(hls);
    google::protobuf::Empty empty;
    auto context = CallerContext();
    ASSERT_TRUE(stub_->SetRecordHlsCryptoColumns(context.get(), request, &empty).ok());
    UpstreamLog seen = gateway_.upstream().Log();
    EXPECT_EQ(seen.hlsColumns.record_id(), "rec-9");
    EXPECT_EQ(seen.hlsColumns.hls_enc_key(), cipher.GetAESEncrypted(hls)) << hls;
  }
  auto lines = gateway_.LogLines();
  // A successful answer here is an Empty message, whose text is blank, so nothing stands between
  // "result: " and the comma. A failed call logs <nil> in that place, which keeps the two apart.
  EXPECT_TRUE(HasLineWith(lines, "[SetRecordSourceCryptoColumns] proxy call result: , err: <nil>")) << gateway_.LogText();
  EXPECT_TRUE(HasLineWith(lines, "[SetRecordHlsCryptoColumns] proxy call result: , err: <nil>")) << gateway_.LogText();
}

// Checks three things for each local method: the status reaches the caller with its code, message
// and details, the video API was really asked, and the log line describes the error by the code's
// name, such as NotFound.
TEST_P(LocalMethodsTest, UpstreamFailuresReachTheCallerUnchanged) {
  struct Case {
    std::string method;
    std::function<grpc::Status(grpc::ClientContext*)> call;
    grpc::StatusCode code;
    std::string message;
    std::string details;
    std::string logLine;
  };
  // The answers are declared outside the table because its lambdas hold them by reference and run
  // later, in the loop at the end. They must outlive the table's construction.
  google::protobuf::Empty empty;
  api_video::GetRecordResponse record;
  api_video::CreateRecordsResponse created;
  std::vector<Case> cases = {
      {"GetRecord",
       [&](grpc::ClientContext* c) {
         api_video::GetRecordRequest q;
         q.set_record_id("missing");
         return stub_->GetRecord(c, q, &record);
       },
       grpc::StatusCode::NOT_FOUND, "record not found", "nf",
       "[GetRecord] proxy call result: <nil>, err: rpc error: code = NotFound desc = record not found"},
      {"CreateRecord",
       [&](grpc::ClientContext* c) {
         api_video::CreateRecordsRequest q;
         // A new record has no id yet, so the fake decides on the refusal by user_id. Setting it
         // also creates the record in the request; without one the gateway would answer "panic
         // recovered" and the refusal would never be asked for.
         q.mutable_record()->set_user_id("refuse");
         return stub_->CreateRecord(c, q, &created);
       },
       grpc::StatusCode::PERMISSION_DENIED, "not yours", "",
       "[CreateRecord] proxy call result: <nil>, err: rpc error: code = PermissionDenied desc = not yours"},
      {"SetRecordSourceCryptoColumns",
       [&](grpc::ClientContext* c) {
         api_video::SetRecordSourceCryptoColumnsRequest q;
         q.set_record_id("refuse");
         return stub_->SetRecordSourceCryptoColumns(c, q, &empty);
       },
       grpc::StatusCode::PERMISSION_DENIED, "not yours", "",
       "[SetRecordSourceCryptoColumns] proxy call result: <nil>, err: rpc error: code = PermissionDenied desc = not yours"},
      {"SetRecordHlsCryptoColumns",
       [&](grpc::ClientContext* c) {
         api_video::SetRecordHlsCryptoColumnsRequest q;
         q.set_record_id("refuse");
         return stub_->SetRecordHlsCryptoColumns(c, q, &empty);
       },
       grpc::StatusCode::PERMISSION_DENIED, "not yours", "",
       "[SetRecordHlsCryptoColumns] proxy call result: <nil>, err: rpc error: code = PermissionDenied desc = not yours"},
  };
  for (const Case& c : cases) {
    auto context = CallerContext();
    grpc::Status status = c.call(context.get());
    EXPECT_EQ(status.error_code(), c.code) << c.method;
    EXPECT_EQ(status.error_message(), c.message) << c.method;
    EXPECT_EQ(status.error_details(), c.details) << c.method;
    // Calls run one after another, so the last method noted is that of the call just made. This
    // shows that the failure came from the video API and was not made up by the gateway.
    EXPECT_EQ(gateway_.upstream().Log().methods.back(), c.method);
    EXPECT_TRUE(HasLineWith(gateway_.LogLines(), c.logLine)) << c.method << "\n" << gateway_.LogText();
  }
}

// Metadata the protocol does not allow arrives from the wire, but the library stops the
// process when a call is made to send it on: such a call ends with Internal, naming the
// entry, on every path, and the server goes on.
TEST_P(LocalMethodsTest, MetadataThatCannotBeSentOnEndsTheCallWithInternal) {
  struct Entry {
    std::string key, value, message;
  };
  // The first two entries have a legal key and a value outside printable ASCII, the third a legal
  // value under an illegal key. The two faults have different messages, and each message names the
  // key.
  const std::vector<Entry> entries = {
      {"x-utf", "привет", R"(header key "x-utf" contains value with non-printable ASCII characters)"},
      {"x-tab", "a\tb", R"(header key "x-tab" contains value with non-printable ASCII characters)"},
      {"x!y", "v", R"(header key "x!y" contains illegal characters not in [0-9a-z-_.])"},
  };
  // Covers the separate ways through the gateway: a method served locally, one of the contract
  // that is forwarded, and one the contract does not know. Each must check the metadata before it
  // starts an upstream call.
  for (const std::string method : {"/api_video.Api/GetRecord", "/api_video.Api/GetChannel", "/test.Unknown/Echo"}) {
    for (const auto& entry : entries) {
      SCOPED_TRACE(method + " " + entry.key);
      // Written to the wire without the library's client, which cannot be used to send such
      // entries. The valid "x-fine" goes first, so the gateway has to look past a good entry and
      // name the bad one.
      const testing::RawCallOutcome outcome = testing::RawGrpcCall(
          gateway_.port(), Certs().ca.certPem(), method, {{"x-fine", "ok"}, {entry.key, entry.value}},
          testing::TextMessage("r1"));
      // Stops here if no answer came, as status and message would then say nothing about the
      // gateway's reply.
      ASSERT_TRUE(outcome.answered);
      EXPECT_EQ(outcome.status, grpc::StatusCode::INTERNAL);
      EXPECT_EQ(outcome.message, entry.message);
    }
  }
  EXPECT_TRUE(gateway_.upstream().Log().methods.empty()) << "the video API must not be called";
  api_video::GetChannelRequest request;
  request.set_channel_id("c-1");
  api_video::GetChannelResponse response;
  auto context = CallerContext();
  EXPECT_TRUE(stub_->GetChannel(context.get(), request, &response).ok());
}

TEST_P(LocalMethodsTest, ARequestThatDoesNotDecodeIsAnsweredInternalWithoutAnUpstreamCall) {
  const auto channel = gateway_.Channel();
  // Takes the names from the gateway itself, so a method added to the local ones is tested here
  // without a change to this list.
  for (const std::string& method : LocalMethodNames()) {
    for (const std::string& bytes : {std::string("\x0f\xff"), std::string("\x0a\x02\xff\xff")}) {  // broken; not UTF-8
      SCOPED_TRACE(method);
      // Sends the bytes as the message unchanged. The generated stub could not do this, since it
      // serialises a typed request and so sends bytes that decode.
      const testing::CallOutcome outcome = testing::GenericCall(channel, method, {bytes});
      EXPECT_EQ(outcome.status.error_code(), grpc::StatusCode::INTERNAL);
      EXPECT_EQ(outcome.status.error_message(),
                "grpc: error unmarshalling request: proto: cannot parse invalid wire-format data");
    }
  }
  EXPECT_TRUE(gateway_.upstream().Log().methods.empty()) << "the video API must not be called";
}

TEST_P(LocalMethodsTest, ForwardedMessagesOfManyStreamWindowsArriveWhole) {
  // The gateway's streams have a fixed flow-control window; messages over twice its size
  // must still pass both ways, over a connection that carried such calls before.
  std::string channelID(kGrpcStreamWindow * 2 + 12345, '\0');
  // Neighbouring letters differ: the text begins a, h, o, v, c and repeats after 26 characters,
  // because 7 and 26 share no factor. A lost or misplaced piece therefore shows, which it would
  // not in a run of one letter, unless it is shifted by a multiple of 26.
  for (std::size_t i = 0; i < channelID.size(); ++i) channelID[i] = static_cast<char>('a' + (i * 7) % 26);
  for (int call = 0; call < 2; ++call) {
    api_video::GetChannelRequest request;
    request.set_channel_id(channelID);
    api_video::GetChannelResponse response;
    auto context = CallerContext();
    const grpc::Status status = stub_->GetChannel(context.get(), request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    // EXPECT_TRUE on a comparison, not EXPECT_EQ, so that a failure does not print strings of
    // several windows. The answer carries the channel id twice, here and inside user_id, so it is
    // about twice the size of the request.
    EXPECT_TRUE(response.channel_id() == channelID) << "call " << call;
    EXPECT_TRUE(response.user_id() == "owner-of-" + channelID) << "call " << call;
  }
}

TEST_P(LocalMethodsTest, ForwardedCompressedMessagesArriveWholeBothWays) {
  // Callers and the video API may compress their messages: the gateway must hand on the
  // message each side meant, not the compressed bytes.
  const std::string channelID = "compress-answer:" + std::string(20000, 'z');
  api_video::GetChannelRequest request;
  request.set_channel_id(channelID);
  api_video::GetChannelResponse response;
  auto context = CallerContext();
  // Compresses the request, the other direction; it has to be set before the call starts.
  context->set_compression_algorithm(GRPC_COMPRESS_GZIP);
  const grpc::Status status = stub_->GetChannel(context.get(), request, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(response.channel_id() == channelID);
  EXPECT_TRUE(response.user_id() == "owner-of-" + channelID);
  // Proves that the answer was compressed on its way to the gateway. Without this the test would
  // also pass if the fake had sent it plain.
  EXPECT_EQ(gateway_.upstream().Log().compressedAnswers, 1);
}

TEST_P(LocalMethodsTest, TheContractsOtherUnaryMethodsTakeTheUnaryRelay) {
  // Only the unary relay refuses a unary call that brings no message, and in its own
  // words; on the stream relay the video API would be asked and answer for itself.
  for (const std::string method : {"/api_video.Api/GetChannel", "/api_video.Api/GetUserIDByToken"}) {
    // The empty list sends no message at all, which differs from one message of zero length. A
    // stub cannot express this, hence the generic call.
    testing::CallOutcome out = testing::GenericCall(gateway_.Channel(), method, {});
    EXPECT_EQ(out.status.error_code(), grpc::StatusCode::INTERNAL) << method;
    EXPECT_EQ(out.status.error_message(), "failed proxying s2c: the call carries no request message") << method;
  }
  EXPECT_TRUE(gateway_.upstream().Log().methods.empty());
}

TEST_P(LocalMethodsTest, LocalAndForwardedCallsCarryTheCallerMetadataAndOnlyTheConfiguredOrganization) {
  struct Case {
    std::string method;
    // Returns nothing because ASSERT macros need a function returning void. A failed ASSERT leaves
    // only the lambda, so the checks in the loop below still run for that case.
    std::function<void(grpc::ClientContext*)> call;
  };
  std::vector<Case> cases = {
      {"CreateRecord",
       [&](grpc::ClientContext* c) {
         api_video::CreateRecordsRequest q;
         q.mutable_record()->set_name("x.mp4");
         api_video::CreateRecordsResponse r;
         ASSERT_TRUE(stub_->CreateRecord(c, q, &r).ok());
       }},
      {"GetRecord",
       [&](grpc::ClientContext* c) {
         api_video::GetRecordRequest q;
         q.set_record_id("missing");
         api_video::GetRecordResponse r;
         // NotFound is good enough here: the answer comes from the video API, so the call and its
         // metadata arrived there, and no record has to be stored first.
         EXPECT_EQ(stub_->GetRecord(c, q, &r).error_code(), grpc::StatusCode::NOT_FOUND);
       }},
      {"GetChannel",
       [&](grpc::ClientContext* c) {
         api_video::GetChannelRequest q;
         q.set_channel_id("ch-5");
         api_video::GetChannelResponse r;
         grpc::Status s = stub_->GetChannel(c, q, &r);
         ASSERT_TRUE(s.ok()) << s.error_message();
         EXPECT_EQ(r.channel_id(), "ch-5");
         EXPECT_EQ(r.user_id(), "owner-of-ch-5");
       }},
      {"GetUserIDByToken",
       [&](grpc::ClientContext* c) {
         api_video::GetUserIDByTokenRequest q;
         q.set_token("tok");
         api_video::GetUserIDByTokenResponse r;
         grpc::Status s = stub_->GetUserIDByToken(c, q, &r);
         ASSERT_TRUE(s.ok()) << s.error_message();
         EXPECT_EQ(r.user_id(), "user-for-tok");
       }},
  };
  for (const Case& c : cases) {
    auto context = CallerContext();
    c.call(context.get());
    UpstreamLog seen = gateway_.upstream().Log();
    ASSERT_FALSE(seen.methods.empty()) << c.method;
    EXPECT_EQ(seen.methods.back(), c.method);
    // Compares the whole list of values under the key, not just the first. A caller's org-id sent
    // along beside the configured one would make two entries and fail.
    EXPECT_EQ(seen.Values("org-id"), std::vector<std::string>{kOrganization}) << c.method;
    EXPECT_EQ(seen.Values("x-caller"), std::vector<std::string>{"c1"}) << c.method;
    EXPECT_TRUE(seen.lastHadDeadline) << c.method << ": the caller's deadline must travel upstream";
  }
}

// Metadata beyond the library's default limit (a large token, say) travels both ways on
// either client, to local and to relayed methods; beyond the gateway's own limit a call is
// refused and the gateway serves on.
TEST_P(LocalMethodsTest, LargeMetadataTravelsBothWaysUpToTheLimit) {
  // 40 << 10 is 40960 bytes, five times the library's default of 8 KiB, so the calls below fail if
  // any hop on the way was left at the default.
  const std::string large(kLargeMetadataBytes, 'm');
  {
    auto context = CallerContext();
    context->AddMetadata("x-large", large);
    api_video::GetRecordRequest request;
    request.set_record_id("missing");
    api_video::GetRecordResponse response;
    const grpc::Status status = stub_->GetRecord(context.get(), request, &response);
    // NotFound is the success sign: it can only be the video API's answer for an unknown record,
    // while metadata refused on the way would end the call with another code.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND) << status.error_message();
    EXPECT_TRUE(gateway_.upstream().Log().Values("x-large") == std::vector<std::string>{large});
  }
  {
    auto context = CallerContext();
    context->AddMetadata("x-large", large);
    api_video::GetChannelRequest request;
    request.set_channel_id("large-header:c1");
    api_video::GetChannelResponse response;
    const grpc::Status status = stub_->GetChannel(context.get(), request, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(gateway_.upstream().Log().Values("x-large") == std::vector<std::string>{large});
    const auto& header = context->GetServerInitialMetadata();
    auto found = header.find("x-large");
    ASSERT_NE(found, header.end()) << "the answer's header did not come back";
    // The library hands out header values as a pointer and a length without a closing zero, so the
    // string is built from both. The fake fills its header with 'h' and the caller sends 'm', so
    // an echo of the request's metadata cannot pass for the answer's.
    EXPECT_TRUE(std::string(found->second.data(), found->second.size()) == std::string(kLargeMetadataBytes, 'h'));
  }
  {
    auto context = CallerContext();
    // One value is already 1024 bytes over the limit, whatever the other entries add. Only the
    // failure is checked, not its code.
    context->AddMetadata("x-huge", std::string(kGrpcMaxMetadataSize + 1024, 'm'));
    api_video::GetChannelRequest request;
    request.set_channel_id("c2");
    api_video::GetChannelResponse response;
    EXPECT_FALSE(stub_->GetChannel(context.get(), request, &response).ok());
  }
  // An ordinary call after the refused one, on the same stub, shows that the gateway still serves.
  auto context = CallerContext();
  api_video::GetChannelRequest request;
  request.set_channel_id("c3");
  api_video::GetChannelResponse response;
  EXPECT_TRUE(stub_->GetChannel(context.get(), request, &response).ok());
}

// The caller going away ends the upstream call too, on either client.
TEST_P(LocalMethodsTest, ACancelledCallCancelsItsUpstreamCall) {
  auto context = CallerContext();
  api_video::GetRecordRequest request;
  request.set_record_id("hang");
  api_video::GetRecordResponse response;
  // The blocking call runs on its own thread so that this one can cancel it. The future is
  // declared after the context, request and response it uses, so on an early return it is
  // destroyed first and waits for the call to end, at the latest by the context's deadline.
  auto call = std::async(std::launch::async, [&] { return stub_->GetRecord(context.get(), request, &response); });
  // One limit for both waits below. Its 5 s stay under the 10 s deadline of the context, so a
  // cancellation brought about by the deadline cannot be taken for one brought about by TryCancel.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Cancelling must wait until the video API has the call. Done earlier, the call might end before
  // anything went upstream, and there would be no cancellation to count.
  while (gateway_.upstream().Log().methods.empty() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(gateway_.upstream().Log().methods.empty()) << "the call never reached the video API";
  context->TryCancel();
  EXPECT_EQ(call.get().error_code(), grpc::StatusCode::CANCELLED);
  // The caller learns of its own cancellation without waiting for the video API, where the news
  // arrives a little later. Hence a second wait before the count is checked.
  while (gateway_.upstream().Log().cancelledCalls == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(gateway_.upstream().Log().cancelledCalls, 1);
}

// Answers of status OK that hold no answer of the method: no message, two, or bytes that
// do not decode. Each ends the call with Internal at once, and the gateway serves on; the
// library's client would wait out the deadline on a second message, and take the others
// for an empty answer.
TEST(LocalMethodsOverLoops, AnswersWithoutExactlyOneDecodableMessageAreRefused) {
  // An empty message is a valid answer, so the two empty frames are refused for their number
  // alone. The empty body has no frame, which is different from one frame with nothing in it.
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  } cases[] = {
      {"no message", "", "no message in the answer to a unary call"},
      {"two messages", backend::wire::Frame("") + backend::wire::Frame(""),
       "more than one message in the answer to a unary call"},
      {"undecodable", backend::wire::Frame("\xff\xff\xff"),
       "grpc: failed to unmarshal the received message: proto: cannot parse invalid wire-format data"},
  };
  for (const Case& c : cases) {
    // The body is already framed, or purposely has no frame, so it is handed over as it is. The
    // next test leaves asBody out and passes a bare serialised message instead. A new server and
    // gateway for each case keep the call count and the log lines apart.
    testing::RawGrpcServer videoApi(Certs().server, {}, c.body, {{"grpc-status", "0"}}, /*asBody=*/true);
    GatewayOptions options;
    options.videoApiPort = videoApi.port();
    options.connectionsPerHost = 1;  // the stand-in serves one connection at a time
    Gateway gateway(options);
    auto stub = gateway.Stub();
    // The second call shows that the gateway goes on after a refused answer. With the count of 2
    // below it also shows that each call reached the server once, with no retry.
    for (int call = 0; call < 2; ++call) {
      auto context = CallerContext();
      api_video::GetRecordRequest request;
      request.set_record_id("r1");
      api_video::GetRecordResponse response;
      grpc::Status status = stub->GetRecord(context.get(), request, &response);
      EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL) << c.name << ": " << status.error_message();
      EXPECT_EQ(status.error_message(), c.message) << c.name;
    }
    EXPECT_EQ(videoApi.Calls(), 2) << c.name;
    EXPECT_TRUE(HasLineWith(gateway.LogLines(), "[GetRecord] proxy call result: <nil>, err: rpc error: code = Internal"))
        << c.name << "\n" << gateway.LogText();
  }
}

// The gateway's own client holds an answer's metadata to the same limit as the library's.
TEST(LocalMethodsOverLoops, AnswerMetadataBeyondTheLimitIsRefused) {
  api_video::GetRecordResponse record;
  record.set_record_id("r1");
  // A record on the cloud comes back with its keys untouched, so decryption plays no part in the
  // outcome.
  record.set_is_on_cloud(true);
  // The limit applies to the fields taken together: one value of 40960 bytes passes, two of them,
  // 81920 bytes, do not. In the last case the value alone has the size of the limit, and its name
  // and the grpc-status field take the trailer over it, although that status says 0.
  struct Case {
    const char* name;
    testing::RawGrpcServer::Fields header;
    testing::RawGrpcServer::Fields trailer;
    grpc::StatusCode code;
  } cases[] = {
      {"large header", {{"x-large", std::string(kLargeMetadataBytes, 'h')}}, {{"grpc-status", "0"}},
       grpc::StatusCode::OK},
      {"header beyond the limit",
       {{"x-a", std::string(kLargeMetadataBytes, 'h')}, {"x-b", std::string(kLargeMetadataBytes, 'h')}},
       {{"grpc-status", "0"}},
       grpc::StatusCode::RESOURCE_EXHAUSTED},
      {"trailer beyond the limit", {},
       {{"grpc-status", "0"}, {"x-a", std::string(kGrpcMaxMetadataSize, 't')}},
       grpc::StatusCode::RESOURCE_EXHAUSTED},
  };
  for (const Case& c : cases) {
    testing::RawGrpcServer videoApi(Certs().server, c.header, record.SerializeAsString(), c.trailer);
    GatewayOptions options;
    options.videoApiPort = videoApi.port();
    options.connectionsPerHost = 1;  // the stand-in serves one connection at a time
    Gateway gateway(options);
    auto stub = gateway.Stub();
    auto context = CallerContext();
    api_video::GetRecordRequest request;
    request.set_record_id("r1");
    api_video::GetRecordResponse response;
    const grpc::Status status = stub->GetRecord(context.get(), request, &response);
    EXPECT_EQ(status.error_code(), c.code) << c.name << ": " << status.error_message();
    if (c.code == grpc::StatusCode::OK) {
      EXPECT_EQ(response.record_id(), "r1") << c.name;
    }
  }
}

// A cipher that cannot encrypt (and whose decryption fails, which the real one never does).
class BrokenCipher final : public encryption::Encryption {
 public:
  // Leaves the object as it is and returns the caller's own reference, so the JSON methods never
  // fail in these tests.
  boost::json::object& DecryptJsonFields(boost::json::object& d, std::span<const std::string>) const override {
    return d;
  }
  std::vector<std::string> DecryptSlice(std::span<const std::string>) const override {
    // The one decryption that can fail here. Its text turns up in the log line of the recovery
    // test below, which shows that GetRecord decrypts through this method.
    throw std::runtime_error("decryption exploded");
  }
  boost::json::object& EncryptJsonFields(boost::json::object& d, std::span<const std::string>) const override {
    return d;
  }
  std::vector<std::string> EncryptSlice(std::span<const std::string>) const override {
    throw Error("cipher unavailable");
  }
  // Declared noexcept, so throwing here would end the process; it returns its input instead.
  std::string GetAESDecrypted(std::string_view c) const noexcept override { return std::string(c); }
  // Same error as EncryptSlice, so the expectations below hold whichever of the two a method of
  // the gateway uses.
  std::string GetAESEncrypted(std::string_view) const override { throw Error("cipher unavailable"); }
};

// Encryption comes before the upstream call, so its failure must leave the video API unasked:
// nothing half done or in clear may be sent. The cipher's error text becomes the status message,
// with code Unknown, unlike the recovered failures, which answer Internal and hide the cause from
// the caller.
TEST(LocalMethodsBrokenCipher, EncryptionFailuresAnswerUnknownWithoutCallingTheVideoApi) {
  GatewayOptions options;
  options.cipher = std::make_shared<BrokenCipher>();
  Gateway gateway(options);
  auto stub = gateway.Stub();
  google::protobuf::Empty empty;
  struct Case {
    std::string method;
    std::function<grpc::Status(grpc::ClientContext*)> call;
  };
  std::vector<Case> cases = {
      {"CreateRecord",
       [&](grpc::ClientContext* c) {
         api_video::CreateRecordsRequest q;
         q.mutable_record()->set_name("a.mp4");
         api_video::CreateRecordsResponse r;
         return stub->CreateRecord(c, q, &r);
       }},
      {"SetRecordSourceCryptoColumns",
       [&](grpc::ClientContext* c) {
         api_video::SetRecordSourceCryptoColumnsRequest q;
         q.set_source_enc_key("k");
         return stub->SetRecordSourceCryptoColumns(c, q, &empty);
       }},
      {"SetRecordHlsCryptoColumns",
       [&](grpc::ClientContext* c) {
         api_video::SetRecordHlsCryptoColumnsRequest q;
         q.set_hls_enc_key("k");
         return stub->SetRecordHlsCryptoColumns(c, q, &empty);
       }},
  };
  for (const Case& c : cases) {
    auto context = CallerContext();
    grpc::Status status = c.call(context.get());
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN) << c.method;
    EXPECT_EQ(status.error_message(), "cipher unavailable") << c.method;
  }
  EXPECT_TRUE(gateway.upstream().Log().methods.empty());
  // Looked for once after all the calls, so a line from any one of them is enough; it does not
  // prove that each method logged the failure.
  EXPECT_TRUE(HasLineWith(gateway.LogLines(), "when try to EncryptJsonFields with err:cipher unavailable"))
      << gateway.LogText();
}

// GetRecord decrypts after the video API has answered, so here the failure strikes late. The
// caller must get neither the record nor the reason, just "panic recovered"; the exception's text
// goes to the log.
TEST(LocalMethodsBrokenCipher, AFailureAfterTheUpstreamAnswerIsRecovered) {
  GatewayOptions options;
  options.cipher = std::make_shared<BrokenCipher>();
  Gateway gateway(options);
  api_video::GetRecordResponse stored;
  stored.set_record_id("r1");
  // Without a stored record the call would end with NotFound before decryption. The cloud flag
  // stays at its default, false, so the gateway does go on to decrypt, although the record's key
  // fields are empty.
  gateway.upstream().Store(stored);
  auto stub = gateway.Stub();
  api_video::GetRecordRequest request;
  request.set_record_id("r1");
  api_video::GetRecordResponse response;
  auto context = CallerContext();
  grpc::Status status = stub->GetRecord(context.get(), request, &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "panic recovered");
  EXPECT_TRUE(HasLineWith(gateway.LogLines(), "panic recovered:decryption exploded", "\"stack_trace\""))
      << gateway.LogText();
}

}  // namespace
}  // namespace veil::grpcgw::test
