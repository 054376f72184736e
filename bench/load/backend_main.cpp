// veil_load_backend: a fast stand-in of the video API for the load harness. It answers
// HTTP/1.1 on one port and gRPC over TLS on another, from answers built once at start,
// so that the backend is never what limits a measurement.
//
//   veil_load_backend --http-port P --grpc-port G --cert FILE --key FILE --token T
//                     --enc-key K --enc-iv IV --pepper P --org ID [--threads N]

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "backend_grpc.h"
#include "backend_http.h"
#include "backend_lookup.h"
#include "backend_payloads.h"
#include "common/error.h"

namespace {

using veil::Error;

// Arguments are taken strictly in pairs, so `--http-port 8080` is stored as "http-port" → "8080".
// A value replaces the default or an earlier value of the same name, and names the program does
// not know are kept without complaint.
std::map<std::string, std::string> ParseOptions(int argc, char** argv) {
  std::map<std::string, std::string> options{{"host", "127.0.0.1"}, {"threads", "0"}, {"user", "bench-user"}};
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    // rfind with position 0 is a prefix test. The second check covers a last option without a
    // value: with argc 4 and i at 3 there is no argv[4] to read.
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) throw Error("usage: option " + name + " needs a value");
    options[name.substr(2)] = argv[i + 1];
  }
  // Run reads these names with at(), relying on this check for a clear message. "lookup-port" is
  // optional, so Run has to test for it first.
  for (const char* required : {"http-port", "grpc-port", "cert", "key", "token", "enc-key", "enc-iv", "pepper", "org"}) {
    if (!options.count(required)) throw Error(std::string("missing option --") + required);
  }
  return options;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Run(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  const veil::bench::Payloads payloads = veil::bench::BuildPayloads(
      {options.at("enc-key"), options.at("enc-iv"), options.at("pepper"), options.at("org")});
  veil::bench::BackendStats stats;

  unsigned threads = static_cast<unsigned>(std::stoul(options.at("threads")));
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());

  const veil::bench::GrpcSettings grpcSettings{options.at("host") + ":" + options.at("grpc-port"),
                                               ReadFile(options.at("cert")), ReadFile(options.at("key")),
                                               options.at("token"), options.at("user")};
  veil::bench::GrpcBackend grpcServer(grpcSettings, payloads, stats);

  // The HTTP connections share one loop run by `threads` threads. The light look-up server
  // gets a loop and a thread of its own: on the shared loop every step of its HTTP/2
  // session could hop to another thread, and each request of a gateway that looks its
  // token up waited on those hops.
  boost::asio::io_context httpLoop(static_cast<int>(threads));
  boost::asio::io_context lookupLoop(1);

  const veil::bench::HttpSettings httpSettings{options.at("host"),
                                               static_cast<unsigned short>(std::stoi(options.at("http-port"))),
                                               options.at("token")};
  veil::bench::StartHttpServer(httpLoop, httpSettings, payloads, stats);
  veil::bench::LookupSettings lookupSettings;
  if (options.count("lookup-port")) {
    lookupSettings = {options.at("host"), static_cast<unsigned short>(std::stoi(options.at("lookup-port"))),
                      grpcSettings.certPem, grpcSettings.keyPem, grpcSettings.token, grpcSettings.userID};
    veil::bench::StartLookupServer(lookupLoop, lookupSettings, payloads, stats);
  }
  boost::asio::signal_set signals(httpLoop, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    httpLoop.stop();
    lookupLoop.stop();
  });

  std::printf("load backend ready: http %s:%s grpc %s (%u threads)\n", options.at("host").c_str(),
              options.at("http-port").c_str(), grpcSettings.address.c_str(), threads);
  std::fflush(stdout);

  // The look-up loop is kept running while it has no connection yet.
  auto keepLookupRunning = boost::asio::make_work_guard(lookupLoop);
  std::vector<std::thread> workers;
  workers.emplace_back([&lookupLoop] { lookupLoop.run(); });
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&httpLoop] { httpLoop.run(); });
  httpLoop.run();
  for (auto& worker : workers) worker.join();
  return 0;
}

}  // namespace

// A start-up error, such as a missing option or an unreadable certificate file, ends here as one
// line on stderr and exit code 1.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "veil_load_backend: " << e.what() << "\n";
    return 1;
  }
}
