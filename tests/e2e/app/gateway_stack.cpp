#include "gateway_stack.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gateway_instructions.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::e2e {
namespace {

const std::string kVeilgate = std::string(VEIL_BINARY_DIR) + "/src/cmd/veilgate/veilgate";
const std::string kVeilctl = std::string(VEIL_BINARY_DIR) + "/src/cmd/veilctl/veilctl";

// A socket bound on all addresses to `port`, or to a port of the system's choosing when it
// is 0 (`port` then tells which); -1 when the port is taken.
int BoundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("cannot make a test socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // With port 0 the number exists only after bind, so it is read back from the socket, in network
  // byte order.
  port = ntohs(address.sin_port);
  return fd;
}

// libcurl's callback for body and header data alike. Data comes in pieces, hence the append;
// returning anything but the full byte count would make libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Fills the configuration template. Values go in unescaped, so none may hold a double quote or a
// backslash. Doubled braces are fmt's escape for the single braces of YAML's inline maps.
std::string Yaml(const StackOptions& o, int httpPort, int grpcPort, const std::string& backend,
                 const std::string& dlp, const std::string& vault, const std::string& apiVideo, const std::string& ca,
                 const std::string& serverCert, const std::string& serverKey, const std::string& gatewayCert,
                 const std::string& gatewayKey) {
  std::string dlpEntry;
  // Both flags count: with dlp on and dlpEntry off, the file says "dlpEnabled: true" but names no
  // adapter. The four-space indent places the entry beside proxy_services, under services.grpc.
  if (o.dlp && o.dlpEntry) {
    dlpEntry = fmt::format(R"(    dlp_adapter:
      hosts: ["{0}"]
      requestTimeOut: 5s
      connectTimeOut: 5s
      connectionsPerHost: {4}
      ssl:
        isEnabled: true
        server: {{ insecureSkipVerify: false, caCert: "{1}" }}
        client: {{ cert: "{2}", privateKey: "{3}" }}
)",
                           dlp, ca, gatewayCert, gatewayKey, o.connectionsPerHost);
  }
  // {dlpEntry} stands directly before "application:" because it brings its own final newline, and
  // is empty when there is no entry. fmt does not scan inserted text again, so the single braces
  // inside it do no harm.
  return fmt::format(R"(mode: {mode}
logging:
  level: info
  encoding: json
  applicationName: veilgate
listen:
  http:
    isEnabled: true
    host: "127.0.0.1"
    port: {httpPort}
    limits: {{ threads: {httpThreads} }}
    ssl:
      isEnabled: true
      server: {{ cert: "{serverCert}", privateKey: "{serverKey}" }}
  grpc:
    isEnabled: true
    host: "127.0.0.1"
    port: {grpcPort}
    maxConcurrentStreams: 100
    maxRequestProcessingTime: 5s
    ssl:
      isEnabled: true
      server: {{ cert: "{serverCert}", privateKey: "{serverKey}" }}
services:
  grpc:
    proxy_services:
      hosts: ["{backend}"]
      requestTimeOut: 10s
      connectTimeOut: 5s
      connectionsPerHost: {connectionsPerHost}
      ssl:
        isEnabled: true
        server: {{ insecureSkipVerify: false, caCert: "{ca}" }}
        client: {{ cert: "{gatewayCert}", privateKey: "{gatewayKey}" }}
{dlpEntry}application:
  httpProxy:
    apiVideo: "{apiVideo}"
    requestTimeout: {requestTimeout}
  vault:
    enabled: {vaultEnabled}
    caCert: "{ca}"
    clientCert: "{gatewayCert}"
    clientKey: "{gatewayKey}"
    address: "{vault}"
  encryption:
    key: "{key}"
    iv: "{iv}"
    pepper: "{pepper}"
  organizationId: "{org}"
  mutualTls:
    isEnabled: true
    httpCert: "{gatewayCert}"
    httpKey: "{gatewayKey}"
    clientCA: "{ca}"
    whitelistCN: ["veil-media"]
  dlpEnabled: {dlpEnabled}
  shutdownGracePeriod: {grace}
)",
                     fmt::arg("mode", o.mode), fmt::arg("httpPort", httpPort), fmt::arg("grpcPort", grpcPort),
                     fmt::arg("serverCert", serverCert), fmt::arg("serverKey", serverKey), fmt::arg("backend", backend),
                     fmt::arg("ca", ca), fmt::arg("gatewayCert", gatewayCert), fmt::arg("gatewayKey", gatewayKey),
                     fmt::arg("dlpEntry", dlpEntry), fmt::arg("apiVideo", apiVideo),
                     fmt::arg("vaultEnabled", o.vault ? "true" : "false"), fmt::arg("vault", vault),
                     fmt::arg("key", kConfiguredKey), fmt::arg("iv", kConfiguredIv), fmt::arg("pepper", kPepper),
                     fmt::arg("org", kOrganization), fmt::arg("dlpEnabled", o.dlp ? "true" : "false"),
                     fmt::arg("grace", o.shutdownGrace), fmt::arg("requestTimeout", o.requestTimeout),
                     fmt::arg("httpThreads", o.httpThreads), fmt::arg("connectionsPerHost", o.connectionsPerHost));
}

