#pragma once
// The two steps in front of the locally served methods: recovery (outermost), then the
// propagation of the caller's metadata with the organization to the upstream call.

#include "config/config.h"
#include "grpcgw/unary_call.h"
#include "logger/logger.h"

namespace veil::grpcgw {

// Turns a failure raised inside the rest of the chain, before or after the method
// returned, into status 13 "panic recovered", logged at error level as
// "panic recovered:<what>" with the stack under "stack_trace". Other outcomes pass
// unchanged; an outcome after the first is ignored.
UnaryServerInterceptor RecoverIntercept(logger::Logger logger);

// Makes the upstream call of the method carry the caller's metadata (transport fields
// left out) and "org-id" with `application.organizationId` of `config`, the caller's own
// "org-id" dropped.
UnaryServerInterceptor ContextPropagationUnaryServerInterceptor(const config::Config& config);

}  // namespace veil::grpcgw
