#pragma once
// The gRPC library's and the Protocol Buffers library's own log lines ("E0102 12:00:00.000000
// ... Handshake failed ...", "[libprotobuf ERROR ...] String field ... contains invalid
// UTF-8"), which they write to standard error in formats of their own, sent through the
// service's logger instead, so that standard error carries one format a log collector can
// parse.

#include "logger/logger.h"

namespace veil::app {

// From now on, every line the gRPC library logs (as many as GRPC_VERBOSITY lets through; by
// default its errors) becomes an entry of `logger`'s child "grpc", with the library's source
// file and line under "grpc_source"; every line of the Protocol Buffers library one of the
// child "protobuf", its source under "protobuf_source". The libraries' errors concern one
// connection, call or message (a peer failing its TLS handshake, a stream reset, a text
// field that is not UTF-8) and are logged as warn; the gateway reports its own failures
// itself. Call once, before any gRPC object is built.
void RouteLibraryLogs(const logger::Logger& logger);

}  // namespace veil::app