// Ends after a complete header line but without the blank line that closes the block, so each
// answer can add its own framing header or stop in the middle of one.
const std::string kJsonHeaders = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

// The raw answer for a request of the video HTTP stand-in, if it is one of the broken ones.
std::optional<standin::RawAnswer> BrokenAnswerFor(const standin::SeenRequest& request) {
  // Without a '?' find gives npos and substr keeps the whole target; "/broken/cut-chunk?a=1"
  // becomes "/broken/cut-chunk".
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path.rfind("/silent", 0) == 0) return standin::RawAnswer{"", standin::RawAnswer::After::Hold};
  for (const BrokenVideoAnswer& broken : BrokenVideoAnswers()) {
    if (path == "/broken/" + broken.name) return broken.answer;
  }
  return std::nullopt;
}

}  // namespace

const std::vector<BrokenVideoAnswer>& BrokenVideoAnswers() {
  using After = standin::RawAnswer::After;
  // The sizes are chosen to fall short. In short-body, 10 bytes of opening JSON, 188 of filler and
  // 2 of closing make 200 of the announced 1000. In cut-chunk the size 64 is hexadecimal, so 100
  // bytes are due and 14 come. In no-last-chunk the chunk itself is whole, but the closing
  // zero-size chunk is absent.
  static const std::vector<BrokenVideoAnswer> answers = {
      {"short-body", "Content-Length 1000, then 200 bytes and the end of the stream",
       {kJsonHeaders + "Content-Length: 1000\r\n\r\n{\"items\":\"" + std::string(188, 'x') + "\"}", After::Close}},
      {"half-status-line", "half a status line, then the end of the stream", {"HTTP/1.1 2", After::Close}},
      {"cut-headers", "the header block cut off", {kJsonHeaders + "Content-Len", After::Close}},
      {"cut-chunk", "a chunked body ending inside its first chunk",
       {kJsonHeaders + "Transfer-Encoding: chunked\r\n\r\n64\r\n{\"items\":[1,2,", After::Close}},
      {"no-last-chunk", "a chunked body without its last chunk",
       {kJsonHeaders + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", After::Close}},
  };
  return answers;
}

// The generator is shared by all calls without a lock, so calls must not overlap.
int FreePort() {
  // Taken below the range the system hands out to outgoing connections: the gateway binds
  // the port only later, and by then one of the many loopback connections the tests around
  // make could hold a port of that range.
  static std::mt19937 random{std::random_device{}()};
  // Both ends are included; Linux hands out outgoing ports from 32768 up by default.
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = pick(random);
    // The trial bind proves the port free, and closing the socket gives it up again: nothing
    // reserves it for the caller.
    const int fd = BoundSocket(port);
    if (fd < 0) continue;
    ::close(fd);
    return port;
  }
  throw std::runtime_error("no free test port found");
}

OccupiedPort::OccupiedPort() {
  fd_ = BoundSocket(port_);
  if (fd_ < 0) throw std::runtime_error("cannot bind a test socket");
  ::listen(fd_, 16);
  // Started last, once the descriptor is listening, since the thread uses it at once.
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at stop_ regularly. A plain blocking accept would leave
      // the destructor's join waiting for a connection that may not come.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int connection = ::accept(fd_, nullptr, nullptr);
      if (connection < 0) continue;
      ++connections_;
      ::close(connection);
    }
  });
}

