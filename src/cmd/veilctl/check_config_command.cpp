// veilctl check-config: load a configuration file as the gateway would, check
// the gRPC service entries the gateway needs, and show the loaded values with
// secrets masked or left out.
#include <algorithm>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/veilctl/command_args.h"
#include "cmd/veilctl/commands.h"
#include "common/redacted_url.h"
#include "config/config.h"
#include "config/format_value.h"

namespace veil::cmd {
namespace {

constexpr const char* kCheckConfigUsage = "usage: veilctl check-config -config FILE\n";

const char* SetOrEmpty(const std::string& secret) { return secret.empty() ? "empty" : "set"; }

void ShowConfig(const config::Config& cfg, std::ostream& out) {
  const config::Common& common = cfg.Common;
  const config::Application& app = cfg.Application;
  out << "mode: " << common.Mode << " (development: " << config::FormatValue(cfg.IsDevEnv()) << ")\n";
  out << "logging: level=" << common.Logging.Level << " encoding=" << common.Logging.Encoding
      << " applicationName=" << common.Logging.ApplicationName << "\n";
  out << "listen.http: " << common.Listen.HTTP.String() << "\n";
  out << "listen.http.ssl: " << common.Listen.HTTP.SSL.String() << "\n";
  out << "listen.grpc: " << common.Listen.GRPC.String() << "\n";
  out << "listen.grpc.ssl: " << common.Listen.GRPC.SSL.String() << "\n";
  for (const auto& [name, entry] : common.Services.GRPC) {
    out << "services.grpc." << name << ": " << (entry ? entry->String() : std::string("<no block>")) << "\n";
  }
  out << "application.httpProxy.apiVideo: " << RedactedUrl(app.HttpProxy.ApiVideo) << "\n";
  out << "application.httpProxy.forwardProxy: isEnabled=" << config::FormatValue(app.HttpProxy.ForwardProxy.IsEnabled)
      << " url=" << RedactedUrl(app.HttpProxy.ForwardProxy.Url) << "\n";
  out << "application.organizationId: " << app.OrganizationID << "\n";
  out << "application.dlpEnabled: " << config::FormatValue(app.DlpEnabled) << "\n";
  out << "application.vault: enabled=" << config::FormatValue(app.Vault.Enabled) << " address=" << RedactedUrl(app.Vault.Address)
      << "\n";
  out << "application.mutualTls: isEnabled=" << config::FormatValue(app.MutualTLS.IsEnabled)
      << " clientCA=" << config::PathMask(app.MutualTLS.ClientCA)
      << " whitelistCN=" << config::FormatValue(app.MutualTLS.WhitelistCN) << "\n";
  out << "application.encryption: key=" << SetOrEmpty(app.Encryption.Key) << " iv=" << SetOrEmpty(app.Encryption.Iv)
      << " pepper=" << SetOrEmpty(app.Encryption.Pepper) << "\n";
}

}  // namespace

int RunCheckConfig(Args args, std::istream& /*in*/, std::ostream& out, std::ostream& err) {
  std::string path;
  try {
    CommandArgs parsed = ParseCommandArgs(args, /*allowPlain=*/false);
    if (!parsed.values.empty()) throw UsageError("unexpected argument \"" + parsed.values.front() + "\"");
    if (parsed.configPath.empty()) throw UsageError("the -config option is required");
    path = parsed.configPath;
  } catch (const UsageError& e) {
    err << "check-config: " << e.what() << "\n" << kCheckConfigUsage;
    return 2;
  }
  config::Config cfg = config::New();
  try {
    config::ParseCommonConfig(path, cfg);
  } catch (const std::exception& e) {
    err << "check-config: " << e.what() << "\n";
    return 1;
  }

  std::vector<std::string> needed{"proxy_services"};
  if (cfg.Application.DlpEnabled) needed.push_back("dlp_adapter");
  bool failed = false;
  // Entries the gateway does not use are harmless; only missing or empty ones stop it.
  for (const config::ServiceProblem& problem : cfg.Common.InspectServicesGRPC(needed)) {
    const bool neededEntry = std::find(needed.begin(), needed.end(), problem.name) != needed.end();
    if (problem.kind == config::ServiceProblem::Kind::Extra || !neededEntry) {
      err << "check-config: note: " << problem.message << "\n";
      continue;
    }
    err << "check-config: " << problem.message << "\n";
    failed = true;
  }
  ShowConfig(cfg, out);
  if (failed) return 1;
  out << "configuration OK\n";
  return 0;
}

}  // namespace veil::cmd
