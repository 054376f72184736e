#pragma once
// The unary relay with its upstream calls on event loops of its own instead of the gRPC
// library's client. The incoming side stays the library's server; the upstream call is
// sent, answered and handed back on one loop's thread, whose completion ends the incoming
// call directly. This spares each call the library client's hand-offs between its
// polling and callback threads, which set the pace of relayed calls.
//
// Bytes, metadata, deadline and statuses are those of the other relays: the caller's
// metadata goes upstream but for the transport's fields, with "org-id" set to the
// configured organization; the upstream's header, trailer, status and error details come
// back; the caller's cancellation (or a server shutdown) cancels the upstream call.

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "grpcgw/loop_upstream.h"

namespace veil::grpcgw {

// A service that relays each of `fullMethods` over the loops and connections of `upstream`.
std::unique_ptr<grpc::Service> NewLoopUnaryRelayService(const std::vector<std::string>& fullMethods,
                                                        std::string organizationID,
                                                        std::shared_ptr<const LoopUpstream> upstream);

}  // namespace veil::grpcgw
