#pragma once
// The service of the locally served methods: exactly CreateRecord, GetRecord,
// SetRecordSourceCryptoColumns and SetRecordHlsCryptoColumns of "api_video.Api", on the
// callback API. No other method of that service is registered, so every other call
// reaches the stream proxy (the generic service).

#include <memory>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "grpcgw/api_server.h"
#include "grpcgw/server.h"
#include "grpcgw/unary_call.h"

namespace veil::grpcgw {

// The four methods of `api`, each behind `interceptors` (outermost first).
std::unique_ptr<grpc::Service> NewLocalApiService(ApiServer api, std::vector<UnaryServerInterceptor> interceptors);

// Registers the four methods of `api` on `server`, behind the server's interceptors.
void RegisterImplementedHandlers(Server& server, ApiServer api);

}  // namespace veil::grpcgw
