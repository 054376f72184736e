#pragma once
// Everything the load backend answers, built once at start: fixed-size JSON bodies, the
// gateway's instruction set and the gRPC answers. Encrypted fields are ciphertexts of the
// gateway's own key, made with the gateway's field cipher, so the gateway's decryption
// does real work on them.

#include <string>

#include <boost/json/object.hpp>

#include "orvo_video_api/api.pb.h"

namespace veil::bench {

// The secrets the gateway under test is configured with.
struct CipherSettings {
  std::string key;
  std::string iv;
  std::string pepper;
  std::string organizationID;
};

// The route whose instruction encrypts three request fields, builds a two-field search
// vector and decrypts three answer fields.
inline constexpr const char* kItemPath = "/v1/bench/items";
// The token endpoint for a reverse proxy's sub-request authorization.
inline constexpr const char* kAuthPath = "/auth";
// The backend's counters and the expected values (JSON).
inline constexpr const char* kStatsPath = "/_bench/stats";
// The channel search route of the gateway, forwarded with the same path.
inline constexpr const char* kChannelSearchPath = "/v2/channels/search";

struct Payloads {
  // Answer of every GET and of any path without a route of its own: 1 KiB of JSON.
  std::string catchAllBody;
  // Answer of POST kItemPath: ~1 KiB of JSON whose three instruction fields are ciphertexts.
  std::string itemAnswerBody;
  // A 1 KiB request body for POST kItemPath, in plain text (what a client sends).
  std::string itemRequestBody;
  // The ciphertext the backend must see in the "name" member of a rewritten item body.
  std::string itemNameCiphertext;
  // Answer of the channel search: three channels with encrypted names and descriptions.
  std::string channelSearchBody;

  api_video::GetInstructionsForGatewayResponse instructions;
  api_video::GetChannelResponse channel;
  api_video::GetRecordResponse record;

  // Plain texts and ciphertexts a client can compare answers with (served by kStatsPath).
  boost::json::object expected;
};

// Builds all answers; throws veil::Error when the cipher settings are unusable.
Payloads BuildPayloads(const CipherSettings& cipher);

}  // namespace veil::bench
