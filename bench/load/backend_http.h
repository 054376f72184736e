#pragma once
// The load backend's HTTP/1.1 side (plain TCP, keep-alive): the video API's HTTP interface
// as the gateway and the reverse proxies see it, plus a token endpoint for sub-request
// authorization and the counters page.

#include <string>

#include <boost/asio/io_context.hpp>

#include "backend_payloads.h"
#include "backend_stats.h"

namespace veil::bench {

struct HttpSettings {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  // The one token the token endpoint accepts (as "Authorization: Bearer <token>").
  std::string token;
};

// Starts accepting on `settings.host:port` within `io`; connections are served by whatever
// threads run `io`. Throws when the address cannot be bound. `payloads` and `stats` must
// outlive `io`'s run.
//
// Routes: GET kAuthPath → 200 for the good token, 401 otherwise; GET kStatsPath → the
// counters and expected values; POST kItemPath → the item answer (the body is checked for
// the item name's ciphertext and a "ts_vector" member and counted); POST
// kChannelSearchPath → the channel search answer; anything else → the 1 KiB catch-all body.
void StartHttpServer(boost::asio::io_context& io, const HttpSettings& settings, const Payloads& payloads,
                     BackendStats& stats);

}  // namespace veil::bench
