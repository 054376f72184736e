#pragma once
// gRPC reports a listener it cannot bind only as a failed start, without the reason.
// Binding the address once ourselves, just before, gives the reason in words.

#include <cstdint>
#include <string>

namespace veil::grpcgw {

// Empty when every address `host` names (all interfaces when empty) can be bound and
// listened on at `port`; otherwise the reason, e.g. "bind: address already in use" or
// "lookup <host>: <reason>". The sockets are closed again before it returns.
std::string BindProblem(const std::string& host, std::uint16_t port);

}  // namespace veil::grpcgw
