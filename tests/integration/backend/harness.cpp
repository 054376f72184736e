#include "harness.h"

#include <boost/json/parse.hpp>
#include <fmt/format.h>

namespace veil::backend::testing {

config::GRPCClient TlsClient(const Pki& pki, std::vector<std::string> hosts) {
  config::GRPCClient settings;
  settings.Hosts = std::move(hosts);
  settings.ConnectTimeOut = std::chrono::seconds(5);
  settings.SSL.IsEnabled = true;
  settings.SSL.Client.Cert = pki.clientChain();
  settings.SSL.Client.PrivateKey = pki.client.keyPem;
  return settings;
}

config::GRPCClient PlainClient(std::vector<std::string> hosts) {
  config::GRPCClient settings;
  settings.Hosts = std::move(hosts);
  settings.ConnectTimeOut = std::chrono::seconds(5);
  return settings;
}

std::string Localhost(const standin::StandinServer& server) { return fmt::format("localhost:{}", server.port()); }

CapturedLog::CapturedLog() {
  logger::Config config;
  config.Level = "debug";
  config.Encoding = "json";
  logger = logger::NewLogger(config, sink);
}

std::vector<CapturedLog::Entry> CapturedLog::Entries() const {
  std::vector<Entry> entries;
  for (const auto& line : sink->Lines()) {
    const auto object = boost::json::parse(line).as_object();
    auto text = [&](const char* key) {
      // A missing or non-string field becomes empty text, so an entry without a logger name
      // compares equal to "".
      const auto* value = object.if_contains(key);
      return value && value->is_string() ? std::string(value->as_string()) : std::string();
    };
    entries.push_back({text("level"), text("logger"), text("msg")});
  }
  return entries;
}

}  // namespace veil::backend::testing
