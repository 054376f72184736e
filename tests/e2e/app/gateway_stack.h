#pragma once
// The built veilgate binary run as a process against in-process stand-ins: the backend
// (video API + client API), the DLP adapter, the secrets store and the video API's HTTP
// interface, all on loopback with certificates made for the test.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "http_server/http_server.h"
#include "process.h"
#include "secrets_store/secrets_store_standin.h"
#include "standin.h"
#include "test_certs.h"

namespace veil::e2e {

inline constexpr const char* kOrganization = "00000000-0000-4000-8000-000000000001";
inline constexpr const char* kToken = "e2e-token";
inline constexpr const char* kUser = "00000000-0000-4000-8000-0000000000aa";
inline constexpr const char* kConfiguredKey = "configured-key-0123456789abcdef0";
inline constexpr const char* kConfiguredIv = "configured-iv-16";
inline constexpr const char* kStoreKey = "store-key-value-0123456789abcdef";
inline constexpr const char* kStoreIv = "store-iv-16bytes";
inline constexpr const char* kPepper = "e2e-pepper-not-for-production-0123456789";

// A port that was free a moment ago, below the range of ports given to outgoing connections.
int FreePort();

// A listening socket on all addresses: its port is "in use". It counts the connections
// made to it (and closes each at once).
class OccupiedPort {
 public:
  OccupiedPort();
  ~OccupiedPort();
  int port() const { return port_; }
  int Connections() const { return connections_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
};

struct StackOptions {
  std::string mode = "prod";
  bool dlp = true;
  bool dlpEntry = true;  // false: no "dlp_adapter" entry even with DLP on
  bool vault = true;
  std::string vaultAddress;    // empty: the stand-in store's address
  std::string backendAddress;  // empty: the backend stand-in's address
  int httpPort = 0;            // 0: a free port
  int grpcPort = 0;
  std::string shutdownGrace = "15s";
  std::string requestTimeout = "5m";  // the whole exchange with the video API's HTTP side
  // Fixed rather than following the machine's cores, so that what the process holds once
  // warmed up (per-loop connections and threads) is the same on every machine.
  int httpThreads = 2;
  int connectionsPerHost = 2;
  // The gateway's standard output and error go to a reader that leaves after the first
  // byte (nothing is collected then, and WaitUntilServing cannot tell).
  bool logReaderLeaves = false;
  // The gateway's standard error is a pipe already full that nobody reads (a terminal
  // paused, a stuck log shipper); nothing of its log is collected then.
  bool stderrStalled = false;
};

struct HttpAnswer {
  long status = 0;
  long httpVersion = 0;  // CURL_HTTP_VERSION_* of the exchange
  std::string body;
  std::string headers;  // the raw header block, lower-cased names as sent
  std::string error;    // libcurl's message when the exchange failed
};

// Answers of a video API whose HTTP side breaks off, served for the path
// "/broken/<name>" (any query). Paths starting "/silent" get no answer at all: the
// connection stays open until the gateway closes it.
struct BrokenVideoAnswer {
  std::string name;
  std::string what;  // for failure messages
  standin::RawAnswer answer;
};
const std::vector<BrokenVideoAnswer>& BrokenVideoAnswers();

// Resources the gateway process holds at one moment, from /proc.
struct ProcessUsage {
  int openFiles = -1;  // entries of /proc/PID/fd
  int threads = -1;    // "Threads:" of /proc/PID/status
  // For failure messages: threads by name, open files by kind ("socket", "anon_inode:[eventfd]").
  std::map<std::string, int> threadNames;
  std::map<std::string, int> fileKinds;
};

// What `now` holds more of than `before`, by thread name and file kind ("socket +2").
std::string GrowthSince(const ProcessUsage& before, const ProcessUsage& now);

class GatewayStack {
 public:
  GatewayStack();
  ~GatewayStack();

  // Writes the configuration for `options` and starts veilgate with it.
  void Start(const StackOptions& options = {});
  // Waits until both listeners serve; false (with the output in the failure message)
  // when the process ends or does not get there in time.
  bool WaitUntilServing();

  testing::BackgroundProcess& process() { return *process_; }
  standin::BackendStandin& backend() { return *backend_; }
  standin::DlpStandin& dlp() { return *dlp_; }
  standin::SecretsStoreStandin& store() { return *store_; }
  standin::HttpServer& videoHttp() { return *videoHttp_; }
  int httpPort() const { return httpPort_; }
  int grpcPort() const { return grpcPort_; }
  const std::string& configPath() const { return configPath_; }

  // An HTTPS exchange with the gateway (the test CA trusted, the test token sent).
  HttpAnswer Https(const std::string& method, const std::string& path, const std::string& body = "",
                   bool http2 = true) const;
  // The same with `token` as the bearer token.
  HttpAnswer HttpsAs(const std::string& token, const std::string& method, const std::string& path) const;
  // Sends GET `path` like Https and abandons it (closing the connection) as soon as
  // `leaveWhen` holds; `error` then tells how the transfer ended.
  HttpAnswer HttpsAbandoned(const std::string& path, const std::function<bool()>& leaveWhen, bool http2) const;
  // A channel to the gateway's gRPC port as the media service ("veil-media") calls it.
  std::shared_ptr<grpc::Channel> MediaChannel() const;
  // GetChannel over a new MediaChannel: a call the gateway relays to the video API.
  grpc::Status ForwardedCall(std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  // Runs veilctl decrypt with the given key and IV; its output, or the failure text.
  testing::ProcessOutcome Decrypt(const std::string& key, const std::string& iv, const std::string& cipher) const;

  // Stops the backend stand-in (video API + client API); StartBackend brings a fresh one
  // up on the same port.
  void StopBackend();
  void StartBackend();

  // Requests the video HTTP stand-in holds back until released (paths starting "/slow").
  void WaitForSlowRequest() const;

  // The veilgate process's id (found by its configuration file), or -1 when it runs no more.
  int Pid() const;
  // Its open files and threads now; -1 values when the process is gone.
  ProcessUsage Usage() const;

 private:
  HttpAnswer Exchange(const std::string& method, const std::string& path, const std::string& body, bool http2,
                      const std::function<bool()>* leaveWhen, const std::string& token = kToken) const;

  testing::TestCA ca_;
  testing::KeyPair serverPair_;
  testing::KeyPair gatewayPair_;
  testing::KeyPair mediaPair_;
  std::string caPath_, serverCertPath_, serverKeyPath_, gatewayCertPath_, gatewayKeyPath_;
  standin::ServerOptions StandinOptions(int port) const;

  std::unique_ptr<standin::BackendStandin> backend_;
  int backendPort_ = 0;
  std::unique_ptr<standin::DlpStandin> dlp_;
  std::unique_ptr<standin::SecretsStoreStandin> store_;
  std::unique_ptr<standin::HttpServer> videoHttp_;
  struct SlowGate;
  std::shared_ptr<SlowGate> slow_;
  std::unique_ptr<testing::BackgroundProcess> process_;
  std::string configPath_;
  int httpPort_ = 0;
  int grpcPort_ = 0;
};

}  // namespace veil::e2e
