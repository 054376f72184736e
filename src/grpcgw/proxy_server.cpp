#include "grpcgw/proxy_server.h"

#include "common/error.h"
#include "common/quote.h"
#include "grpcgw/interceptors.h"
#include "grpcgw/local_service.h"
#include "grpcgw/loop_unary_relay.h"
#include "grpcgw/unary_relay.h"

namespace veil::grpcgw {
namespace {

// The video API's unary methods that the gateway does not serve itself: each relayed
// as a unary call. Calls of any other method reach the stream proxy.
std::vector<std::string> RelayedApiMethods() {
  const google::protobuf::ServiceDescriptor* api =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(api_video::Api::service_full_name());
  if (api == nullptr) throw Error("gRPC server: the video API's contract is not linked in");
  return UnaryMethodsOf(*api, LocalMethodNames());
}

}  // namespace

ProxyServer::ProxyServer(std::unique_ptr<Server> srv, StreamDirector director, config::Config config,
                         logger::Logger logger)
    : srv_(std::move(srv)), director_(std::move(director)), config_(std::move(config)), logger_(std::move(logger)) {}

std::unique_ptr<ProxyServer> New(StreamDirector director, const config::GRPCClient& videoApi,
                                 const ApiServer& apiServer, logger::Logger logger, const config::Config& config) {
  GRCPServerConfig settings;
  settings.Logger = logger;
  settings.Director = director;
  settings.MTLSEnabled = config.Application.MutualTLS.IsEnabled;
  settings.ServerCert = config.Common.Listen.GRPC.SSL.Server.Cert;
  settings.ServerKey = config.Common.Listen.GRPC.SSL.Server.PrivateKey;
  settings.CaCert = config.Application.MutualTLS.ClientCA;
  settings.WhitelistCN = config.Application.MutualTLS.WhitelistCN;

  std::unique_ptr<Server> srv;
  try {
    srv = settings.NewServer({ContextPropagationUnaryServerInterceptor(config)});
  } catch (const Error& e) {
    logger.Errorf("try to get mtls opts with err: {}", e.what());
    throw;
  }
  // Every unary call to the video API goes over the gateway's own loops where they can
  // dial its hosts; the library's client serves the others.
  const std::vector<std::string> relayed = RelayedApiMethods();
  if (auto loops = NewLoopUpstream(videoApi)) {
    RegisterImplementedHandlers(*srv, apiServer.OverLoops(loops));
    srv->RegisterService(NewLoopUnaryRelayService(relayed, config.Application.OrganizationID, std::move(loops)));
  } else {
    RegisterImplementedHandlers(*srv, apiServer);
    srv->RelayUnaryMethods(relayed);
  }
  return std::make_unique<ProxyServer>(std::move(srv), std::move(director), config, std::move(logger));
}

void ProxyServer::Start() {
  const config::GRPCServer& listen = config_.Common.Listen.GRPC;
  std::string address = listen.Host + ":" + std::to_string(listen.Port);
  if (!config_.Application.MutualTLS.IsEnabled) {
    logger_.Warnf("mutual TLS is disabled: any TLS client that trusts the server certificate may call the gRPC server");
  }
  int port = 0;
  try {
    port = srv_->Listen(listen.Host, listen.Port);
  } catch (const Error& e) {
    // Adds the configured address to the reason; an empty host with port 9090 reads ":9090".
    throw Error(fmt::format("cannot listen {} with err {}", address, e.what()));
  }
  logger_.Infof("start listening: {}", Quote(address));

  // gRPC serves on its own threads and reports no failure after a successful start;
  // the window remains for the assembly's start order.
  std::unique_lock lock(mutex_);
  // Published under the lock for `Port`, which returns 0 until this point.
  port_ = port;
  // The predicate covers spurious wake-ups and a `Shutdown` that came before the wait: the flag is
  // never cleared, so the wait then ends at once.
  stopped_.wait_for(lock, listen.MaxRequestProcessingTime, [this] { return shutDown_; });
}

int ProxyServer::Port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

void ProxyServer::Shutdown(std::chrono::system_clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a `Start` about to wait cannot miss the notification. The lock is
    // released before the server shuts down, which can block until the deadline and would
    // otherwise hold up `Start` and `Port`.
    shutDown_ = true;
  }
  stopped_.notify_all();
  srv_->Shutdown(deadline);
}

}  // namespace veil::grpcgw
