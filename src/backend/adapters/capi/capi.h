#pragma once
// The client-API adapter: users, their roles and organizations.

#include <chrono>
#include <memory>

#include "api_client/api_client.grpc.pb.h"
#include "backend/adapters/adapters.h"
#include "backend/connection.h"
#include "config/grpc_client.h"
#include "logger/logger.h"

namespace veil::backend::adapters::capi {

// Every call runs under a deadline of `timeout` from the moment of the call (or the
// caller's, if earlier). Failures are logged at error level as "capi GetUserByID err:"
// or "capi GetUsersByIDs err:" directly followed by the error's text.
class Capi final : public User {
 public:
  Capi(std::shared_ptr<const Connection> connection, logger::Logger logger, std::chrono::nanoseconds timeout);

  // Asks with is_ignore_deleted_at false. Roles are the answer's own top-level roles;
  // an absent user or organization gives one with empty texts (and no groups).
  boost::asio::awaitable<models::UserAccount> GetUserByID(CallContext context, std::string userID) const override;
  // The answer's map under its own keys (which need not equal the users' ids).
  boost::asio::awaitable<std::map<std::string, models::User>> GetUsersByIDs(
      CallContext context, std::vector<std::string> userIDs) const override;
  // One GetUserByID call per id, in order, each under its own deadline; keyed by the id
  // of the user each answer carries. The first failure ends the operation.
  boost::asio::awaitable<std::map<std::string, models::UserAccount>> GetUsersByUUIDs(
      CallContext context, std::vector<boost::uuids::uuid> userIDs) const override;
  // The event id of a client-API record ("" when the answer has no record). No caller
  // context: the deadline is `timeout` from now. Not logged.
  boost::asio::awaitable<std::string> GetEventID(std::string recordID) const;

 private:
  // One GetUserByID call; logs and rethrows its failure.
  boost::asio::awaitable<::proto::UserResponse> callGetUserByID(const CallContext& context, std::string userID) const;

  Stubs<::proto::ApiClients> client_;
  logger::Logger logger_;
  std::chrono::nanoseconds timeout_;
};

// Wire-to-model conversions.
models::User ToUser(const ::proto::User& wire);
models::UserAccount ToUserAccount(const ::proto::UserResponse& wire);

// Opens the connection of `settings` (throws what backend::New throws) and takes its
// `ConnectTimeOut` as the call deadline.
std::shared_ptr<Capi> NewClient(const config::GRPCClient& settings, logger::Logger logger);

}  // namespace veil::backend::adapters::capi
