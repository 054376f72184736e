/*
 * Brings the log lines of gRPC and Protocol Buffers into the service's logger. Each library has
 * its own callback, which translates the library's severity and passes its arguments to one shared
 * Forward. RouteLibraryLogs fills the two atomic logger pointers that the callbacks read, each
 * before its callback is installed.
 */
#include "app/library_logs.h"

#include <atomic>
#include <string>

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

namespace veil::app {
namespace {

// Never destroyed: library threads may still log while the process exits.
std::atomic<const logger::Logger*> grpcLogger{nullptr};
std::atomic<const logger::Logger*> protobufLogger{nullptr};

void Forward(const std::atomic<const logger::Logger*>& routed, logger::Level level, const char* message,
             const char* file, int line, const char* sourceField) {
  const logger::Logger* logger = routed.load(std::memory_order_acquire);
  if (logger == nullptr || !logger->Enabled(level)) return;
  std::string source = file != nullptr ? file : "";
  source += ':';
  source += std::to_string(line);
  logger->Log(level, message != nullptr ? message : "", veil::SourceLocation::current(),
              {{sourceField, std::move(source)}});
}

logger::Level LevelOf(gpr_log_severity severity) {
  switch (severity) {
    case GPR_LOG_SEVERITY_DEBUG: return logger::Level::debug;
    case GPR_LOG_SEVERITY_INFO: return logger::Level::info;
    case GPR_LOG_SEVERITY_ERROR: return logger::Level::warn;
  }
  return logger::Level::warn;
}

void ForwardGrpc(gpr_log_func_args* args) {
  if (args == nullptr) return;
  Forward(grpcLogger, LevelOf(args->severity), args->message, args->file, args->line, "grpc_source");
}

// Errors share the warn level with warnings; only a fatal line rises to error.
logger::Level LevelOf(google::protobuf::LogLevel level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO: return logger::Level::info;
    case google::protobuf::LOGLEVEL_WARNING:
    case google::protobuf::LOGLEVEL_ERROR: return logger::Level::warn;
    case google::protobuf::LOGLEVEL_FATAL: return logger::Level::error;  // the library stops the process next
  }
  return logger::Level::warn;
}

void ForwardProtobuf(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
  Forward(protobufLogger, LevelOf(level), message.c_str(), file, line, "protobuf_source");
}

}  // namespace

void RouteLibraryLogs(const logger::Logger& logger) {
  // The child logger is allocated once and kept for the life of the process, since a callback may
  // hold the pointer at any moment.
  grpcLogger.store(new logger::Logger(logger.Named("grpc")), std::memory_order_release);
  gpr_set_log_function(&ForwardGrpc);
  protobufLogger.store(new logger::Logger(logger.Named("protobuf")), std::memory_order_release);
  google::protobuf::SetLogHandler(&ForwardProtobuf);
}

}  // namespace veil::app
