// The DLP adapter and its interactor against the stand-in DLP adapter.
#include <regex>

#include <gtest/gtest.h>

#include "backend/adapters/dlp_adapter/dlp_adapter.h"
#include "backend/domain/dlp_adapter/interactor.h"
#include "backend/rpc_error.h"
#include "harness.h"

namespace veil::backend {
namespace {

using testing::CapturedLog;
using testing::Complete;
using Entry = CapturedLog::Entry;

class DlpTest : public ::testing::Test {
 protected:
  testing::Pki pki;
  // Built from pki, so pki must stay declared above it: members are initialized in the order of
  // their declaration.
  standin::DlpStandin server{pki.serverOptions()};
  CapturedLog log;

  // The timeout goes into the connect setting, yet it limits the whole call, as the delayed-answer
  // test below relies on.
  std::shared_ptr<domain::dlp_adapter::Interactor> Interactor(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto settings = testing::TlsClient(pki, {testing::Localhost(server.server())});
    settings.ConnectTimeOut = timeout;
    // Adapter and interactor share one logger, so their entries land in one list whose order can
    // be checked.
    return domain::dlp_adapter::New(log.logger, adapters::dlp_adapter::NewClient(settings, "org-42", log.logger));
  }
};

TEST_F(DlpTest, SendsTheTextWithModeOrganizationAndMetadata) {
  // The temporary interactor lives until the end of this full expression, so it outlasts the
  // coroutine that Complete runs to its end.
  Complete(Interactor()->SendTextToInspection({}, "POST", "https://gw/records?x=1", "10.0.0.5", "ivan@example.com",
                                         R"({"name":"secret"})"));
  const auto received = server.inbox().Received();
  ASSERT_EQ(received.size(), 1u);
  const auto& q = received[0];
  EXPECT_EQ(q.organization_id(), "org-42");
  EXPECT_EQ(q.mode(), dlp_adapter_service::INSPECTION_MODE_FAST);
  EXPECT_EQ(q.http_method(), "POST");
  EXPECT_EQ(q.http_url(), "https://gw/records?x=1");
  EXPECT_EQ(q.content(), R"({"name":"secret"})");
  // The exact size matters: an extra metadata key would fail here, though the look-ups below would
  // still pass.
  ASSERT_EQ(q.metadata().size(), 3u);
  EXPECT_EQ(q.metadata().at("client_ip"), "10.0.0.5");
  EXPECT_EQ(q.metadata().at("user_name"), "ivan@example.com");
  // The date changes with every run, so only its form is checked: a two-digit day and a zone given
  // as letters or an offset, such as GMT or +0300.
  EXPECT_TRUE(std::regex_match(q.metadata().at("req_date"),
                               std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [A-Za-z0-9+-]+)")))
      << q.metadata().at("req_date");
  // The captured logger records from debug level up, so a successful call must log nothing at all.
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(DlpTest, ARejectionIsLoggedByAdapterAndInteractorAndThrown) {
  server.log().FailWith("InspectText", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "leak"));
  try {
    Complete(Interactor()->SendTextToInspection({}, "PUT", "/u", "::1", "u", "card 4111"));
    ADD_FAILURE() << "a rejection was not reported";
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::PERMISSION_DENIED);
  }
  // One call means that the rejection was final and was not tried again.
  EXPECT_EQ(server.log().Calls("InspectText"), 1);
  // The adapter logs first, under no logger name, then the interactor under its own. The texts are
  // compared exactly, including the missing space after the adapter's colon.
  const std::vector<Entry> expected = {
      {"error", "", "dlp_adapter SendTextToInspection error:rpc error: code = PermissionDenied desc = leak"},
      {"error", "dlp_adapter interactor",
       "SendTextToInspection error: rpc error: code = PermissionDenied desc = leak"}};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(DlpTest, ConnectTimeoutBoundsTheCall) {
  // The answer is held for 1500 ms while the call below allows 100 ms, which leaves a wide margin
  // on a slow machine.
  server.log().SetDelay(std::chrono::milliseconds(1500));
  try {
    Complete(Interactor(std::chrono::milliseconds(100))->SendTextToInspection({}, "POST", "/", "ip", "u", "c"));
    ADD_FAILURE() << "a late answer was accepted";
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }
}

TEST_F(DlpTest, WithoutAnAdapterTheInteractorRefusesAndLogs) {
  auto disabled = domain::dlp_adapter::New(log.logger, nullptr);
  EXPECT_THROW(Complete(disabled->SendTextToInspection({}, "POST", "/", "ip", "u", "c")), veil::Error);
  const std::vector<Entry> expected = {
      {"error", "dlp_adapter interactor", "SendTextToInspection error: dlp adapter is disabled"}};
  EXPECT_EQ(log.Entries(), expected);
  EXPECT_TRUE(server.inbox().Received().empty());
}

}  // namespace
}  // namespace veil::backend
