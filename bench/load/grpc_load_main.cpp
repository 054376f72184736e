// veil_load_grpc: drives gRPC load through a TLS endpoint and prints one JSON line with
// the outcome (calls, statuses, mismatches, throughput, p50/p99 latency).
//
//   veil_load_grpc --target HOST:PORT --ca FILE [--server-name NAME]
//                  --mode getrecord|getchannel|stream [--warmup S] [--duration S]
//                  [--calls N] [--concurrency N] [--connections N]
//                  [--message-bytes N] [--messages-per-call N] [--expect TEXT]

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "grpc_load.h"

namespace {

using veil::bench::LoadMode;
using veil::bench::LoadOptions;
using veil::bench::LoadResult;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names must match exactly, in lower case.
LoadMode ParseMode(const std::string& text) {
  if (text == "getrecord") return LoadMode::getRecord;
  if (text == "getchannel") return LoadMode::getChannel;
  if (text == "stream") return LoadMode::stream;
  throw std::runtime_error("unknown --mode " + text);
}

// Nearest-rank percentile of sorted values; 0 for none.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // For 10 values, p50 gives rank 5 and so index 4, while p99 gives 9.9, rounded up to rank 10 and
  // index 9. The clamp below keeps the rank between 1 and the number of values.
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// Takes the result by value because the latencies are sorted in place for the percentiles.
std::string Report(const LoadOptions& options, LoadResult result) {
  std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
  boost::json::object statuses;
  for (const auto& [name, count] : result.statuses) statuses[name] = count;
  // Avoids a division by zero when nothing was timed; "measured_seconds" still shows the real
  // value.
  const double seconds = result.measuredSeconds > 0 ? result.measuredSeconds : 1;
  // Streams are rated by payload, with a megabyte as 10^6 bytes: 160,000,000 bytes in 10 s is 16
  // MB/s. Unary modes are rated by finished calls, failed ones included, so read the rate together
  // with "calls_failed".
  const bool stream = options.mode == LoadMode::stream;
  boost::json::object out{
      {"calls_ok", result.callsOk},
      {"calls_failed", result.callsFailed},
      {"statuses", std::move(statuses)},
      {"first_error", result.firstError},
      {"mismatches", result.mismatches},
      {"messages", result.messages},
      {"bytes", result.bytes},
      {"measured_seconds", result.measuredSeconds},
      {"throughput", stream ? static_cast<double>(result.bytes) / 1e6 / seconds
                            : static_cast<double>(result.callsOk + result.callsFailed) / seconds},
      {"unit", stream ? "MB/s" : "calls/s"},
      {"p50_ms", Percentile(result.latenciesMs, 50)},
      {"p99_ms", Percentile(result.latenciesMs, 99)}};
  return boost::json::serialize(out);
}

int Run(int argc, char** argv) {
  std::map<std::string, std::string> o{{"server-name", "localhost"}, {"warmup", "0"},       {"duration", "0"},
                                       {"calls", "0"},               {"concurrency", "64"}, {"connections", "1"},
                                       {"message-bytes", "1048576"}, {"messages-per-call", "16"}};
  // Options come as name and value pairs, and a later one replaces a default or an earlier one.
  // Unknown names are stored but have no effect.
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) throw std::runtime_error("option " + name + " needs a value");
    o[name.substr(2)] = argv[i + 1];
  }
  if (!o.count("target") || !o.count("ca") || !o.count("mode")) {
    throw std::runtime_error("--target, --ca and --mode are required");
  }

  LoadOptions options;
  options.mode = ParseMode(o.at("mode"));
  options.warmupSeconds = std::stod(o.at("warmup"));
  options.durationSeconds = std::stod(o.at("duration"));
  options.calls = std::stoll(o.at("calls"));
  // With no slots the run would end at once without making a call.
  options.concurrency = std::max(1, std::stoi(o.at("concurrency")));
  options.messageBytes = std::stoi(o.at("message-bytes"));
  options.messagesPerCall = std::stoi(o.at("messages-per-call"));
  if (o.count("expect")) options.expect = o.at("expect");
  // Something has to bound the run. If both are given, the number of calls decides and the
  // duration only moves the deadlines.
  if (options.calls <= 0 && options.durationSeconds <= 0) throw std::runtime_error("give --duration or --calls");

  grpc::SslCredentialsOptions tls;
  // The given file replaces gRPC's default roots, so the endpoint's certificate must chain to it.
  tls.pem_root_certs = ReadFile(o.at("ca"));
  const auto credentials = grpc::SslCredentials(tls);
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  // At least one, since slots are assigned by slot number modulo the number of channels.
  const int connections = std::max(1, std::stoi(o.at("connections")));
  for (int i = 0; i < connections; ++i) {
    grpc::ChannelArguments arguments;
    // The certificate is checked against this name, "localhost" by default, instead of the host in
    // --target, so a test certificate works with any address.
    arguments.SetSslTargetNameOverride(o.at("server-name"));
    // -1 lifts the limit on received messages, which is 4 MB by default; a larger --message-bytes
    // would otherwise fail with RESOURCE_EXHAUSTED.
    arguments.SetMaxReceiveMessageSize(-1);
    // Each channel gets a connection of its own instead of sharing one subchannel.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // The index makes the arguments of each channel differ, so that no two look alike to gRPC.
    arguments.SetInt("veil.bench.channel", i);
    channels.push_back(grpc::CreateCustomChannel(o.at("target"), credentials, arguments));
  }
  std::cout << Report(options, veil::bench::RunLoad(options, channels)) << std::endl;
  return 0;
}

}  // namespace

// Exit code 2 means the run could not be carried out. Failed calls do not change the exit code:
// they appear only in the JSON line, so a script has to read "calls_failed" and "mismatches".
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "veil_load_grpc: " << e.what() << "\n";
    return 2;
  }
}
