/*
 * Hands gRPC library log lines to a child of the service's logger. RouteGrpcLibraryLogs publishes
 * that logger through an atomic pointer and installs Forward, which the library then calls on the
 * thread that logs. Forward drops lines whose level is disabled before it builds the source text.
 */
#include "app/grpc_library_log.h"

#include <atomic>
#include <string>

#include <grpc/support/log.h>

namespace veil::app {
namespace {

// Never destroyed: library threads may still log while the process exits.
std::atomic<const logger::Logger*> routed{nullptr};

logger::Level LevelOf(gpr_log_severity severity) {
  switch (severity) {
    case GPR_LOG_SEVERITY_DEBUG: return logger::Level::debug;
    case GPR_LOG_SEVERITY_INFO: return logger::Level::info;
    case GPR_LOG_SEVERITY_ERROR: return logger::Level::warn;
  }
  return logger::Level::warn;
}

void Forward(gpr_log_func_args* args) {
  const logger::Logger* logger = routed.load(std::memory_order_acquire);
  if (logger == nullptr || args == nullptr) return;
  const logger::Level level = LevelOf(args->severity);
  if (!logger->Enabled(level)) return;
  std::string source = args->file != nullptr ? args->file : "";
  source += ':';
  source += std::to_string(args->line);
  logger->Log(level, args->message != nullptr ? args->message : "", veil::SourceLocation::current(),
              {{"grpc_source", std::move(source)}});
}

}  // namespace

void RouteGrpcLibraryLogs(const logger::Logger& logger) {
  // Stored before the handler is installed, so Forward's acquire load finds a complete logger from
  // its first call.
  routed.store(new logger::Logger(logger.Named("grpc")), std::memory_order_release);
  gpr_set_log_function(&Forward);
}

}  // namespace veil::app
