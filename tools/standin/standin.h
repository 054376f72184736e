#pragma once
// The stand-in backends as in-process servers: the video API, the client API and the
// DLP adapter. Each listens on its own port (0 picks a free one), over TLS when given
// a certificate, and exposes what it received.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include "call_log.h"
#include "services.h"
#include "video_api_store.h"

namespace veil::standin {

struct ServerTls {
  std::string certPem;
  std::string keyPem;
  // When set, callers must present a certificate issued by this authority.
  std::string clientCaPem;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::optional<ServerTls> tls;  // none: plain text
};

// One running gRPC server with one service; stops when destroyed.
class StandinServer {
 public:
  // Throws veil::Error when the server cannot start (port taken, bad certificate).
  StandinServer(std::unique_ptr<grpc::Service> service, const ServerOptions& options);
  // Several services behind one address.
  StandinServer(std::vector<std::unique_ptr<grpc::Service>> services, const ServerOptions& options);
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  int port() const { return port_; }
  // "host:port" as a client dials it.
  std::string address() const;
  // Blocks until the server stops.
  void Wait();

 private:
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
  std::string host_;
  int port_ = 0;
};

class VideoApiStandin {
 public:
  explicit VideoApiStandin(const ServerOptions& options = {})
      : server_(NewVideoApiService(store_, log_), options) {}
  VideoApiStore& store() { return store_; }
  CallLog& log() { return log_; }
  StandinServer& server() { return server_; }

 private:
  VideoApiStore store_;
  CallLog log_;
  StandinServer server_;
};

class ClientApiStandin {
 public:
  explicit ClientApiStandin(const ServerOptions& options = {})
      : server_(NewClientApiService(data_, log_), options) {}
  ClientApiData& data() { return data_; }
  CallLog& log() { return log_; }
  StandinServer& server() { return server_; }

 private:
  ClientApiData data_;
  CallLog log_;
  StandinServer server_;
};

class DlpStandin {
 public:
  explicit DlpStandin(const ServerOptions& options = {}) : server_(NewDlpService(inbox_, log_), options) {}
  DlpInbox& inbox() { return inbox_; }
  CallLog& log() { return log_; }
  StandinServer& server() { return server_; }

 private:
  DlpInbox inbox_;
  CallLog log_;
  StandinServer server_;
};

// The video API and the client API behind one address, as the gateway reaches both
// through its one "proxy_services" entry.
class BackendStandin {
 public:
  explicit BackendStandin(const ServerOptions& options = {}) : server_(Services(), options) {}
  VideoApiStore& store() { return store_; }
  CallLog& log() { return log_; }
  ClientApiData& users() { return users_; }
  CallLog& usersLog() { return usersLog_; }
  StandinServer& server() { return server_; }

 private:
  std::vector<std::unique_ptr<grpc::Service>> Services() {
    std::vector<std::unique_ptr<grpc::Service>> services;
    services.push_back(NewVideoApiService(store_, log_));
    services.push_back(NewClientApiService(users_, usersLog_));
    return services;
  }

  VideoApiStore store_;
  CallLog log_;
  ClientApiData users_;
  CallLog usersLog_;
  StandinServer server_;
};

}  // namespace veil::standin
