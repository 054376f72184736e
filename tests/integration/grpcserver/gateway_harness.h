#pragma once
// A gateway gRPC server on loopback in front of a fake video API, both over TLS, with
// certificates made at run time and the gateway's log lines captured.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "config/config.h"
#include "encryption/encryption.h"
#include "grpcgw/proxy_server.h"
#include "logger/logger.h"
#include "orvo_video_api/api.grpc.pb.h"
#include "test_certs.h"

namespace veil::grpcgw::test {

inline constexpr const char* kOrganization = "org-42";
// Metadata well above the gRPC library's default limit (8 KiB), below the gateway's.
inline constexpr std::size_t kLargeMetadataBytes = 40 << 10;

// Certificates shared by the tests: `ca` issues the servers' and the accepted clients'
// certificates; `otherCA` is trusted for client certificates too (a different issuer);
// `foreignCA` is trusted by nobody.
struct Certificates {
  testing::TestCA ca{"Veil Test CA"};
  testing::TestCA otherCA{"Veil Other CA"};
  testing::TestCA foreignCA{"Veil Foreign CA"};
  testing::KeyPair server = ca.Issue("localhost");
  std::string ClientCAs() const { return ca.certPem() + otherCA.certPem(); }
};
const Certificates& Certs();

// What the fake video API saw of the last calls.
struct UpstreamLog {
  std::vector<std::string> methods;
  std::multimap<std::string, std::string> metadata;  // of the last call
  bool lastHadDeadline = false;
  int compressedAnswers = 0;  // GetChannel answers sent compressed
  int cancelledCalls = 0;     // GetRecord calls of "hang" that the gateway cancelled
  api_video::CreateRecordsRequest createRecord;
  api_video::SetRecordSourceCryptoColumnsRequest sourceColumns;
  api_video::SetRecordHlsCryptoColumnsRequest hlsColumns;

  std::vector<std::string> Values(const std::string& key) const;
};

// The video API: CreateRecord answers record_id "rec-1"; GetRecord answers the record
// put in with Store, or NotFound "record not found" with details "nf"; the two Set
// methods store what they get; GetChannel and GetUserIDByToken answer from the request,
// GetChannel compressed (gzip) when the channel_id starts with "compress-answer:", with an
// answer header "x-large" of kLargeMetadataBytes when it starts with "large-header:".
// A record_id (or user_id for CreateRecord) of "refuse" gives PermissionDenied "not yours";
// GetRecord of "hang" answers only once cancelled (or after 10 s), and counts the cancellation.
class FakeVideoApi final : public api_video::Api::Service {
 public:
  void Store(const api_video::GetRecordResponse& record);
  UpstreamLog Log() const;

  grpc::Status CreateRecord(grpc::ServerContext*, const api_video::CreateRecordsRequest*,
                            api_video::CreateRecordsResponse*) override;
  grpc::Status GetRecord(grpc::ServerContext*, const api_video::GetRecordRequest*,
                         api_video::GetRecordResponse*) override;
  grpc::Status SetRecordSourceCryptoColumns(grpc::ServerContext*, const api_video::SetRecordSourceCryptoColumnsRequest*,
                                            google::protobuf::Empty*) override;
  grpc::Status SetRecordHlsCryptoColumns(grpc::ServerContext*, const api_video::SetRecordHlsCryptoColumnsRequest*,
                                         google::protobuf::Empty*) override;
  grpc::Status GetChannel(grpc::ServerContext*, const api_video::GetChannelRequest*,
                          api_video::GetChannelResponse*) override;
  grpc::Status GetUserIDByToken(grpc::ServerContext*, const api_video::GetUserIDByTokenRequest*,
                                api_video::GetUserIDByTokenResponse*) override;

 private:
  void Note(grpc::ServerContext* context, const std::string& method);

  mutable std::mutex mutex_;
  UpstreamLog log_;
  std::map<std::string, api_video::GetRecordResponse> records_;
};

struct GatewayOptions {
  bool mutualTls = false;
  std::vector<std::string> whitelistCN = {"svc-a"};
  bool certificatesAsFiles = false;
  std::string host = "127.0.0.1";  // where the gateway listens; empty: every interface
  // Null: the real field cipher.
  std::shared_ptr<const encryption::Encryption> cipher;
  // Where the video API listens (with Certs().server); 0: the FakeVideoApi.
  int videoApiPort = 0;
  // Of the gateway's own client (1 for a video API that serves one connection at a time).
  std::uint32_t connectionsPerHost = 2;
  // The gateway's calls to the video API over the library's client only, as for hosts
  // its own loops cannot dial.
  bool libraryClientOnly = false;
};

class Gateway {
 public:
  explicit Gateway(GatewayOptions options = {});
  ~Gateway();

  // A channel to the gateway trusting `Certs().ca`, presenting `clientCert` if given.
  std::shared_ptr<grpc::Channel> Channel(const testing::KeyPair* clientCert = nullptr) const;
  std::unique_ptr<api_video::Api::Stub> Stub(const testing::KeyPair* clientCert = nullptr) const;

  FakeVideoApi& upstream() { return upstream_; }
  const encryption::Encryption& cipher() const { return *cipher_; }
  std::vector<std::string> LogLines() const { return sink_->Lines(); }
  std::string LogText() const { return sink_->Text(); }
  int port() const { return server_->Port(); }

 private:
  FakeVideoApi upstream_;
  std::unique_ptr<grpc::Server> upstreamServer_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<const encryption::Encryption> cipher_;
  std::unique_ptr<ProxyServer> server_;
};

// The configuration the gateway is built from (listening on 127.0.0.1, port 0).
config::Config GatewayConfig(const GatewayOptions& options);

// A logger writing JSON lines into `sink`.
logger::Logger CapturingLogger(std::shared_ptr<logger::MemorySink> sink);

// The real field cipher with test secrets.
std::shared_ptr<const encryption::Encryption> RealCipher();

}  // namespace veil::grpcgw::test
