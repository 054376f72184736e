#include <chrono>

#include <fmt/format.h>

#include "common/error.h"
#include "standin.h"

namespace veil::standin {
namespace {

std::shared_ptr<grpc::ServerCredentials> Credentials(const std::optional<ServerTls>& tls) {
  if (!tls) return grpc::InsecureServerCredentials();
  // Naming a client authority turns on mutual TLS; otherwise no client certificate is requested.
  grpc::SslServerCredentialsOptions options(tls->clientCaPem.empty()
                                                ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                                                : GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = tls->clientCaPem;
  options.pem_key_cert_pairs.push_back({tls->keyPem, tls->certPem});
  return grpc::SslServerCredentials(options);
}

}  // namespace

namespace {
// A braced list would copy its elements, which unique_ptr forbids.
std::vector<std::unique_ptr<grpc::Service>> One(std::unique_ptr<grpc::Service> service) {
  std::vector<std::unique_ptr<grpc::Service>> services;
  services.push_back(std::move(service));
  return services;
}
}  // namespace

StandinServer::StandinServer(std::unique_ptr<grpc::Service> service, const ServerOptions& options)
    : StandinServer(One(std::move(service)), options) {}

StandinServer::StandinServer(std::vector<std::unique_ptr<grpc::Service>> services, const ServerOptions& options)
    : services_(std::move(services)), host_(options.host) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort(fmt::format("{}:{}", options.host, options.port), Credentials(options.tls), &port_);
  // A port already taken fails the start instead of being shared with whatever holds it
  // (the library allows that by default), which would split the calls between the two.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.SetMaxReceiveMessageSize(-1);
  builder.SetMaxSendMessageSize(-1);
  for (auto& service : services_) builder.RegisterService(service.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) {
    throw veil::Error(fmt::format("stand-in: cannot listen on {}:{}", options.host, options.port));
  }
}

StandinServer::~StandinServer() {
  // Calls still open after a moment are cancelled rather than waited for.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

std::string StandinServer::address() const { return fmt::format("{}:{}", host_, port_); }

void StandinServer::Wait() { server_->Wait(); }

}  // namespace veil::standin
