// Outbound connections over real TLS on loopback, through the token look-up client.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <thread>

#include "backend/connection.h"
#include "backend/orvo_video_api.h"
#include "backend/rpc_error.h"
#include "harness.h"
#include "turning_away_peer.h"

namespace veil::backend {
namespace {

using testing::Localhost;
using testing::Pki;
using testing::Complete;

// The status code of a token look-up over `settings` (OK when it succeeds).
grpc::StatusCode LookUpCode(const config::GRPCClient& settings, const std::string& token, std::string* userID = nullptr) {
  // The client is built outside the try block, so settings it cannot use throw veil::Error
  // straight into the test instead of being turned into a status code.
  auto client = NewClient(settings);
  CallContext context;
  // The deadline is an absolute time, set for each look-up. It keeps a silent server from hanging
  // the test, and would show up as DEADLINE_EXCEEDED, which none of the callers here expect.
  context.deadline = std::chrono::system_clock::now() + std::chrono::seconds(10);
  try {
    // The caller's string is written only after the answer has arrived, so on a failure it keeps
    // what it held before.
    auto id = Complete(client->GetUserIDByToken(context, token));
    if (userID) *userID = id;
    return grpc::StatusCode::OK;
  } catch (const RpcError& e) {
    return e.code();
  }
}

TEST(Connection, TlsSettingsDecideWhichServersAreTrusted) {
  Pki pki;
  Pki stranger;  // another authority, unknown to the client
  standin::VideoApiStandin trusted(pki.serverOptions());
  standin::VideoApiStandin untrusted(stranger.serverOptions());
  // Both servers know the same token, so the cases can differ only by how the connection is set
  // up. A server accepted by mistake would answer OK and fail its case.
  trusted.store().SetToken("t", "user-1");
  untrusted.store().SetToken("t", "user-1");

  auto fromFiles = testing::TlsClient(pki, {Localhost(trusted.server())});
  // The certificate setting takes either PEM text or a file path. The chain file also holds the
  // CA, so reading it has to supply the trusted roots as well as the client's own certificate.
  fromFiles.SSL.Client.Cert = veil::testing::WriteTempFile("client-chain.pem", pki.clientChain());
  fromFiles.SSL.Client.PrivateKey = veil::testing::WriteTempFile("client-key.pem", pki.client.keyPem);
  auto byAddress = testing::TlsClient(pki, {trusted.server().address()});
  auto strict = testing::TlsClient(pki, {Localhost(untrusted.server())});
  // Copied from the strict settings so that the flag is the only difference: the same server and
  // roots give UNAVAILABLE without it and OK with it.
  auto skipping = strict;
  skipping.SSL.Server.InsecureSkipVerify = true;

  struct Case {
    const char* name;
    config::GRPCClient settings;
    grpc::StatusCode code;
  } cases[] = {
      {"PEM texts, server issued by the trusted CA", testing::TlsClient(pki, {Localhost(trusted.server())}),
       grpc::StatusCode::OK},
      {"certificate and key from files", fromFiles, grpc::StatusCode::OK},
      {"server verified by its IP address", byAddress, grpc::StatusCode::OK},
      {"unknown authority fails the handshake", strict, grpc::StatusCode::UNAVAILABLE},
      {"unknown authority accepted when verification is skipped", skipping, grpc::StatusCode::OK},
      {"plain text client against a TLS server", testing::PlainClient({Localhost(trusted.server())}),
       grpc::StatusCode::UNAVAILABLE},
  };
  for (const auto& c : cases) {
    std::string userID;
    EXPECT_EQ(LookUpCode(c.settings, "t", &userID), c.code) << c.name;
    if (c.code == grpc::StatusCode::OK) {
      EXPECT_EQ(userID, "user-1") << c.name;
    }
  }
}

TEST(Connection, PlainTextWhenTlsIsOff) {
  standin::VideoApiStandin plain;
  plain.store().SetToken("", "anonymous");
  std::string userID;
  // An empty token is sent as it is and the answer taken as it comes.
  EXPECT_EQ(LookUpCode(testing::PlainClient({plain.server().address()}), "", &userID), grpc::StatusCode::OK);
  EXPECT_EQ(userID, "anonymous");
  // UNAUTHENTICATED is the server's own verdict on the token, which shows that the call got
  // through; a failed connection would give UNAVAILABLE.
  EXPECT_EQ(LookUpCode(testing::PlainClient({plain.server().address()}), "unknown"), grpc::StatusCode::UNAUTHENTICATED);
}

TEST(Connection, SeveralHostsTakeCallsInTurn) {
  Pki pki;
  // One certificate serves both servers, since it names the host and not the port.
  standin::VideoApiStandin a(pki.serverOptions()), b(pki.serverOptions());
  a.store().SetToken("t", "from-a");
  b.store().SetToken("t", "from-b");
  auto client = NewClient(testing::TlsClient(pki, {Localhost(a.server()), Localhost(b.server())}));
  EXPECT_EQ(client->connection()->Target(),
            "multi:///" + Localhost(a.server()) + "," + Localhost(b.server()));

  std::vector<std::string> answers;
  // Each call completes before the next is made, so the answers stand in the order in which the
  // hosts were picked.
  for (int i = 0; i < 6; ++i) answers.push_back(Complete(client->GetUserIDByToken({}, "t")));
  // Only neighbours are compared, because either host may go first: a, b, a, b, a, b passes and so
  // does b, a, b, a, b, a. Two equal answers in a row fail.
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_NE(answers[i], answers[i - 1]) << "call " << i;
  EXPECT_EQ(a.log().Calls("GetUserIDByToken"), 3);
  EXPECT_EQ(b.log().Calls("GetUserIDByToken"), 3);
}

// Whether every channel of `connection` to a host other than `live` has left the
// connected state, for at most five seconds.
bool OthersLeftReady(const Connection& connection, std::size_t hosts, std::size_t live) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    bool anyReady = false;
    for (std::size_t i = 0; i < connection.Channels().size(); ++i) {
      if (i % hosts != live && connection.Channels()[i]->GetState(false) == GRPC_CHANNEL_READY) anyReady = true;
    }
    if (!anyReady) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(Connection, AHostThatIsDownIsLeftOutOfTheTurn) {
  Pki pki;
  standin::VideoApiStandin up(pki.serverOptions());
  up.store().SetToken("t", "from-up");
  // A port nothing listens on: bound by the system, noted, closed again.
  int closedPort = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closedPort = acceptor.local_endpoint().port();
  }
  for (const std::uint32_t perHost : {1u, 3u}) {
    SCOPED_TRACE(::testing::Message() << perHost << " per host");
    auto settings = testing::TlsClient(pki, {"localhost:" + std::to_string(closedPort), Localhost(up.server())});
    settings.ConnectionsPerHost = perHost;
    auto client = NewClient(settings);
    // Only the very first call, made before any connection is up, may draw the host that
    // is down; from then on every call goes to the host that is up.
    int failures = 0;
    for (int i = 0; i < 30; ++i) {
      CallContext context;
      context.deadline = std::chrono::system_clock::now() + std::chrono::seconds(10);
      try {
        EXPECT_EQ(Complete(client->GetUserIDByToken(context, "t")), "from-up");
      } catch (const RpcError& e) {
        EXPECT_EQ(e.code(), grpc::StatusCode::UNAVAILABLE);
        EXPECT_EQ(i, 0) << "call " << i << ": " << e.what();
        ++failures;
      }
    }
    EXPECT_LE(failures, 1);
  }
}

// A host that goes away while both serve: once its connections have noticed, no call
// fails while the other host is up.
TEST(Connection, AHostThatGoesDownIsLeftOutOfTheTurn) {
  Pki pki;
  standin::VideoApiStandin stays(pki.serverOptions());
  stays.store().SetToken("t", "from-stays");
  auto goes = std::make_unique<standin::VideoApiStandin>(pki.serverOptions());
  goes->store().SetToken("t", "from-goes");
  auto settings = testing::TlsClient(pki, {Localhost(goes->server()), Localhost(stays.server())});
  settings.ConnectionsPerHost = 3;
  auto connection = New(settings);
  OrvoVideoApiCloudClient client(connection, settings);
  for (int i = 0; i < 12; ++i) Complete(client.GetUserIDByToken({}, "t"));  // every connection up
  goes.reset();
  ASSERT_TRUE(OthersLeftReady(*connection, 2, 1));
  for (int i = 0; i < 30; ++i) {
    try {
      EXPECT_EQ(Complete(client.GetUserIDByToken({}, "t")), "from-stays") << "call " << i;
    } catch (const RpcError& e) {
      ADD_FAILURE() << "call " << i << ": " << e.what();
    }
  }
}

TEST(Connection, EachHostGetsItsConnectionsAndCallsRotateOverAll) {
  Pki pki;
  const struct {
    std::size_t hosts;
    std::uint32_t perHost;
  } cases[] = {{1, 3}, {2, 2}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hosts << " host(s), " << c.perHost << " per host");
    std::vector<std::unique_ptr<standin::VideoApiStandin>> hosts;
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < c.hosts; ++i) {
      hosts.push_back(std::make_unique<standin::VideoApiStandin>(pki.serverOptions()));
      hosts.back()->store().SetToken("t", "from-" + std::to_string(i));
      addresses.push_back(Localhost(hosts.back()->server()));
    }
    auto settings = testing::TlsClient(pki, addresses);
    settings.ConnectionsPerHost = c.perHost;
    auto client = NewClient(settings);
    ASSERT_EQ(client->connection()->Channels().size(), c.hosts * c.perHost);

