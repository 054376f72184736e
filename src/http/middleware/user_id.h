#pragma once
// User identification: every request (OPTIONS excepted) must carry an access token
// that the video API resolves to a user.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "backend/call_context.h"
#include "errors/service.h"
#include "http/handler.h"
#include "logger/logger.h"

namespace veil::backend {
class OrvoVideoApiCloudClient;
class LoopUnaryClient;
}

namespace veil::http::middleware {

// Resolves an access token to a user id. Implemented over the video-API client in
// production (TokenClientFrom) and by fakes in tests.
class TokenClient {
 public:
  virtual ~TokenClient() = default;
  // The user id behind `token` (which may be empty). Throws veil::Error (RpcError for
  // a failed call) when the token is not resolved.
  virtual boost::asio::awaitable<std::string> GetUserIDByToken(backend::CallContext context,
                                                               std::string token) const = 0;
};

// The video-API client as a TokenClient.
std::shared_ptr<const TokenClient> TokenClientFrom(std::shared_ptr<const backend::OrvoVideoApiCloudClient> client);
// The same look-up made on the event loops that serve the requests (see LoopUnaryClient).
std::shared_ptr<const TokenClient> TokenClientFrom(std::shared_ptr<const backend::LoopUnaryClient> client);

// Per request: OPTIONS passes at once (no look-up, no values set). Otherwise the token
// of GetAccessToken is looked up (also when empty). On success the token is stored
// under "AccessToken" and the user id under "UserID" in context.Values() (both
// std::string), and the request is passed on. On a failure (veil::Error) the line
// "Token middleware:<error text>" is logged at error level and the request is answered
// 401 with the errors service's body for 401 in the request's "Accept-Language".
// The middleware itself remembers nothing; WithTokenCache (token_cache.h) may wrap the client.
class GetUserIDMiddleware final : public http::Middleware {
 public:
  GetUserIDMiddleware(std::shared_ptr<const TokenClient> client, logger::Logger logger,
                      std::shared_ptr<const errors::Service> errorsService);
  boost::asio::awaitable<void> Handle(Context& context, Next next) const override;

 private:
  std::shared_ptr<const TokenClient> client_;
  logger::Logger logger_;
  std::shared_ptr<const errors::Service> errorsService_;
};

}  // namespace veil::http::middleware
