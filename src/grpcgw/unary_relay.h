#pragma once
// The short form of the stream proxy for unary methods known from a contract. Such a
// call carries one request and one answer, so it is relayed as a unary call on both
// sides: the request arrives with the call, goes upstream in one batch (header, message,
// half-close) and the answer returns the same way. Bytes, metadata, deadline and
// statuses are those of the stream relay; the library runs three callback steps per call
// instead of about ten.

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <grpcpp/grpcpp.h>

#include "grpcgw/stream_director.h"

namespace veil::grpcgw {

// A service that relays each of `fullMethods` ("/package.Service/Method") through
// `director`, without decoding the messages.
std::unique_ptr<grpc::Service> NewUnaryRelayService(const std::vector<std::string>& fullMethods,
                                                    StreamDirector director);

// The full names of the unary methods of `service`, leaving out those in `except`.
std::vector<std::string> UnaryMethodsOf(const google::protobuf::ServiceDescriptor& service,
                                        const std::vector<std::string>& except);

}  // namespace veil::grpcgw
