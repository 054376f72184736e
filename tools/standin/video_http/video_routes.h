#pragma once
// The routes of the stand-in video API's HTTP interface, independent of the transport:
//
//   POST  /v1/channels                  create {name, description, ts_vector} → 201 channel
//   GET   /v1/channels                  → 200 {"channels": [channel...]}
//   GET   /v1/channels/{id}             → 200 channel | 404
//   PATCH /v1/channels/{id}             {name?, description?, ts_vector?} → 200 channel | 404
//   POST  /v1/records, GET /v1/records, GET|PATCH /v1/records/{id}
//                                       the same with {name, description, channel_id, ts_vector}
//   POST  /v2/channels/search           search request → 200 {"channels": [channel...]}
//   POST  /v3/channels/records/search   search request → 200 {"records": [record...]}
//   POST  /v1/search/suggestions        {object_type, text, prepared_spelling_tsquery}
//                                       → 200 {"suggestions": [{"text", "order_index"}...]}
//
// Errors answer {"message": text}: 400 for a body that is not a JSON object, a member of
// the wrong kind, a malformed tsvector or tsquery text or an unknown channel; 404 for an
// unknown id or route; 500 for anything else.

#include <string>
#include <string_view>

#include "video_store.h"

namespace veil::standin {

struct ApiAnswer {
  int status = 200;
  std::string body;  // JSON text
};

ApiAnswer HandleVideoApiRequest(VideoStore& store, std::string_view method, std::string_view path,
                                std::string_view body);

}  // namespace veil::standin
