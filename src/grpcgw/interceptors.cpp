/*
 * Wraps a unary call in steps of one shape: each receives the call with `next` and `done` and
 * decides how the two are used. Recovery swaps `done` for a guarded callback, so exceptions thrown
 * at once and failures reported later meet in the same place. Metadata propagation changes only
 * the context and passes the outcome callback on.
 */
#include "grpcgw/interceptors.h"

#include <atomic>
#include <memory>
#include "common/source_location.h"

#include "logger/stack_trace.h"

namespace veil::grpcgw {
namespace {

std::string FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

UnaryServerInterceptor RecoverIntercept(logger::Logger logger) {
  return [logger = std::move(logger)](UnaryCallContext& context, const google::protobuf::Message& request,
                                      google::protobuf::Message& response, const UnaryServerInfo&,
                                      const UnaryHandler& next, UnaryDone done) {
    // Shared because every copy of `guarded` must see the same flag: a method that answers and
    // then throws would otherwise answer twice.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    UnaryDone guarded = [answered, logger, done = std::move(done)](UnaryOutcome outcome) {
      if (answered->exchange(true)) return;
      if (!outcome.failure) {
        done(std::move(outcome));
        return;
      }
      logger.Log(logger::Level::error, "panic recovered:" + FailureText(outcome.failure),
                 veil::SourceLocation::current(), {{"stack_trace", logger::CurrentStackTrace()}});
      done({grpc::Status(grpc::StatusCode::INTERNAL, "panic recovered"), nullptr});
    };
    try {
      next(context, request, response, guarded);
    } catch (...) {
      // The status is only a filler here; a set `failure` makes `guarded` log and answer INTERNAL
      // whatever the status says.
      guarded({grpc::Status(), std::current_exception()});
    }
  };
}

UnaryServerInterceptor ContextPropagationUnaryServerInterceptor(const config::Config& config) {
  // The organization is copied into the step, so `config` need not outlive it.
  return [organization = config.Application.OrganizationID](
             UnaryCallContext& context, const google::protobuf::Message& request,
             google::protobuf::Message& response, const UnaryServerInfo&, const UnaryHandler& next,
             UnaryDone done) {
    context.PropagateMetadata(organization);
    next(context, request, response, std::move(done));
  };
}

}  // namespace veil::grpcgw
