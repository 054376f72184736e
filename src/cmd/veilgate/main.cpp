// veilgate: the gateway process. Parses the command line, loads the
// configuration, builds the logger, prints the version line and runs the
// assembly; any failure ends the process with one dated line on standard error
// and status 1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/library_tuning.h"
#include "app/shutdown_signals.h"
#include "cmd/veilgate/options.h"
#include "config/api_video_address.h"
#include "config/config.h"
#include "logger/logger.h"

namespace {

// Writes "YYYY/MM/DD HH:MM:SS <message>" in local time and ends the process at
// once: background work started by the assembly must not outlive the failure.
[[noreturn]] void Fatal(const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::cout.flush();
  std::string line = std::string(stamp) + " " + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and only the
  // shutdown watcher takes these signals; and before the restart below, which keeps both
  // the mask and a signal that comes meanwhile for the watcher of the restarted program.
  veil::app::BlockShutdownSignals();
  veil::app::RestartWithAllocatorTunables(argv);
  // A log reader that goes away makes writes to standard error fail, which the logger
  // reports and survives; the signal such a write raises would end the process instead.
  std::signal(SIGPIPE, SIG_IGN);
  veil::app::DisableMutexDeadlockDetection();
  namespace options = veil::cmd::veilgate;
  const std::string program = argc > 0 ? argv[0] : "veilgate";
  const options::ParsedOptions parsed = options::ParseOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (parsed.status) {
    case options::ParsedOptions::Status::Help:
      std::cerr << options::Usage(program);
      return 0;
    case options::ParsedOptions::Status::Bad:
      std::cerr << parsed.error << "\n" << options::Usage(program);
      return 2;
    case options::ParsedOptions::Status::Ok:
      break;
  }

  std::optional<veil::logger::Logger> logger;
  try {
    veil::config::Config config = veil::config::New();
    try {
      veil::config::ParseCommonConfig(parsed.options.config, config);
    } catch (const std::exception& e) {
      Fatal(std::string("parse config err: ") + e.what());
    }
    veil::config::SetApiVideoBaseAddress(config.Application.HttpProxy.ApiVideo);

    const veil::config::Logging& logging = config.Common.Logging;
    logger = veil::logger::InitLogger(
        logging.Level, logging.Encoding, logging.Development, logging.DisableCaller, logging.DisableStacktrace,
        logging.RequestIDFieldName, logging.WriteToFile.IsEnabled, logging.WriteToFile.Path, logging.ApplicationName);

    const char* version = std::getenv("VERSION");
    std::cout << "version: " << (version != nullptr ? version : "") << " \n" << std::flush;

    veil::app::App app(config, *logger);
    app.Start();
    logger->Sync();  // the last entries, "stopped" among them, are still queued
  } catch (const std::exception& e) {
    if (logger) logger->Sync();  // the failure's log line goes out before the process ends
    Fatal(e.what());
  }
  return 0;
}