OccupiedPort::~OccupiedPort() {
  // The order matters: the thread is told to stop and joined before the descriptor is closed, so
  // it cannot poll a number the system has already given to something else. The join waits for at
  // most about one poll interval.
  stop_ = true;
  acceptor_.join();
  ::close(fd_);
}

// Holds requests for "/slow…" until the test has seen them arrive, then answers late.
struct GatewayStack::SlowGate {
  std::mutex mutex;
  std::condition_variable arrived;
  // Guarded by mutex. It is set by the first "/slow" request and not reset, so a later one on the
  // same stack cannot be waited for separately.
  bool seen = false;
};

// ca_ is declared before the key pairs and so exists when they are issued. The names are part of
// the set-up: clients reach every server as "localhost", and "veil-media" is the name on the
// configuration's whitelistCN.
GatewayStack::GatewayStack()
    : serverPair_(ca_.Issue("localhost")),
      gatewayPair_(ca_.Issue("veilgate")),
      mediaPair_(ca_.Issue("veil-media")),
      slow_(std::make_shared<SlowGate>()) {
  caPath_ = testing::WriteTempFile("ca.crt", ca_.certPem());
  serverCertPath_ = testing::WriteTempFile("server.crt", serverPair_.certPem);
  serverKeyPath_ = testing::WriteTempFile("server.key", serverPair_.keyPem);
  // The backend connections take their trusted roots from the client certificate file,
  // so it carries the chain up to the authority.
  gatewayCertPath_ = testing::WriteTempFile("gateway.crt", gatewayPair_.certPem + ca_.certPem());
  gatewayKeyPath_ = testing::WriteTempFile("gateway.key", gatewayPair_.keyPem);

  // backendPort_ is still 0 here, so this first start settles the port that later restarts reuse.
  StartBackend();
  dlp_ = std::make_unique<standin::DlpStandin>(StandinOptions(0));

  standin::SecretsStoreOptions storeOptions;
  storeOptions.certPem = serverPair_.certPem;
  storeOptions.keyPem = serverPair_.keyPem;
  storeOptions.clientCaPem = ca_.certPem();
  // These values differ from the key and IV written into the configuration, so a test can tell
  // which pair the gateway used.
  storeOptions.secretDataJson =
      std::string("{\"DB_ORG_ENC_KEY\":\"") + kStoreKey + "\",\"DB_ORG_ENC_IV\":\"" + kStoreIv + "\"}";
  store_ = std::make_unique<standin::SecretsStoreStandin>(storeOptions);

  // The handler keeps its own reference to the gate: slow_ is declared after videoHttp_ and so
  // destroyed before it, when a request may still be in here.
  videoHttp_ = std::make_unique<standin::HttpServer>([slow = slow_](const standin::SeenRequest& request) {
    if (request.target.rfind("/slow", 0) == 0) {
      {
        // The inner scope frees the mutex before the sleep. Held any longer, it would keep
        // WaitForSlowRequest from returning until the delay was over.
        std::lock_guard lock(slow->mutex);
        slow->seen = true;
      }
      slow->arrived.notify_all();
      // A fixed delay from arrival, whether or not a test is waiting. Once WaitForSlowRequest
      // returns, the test has at most these two seconds to act while the request is still open.
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    standin::CannedResponse answer;
    answer.headers.emplace_back("Content-Type", "application/json");
    // Echoes the target, query included, so a test can see which path the gateway really asked
    // for: "/a?b=1" gives {"echo":"/a?b=1"}.
    answer.body = R"({"echo":")" + request.target + "\"}";
    return answer;
  });
  videoHttp_->SetRawHandler(BrokenAnswerFor);
}