    // Once every connection is up (calls ask those passed over to connect), two rounds over
    // every channel: the hosts take turns, and each host sees the calls come over exactly
    // its share of connections.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      Complete(client->GetUserIDByToken({}, "t"));
      bool allReady = true;
      for (const auto& channel : client->connection()->Channels()) allReady &= channel->GetState(true) == GRPC_CHANNEL_READY;
      if (allReady) break;
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "connections did not come up";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The rotation starts over from the first channel.
    for (int i = 0; i < 1000 && client->connection()->NextIndex() != c.hosts * c.perHost - 1; ++i) {
    }
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < 2 * c.hosts * c.perHost; ++i) answers.push_back(Complete(client->GetUserIDByToken({}, "t")));
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], "from-" + std::to_string(i % c.hosts)) << i;
    for (const auto& host : hosts) EXPECT_EQ(host->log().Peers().size(), c.perHost);
  }
}

// The automatic count follows the cores; a configured count is taken as it is.
TEST(Connection, ConnectionsPerHostFollowTheCoresUnlessConfigured) {
  const struct {
    std::uint32_t configured;
    unsigned cores;
    std::uint32_t expected;
  } cases[] = {{0, 0, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 2}, {0, 15, 7}, {0, 16, 8}, {0, 256, 8}, {5, 2, 5}, {1, 64, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectionsPerHost(c.configured, c.cores), c.expected) << c.configured << " " << c.cores;
  }
}

