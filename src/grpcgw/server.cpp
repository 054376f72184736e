/*
 * Builds the gateway's TLS credentials and runs the gRPC server that uses them. NewServer loads
 * the key material, puts the recovery step in front of the given interceptors and returns a Server
 * that is not yet listening. Services are collected first; Listen then hands them and the stream
 * proxy to the library as raw pointers, while the Server object keeps owning them. Once server_ is
 * set, no service can be added.
 */
#include "grpcgw/server.h"

#include <cstdint>

#include <grpc/grpc_security_constants.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_credentials_options.h>

#include "common/error.h"
#include "common/grpc_limits.h"
#include "grpcgw/interceptors.h"
#include "grpcgw/listen_probe.h"
#include "grpcgw/peer_check.h"
#include "grpcgw/unary_relay.h"
#include "common/tls_files.h"

namespace veil::grpcgw {
namespace {

// The form gRPC wants: IPv6 literals in brackets, "[::]" for every interface.
std::string GrpcAddress(const std::string& host, std::uint16_t port) {
  // An empty host becomes "[::]", whose leading bracket keeps the next line from wrapping it
  // again; "::1" with port 443 gives "[::1]:443".
  std::string h = host.empty() ? "[::]" : host;
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

}  // namespace

std::shared_ptr<grpc::ServerCredentials> GRCPServerConfig::LoadGRPCKeyPair() const {
  std::string certPem = veil::ParseBytesFromCertFile(ServerCert);
  std::string keyPem = veil::ParseBytesFromCertFile(ServerKey);
  veil::CheckKeyPair(certPem, keyPem);
  std::string caPem = veil::ParseBytesFromCertFile(CaCert);
  // Checked with mutual TLS off as well, so a CaCert without certificates stops the server in
  // either mode.
  if (veil::CountCertificates(caPem) == 0) throw Error("failed to append client CA certificates: no certificate found");

  using namespace grpc::experimental;
  auto provider = std::make_shared<StaticDataCertificateProvider>(
      caPem, std::vector<IdentityKeyCertPair>{{keyPem, certPem}});
  TlsServerCredentialsOptions options(provider);
  options.watch_root_certs();
  options.watch_identity_key_cert_pairs();
  if (MTLSEnabled) {
    options.set_cert_request_type(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    options.set_certificate_verifier(NewPeerCheckVerifier(PeerCheck(certPem, WhitelistCN), Logger));
  } else {
    // A client without a certificate still connects, and WhitelistCN has no effect in this branch.
    options.set_cert_request_type(GRPC_SSL_REQUEST_CLIENT_CERTIFICATE_BUT_DONT_VERIFY);
  }
  // gRPC's TLS stack allows TLS 1.2 and 1.3 only and offers ALPN "h2".
  return TlsServerCredentials(options);
}

std::unique_ptr<Server> GRCPServerConfig::NewServer(std::vector<UnaryServerInterceptor> interceptors) const {
  std::shared_ptr<grpc::ServerCredentials> credentials;
  try {
    credentials = LoadGRPCKeyPair();
  } catch (const Error& e) {
    Logger.Errorf("try to get mtls opts with err: {}", e.what());
    throw;
  }
  std::vector<UnaryServerInterceptor> chain;
  chain.reserve(interceptors.size() + 1);
  // Recovery takes index 0, the outermost place, so it also covers the interceptors that follow.
  chain.push_back(RecoverIntercept(Logger));
  for (auto& interceptor : interceptors) chain.push_back(std::move(interceptor));
  return std::make_unique<Server>(std::move(credentials), std::move(chain), Director);
}

// proxy_ is built from the member director_, because the parameter has been moved from by then;
// this relies on director_ being declared before proxy_.
Server::Server(std::shared_ptr<grpc::ServerCredentials> credentials, std::vector<UnaryServerInterceptor> interceptors,
               StreamDirector director)
    : credentials_(std::move(credentials)),
      interceptors_(std::move(interceptors)),
      director_(std::move(director)),
      proxy_(TransparentHandler(director_)) {}

// The deadline has already passed, so calls still running are cancelled rather than awaited.
// server_ is declared last and thus destroyed before the services and the proxy it points to.
Server::~Server() { Shutdown(std::chrono::system_clock::now()); }

void Server::RegisterService(std::unique_ptr<grpc::Service> service) {
  if (server_) throw Error("gRPC server: services must be registered before it listens");
  services_.push_back(std::move(service));
}

void Server::RelayUnaryMethods(const std::vector<std::string>& fullMethods) {
  if (fullMethods.empty()) return;
  RegisterService(NewUnaryRelayService(fullMethods, director_));
}

int Server::Listen(const std::string& host, std::uint16_t port) {
  if (server_) throw Error("gRPC server: already listening");
  std::string address = host + ":" + std::to_string(port);
  // BuildAndStart reports failure without a reason, so the address is probed first to get a text
  // for the error.
  if (std::string problem = BindProblem(host, port); !problem.empty()) {
    throw Error("listen tcp " + address + ": " + problem);
  }
  grpc::ServerBuilder builder;
  int bound = 0;
  builder.AddListeningPort(GrpcAddress(host, port), credentials_, &bound);
  // Without this a second server on the same port would be accepted silently.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.SetMaxReceiveMessageSize(kMaxGrpcMessageSize);
  builder.SetMaxSendMessageSize(kMaxGrpcMessageSize);
  builder.AddChannelArgument(GRPC_ARG_MAX_METADATA_SIZE, kGrpcMaxMetadataSize);
  // With bandwidth probing off, the library does not resize the window itself and the fixed
  // lookahead below stays in force.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, kGrpcStreamWindow);
  // Nothing reads channelz's per-call counts and times.
  builder.AddChannelArgument(GRPC_ARG_ENABLE_CHANNELZ, 0);
  for (const auto& service : services_) builder.RegisterService(service.get());
  builder.RegisterCallbackGenericService(proxy_.get());
  server_ = builder.BuildAndStart();
  // bound stays 0 when the port could not be taken, so it is checked besides the null server.
  if (!server_ || bound == 0) {
    server_.reset();
    throw Error("listen tcp " + address + ": the gRPC server could not be started on this address");
  }
  return bound;
}

void Server::Shutdown(std::chrono::system_clock::time_point deadline) {
  // Without a started server this does nothing, so the destructor also works when Listen was not
  // called or failed.
  if (server_) server_->Shutdown(deadline);
}

}  // namespace veil::grpcgw