standin::ServerOptions GatewayStack::StandinOptions(int port) const {
  standin::ServerOptions options;
  options.port = port;
  options.tls = standin::ServerTls{serverPair_.certPem, serverPair_.keyPem, ca_.certPem()};
  return options;
}

// Needs a running backend. The port is noted before the reset, since the server that knows it goes
// away with the object.
void GatewayStack::StopBackend() {
  backendPort_ = backend_->server().port();
  backend_.reset();
}

void GatewayStack::StartBackend() {
  backend_ = std::make_unique<standin::BackendStandin>(StandinOptions(backendPort_));
  backendPort_ = backend_->server().port();
  backend_->store().SetToken(kToken, kUser);
  backend_->store().SetInstructions(standin::VideoApiGatewayInstructions());
  proto::UserResponse user;
  user.mutable_user()->set_id(kUser);
  user.mutable_user()->set_email("e2e@example.com");
  backend_->users().PutUser(kUser, user);
}

GatewayStack::~GatewayStack() {
  process_.reset();  // the gateway ends before the stand-ins it talks to
}

void GatewayStack::Start(const StackOptions& options) {
  httpPort_ = options.httpPort ? options.httpPort : FreePort();
  grpcPort_ = options.grpcPort ? options.grpcPort : FreePort();
  StackOptions o = options;
  if (o.backendAddress.empty()) o.backendAddress = "localhost:" + std::to_string(backend_->server().port());
  const std::string dlpAddress = "localhost:" + std::to_string(dlp_->server().port());
  const std::string yaml = Yaml(o, httpPort_, grpcPort_, o.backendAddress, dlpAddress,
                          o.vaultAddress.empty() ? store_->BaseURL() : o.vaultAddress, videoHttp_->BaseURL(), caPath_,
                          serverCertPath_, serverKeyPath_, gatewayCertPath_, gatewayKeyPath_);
  // Pid later looks for this path on the process's command line, so it must differ between stacks
  // running at the same time; the port in the name helps with that.
  configPath_ = testing::WriteTempFile("veilgate-" + std::to_string(httpPort_) + ".yaml", yaml);
  std::vector<std::string> argv{kVeilgate, "-config", configPath_};
  // bash is named because ">( )" is not plain sh. The arguments after the script become $0 and $1,
  // which spares the paths any shell quoting. Once head has taken its byte and left, further
  // writes meet a pipe without a reader.
  if (o.logReaderLeaves) {
    // The shell becomes the gateway (exec), so that the test's process is the gateway's.
    argv = {"/bin/bash", "-c", "exec \"$0\" -config \"$1\" > >(head -c 1 >/dev/null) 2>&1", kVeilgate, configPath_};
  }
  // Replaces the command above if both options are set. The 65536 zero bytes are the default
  // capacity of a Linux pipe: head can still write them all and exit, and the next write blocks.
  // The reader loop must stay alive, since a pipe without a reader would fail writes instead of
  // stalling them. Existing LSAN_OPTIONS are kept, joined by a colon.
  if (o.stderrStalled) {
    // The reader never reads and ends with the gateway (the shell's pid, kept by exec).
    // A sanitizer build lists the leak suppressions it matched on standard error as the
    // process ends, which would wait on the pipe for ever: not in this run.
    argv = {"/bin/bash", "-c",
            "export LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0\"; "
            "exec 2> >(while kill -0 $$ 2>/dev/null; do sleep 0.1; done); head -c 65536 /dev/zero >&2; "
            "exec \"$0\" -config \"$1\"",
            kVeilgate, configPath_};
  }
  process_ = std::make_unique<testing::BackgroundProcess>(argv);
}