// A call the server turned away before seeing it is sent once more (on a new connection),
// as the event-loop client does: a server going away gracefully costs no call. Turned
// away again, it fails. gRPC's retry layer does this; turning it off to save its cost
// would lose it.
TEST(Connection, ACallTurnedAwayUnseenIsSentOnceMore) {
  testing::TurningAwayPeer peer;
  auto settings = testing::PlainClient({peer.Address()});
  settings.ConnectionsPerHost = 1;  // the peer serves one connection at a time
  EXPECT_EQ(LookUpCode(settings, "t"), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(peer.Streams(), 2);
}

TEST(Connection, NoHostMeansEveryCallIsUnavailable) {
  Pki pki;
  const config::GRPCClient settings[] = {testing::PlainClient({}), testing::TlsClient(pki, {})};
  for (const auto& s : settings) {
    // An empty host list is no error at creation, with or without TLS. The target is then the bare
    // prefix, and the failure appears only when a call is made.
    auto connection = New(s);
    EXPECT_EQ(connection->Target(), "multi:///");
    EXPECT_EQ(LookUpCode(s, "t"), grpc::StatusCode::UNAVAILABLE) << s.SSL.IsEnabled;
  }
}

TEST(Connection, SingleHostDialsItsTargetAsGivenWithoutConnecting) {
  // Creation neither resolves nor connects, so a host that does not exist is no error.
  auto settings = testing::PlainClient({"videoapi.invalid:9090"});
  settings.ConnectionsPerHost = 1;
  auto connection = New(settings);
  EXPECT_EQ(connection->Target(), "videoapi.invalid:9090");
  ASSERT_EQ(connection->Channels().size(), 1u);
  EXPECT_EQ(connection->Pick(), connection->Channels().front());
  const ChannelPicker picker = NewChannelPicker(connection);
  EXPECT_EQ(picker(), connection->Channels().front());
}

TEST(Connection, UnusableTlsMaterialFailsCreation) {
  Pki pki;
  Pki other;
  // Nothing needs to listen on this port: creation has to fail on the certificate or key before
  // any call is made.
  auto base = testing::TlsClient(pki, {"localhost:1"});
  struct Case {
    const char* name;
    std::string cert, key;
  } cases[] = {
      {"certificate names a missing file", "/no/such/client.pem", pki.client.keyPem},
      {"key names a missing file", pki.clientChain(), "/no/such/client.key"},
      {"key of another certificate", pki.clientChain(), other.client.keyPem},
      {"certificate is not PEM", "not a certificate", pki.client.keyPem},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the good settings, so a value from one case cannot
    // leak into the next.
    auto settings = base;
    settings.SSL.Client.Cert = c.cert;
    settings.SSL.Client.PrivateKey = c.key;
    EXPECT_THROW(New(settings), veil::Error) << c.name;
    EXPECT_THROW(NewClient(settings), veil::Error) << c.name;
  }
}

TEST(Connection, LiftsMessageSizeLimits) {
  standin::VideoApiStandin plain;
  const std::string large(5 * 1024 * 1024, 'x');  // beyond gRPC's 4 MiB default
  plain.store().SetToken(large, "big");
  auto client = NewClient(testing::PlainClient({plain.server().address()}));
  EXPECT_EQ(Complete(client->GetUserIDByToken({}, large)), "big");
}

TEST(OrvoVideoApiCloudClient, SendsTheCallersMetadataAndNothingElse) {
  standin::VideoApiStandin plain;
  plain.store().SetToken("t", "u");
  auto client = NewClient(testing::PlainClient({plain.server().address()}));
  CallContext context;
  // gRPC metadata keys must be lower case, so the client has to convert ORG-ID before sending.
  // That is why the look-up below asks for org-id.
  context.metadata = {{"ORG-ID", "org-7"}, {"x-request", "r1"}};
  EXPECT_EQ(Complete(client->GetUserIDByToken(context, "t")), "u");
  const auto seen = plain.log().LastMetadata("GetUserIDByToken");
  auto value = [&](const std::string& key) {
    auto it = seen.find(key);
    return it == seen.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(value("org-id"), "org-7");
  EXPECT_EQ(value("x-request"), "r1");
  EXPECT_EQ(client->config().Hosts, std::vector<std::string>{plain.server().address()});
}

}  // namespace
}  // namespace veil::backend
