/*
 * Prepares the metadata and deadline of a relayed call and carries the upstream's metadata back to
 * the caller. On the way out, MetadataWithOrganization builds the list for both the library's
 * client and the event-loop client, and an entry that cannot be sent refuses the call; on the way
 * back, such entries are dropped and the answer goes on. Direct runs a director and turns its
 * failures into a status, so its caller gets either a channel or a refusal.
 */
#include "grpcgw/stream_director.h"

#include <algorithm>
#include <iterator>

#include <grpc/support/time.h>

#include "backend/grpc_wire.h"
#include "common/quote.h"

namespace veil::grpcgw {
namespace {

constexpr std::string_view kOrganizationKey = "org-id";
constexpr std::string_view kStatusDetailsKey = "grpc-status-details-bin";

std::string_view View(const grpc::string_ref& text) { return {text.data(), text.size()}; }
std::string_view View(const std::string& text) { return text; }

// Hands `add` the entries of `entries` that can be sent on, in their order.
template <typename Entries, typename Add>
void ForwardSendable(const Entries& entries, Add add) {
  for (const auto& [key, value] : entries) {
    if (UnsendableMetadata(View(key), View(value))) continue;
    add(std::string(View(key)), std::string(View(value)));
  }
}

void AddSendable(std::string_view key, std::string_view value, backend::Metadata& outgoing) {
  if (auto problem = UnsendableMetadata(key, value)) throw StatusError{grpc::Status(grpc::StatusCode::INTERNAL, *problem)};
  outgoing.emplace_back(key, value);
}

}  // namespace

std::optional<std::string> UnsendableMetadata(std::string_view key, std::string_view value) {
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.')) {
      return "header key " + Quote(key) + " contains illegal characters not in [0-9a-z-_.]";
    }
  }
  // Binary values may hold any byte, because the library encodes them for the wire.
  if (key.ends_with("-bin")) return std::nullopt;
  for (const char c : value) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
    // 0x20, as positive ones above 0x7e. A space passes, a tab does not.
    if (c < 0x20 || c > 0x7e) return "header key " + Quote(key) + " contains value with non-printable ASCII characters";
  }
  return std::nullopt;
}

backend::Metadata MetadataWithOrganization(const std::multimap<grpc::string_ref, grpc::string_ref>& incoming,
                                           std::string_view organizationID) {
  backend::Metadata outgoing;
  outgoing.reserve(incoming.size() + 1);
  for (const auto& [key, value] : incoming) {
    // Dropping the caller's org-id here and adding the configured one after the loop leaves a
    // single org-id in the result; other repeated keys are kept.
    if (backend::wire::IsTransportField(View(key)) || View(key) == kOrganizationKey) continue;
    AddSendable(View(key), View(value), outgoing);
  }
  AddSendable(kOrganizationKey, organizationID, outgoing);
  return outgoing;
}

std::chrono::system_clock::time_point CallerDeadline(const grpc::ServerContextBase& incoming) {
  // The raw deadline may be on another clock, so it is brought to wall time before it is compared
  // or converted.
  const gpr_timespec raw = gpr_convert_clock_type(incoming.raw_deadline(), GPR_CLOCK_REALTIME);
  using std::chrono::system_clock;
  // One second is held back so that adding the nanoseconds cannot overflow. With nanosecond ticks
  // the clock ends near 9223372036.85 s, so the limit is 9223372035 and a deadline of 9223372034.9
  // s is still converted. A call without a deadline has a far larger tv_sec and gives max().
  constexpr auto kLastSecond =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::time_point::max().time_since_epoch()).count() - 1;
  if (raw.tv_sec >= kLastSecond) return system_clock::time_point::max();
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(raw.tv_sec) + std::chrono::nanoseconds(raw.tv_nsec)));
}

backend::CallContext LoopCallContext(const grpc::ServerContextBase& incoming, std::string_view organizationID) {
  backend::CallContext call;
  call.metadata = MetadataWithOrganization(incoming.client_metadata(), organizationID);
  call.deadline = CallerDeadline(incoming);
  return call;
}

void CopyMetadataWithOrganization(const std::multimap<grpc::string_ref, grpc::string_ref>& incoming,
                                  std::string_view organizationID, grpc::ClientContext& outgoing) {
  for (auto& [key, value] : MetadataWithOrganization(incoming, organizationID)) {
    outgoing.AddMetadata(std::move(key), std::move(value));
  }
}

std::shared_ptr<grpc::Channel> Direct(const StreamDirector& director, const grpc::CallbackServerContext& incoming,
                                      std::string_view method, grpc::ClientContext& outgoing, grpc::Status& refusal) {
  std::shared_ptr<grpc::Channel> channel;
  try {
    channel = director(incoming, method, outgoing);
    // A null channel is the sign of refusal, so a director that returns none without throwing
    // still needs a status set here.
    if (!channel) refusal = grpc::Status(grpc::StatusCode::UNAVAILABLE, "no upstream connection");
  } catch (const StatusError& refused) {
    // StatusError does not derive from std::exception, so it needs its own handler, which keeps
    // the status code the director chose.
    refusal = refused.status;
  } catch (const std::exception& e) {
    refusal = grpc::Status(grpc::StatusCode::INTERNAL, e.what());
  }
  return channel;
}

// Has to run before the caller's header is sent, as the library takes no initial metadata after
// that.
void ForwardHeader(const grpc::ClientContext& upstream, grpc::ServerContextBase& incoming) {
  ForwardSendable(upstream.GetServerInitialMetadata(), [&](std::string key, std::string value) {
    incoming.AddInitialMetadata(std::move(key), std::move(value));
  });
}

void ForwardTrailer(const grpc::ClientContext& upstream, grpc::ServerContextBase& incoming) {
  ForwardSendable(upstream.GetServerTrailingMetadata(), [&](std::string key, std::string value) {
    // The status handed on carries the error details, and the library writes them itself.
    if (key != kStatusDetailsKey) incoming.AddTrailingMetadata(std::move(key), std::move(value));
  });
}

// The event-loop client hands over the answer's metadata without the error details.
void ForwardHeader(const backend::Metadata& upstream, grpc::ServerContextBase& incoming) {
  ForwardSendable(upstream, [&](std::string key, std::string value) {
    incoming.AddInitialMetadata(std::move(key), std::move(value));
  });
}

// Has to run before the caller's call is finished, since the trailer leaves together with the
// status.
void ForwardTrailer(const backend::Metadata& upstream, grpc::ServerContextBase& incoming) {
  ForwardSendable(upstream, [&](std::string key, std::string value) {
    incoming.AddTrailingMetadata(std::move(key), std::move(value));
  });
}

StreamDirector NewCustomStreamDirector(std::string organizationID, ChannelPicker channels) {
  return [organizationID = std::move(organizationID), channels = std::move(channels)](
             const grpc::CallbackServerContext& incoming, std::string_view,
             grpc::ClientContext& outgoing) {
    // Throws for metadata that cannot be sent, so a refused call ends before channels() runs and
    // takes no turn in a rotation.
    CopyMetadataWithOrganization(incoming.client_metadata(), organizationID, outgoing);
    // The library reads time_point::max() as no deadline, so a caller without one gets an upstream
    // call without one.
    outgoing.set_deadline(CallerDeadline(incoming));
    return channels();
  };
}

}  // namespace veil::grpcgw