bool GatewayStack::WaitUntilServing() {
  // Readiness is judged by this text in the output, for up to 60 seconds. ADD_FAILURE does not end
  // the test, so the caller has to check the result.
  if (process_->WaitForOutput("server started on", 60000)) return true;
  ADD_FAILURE() << "veilgate did not start serving\nstdout:\n" << process_->Out() << "\nstderr:\n" << process_->Err();
  return false;
}

namespace {

// Returns non-zero, which aborts the transfer, once the predicate holds.
int LeaveWhen(void* predicate, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // libcurl calls this often while data moves but only about once a second on an idle transfer, so
  // leaving can lag the predicate by that much.
  return (*static_cast<const std::function<bool()>*>(predicate))() ? 1 : 0;
}

}  // namespace

HttpAnswer GatewayStack::Https(const std::string& method, const std::string& path, const std::string& body,
                               bool http2) const {
  return Exchange(method, path, body, http2, nullptr);
}

HttpAnswer GatewayStack::HttpsAs(const std::string& token, const std::string& method, const std::string& path) const {
  return Exchange(method, path, "", true, nullptr, token);
}

// Passing the predicate's address is enough, because Exchange does not return before the transfer
// has ended.
HttpAnswer GatewayStack::HttpsAbandoned(const std::string& path, const std::function<bool()>& leaveWhen,
                                        bool http2) const {
  return Exchange("GET", path, "", http2, &leaveWhen);
}

// Each call uses a fresh handle and so a new connection with its own TLS handshake; nothing
// carries over between calls.
HttpAnswer GatewayStack::Exchange(const std::string& method, const std::string& path, const std::string& body,
                                  bool http2, const std::function<bool()>* leaveWhen, const std::string& token) const {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  const std::string url = "https://localhost:" + std::to_string(httpPort_) + path;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  if (!body.empty()) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Changes just the method word. A body makes libcurl prepare a POST, and this turns it into PUT
  // or whatever was asked for.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!body.empty()) {
    // libcurl does not copy the body, so it must outlive the transfer, as the caller's string
    // does. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CAINFO, caPath_.c_str());
  // 2TLS offers HTTP/2 in the handshake and accepts HTTP/1.1 if the server picks that; httpVersion
  // tells which it was.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  // Covers the whole transfer. It is shorter than the default requestTimeout of 5m, so a test that
  // wants the gateway's own timeout must set a smaller one.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  if (leaveWhen != nullptr) {
    // libcurl leaves the progress callback uncalled unless this is switched off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &LeaveWhen);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, leaveWhen);
  }
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) answer.error = curl_easy_strerror(code);
  // Read after failures too: an answer cut off in its body can have status 200 and a filled error,
  // so status alone does not prove success. It stays 0 if no status line came.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &answer.httpVersion);
  // The list is used during the transfer, not copied, so it is freed only now.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// Creating a channel does not connect yet; a refused certificate or a closed port shows up in the
// status of the first call.
std::shared_ptr<grpc::Channel> GatewayStack::MediaChannel() const {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = ca_.certPem();
  tls.pem_cert_chain = mediaPair_.certPem;
  tls.pem_private_key = mediaPair_.keyPem;
  return grpc::CreateChannel("localhost:" + std::to_string(grpcPort_), grpc::SslCredentials(tls));
}

grpc::Status GatewayStack::ForwardedCall(std::chrono::milliseconds deadline) const {
  auto stub = api_video::Api::NewStub(MediaChannel());
  grpc::ClientContext context;
  // An absolute point in time that also covers connecting and the handshake, both of which a new
  // channel may still have to do.
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  api_video::GetChannelRequest request;
  request.set_channel_id("c-1");
  api_video::GetChannelResponse response;
  return stub->GetChannel(&context, request, &response);
}

