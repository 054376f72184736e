// The client-API adapter and the user interactor against the stand-in client API.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "backend/adapters/capi/capi.h"
#include "backend/domain/user/interactor.h"
#include "backend/models/uuid.h"
#include "backend/rpc_error.h"
#include "harness.h"

namespace veil::backend {
namespace {

using testing::CapturedLog;
using testing::Complete;
using Entry = CapturedLog::Entry;

proto::UserResponse UserResponse(const std::string& text) {
  proto::UserResponse message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

class CapiTest : public ::testing::Test {
 protected:
  standin::ClientApiStandin server;
  CapturedLog log;

  // The timeout sets ConnectTimeOut, which also limits the calls themselves. Every adapter made
  // here talks to the same server and writes to the same log.
  std::shared_ptr<adapters::capi::Capi> Adapter(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto settings = testing::PlainClient({server.server().address()});
    settings.ConnectTimeOut = timeout;
    return adapters::capi::NewClient(settings, log.logger);
  }
};

TEST_F(CapiTest, GetUserByIDThroughTheInteractor) {
  // Roles appear at two levels on purpose: the account takes the outer "admin" and not the one
  // inside the user.
  server.data().PutUser("u1", UserResponse(R"(user { id: "u1" email: "a@b.c" roles: "ignored" } roles: "admin"
                                              organization { id: "o1" groups { id: "g" name: "G" } })"));
  server.data().PutUser("bare", UserResponse(""));
  auto interactor = domain::user::New(log.logger, Adapter());

  const auto account = Complete(interactor->GetUserByID({}, "u1"));
  EXPECT_EQ(account.User->Email, "a@b.c");
  EXPECT_EQ(account.Roles, std::vector<std::string>{"admin"});
  EXPECT_EQ(account.Organization->ID, "o1");
  ASSERT_EQ(account.Organization->Groups.size(), 1u);
  EXPECT_EQ(account.Organization->Groups[0]->Name, "G");
  EXPECT_FALSE(server.data().LastIgnoreDeleted());

  const auto bare = Complete(interactor->GetUserByID({}, "bare"));
  // An answer without a user or an organization still yields both objects, with empty fields, so
  // callers can follow the pointers; the check comes first because the next lines do just that.
  ASSERT_TRUE(bare.User && bare.Organization);
  EXPECT_EQ(bare.User->ID, "");
  EXPECT_TRUE(bare.Organization->Groups.empty());
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(CapiTest, GetUsersByIDsKeepsTheKeysOfTheAnswer) {
  server.data().PutUser("k1", UserResponse(R"(user { id: "someone-else" login: "x" })"));
  server.data().PutUser("k2", UserResponse(R"(user { id: "k2" name: "Two" })"));
  auto interactor = domain::user::New(log.logger, Adapter());
  // Three keys are asked for and two come back: an unknown user is simply absent from the map, not
  // an error. "k1" stays the key even though the user stored under it has another id.
  const auto users = Complete(interactor->GetUsersByIDs({}, {"k1", "k2", "missing"}));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users.at("k1").ID, "someone-else");
  EXPECT_EQ(users.at("k1").Login, "x");
  EXPECT_EQ(users.at("k2").Name, "Two");
  EXPECT_TRUE(Complete(interactor->GetUsersByIDs({}, {})).empty());
}

TEST_F(CapiTest, GetUsersByUUIDsAsksOncePerIDAndStopsAtTheFirstFailure) {
  const std::string first = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const std::string second = "0e8f2f8a-5b1c-4c43-9a57-3f1f7a0f0b11";
  server.data().PutUser(first, UserResponse(R"(user { id: "first-user" })"));
  server.data().PutUser(second, UserResponse(""));  // no user: the empty key
  auto adapter = Adapter();

  // Unlike GetUsersByIDs, this map is keyed by the user id inside each answer. The first UUID
  // therefore leads to "first-user", and the answer without a user to the empty key.
  const auto accounts =
      Complete(adapter->GetUsersByUUIDs({}, {models::ParseUUID(first), models::ParseUUID(second)}));
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_TRUE(accounts.contains("first-user"));
  EXPECT_TRUE(accounts.contains(""));
  EXPECT_EQ(server.log().Calls("GetUserByID"), 2);

  const auto missing = models::ParseUUID("11111111-2222-3333-4444-555555555555");
  // The unknown id stands first, so the failure must end the loop before the known one is
  // requested.
  EXPECT_THROW(Complete(adapter->GetUsersByUUIDs({}, {missing, models::ParseUUID(first)})), RpcError);
  // The counter includes the two earlier successes and the failed call: 2 + 1 = 3. Asking for the
  // second id as well would have made it 4.
  EXPECT_EQ(server.log().Calls("GetUserByID"), 3);  // the second id was never asked for
  const std::vector<Entry> expected = {
      {"error", "", "capi GetUserByID err:rpc error: code = NotFound desc = user not found: "
                    "11111111-2222-3333-4444-555555555555"}};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(CapiTest, FailuresAreLoggedOnceAndNotRetried) {
  // This status is one that clients often retry, which gives the count of one call below its
  // meaning.
  server.log().FailWith("GetUserByID", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  server.log().FailWith("GetUsersByIDs", grpc::Status(grpc::StatusCode::INTERNAL, "boom"));
  auto interactor = domain::user::New(log.logger, Adapter());
  EXPECT_THROW(Complete(interactor->GetUserByID({}, "u")), RpcError);
  EXPECT_THROW(Complete(interactor->GetUsersByIDs({}, {"u"})), RpcError);
  EXPECT_EQ(server.log().Calls("GetUserByID"), 1);
  EXPECT_EQ(server.log().Calls("GetUsersByIDs"), 1);
  // The interactor adds no line of its own.
  const std::vector<Entry> expected = {
      {"error", "", "capi GetUserByID err:rpc error: code = Unavailable desc = down"},
      {"error", "", "capi GetUsersByIDs err:rpc error: code = Internal desc = boom"}};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(CapiTest, ConnectTimeoutBoundsEveryCall) {
  server.data().PutUser("u", UserResponse(""));
  // The delay is far above the adapter's 100 ms, so the stored answer cannot arrive in time and
  // the deadline status is certain.
  server.log().SetDelay(std::chrono::milliseconds(1500));
  auto adapter = Adapter(std::chrono::milliseconds(100));
  try {
    Complete(adapter->GetUserByID({}, "u"));
    ADD_FAILURE() << "a late answer was accepted";
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }
}

TEST_F(CapiTest, GetEventID) {
  proto::Record record;
  record.set_event_id("event-5");
  server.data().PutRecord("r1", record);
  auto adapter = Adapter();
  EXPECT_EQ(Complete(adapter->GetEventID("r1")), "event-5");
  // An unknown record gives an empty id and no exception, so callers must treat an empty string as
  // not found.
  EXPECT_EQ(Complete(adapter->GetEventID("unknown")), "");  // no record in the answer
  server.log().FailWith("RecordGetByID", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  EXPECT_THROW(Complete(adapter->GetEventID("r1")), RpcError);
  // Covers the failed call above too: GetEventID leaves reporting to its caller, who gets the
  // RpcError.
  EXPECT_TRUE(log.Entries().empty());
}

}  // namespace
}  // namespace veil::backend
