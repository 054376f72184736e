// The video-API adapter and its interactor against the stand-in video API.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "backend/adapters/api_video/api_video.h"
#include "backend/domain/api_video/interactor.h"
#include "backend/models/uuid.h"
#include "backend/rpc_error.h"
#include "encryption/cipher.h"
#include "harness.h"

namespace veil::backend {
namespace {

using testing::CapturedLog;
using testing::Complete;
using Entry = CapturedLog::Entry;

const std::string kAskedID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// Differs from kAskedID so that a test can tell whether a result carries the id of the answer or
// the id of the request.
const std::string kOtherID = "0e8f2f8a-5b1c-4c43-9a57-3f1f7a0f0b11";

class ApiVideoTest : public ::testing::Test {
 protected:
  // One cipher serves both sides: tests encrypt the stored columns with it and the adapter
  // decrypts them with it, so no ciphertext has to be written into the cases.
  std::shared_ptr<const encryption::Encryption> cipher =
      encryption::New(logger::Logger(), nullptr, "key-text", "0123456789abcdef", "org-1", std::string(40, 'p'));
  standin::VideoApiStandin server;
  CapturedLog log;

  // Builds a new adapter and interactor on each call, all writing to the same log. The timeout
  // goes into ConnectTimeOut, which is what limits a call here; the default leaves ordinary tests
  // plenty of room.
  std::shared_ptr<domain::api_video::Interactor> Interactor(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto settings = testing::PlainClient({server.server().address()});
    settings.ConnectTimeOut = timeout;
    settings.RequestTimeOut = std::chrono::hours(1);  // not the adapters' deadline
    return domain::api_video::New(log.logger, adapters::api_video::NewClient(settings, log.logger, cipher));
  }
};

TEST_F(ApiVideoTest, GetChannelAndGetRecordDecryptNameAndDescription) {
  struct Case {
    const char* name;
    std::string storedName, storedDescription;  // as the video API keeps them
    std::string sentBackID;
    // The three cases cover ciphertext, text that was never encrypted, and an answer whose id is
    // not the requested one. In the last, the server finds the channel under kAskedID but sends
    // kOtherID, and the model must hold kOtherID.
    std::string plainName, plainDescription;
  } cases[] = {
      {"encrypted columns", cipher->GetAESEncrypted("Лекция"), cipher->GetAESEncrypted("about"), kAskedID, "Лекция",
       "about"},
      {"plain name passes unchanged", "plain name", "", kAskedID, "plain name", ""},
      {"the id sent back, not the one asked for", "n", "d", kOtherID, "n", "d"},
  };
  auto interactor = Interactor();
  const auto asked = models::ParseUUID(kAskedID);
  for (const auto& c : cases) {
    api_video::GetChannelResponse channel;
    channel.set_channel_id(c.sentBackID);
    channel.set_name(c.storedName);
    channel.set_description(c.storedDescription);
    channel.set_video_counter(3);
    // The second argument is the id the server looks the channel up by, independent of the id
    // inside the message. Each round stores under the same id again, so the new answer takes the
    // place of the last.
    server.store().PutChannel(channel, kAskedID);
    api_video::GetRecordResponse record;
    record.set_record_id(c.sentBackID);
    record.set_name(c.storedName);
    record.set_description(c.storedDescription);
    server.store().PutRecord(record, kAskedID);

    const auto gotChannel = Complete(interactor->GetChannel({}, asked));
    EXPECT_EQ(models::UUIDText(gotChannel.ID), c.sentBackID) << c.name;
    EXPECT_EQ(gotChannel.Name, c.plainName) << c.name;
    EXPECT_EQ(gotChannel.Description, c.plainDescription) << c.name;
    const auto gotRecord = Complete(interactor->GetRecord({}, asked));
    EXPECT_EQ(models::UUIDText(gotRecord.ID), c.sentBackID) << c.name;
    EXPECT_EQ(gotRecord.Name, c.plainName) << c.name;
    EXPECT_EQ(gotRecord.Description, c.plainDescription) << c.name;
  }
  // Plain or empty columns are not treated as failures: they come back unchanged and leave no line
  // in the log.
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(ApiVideoTest, AnIDThatIsNotUUIDTextFailsTheOperation) {
  api_video::GetChannelResponse channel;
  // Nine characters, which is the length the first expected message reports; the record below has
  // no id and gives length 0.
  channel.set_channel_id("channel-1");
  server.store().PutChannel(channel, kAskedID);
  api_video::GetRecordResponse record;  // no id at all
  server.store().PutRecord(record, kAskedID);
  auto interactor = Interactor();
  const auto asked = models::ParseUUID(kAskedID);
  EXPECT_THROW(Complete(interactor->GetChannel({}, asked)), veil::Error);
  EXPECT_THROW(Complete(interactor->GetRecord({}, asked)), veil::Error);
  // Only the interactor's line appears for each failure. The call itself succeeded, so the adapter
  // has no failed call to log, unlike when the server returns an error status.
  const std::vector<Entry> expected = {
      {"error", "", "api video interactor error: invalid UUID length: 9"},
      {"error", "", "api video interactor error: invalid UUID length: 0"},
  };
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(ApiVideoTest, GetInstructionsConvertsEveryEntry) {
  // The first entry fills every part of an instruction and the second only the response list, so
  // the checks below cover both converted values and the defaults for absent ones.
  api_video::GetInstructionsForGatewayResponse published;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(R"(
    instructions { key: "^POST /records$" value {
      request: "name" request: "meta.title" response: "items[].name"
      ts_vector { model: "record" fields: "name" fields: "description" }
      validate { key: "name" value { min: 1 max: 255 } }
      validate { key: "description" value { } } } }
    instructions { key: "^GET /channels" value { response: "name" } })",
                                                            &published));
  auto interactor = Interactor();

  // An answer without instructions is a valid result, an empty map, and not an error.
  server.store().SetInstructions({});
  EXPECT_TRUE(Complete(interactor->GetInstructions({})).empty());

  server.store().SetInstructions(published);
  const auto got = Complete(interactor->GetInstructions({}));
  ASSERT_EQ(got.size(), 2u);
  const auto& records = got.at("^POST /records$");
  EXPECT_EQ(records.Request, (std::vector<std::string>{"name", "meta.title"}));
  EXPECT_EQ(records.Response, (std::vector<std::string>{"items[].name"}));
  EXPECT_EQ(records.TsVector.Model, "record");
  EXPECT_EQ(records.TsVector.Fields, (std::vector<std::string>{"name", "description"}));
  ASSERT_EQ(records.Validate.size(), 2u);
  EXPECT_EQ(records.Validate.at("name").Min, 1);
  EXPECT_EQ(records.Validate.at("name").Max, 255);
  // A rule without limits still gets its entry in the map, with 0 for both, so its presence has to
  // be read from the map and not from the numbers.
  EXPECT_EQ(records.Validate.at("description").Min, 0);
  EXPECT_EQ(records.Validate.at("description").Max, 0);
  const auto& channels = got.at("^GET /channels");
  // Parts absent from the answer become empty lists, an empty model name and an empty map; readers
  // need no separate check for a missing part.
  EXPECT_TRUE(channels.Request.empty());
  EXPECT_EQ(channels.Response, std::vector<std::string>{"name"});
  EXPECT_EQ(channels.TsVector.Model, "");
  EXPECT_TRUE(channels.TsVector.Fields.empty());
  EXPECT_TRUE(channels.Validate.empty());
}

TEST_F(ApiVideoTest, FailuresAreLoggedByAdapterAndInteractorAndNotRetried) {
  const auto asked = models::ParseUUID(kAskedID);
  // Each method fails with a different status, so a mixed-up code or text would show. UNAVAILABLE
  // is among them because it is the status clients commonly retry.
  server.log().FailWith("GetChannel", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no"));
  server.log().FailWith("GetRecord", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  server.log().FailWith("GetInstructionsForGateway", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  auto interactor = Interactor();

  struct Case {
    const char* method;
    std::function<void()> call;
    grpc::StatusCode code;
    std::string adapterLine;
  } cases[] = {
      {"GetChannel", [&] { Complete(interactor->GetChannel({}, asked)); }, grpc::StatusCode::PERMISSION_DENIED,
       "GetChannel error: rpc error: code = PermissionDenied desc = no"},
      {"GetRecord", [&] { Complete(interactor->GetRecord({}, asked)); }, grpc::StatusCode::UNAVAILABLE,
       "GetRecord error: rpc error: code = Unavailable desc = down"},
      {"GetInstructionsForGateway", [&] { Complete(interactor->GetInstructions({})); }, grpc::StatusCode::INTERNAL,
       "GetInstructionsForGateway error: rpc error: code = Internal desc = boom"},
  };
  for (const auto& c : cases) {
    // The log already holds the lines of earlier cases, so the new ones are found by position:
    // with 2 entries before the second case, its lines are entries 2 and 3.
    const auto before = log.Entries().size();
    try {
      c.call();
      ADD_FAILURE() << c.method << " did not fail";
    } catch (const RpcError& e) {
      EXPECT_EQ(e.code(), c.code) << c.method;
    }
    // One call at the server proves that neither the adapter nor the channel repeated the failed
    // request.
    EXPECT_EQ(server.log().Calls(c.method), 1) << c.method;
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), before + 2) << c.method;
    // Cuts off the adapter's own prefix. "GetRecord error: rpc error: code = Unavailable desc =
    // down" leaves "rpc error: code = Unavailable desc = down", which the interactor puts behind
    // its own prefix.
    const auto errorText = c.adapterLine.substr(c.adapterLine.find("rpc error"));
    // The adapter logs first and passes the error on, then the interactor logs it again, so the
    // order of the two lines is fixed.
    EXPECT_EQ(entries[before], (Entry{"error", "", c.adapterLine}));
    EXPECT_EQ(entries[before + 1], (Entry{"error", "", "api video interactor error: " + errorText}));
  }
}

TEST_F(ApiVideoTest, ConnectTimeoutBoundsEveryCall) {
  // The answer comes after 1500 ms, 15 times the limit of 100 ms, so a slow machine does not
  // change the outcome.
  server.log().SetDelay(std::chrono::milliseconds(1500));
  auto interactor = Interactor(std::chrono::milliseconds(100));
  try {
    Complete(interactor->GetInstructions({}));
    ADD_FAILURE() << "a late answer was accepted";
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }
  // The request did reach the server, so the deadline ended a running call, and running out of
  // time did not cause a second one.
  EXPECT_EQ(server.log().Calls("GetInstructionsForGateway"), 1);
  // A caller's own earlier deadline wins over the adapter's.
  auto patient = Interactor(std::chrono::seconds(30));
  // Here the adapter alone would wait 30 seconds, far longer than the delayed answer needs, so
  // only the caller's 100 ms can produce the expected status.
  CallContext hurried;
  hurried.deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(100);
  try {
    Complete(patient->GetInstructions(hurried));
    ADD_FAILURE() << "a late answer was accepted";
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }
}

// A cipher whose list decryption fails, to reach the adapter's own failure path.
class FailingCipher final : public encryption::Encryption {
 public:
  boost::json::object& DecryptJsonFields(boost::json::object& d, std::span<const std::string>) const override { return d; }
  // The only override that throws; the others return their input unchanged, so any failure seen
  // with this cipher comes from list decryption. Its text reappears in the expected log lines.
  std::vector<std::string> DecryptSlice(std::span<const std::string>) const override { throw veil::Error("bad key"); }
  boost::json::object& EncryptJsonFields(boost::json::object& d, std::span<const std::string>) const override { return d; }
  std::vector<std::string> EncryptSlice(std::span<const std::string> v) const override { return {v.begin(), v.end()}; }
  std::string GetAESDecrypted(std::string_view c) const noexcept override { return std::string(c); }
  std::string GetAESEncrypted(std::string_view p) const override { return std::string(p); }
};

TEST_F(ApiVideoTest, DecryptionFailureIsLoggedAndPassedOn) {
  api_video::GetChannelResponse channel;
  // Name and description stay empty, yet the adapter still passes them to DecryptSlice; it does
  // not skip decryption for empty columns.
  channel.set_channel_id(kAskedID);
  server.store().PutChannel(channel);
  api_video::GetRecordResponse record;
  record.set_record_id(kAskedID);
  server.store().PutRecord(record);
  // The adapter is called without an interactor, so each failure leaves a single line, the
  // adapter's own.
  auto adapter = adapters::api_video::NewClient(testing::PlainClient({server.server().address()}), log.logger,
                                                std::make_shared<FailingCipher>());
  const auto asked = models::ParseUUID(kAskedID);
  EXPECT_THROW(Complete(adapter->GetChannel({}, asked)), veil::Error);
  EXPECT_THROW(Complete(adapter->GetRecord({}, asked)), veil::Error);
  const std::vector<Entry> expected = {{"error", "", "GetChannel DecryptSlice error: bad key"},
                                       {"error", "", "GetRecord DecryptSlice error: bad key"}};
  EXPECT_EQ(log.Entries(), expected);
}

}  // namespace
}  // namespace veil::backend
