#pragma once
// The instruction set the stand-in video API publishes to the gateway for its own
// HTTP routes: which body fields the gateway encrypts on the way in and decrypts on the
// way out, which fields feed the stored search vector, and the length rules.

#include "orvo_video_api/api.pb.h"

namespace veil::standin {

// Keys are "^METHOD /path-pattern$"; the patterns of routes that carry an object id
// hold it in their first capture group, which the gateway reads to fetch the stored
// object when it completes a search vector on an update.
api_video::GetInstructionsForGatewayResponse VideoApiGatewayInstructions();

}  // namespace veil::standin
