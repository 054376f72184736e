#pragma once
// The load backend's light gRPC side for the HTTP scenarios: GetUserIDByToken and
// GetInstructionsForGateway of the video API over HTTP/2 with TLS, served by an nghttp2
// session on an event loop of its own (one thread). The gRPC library's server spends more
// CPU on a unary call than the whole HTTP token endpoint does, so on a shared machine the
// library server, not the gateway, would set the pace of every scenario with a
// per-request token look-up; the peers' token check (nginx's sub-request) meets the cheap
// HTTP endpoint.
// Same methods, same answers and the same wire protocol as the library server.

#include <string>

#include <boost/asio/io_context.hpp>

#include "backend_payloads.h"
#include "backend_stats.h"

namespace veil::bench {

struct LookupSettings {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::string certPem;  // server certificate (chain)
  std::string keyPem;
  std::string token;   // the one token GetUserIDByToken accepts
  std::string userID;  // what it answers for that token
};

// Starts accepting within `io`; every other method answers Unimplemented. Throws when the
// address cannot be bound or the TLS material is unusable. Everything given must outlive
// `io`'s run.
void StartLookupServer(boost::asio::io_context& io, const LookupSettings& settings, const Payloads& payloads,
                       BackendStats& stats);

}  // namespace veil::bench
