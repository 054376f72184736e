#pragma once
// The gateway handler as the router sees it: the three search endpoints and the
// proxy handler that takes every request no fixed route takes.
//
// Each operation answers one request through its Context. A failure is reported by
// throwing, as for any Handler (see http/handler.h): an HttpError or veil::Error is
// answered by the router's central error handling, anything else is an unexpected
// failure that the recovery middleware answers with 500. One instance serves all
// requests at once, so implementations keep no per-request state of their own.

#include <boost/asio/awaitable.hpp>

#include "http/context.h"

namespace veil::http {

class Api {
 public:
  virtual ~Api() = default;

  // POST "/v1/search/suggestions".
  virtual boost::asio::awaitable<void> GetSuggestions(Context& context) const = 0;
  // Every request that no fixed route takes (the "/*" catch-all, any router method).
  virtual boost::asio::awaitable<void> ProxyHandler(Context& context) const = 0;
  // POST "/v2/channels/search".
  virtual boost::asio::awaitable<void> SearchChannel(Context& context) const = 0;
  // POST "/v3/channels/records/search".
  virtual boost::asio::awaitable<void> SearchRecords(Context& context) const = 0;
};

}  // namespace veil::http
