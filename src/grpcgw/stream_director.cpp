#include "grpcgw/stream_director.h"

#include <algorithm>
#include <iterator>

namespace veil::grpcgw {
namespace {

constexpr std::string_view kOrganizationKey = "org-id";
constexpr std::string_view kStatusDetailsKey = "grpc-status-details-bin";

// Fields the transport sets itself on every call; a caller's values must not be copied.
// "host" is the HTTP/1 spelling of the :authority the upstream connection sets.
bool IsTransportField(std::string_view key) {
  static constexpr std::string_view kFields[] = {
      "content-type", "user-agent", "te", "host", "grpc-status", "grpc-message", kStatusDetailsKey,
      "grpc-encoding", "grpc-accept-encoding", "grpc-timeout"};
  if (key.empty() || key.front() == ':') return true;
  return std::find(std::begin(kFields), std::end(kFields), key) != std::end(kFields);
}

}  // namespace

void CopyMetadataWithOrganization(const std::multimap<grpc::string_ref, grpc::string_ref>& incoming,
                                  std::string_view organizationID, grpc::ClientContext& outgoing) {
  for (const auto& [key, value] : incoming) {
    std::string_view k(key.data(), key.size());
    if (IsTransportField(k) || k == kOrganizationKey) continue;
    outgoing.AddMetadata(std::string(k), std::string(value.data(), value.size()));
  }
  outgoing.AddMetadata(std::string(kOrganizationKey), std::string(organizationID));
}

std::shared_ptr<grpc::Channel> Direct(const StreamDirector& director, const grpc::CallbackServerContext& incoming,
                                      std::string_view method, grpc::ClientContext& outgoing, grpc::Status& refusal) {
  std::shared_ptr<grpc::Channel> channel;
  try {
    channel = director(incoming, method, outgoing);
    if (!channel) refusal = grpc::Status(grpc::StatusCode::UNAVAILABLE, "no upstream connection");
  } catch (const StatusError& refused) {
    refusal = refused.status;
  } catch (const std::exception& e) {
    refusal = grpc::Status(grpc::StatusCode::INTERNAL, e.what());
  }
  return channel;
}

void ForwardHeader(const grpc::ClientContext& upstream, grpc::ServerContextBase& incoming) {
  for (const auto& [key, value] : upstream.GetServerInitialMetadata()) {
    incoming.AddInitialMetadata(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
}

void ForwardTrailer(const grpc::ClientContext& upstream, grpc::ServerContextBase& incoming) {
  for (const auto& [key, value] : upstream.GetServerTrailingMetadata()) {
    std::string_view k(key.data(), key.size());
    // The status handed on carries the error details, and the library writes them itself.
    if (k == kStatusDetailsKey) continue;
    incoming.AddTrailingMetadata(std::string(k), std::string(value.data(), value.size()));
  }
}

StreamDirector NewCustomStreamDirector(std::string organizationID, ChannelPicker channels) {
  return [organizationID = std::move(organizationID), channels = std::move(channels)](
             const grpc::CallbackServerContext& incoming, std::string_view,
             grpc::ClientContext& outgoing) {
    CopyMetadataWithOrganization(incoming.client_metadata(), organizationID, outgoing);
    outgoing.set_deadline(incoming.deadline());
    return channels();
  };
}

}  // namespace veil::grpcgw
