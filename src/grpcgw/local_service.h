#pragma once
// The service of the locally served methods: exactly CreateRecord, GetRecord,
// SetRecordSourceCryptoColumns and SetRecordHlsCryptoColumns of "api_video.Api", on the
// callback API. No other method of that service is registered here: the other unary
// methods of the contract are relayed (see unary_relay.h), and every other call reaches
// the stream proxy (the generic service).

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "grpcgw/api_server.h"
#include "grpcgw/server.h"
#include "grpcgw/unary_call.h"

namespace veil::grpcgw {

// The full names of the four methods ("/api_video.Api/CreateRecord", ...).
const std::vector<std::string>& LocalMethodNames();

// The four methods of `api`, each behind `interceptors` (outermost first).
std::unique_ptr<grpc::Service> NewLocalApiService(ApiServer api, std::vector<UnaryServerInterceptor> interceptors);

// Registers the four methods of `api` on `server`, behind the server's interceptors.
void RegisterImplementedHandlers(Server& server, ApiServer api);

}  // namespace veil::grpcgw
