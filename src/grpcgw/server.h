#pragma once
// Construction of the gateway's gRPC server: TLS always (mutual TLS with the peer check
// when enabled), the interceptor chain of the locally served methods, the unary relay for
// the unary methods it is given, and the stream proxy for every method not registered.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "grpcgw/stream_director.h"
#include "grpcgw/stream_proxy.h"
#include "grpcgw/unary_call.h"
#include "logger/logger.h"

namespace veil::grpcgw {

class Server;

// Settings of the server (the name is spelled so on purpose).
struct GRCPServerConfig {
  logger::Logger Logger;
  StreamDirector Director;
  bool MTLSEnabled = false;
  std::string ServerCert;  // file name or PEM text: the server certificate (chain)
  std::string ServerKey;   // file name or PEM text: its private key
  std::string CaCert;      // file name or PEM text: authorities of client certificates
  std::vector<std::string> WhitelistCN;

  // A server with the TLS credentials, `interceptors` behind the recovery step, and the
  // stream proxy of `Director` for unregistered methods; not listening yet. Throws
  // veil::Error (and logs "try to get mtls opts with err: <text>") when the TLS
  // material is unusable.
  std::unique_ptr<Server> NewServer(std::vector<UnaryServerInterceptor> interceptors) const;

  // TLS 1.2 or later with the server's key pair. Client certificates are requested;
  // with MTLSEnabled they are required, verified against CaCert and put to the peer
  // check, otherwise neither required nor verified. Throws veil::Error when the key pair
  // is unusable or CaCert holds no certificate.
  std::shared_ptr<grpc::ServerCredentials> LoadGRPCKeyPair() const;
};

// A configured server; it listens once Listen is called. Not copyable.
class Server {
 public:
  Server(std::shared_ptr<grpc::ServerCredentials> credentials, std::vector<UnaryServerInterceptor> interceptors,
         StreamDirector director);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The chain in front of every locally served method, outermost first.
  const std::vector<UnaryServerInterceptor>& Interceptors() const { return interceptors_; }

  // Adds a service (locally served methods, or the unary relay); only before Listen.
  void RegisterService(std::unique_ptr<grpc::Service> service);

  // Relays the unary methods `fullMethods` through the director as unary calls (the
  // stream proxy's short form); only before Listen, and only methods not registered
  // otherwise.
  void RelayUnaryMethods(const std::vector<std::string>& fullMethods);

  // Binds host:port (an empty host: every interface; port 0: one the system picks) and
  // starts serving on gRPC's own threads. Returns the port bound. Throws veil::Error
  // "listen tcp <address>: <reason>" when the address cannot be bound.
  int Listen(const std::string& host, std::uint16_t port);

  // Stops accepting calls and ends the calls still running at `deadline`. Idempotent.
  void Shutdown(std::chrono::system_clock::time_point deadline);

 private:
  std::shared_ptr<grpc::ServerCredentials> credentials_;
  std::vector<UnaryServerInterceptor> interceptors_;
  StreamDirector director_;
  std::unique_ptr<StreamProxyService> proxy_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace veil::grpcgw
