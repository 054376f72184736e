/*
 * Runs a local method behind its interceptors by recursion over an index, and prepares the context
 * of its upstream call on first use. PropagateMetadata has to come before the first Upstream(),
 * which reads the stored organization only once.
 */
#include "grpcgw/unary_call.h"

#include "grpcgw/stream_director.h"

namespace veil::grpcgw {
namespace {

void RunFrom(std::size_t index, const std::vector<UnaryServerInterceptor>& interceptors, UnaryCallContext& context,
             const google::protobuf::Message& request, google::protobuf::Message& response,
             const UnaryServerInfo& info, const UnaryHandler& handler, UnaryDone done) {
  if (index == interceptors.size()) {
    handler(context, request, response, std::move(done));
    return;
  }
  // With two interceptors, index 0 runs the first, its `next` runs the second, and that one's
  // `next` reaches index 2 and calls the handler. The captured references are why `next` must not
  // be kept after the interceptor returns.
  UnaryHandler next = [index, &interceptors, &info, &handler](UnaryCallContext& c, const google::protobuf::Message& q,
                                                              google::protobuf::Message& r, UnaryDone d) {
    RunFrom(index + 1, interceptors, c, q, r, info, handler, std::move(d));
  };
  interceptors[index](context, request, response, info, next, std::move(done));
}

}  // namespace

grpc::ClientContext& UnaryCallContext::Upstream() {
  if (!prepared_) {
    // Later calls return the same context without appending the metadata again.
    prepared_ = true;
    if (organization_) CopyMetadataWithOrganization(incoming_.client_metadata(), *organization_, upstream_);
    upstream_.set_deadline(incoming_.deadline());
  }
  return upstream_;
}

void RunUnaryChain(const std::vector<UnaryServerInterceptor>& interceptors, UnaryCallContext& context,
                   const google::protobuf::Message& request, google::protobuf::Message& response,
                   const UnaryServerInfo& info, const UnaryHandler& handler, UnaryDone done) {
  RunFrom(0, interceptors, context, request, response, info, handler, std::move(done));
}

}  // namespace veil::grpcgw
