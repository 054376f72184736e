/*
 * Builds a map from route patterns to the body fields and rules that apply to each route. A table
 * of Add calls describes one route per call, and Add turns each Spec into a protobuf instruction
 * in the set that is returned.
 */
#include "gateway_instructions.h"

#include <initializer_list>
#include <string>

namespace veil::standin {

namespace {

// Accepts any run of hex digits and hyphens, not just well-formed UUIDs: "12ab-34" is captured
// whole, while "xyz" does not match.
constexpr const char* kIdPattern = "([0-9a-fA-F-]+)";

// The initializer_list members do not own their strings' array, so a Spec must not outlive the
// call it is written in.
struct Spec {
  std::initializer_list<const char*> request;
  std::initializer_list<const char*> response;
  bool searchVector = false;
  // The stored object that completes the vector; empty on create, where nothing is
  // stored yet (the gateway would otherwise look up an id the path does not have).
  const char* model = "";
  bool validateName = false;
};

// Indexing creates the entry for a new key. A second call with the same key would append to the
// existing field lists, not replace them.
void Add(api_video::GetInstructionsForGatewayResponse& set, const std::string& key, const Spec& spec) {
  api_video::Instruction& instruction = (*set.mutable_instructions())[key];
  for (const char* field : spec.request) instruction.add_request(field);
  for (const char* field : spec.response) instruction.add_response(field);
  if (spec.searchVector) {
    instruction.mutable_ts_vector()->set_model(spec.model);
    instruction.mutable_ts_vector()->add_fields("name");
    instruction.mutable_ts_vector()->add_fields("description");
  }
  if (spec.validateName) {
    api_video::Validation& rule = (*instruction.mutable_validate())["name"];
    rule.set_min(1);
    rule.set_max(100);
  }
}

}  // namespace

api_video::GetInstructionsForGatewayResponse VideoApiGatewayInstructions() {
  const std::string id = kIdPattern;
  const auto plain = {"name", "description"};
  // A record answer embeds its channel, so the channel's fields must be listed here too.
  const auto recordAnswer = {"name", "description", "channel.name", "channel.description"};

  api_video::GetInstructionsForGatewayResponse set;
  Add(set, "^POST /v1/channels$", {plain, plain, true, "", true});
  Add(set, "^PATCH /v1/channels/" + id + "$", {plain, plain, true, "channel", true});
  Add(set, "^GET /v1/channels/" + id + "$", {{}, plain});
  Add(set, "^GET /v1/channels$", {{}, {"channels[].name", "channels[].description"}});

  Add(set, "^POST /v1/records$", {plain, recordAnswer, true, "", true});
  Add(set, "^PATCH /v1/records/" + id + "$", {plain, recordAnswer, true, "record", true});
  Add(set, "^GET /v1/records/" + id + "$", {{}, recordAnswer});
  Add(set, "^GET /v1/records$",
      {{}, {"records[].name", "records[].description", "records[].channel.name", "records[].channel.description"}});
  return set;
}

}  // namespace veil::standin
