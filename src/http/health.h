#pragma once
// Health checks: GET "/ping" (compares the query parameter service_node_id with
// this instance's node id) and GET "/healthCheck".

#include <string>

#include "http/router.h"

namespace veil::http {

// Registers both routes on `router`. "/ping" answers 204 when the first value of
// service_node_id (empty when absent) equals `nodeID`, else 400 with the JSON string
// "service_node_id is not equal to executed one in this instance". "/healthCheck"
// answers 204.
void AddHealthCheck(Router& router, std::string nodeID);

}  // namespace veil::http
