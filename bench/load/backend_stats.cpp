/*
 * Turns the live counters into one JSON object, whose keys are what a reader of the statistics
 * looks up.
 */
#include "backend_stats.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace veil::bench {

// Each counter is loaded on its own with relaxed order, so while requests are running the values
// may come from slightly different moments. Compare counters with each other only once the load
// has stopped.
std::string BackendStats::ToJSON() const {
  const auto n = [](const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); };
  boost::json::object o{{"http_requests", n(httpRequests)},
                        {"auth_allowed", n(authAllowed)},
                        {"auth_denied", n(authDenied)},
                        {"items_encrypted", n(itemsEncrypted)},
                        {"items_not_encrypted", n(itemsNotEncrypted)},
                        {"channel_searches", n(channelSearches)},
                        {"token_accepted", n(tokenAccepted)},
                        {"token_rejected", n(tokenRejected)},
                        {"instruction_fetches", n(instructionFetches)},
                        {"get_channel", n(getChannel)},
                        {"get_record", n(getRecord)},
                        {"streams", n(streams)},
                        {"stream_messages", n(streamMessages)}};
  return boost::json::serialize(o);
}

}  // namespace veil::bench
