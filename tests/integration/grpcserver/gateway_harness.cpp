/*
 * Runs a gateway under test between a client and a fake video API, all inside one process and over
 * real TLS on loopback. A test builds a Gateway, whose constructor starts the fake API, points the
 * gateway's own clients at it and starts the gateway; the test then calls through Stub or Channel.
 * The fake API answers from records the test stored or from magic values in the request, and notes
 * what reached it in a log that the test reads back. That log and the records share one mutex,
 * since gRPC handlers run on the server's threads.
 */
#include "gateway_harness.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "backend/connection.h"
#include "common/grpc_limits.h"
#include "encryption/cipher.h"
#include "grpcgw/stream_director.h"

namespace veil::grpcgw::test {

// Built on first use and kept for the whole process. The fake API, the gateway and the test
// channels all draw on this one set, so a certificate issued for one side chains to the authority
// another side trusts.
const Certificates& Certs() {
  static const Certificates certificates;
  return certificates;
}

// A key that never arrived gives an empty vector, so a test can tell absence from an empty value.
std::vector<std::string> UpstreamLog::Values(const std::string& key) const {
  std::vector<std::string> values;
  auto [begin, end] = metadata.equal_range(key);
  for (auto it = begin; it != end; ++it) values.push_back(it->second);
  return values;
}

// Storing a second record with the same id replaces the first.
void FakeVideoApi::Store(const api_video::GetRecordResponse& record) {
  std::lock_guard lock(mutex_);
  records_[record.record_id()] = record;
}

// Returns a copy taken under the lock, so the caller's snapshot doesn't change while later calls
// arrive.
UpstreamLog FakeVideoApi::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Takes no lock itself: the caller must already hold mutex_. Method names pile up over all calls,
// while the metadata and the deadline flag describe just the latest one.
void FakeVideoApi::Note(grpc::ServerContext* context, const std::string& method) {
  log_.methods.push_back(method);
  log_.metadata.clear();
  for (const auto& [key, value] : context->client_metadata()) {
    // gRPC hands out string_ref views that need not end in a null byte and live no longer than the
    // call, hence the copies by explicit length.
    log_.metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  // A call without a deadline reports the largest time point, so any other value means that the
  // caller's deadline was passed on.
  log_.lastHadDeadline = context->deadline() != std::chrono::system_clock::time_point::max();
}

namespace {
grpc::Status Refused() { return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours"); }
}  // namespace

grpc::Status FakeVideoApi::CreateRecord(grpc::ServerContext* context, const api_video::CreateRecordsRequest* request,
                                        api_video::CreateRecordsResponse* response) {
  std::lock_guard lock(mutex_);
  Note(context, "CreateRecord");
  // Recorded before the refusal check, so a refused request can still be inspected.
  log_.createRecord = *request;
  if (request->record().user_id() == "refuse") return Refused();
  response->set_record_id("rec-1");
  return grpc::Status::OK;
}

grpc::Status FakeVideoApi::GetRecord(grpc::ServerContext* context, const api_video::GetRecordRequest* request,
                                     api_video::GetRecordResponse* response) {
  // Plays a server that doesn't answer. The mutex is held just to note the call and again to count
  // the outcome; holding it during the wait would block Log and the other handlers.
  if (request->record_id() == "hang") {
    {
      std::lock_guard lock(mutex_);
      Note(context, "GetRecord");
    }
    // The wait polls every 5 ms and ends after about ten seconds, so a cancellation that never
    // arrives can't hang the test run. In that case cancelledCalls stays unchanged.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!context->IsCancelled() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex_);
    if (context->IsCancelled()) log_.cancelledCalls++;
    return grpc::Status(grpc::StatusCode::ABORTED, "never answered");
  }
  std::lock_guard lock(mutex_);
  Note(context, "GetRecord");
  if (request->record_id() == "refuse") return Refused();
  auto found = records_.find(request->record_id());
  // The third argument is the status's binary error details, which lets a test check that they
  // survive the relay along with the code and message.
  if (found == records_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "record not found", "nf");
  *response = found->second;
  return grpc::Status::OK;
}

grpc::Status FakeVideoApi::SetRecordSourceCryptoColumns(grpc::ServerContext* context,
                                                        const api_video::SetRecordSourceCryptoColumnsRequest* request,
                                                        google::protobuf::Empty*) {
  std::lock_guard lock(mutex_);
  Note(context, "SetRecordSourceCryptoColumns");
  log_.sourceColumns = *request;
  return request->record_id() == "refuse" ? Refused() : grpc::Status::OK;
}

grpc::Status FakeVideoApi::SetRecordHlsCryptoColumns(grpc::ServerContext* context,
                                                     const api_video::SetRecordHlsCryptoColumnsRequest* request,
                                                     google::protobuf::Empty*) {
  std::lock_guard lock(mutex_);
  Note(context, "SetRecordHlsCryptoColumns");
  log_.hlsColumns = *request;
  return request->record_id() == "refuse" ? Refused() : grpc::Status::OK;
}

grpc::Status FakeVideoApi::GetChannel(grpc::ServerContext* context, const api_video::GetChannelRequest* request,
                                      api_video::GetChannelResponse* response) {
  std::lock_guard lock(mutex_);
  Note(context, "GetChannel");
  // The channel id's prefix picks a special answer. For "large-header:7" the reply carries the
  // x-large header, and its user id is "owner-of-large-header:7". The header has to be added
  // before the handler returns, because initial metadata goes out ahead of the response.
  if (request->channel_id().starts_with("large-header:")) {
    context->AddInitialMetadata("x-large", std::string(kLargeMetadataBytes, 'h'));
  }
  if (request->channel_id().starts_with("compress-answer:")) {
    context->set_compression_algorithm(GRPC_COMPRESS_GZIP);
    log_.compressedAnswers++;
  }
  response->set_channel_id(request->channel_id());
  response->set_user_id("owner-of-" + request->channel_id());
  return grpc::Status::OK;
}

grpc::Status FakeVideoApi::GetUserIDByToken(grpc::ServerContext* context,
                                            const api_video::GetUserIDByTokenRequest* request,
                                            api_video::GetUserIDByTokenResponse* response) {
  std::lock_guard lock(mutex_);
  Note(context, "GetUserIDByToken");
  response->set_user_id("user-for-" + request->token());
  return grpc::Status::OK;
}

// The caller keeps its own reference to the sink and can read the captured lines from it.
logger::Logger CapturingLogger(std::shared_ptr<logger::MemorySink> sink) {
  logger::Config config;
  config.Level = "info";
  config.Encoding = "json";
  config.ServiceName = "veilgate-test";
  return logger::NewLogger(config, std::move(sink));
}

std::shared_ptr<const encryption::Encryption> RealCipher() {
  return encryption::New(logger::Logger(), nullptr, "test-key", "0123456789abcdef", kOrganization,
                         "0123456789012345678901234567890123456789");
}

config::Config GatewayConfig(const GatewayOptions& options) {
  config::Config config = config::New();
  auto& listen = config.Common.Listen.GRPC;
  listen.Host = options.host;
  // Port 0 lets the system pick a free port, so several gateways can run side by side.
  listen.Port = 0;
  listen.MaxRequestProcessingTime = std::chrono::nanoseconds(0);
  const Certificates& certs = Certs();
  // The same settings receive either file paths or the PEM text itself, so both ways of
  // configuring certificates can be tested with identical material.
  if (options.certificatesAsFiles) {
    listen.SSL.Server.Cert = testing::WriteTempFile("server.crt", certs.server.certPem);
    listen.SSL.Server.PrivateKey = testing::WriteTempFile("server.key", certs.server.keyPem);
    config.Application.MutualTLS.ClientCA = testing::WriteTempFile("client-ca.crt", certs.ClientCAs());
  } else {
    listen.SSL.Server.Cert = certs.server.certPem;
    listen.SSL.Server.PrivateKey = certs.server.keyPem;
    config.Application.MutualTLS.ClientCA = certs.ClientCAs();
  }
  config.Application.MutualTLS.IsEnabled = options.mutualTls;
  config.Application.MutualTLS.WhitelistCN = options.whitelistCN;
  config.Application.OrganizationID = kOrganization;
  return config;
}

Gateway::Gateway(GatewayOptions options) : sink_(std::make_shared<logger::MemorySink>()) {
  const Certificates& certs = Certs();
  grpc::SslServerCredentialsOptions upstreamTls;
  upstreamTls.pem_key_cert_pairs.push_back({certs.server.keyPem, certs.server.certPem});
  int upstreamPort = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(upstreamTls), &upstreamPort);
  builder.RegisterService(&upstream_);
  builder.SetMaxReceiveMessageSize(-1);  // tests relay messages of several MiB
  builder.AddChannelArgument(GRPC_ARG_MAX_METADATA_SIZE, kGrpcMaxMetadataSize);
  // upstreamPort is filled in here, not by AddListeningPort, so it must not be read earlier.
  upstreamServer_ = builder.BuildAndStart();
  if (!upstreamServer_) throw std::runtime_error("the fake video API did not start");

  // The fake API still runs, but the gateway dials the given port instead.
  if (options.videoApiPort != 0) upstreamPort = options.videoApiPort;
  cipher_ = options.cipher ? options.cipher : RealCipher();
  config::Config config = GatewayConfig(options);
  logger::Logger logger = CapturingLogger(sink_);
  // The gateway's own clients of the video API, as the assembly makes them. The gateway's
  // client certificate chain names the authority it trusts, as configured clients do.
  static const testing::KeyPair gatewayClient = certs.ca.Issue("relay-client");
  config::GRPCClient videoApi;
  // "ipv4:" is a target only the library's client dials.
  videoApi.Hosts = {(options.libraryClientOnly ? "ipv4:127.0.0.1:" : "127.0.0.1:") + std::to_string(upstreamPort)};
  videoApi.SSL.IsEnabled = true;
  videoApi.SSL.Client.Cert = gatewayClient.certPem + certs.ca.certPem();
  videoApi.SSL.Client.PrivateKey = gatewayClient.keyPem;
  videoApi.ConnectionsPerHost = options.connectionsPerHost;
  std::shared_ptr<const backend::Connection> connection = backend::New(videoApi);
  ApiServer api = New(logger, connection->Channels(), config, cipher_);
  server_ = New(NewCustomStreamDirector(kOrganization, backend::NewChannelPicker(connection)), videoApi, api, logger,
                config);
  server_->Start();
}

Gateway::~Gateway() {
  // One absolute time serves both shutdowns, so they share the two seconds. The gateway goes
  // first, while its upstream is still there. When the time is up, gRPC cancels the fake API's
  // remaining calls, which also releases a waiting "hang" handler.
  auto soon = std::chrono::system_clock::now() + std::chrono::seconds(2);
  if (server_) server_->Shutdown(soon);
  upstreamServer_->Shutdown(soon);
}

// A null clientCert connects without presenting any client certificate.
std::shared_ptr<grpc::Channel> Gateway::Channel(const testing::KeyPair* clientCert) const {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = Certs().ca.certPem();
  if (clientCert != nullptr) {
    tls.pem_cert_chain = clientCert->certPem;
    tls.pem_private_key = clientCert->keyPem;
  }
  // A channel of its own, so that one test's connection is never reused by another.
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // Minus one lifts gRPC's default 4 MiB receive limit, and the metadata limit is raised to match
  // the fake API's, so that large answers aren't rejected by the test's own client.
  arguments.SetMaxReceiveMessageSize(-1);
  arguments.SetInt(GRPC_ARG_MAX_METADATA_SIZE, kGrpcMaxMetadataSize);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port()), grpc::SslCredentials(tls), arguments);
}

// Each call opens a separate channel, which the stub keeps alive.
std::unique_ptr<api_video::Api::Stub> Gateway::Stub(const testing::KeyPair* clientCert) const {
  return api_video::Api::NewStub(Channel(clientCert));
}

}  // namespace veil::grpcgw::test
