#pragma once
// Chooses where a relayed call goes and what travels with it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include "backend/call_context.h"
#include "backend/unary_h2_connection.h"

namespace veil::grpcgw {

// Prepares the upstream call for an incoming call of the full method name
// ("/package.Service/Method"): fills `outgoing` (metadata, deadline) and returns the
// connection to use. Throwing a grpc::Status (as StatusError) refuses the call.
using StreamDirector = std::function<std::shared_ptr<grpc::Channel>(
    const grpc::CallbackServerContext& incoming, std::string_view method, grpc::ClientContext& outgoing)>;

// Refusal of a call by a director, carried to the caller as this status.
struct StatusError {
  grpc::Status status;
};

// Asks `director` for the connection of a call. Empty when the call is refused, with
// `refusal` set: the director's own status, Internal for any other failure, Unavailable
// when it has no connection to give.
std::shared_ptr<grpc::Channel> Direct(const StreamDirector& director, const grpc::CallbackServerContext& incoming,
                                      std::string_view method, grpc::ClientContext& outgoing, grpc::Status& refusal);

// Picks the connection for the next call (one fixed channel, or a rotation over hosts).
using ChannelPicker = std::function<std::shared_ptr<grpc::Channel>()>;

// The gateway's director: the caller's metadata goes upstream except the transport's own
// fields; any "org-id" the caller sent is dropped and the configured organization is
// sent instead, since the gateway acts for that one organization only. The caller's
// deadline travels with the call.
StreamDirector NewCustomStreamDirector(std::string organizationID, ChannelPicker channels);

// Why the metadata entry `key`: `value` cannot be sent on a call; nullopt when it can.
// Keys hold only 0-9, a-z, "-", "_" and "."; values of keys not ending in "-bin" only
// printable ASCII. The server takes such entries off the wire, but the library stops
// the whole process when a call is made to send one.
std::optional<std::string> UnsendableMetadata(std::string_view key, std::string_view value);

// The caller's metadata to send upstream: transport fields and "org-id" left out, then
// "org-id" with `organizationID`. Throws StatusError (Internal, naming the entry) for an
// entry that cannot be sent on, the organization's included, as a Go client refuses to
// start such a call.
backend::Metadata MetadataWithOrganization(const std::multimap<grpc::string_ref, grpc::string_ref>& incoming,
                                           std::string_view organizationID);

// The same, copied into `outgoing`. Shared with the locally served methods.
void CopyMetadataWithOrganization(const std::multimap<grpc::string_ref, grpc::string_ref>& incoming,
                                  std::string_view organizationID, grpc::ClientContext& outgoing);

// The caller's deadline, to travel upstream. One beyond what a system_clock time point
// holds (from about 235 years away), which the library's own conversion turns into a time
// in the past, and so into a call that has expired before it starts, is no deadline
// (time_point::max()).
std::chrono::system_clock::time_point CallerDeadline(const grpc::ServerContextBase& incoming);

// What an upstream call over the event-loop client carries for `incoming`: its metadata
// as MetadataWithOrganization gives it (which throws StatusError likewise), and the
// caller's deadline.
backend::CallContext LoopCallContext(const grpc::ServerContextBase& incoming, std::string_view organizationID);

// The upstream's header and trailer, copied onto the caller's call as they came, less
// the entries that cannot be sent on.
void ForwardHeader(const grpc::ClientContext& upstream, grpc::ServerContextBase& incoming);
void ForwardTrailer(const grpc::ClientContext& upstream, grpc::ServerContextBase& incoming);
void ForwardHeader(const backend::Metadata& upstream, grpc::ServerContextBase& incoming);
void ForwardTrailer(const backend::Metadata& upstream, grpc::ServerContextBase& incoming);

}  // namespace veil::grpcgw
