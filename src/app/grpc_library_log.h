#pragma once
// The gRPC library's own log lines ("E0102 12:00:00.000000 ... Handshake failed ..."),
// which it writes to standard error in a format of its own, sent through the service's
// logger instead, so that standard error carries one format a log collector can parse.

#include "logger/logger.h"

namespace veil::app {

// From now on, every line the library logs (as many as GRPC_VERBOSITY lets through; by
// default its errors) becomes an entry of `logger`'s child "grpc", with the library's
// source file and line under "grpc_source". The library's errors concern one connection
// or call (a peer failing its TLS handshake, a stream reset) and are logged as warn; the
// gateway reports its own failures itself. Call once, before any gRPC object is built.
void RouteGrpcLibraryLogs(const logger::Logger& logger);

}  // namespace veil::app
