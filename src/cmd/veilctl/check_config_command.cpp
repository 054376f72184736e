// veilctl check-config: load a configuration file as the gateway would, check
// the gRPC service entries the gateway needs and what its start builds from the
// file alone (logger, field cipher, certificates), and show the loaded values with
// secrets masked or left out.
#include <algorithm>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/secrets_store.h"
#include "cmd/veilctl/cipher_source.h"
#include "cmd/veilctl/command_args.h"
#include "cmd/veilctl/commands.h"
#include "common/redacted_url.h"
#include "common/tls_files.h"
#include "config/config.h"
#include "config/format_value.h"
#include "encryption/cipher.h"
#include "logger/logger.h"

namespace veil::cmd {
namespace {

constexpr const char* kCheckConfigUsage = "usage: veilctl check-config -config FILE\n";

// Tells only whether a secret is present, so its content never reaches the output.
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
  out << "application.vault: enabled=" << config::FormatValue(app.Vault.Enabled)
      << " address=" << RedactedUrl(app.Vault.Address)
      << "\n";
  out << "application.mutualTls: isEnabled=" << config::FormatValue(app.MutualTLS.IsEnabled)
      << " clientCA=" << config::PathMask(app.MutualTLS.ClientCA)
      << " whitelistCN=" << config::FormatValue(app.MutualTLS.WhitelistCN) << "\n";
  out << "application.encryption: key=" << SetOrEmpty(app.Encryption.Key) << " iv=" << SetOrEmpty(app.Encryption.Iv)
      << " pepper=" << SetOrEmpty(app.Encryption.Pepper) << "\n";
}

// What the gateway's start builds from the file alone and refuses when it is wrong,
// each failure named by its setting. Nothing is dialled: the secrets store, the backends
// and the listening ports are left to the start.
std::vector<std::string> StartProblems(const config::Config& cfg, const std::vector<std::string>& neededServices) {
  std::vector<std::string> problems;
  const auto check = [&problems](const std::string& setting, const auto& step) {
    try {
      step();
    } catch (const std::exception& e) {
      problems.push_back(setting + ": " + e.what());
    }
  };
  const config::Logging& logging = cfg.Common.Logging;
  check("logging", [&] {
    logger::InitLogger(logging.Level, logging.Encoding, logging.Development, logging.DisableCaller,
                       logging.DisableStacktrace, logging.RequestIDFieldName, logging.WriteToFile.IsEnabled,
                       logging.WriteToFile.Path, logging.ApplicationName, std::make_shared<logger::MemorySink>());
  });
  const config::Application& app = cfg.Application;
  // With the secrets store the key and IV in the file are placeholders; the start takes
  // them from the store, with the file's pepper, after reading the store's TLS material.
  if (!app.Vault.Enabled) {
    check("application.encryption", [&] { CipherFromSettings(app); });
  } else {
    check("application.encryption.pepper", [&] { encryption::CheckPepper(app.Encryption.Pepper); });
    check("application.vault", [&] { app::ReadStoreTlsMaterial(app.Vault); });
  }
  const auto keyPair = [&](const std::string& setting, const std::string& cert, const std::string& key) {
    check(setting, [&] { CheckKeyPair(ParseBytesFromCertFile(cert), ParseBytesFromCertFile(key)); });
  };
  // Under mutual TLS the outbound HTTP client presents this pair to the video API; a bad
  // one fails every proxied request, not the start.
  if (app.MutualTLS.IsEnabled) {
    keyPair("application.mutualTls.httpCert", app.MutualTLS.HttpCert, app.MutualTLS.HttpKey);
  }
  const config::SSL& http = cfg.Common.Listen.HTTP.SSL;
  if (http.IsEnabled) keyPair("listen.http.ssl.server", http.Server.Cert, http.Server.PrivateKey);
  const config::SSL& grpc = cfg.Common.Listen.GRPC.SSL;
  keyPair("listen.grpc.ssl.server", grpc.Server.Cert, grpc.Server.PrivateKey);
  if (CountCertificates(ParseBytesFromCertFile(app.MutualTLS.ClientCA)) == 0) {
    problems.push_back("application.mutualTls.clientCA: no certificate found");
  }
  for (const std::string& name : neededServices) {
    const auto found = cfg.Common.Services.GRPC.find(name);
    if (found == cfg.Common.Services.GRPC.end() || !found->second) continue;  // reported with the entries
    const config::GRPCSSL& ssl = found->second->SSL;
    if (ssl.IsEnabled) keyPair("services.grpc." + name + ".ssl.client", ssl.Client.Cert, ssl.Client.PrivateKey);
  }
  return problems;
}

// What the start accepts but an operator most likely did not mean.
std::vector<std::string> Notes(const config::Config& cfg, const std::vector<std::string>& neededServices) {
  std::vector<std::string> notes;
  const config::Application& app = cfg.Application;
  if (!app.Vault.Enabled && app.Encryption.Key.empty()) {
    notes.push_back("application.encryption.key is empty: the field cipher's key then follows from the "
                    "organization and the pepper alone");
  }
  for (const std::string& name : neededServices) {
    const auto found = cfg.Common.Services.GRPC.find(name);
    if (found == cfg.Common.Services.GRPC.end() || !found->second || !found->second->SSL.IsEnabled) continue;
    const std::string& cert = found->second->SSL.Client.Cert;
    try {
      if (CountCertificates(ParseBytesFromCertFile(cert)) == 1) {
        notes.push_back("services.grpc." + name + ".ssl.client.cert holds one certificate: the backend's "
                        "certificate is checked against the authorities in that file, so put the CA after it");
      }
    } catch (const std::exception&) {
      // an unreadable file is a problem of its own, reported with the start's checks
    }
  }
  return notes;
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
    return AnswerUsage(e, "check-config", kCheckConfigUsage, out, err);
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
  for (const std::string& note : Notes(cfg, needed)) err << "check-config: note: " << note << "\n";
  for (const std::string& problem : StartProblems(cfg, needed)) {
    err << "check-config: " << problem << "\n";
    failed = true;
  }
  ShowConfig(cfg, out);
  if (failed) return 1;
  out << "configuration OK\n";
  return 0;
}

}  // namespace veil::cmd
