#include "http/middleware/user_id.h"

#include <optional>
#include <utility>

#include "backend/orvo_video_api.h"
#include "common/error.h"
#include "http/middleware/access_token.h"

namespace veil::http::middleware {
namespace {

// The token look-up of each video-API client.
boost::asio::awaitable<std::string> LookUp(const backend::OrvoVideoApiCloudClient& client,
                                           backend::CallContext context, std::string token) {
  return client.GetUserIDByToken(std::move(context), std::move(token));
}

boost::asio::awaitable<std::string> LookUp(const backend::LoopUnaryClient& client, backend::CallContext context,
                                           std::string token) {
  // For this client the look-up is a free function, not a member.
  return backend::GetUserIDByToken(client, std::move(context), std::move(token));
}

// Overload resolution picks the LookUp for Client, so another client type needs a LookUp overload
// of its own and a TokenClientFrom that calls Wrap.
template <typename Client>
class ClientTokenLookup final : public TokenClient {
 public:
  explicit ClientTokenLookup(std::shared_ptr<const Client> client) : client_(std::move(client)) {}

  // The client's own look-up, handed back rather than awaited here: one coroutine frame
  // fewer on every request. The client outlives the call (the middleware holds it).
  boost::asio::awaitable<std::string> GetUserIDByToken(backend::CallContext context,
                                                       std::string token) const override {
    return LookUp(*client_, std::move(context), std::move(token));
  }

 private:
  std::shared_ptr<const Client> client_;
};

template <typename Client>
std::shared_ptr<const TokenClient> Wrap(std::shared_ptr<const Client> client) {
  // Checked once here, because the wrapper dereferences the pointer on each look-up without a
  // test.
  if (!client) throw veil::Error("token client: no video-API client given");
  return std::make_shared<ClientTokenLookup<Client>>(std::move(client));
}

}  // namespace

std::shared_ptr<const TokenClient> TokenClientFrom(std::shared_ptr<const backend::LoopUnaryClient> client) {
  return Wrap(std::move(client));
}

std::shared_ptr<const TokenClient> TokenClientFrom(std::shared_ptr<const backend::OrvoVideoApiCloudClient> client) {
  return Wrap(std::move(client));
}

GetUserIDMiddleware::GetUserIDMiddleware(std::shared_ptr<const TokenClient> client, logger::Logger logger,
                                         std::shared_ptr<const errors::Service> errorsService)
    : client_(std::move(client)), logger_(std::move(logger)), errorsService_(std::move(errorsService)) {
  // Tests the members, not the parameters: those were moved from above and are null by now.
  if (!client_ || !errorsService_) throw veil::Error("user identification: token client and errors service are required");
}

boost::asio::awaitable<void> GetUserIDMiddleware::Handle(Context& context, Next next) const {
  if (context.request().method == "OPTIONS") {
    co_await next();
    co_return;
  }

  std::string token = GetAccessToken(context.request());
  std::optional<std::string> userID;
  std::string failure;
  try {
    auto lookup = client_->GetUserIDByToken(backend::CallContext{}, token);
    userID = co_await std::move(lookup);
  } catch (const veil::Error& e) {
    failure = e.what();
  }
  if (!userID) {
    logger_.Errorf("Token middleware:{}", failure);
    // The request's language is read only for the refusal that speaks it.
    context.JSONRecord(401, errorsService_->NewJSONError(401, context.request().headers.Get("Accept-Language")).ToJSON());
    co_return;
  }

  context.Values().Set("AccessToken", std::move(token));
  context.Values().Set("UserID", std::move(*userID));
  co_await next();
}

}  // namespace veil::http::middleware
