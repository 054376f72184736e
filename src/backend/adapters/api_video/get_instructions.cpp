/*
 * Fetches the whole instruction set in one call without arguments and copies it into models keyed
 * as in the response. Control waits for the RPC first; the conversion then runs on the complete
 * answer, so a failed call yields an exception and never a partial map.
 */
#include <google/protobuf/empty.pb.h>

#include "backend/adapters/api_video/api_video.h"
#include "backend/await_unary.h"

namespace veil::backend::adapters::api_video {
namespace {

models::Instruction ToModel(const ::api_video::Instruction& wire) {
  models::Instruction instruction;
  // Copied element by element, so the model stays valid after the response is destroyed with the
  // coroutine.
  instruction.Request.assign(wire.request().begin(), wire.request().end());
  instruction.Response.assign(wire.response().begin(), wire.response().end());
  // An absent ts_vector reads as the empty message: no model, no fields.
  instruction.TsVector.Model = wire.ts_vector().model();
  instruction.TsVector.Fields.assign(wire.ts_vector().fields().begin(), wire.ts_vector().fields().end());
  // The braces fill the rule by position, minimum first: a wire rule with min 1 and max 5 becomes
  // {1, 5}.
  for (const auto& [field, rule] : wire.validate()) instruction.Validate[field] = {rule.min(), rule.max()};
  return instruction;
}

}  // namespace

boost::asio::awaitable<models::Instructions> ApiVideo::GetInstructions(CallContext context) const {
  auto& stub = client_.Next();
  ::api_video::GetInstructionsForGatewayResponse response;
  try {
    response = co_await AwaitUnary<::api_video::GetInstructionsForGatewayResponse>(
        NewClientContext(context, timeout_), google::protobuf::Empty{},
        [&stub](grpc::ClientContext* c, const google::protobuf::Empty* q,
                ::api_video::GetInstructionsForGatewayResponse* r,
                UnaryDone done) { stub.async()->GetInstructionsForGateway(c, q, r, std::move(done)); });
  } catch (const RpcError& e) {
    logger_.Errorf("GetInstructionsForGateway error: {}", e.what());
    throw;
  }
  models::Instructions instructions;
  // With no instructions in the answer the loop does nothing and an empty map is returned.
  for (const auto& [key, wire] : response.instructions()) instructions[key] = ToModel(wire);
  co_return instructions;
}

}  // namespace veil::backend::adapters::api_video