// Organization and pepper are those of the gateway's configuration, so the outcome depends on the
// key, the IV and the cipher text. No running gateway is needed.
testing::ProcessOutcome GatewayStack::Decrypt(const std::string& key, const std::string& iv,
                                              const std::string& cipher) const {
  const std::string config = testing::WriteTempFile(
      "veilctl.yaml", fmt::format("mode: prod\napplication:\n  organizationId: {}\n  encryption:\n    key: \"{}\"\n"
                                  "    iv: \"{}\"\n    pepper: \"{}\"\n",
                                  kOrganization, key, iv, kPepper));
  return testing::RunProcess({kVeilctl, "decrypt", "-config", config, cipher});
}

void GatewayStack::WaitForSlowRequest() const {
  std::unique_lock lock(slow_->mutex);
  // The predicate covers a request that arrived before this call, which returns at once, as well
  // as wake-ups without cause.
  if (!slow_->arrived.wait_for(lock, std::chrono::seconds(30), [this] { return slow_->seen; })) {
    throw std::runtime_error("the slow request never reached the video API");
  }
}

int GatewayStack::Pid() const {
  if (!process_ || !process_->Running()) return -1;
  // The configuration file's name is unique to this stack, so its command line finds it.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; the text is then empty and matches
    // nothing.
    std::ifstream in(it->path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Arguments in cmdline each end with a zero byte, so the first test compares all of argv[0].
    // That keeps out the bash wrapper, which carries both paths as arguments but starts with
    // "/bin/bash" until it has become the gateway.
    if (cmdline.rfind(kVeilgate + '\0', 0) == 0 && cmdline.find(configPath_ + '\0') != std::string::npos) {
      return std::stoi(name);
    }
  }
  return -1;
}

ProcessUsage GatewayStack::Usage() const {
  ProcessUsage usage;
  const int pid = Pid();
  if (pid < 0) return usage;
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);) {
    // The 8 is the length of "Threads:"; stoi skips the tab that follows.
    if (line.rfind("Threads:", 0) == 0) usage.threads = std::stoi(line.substr(8));
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++usage.threadNames[name];
  }
  int openFiles = 0;
  for (std::filesystem::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
    // Dropping the inode number lets equal kinds add up; otherwise every new socket would look
    // like a kind of its own. anon_inode names keep their brackets, which hold the kind, and plain
    // files count under their full path.
    if (const auto colon = target.find(":["); colon != std::string::npos && target.rfind("anon_inode", 0) != 0) {
      target.erase(colon);  // "socket:[123]" -> "socket"
    }
    ++usage.fileKinds[target];
    ++openFiles;
  }
  // An error here means the listing broke off, for instance because the process ended; -1 is
  // reported rather than a partial count.
  usage.openFiles = ec ? -1 : openFiles;
  return usage;
}

// Lists gains only, threads before files; a name that shrank is left out, and one not seen before
// counts from 0. From socket 3 to socket 5 and pipe 1 gives "pipe +1, socket +2", in the map's
// order. Empty text means nothing grew.
std::string GrowthSince(const ProcessUsage& before, const ProcessUsage& now) {
  std::string text;
  const auto compare = [&text](const std::map<std::string, int>& was, const std::map<std::string, int>& is) {
    for (const auto& [name, count] : is) {
      const auto old = was.find(name);
      const int grown = count - (old == was.end() ? 0 : old->second);
      if (grown > 0) text += (text.empty() ? "" : ", ") + name + " +" + std::to_string(grown);
    }
  };
  compare(before.threadNames, now.threadNames);
  compare(before.fileKinds, now.fileKinds);
  return text;
}

}  // namespace veil::e2e
