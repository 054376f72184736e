#pragma once
// The user interactor: forwards to the client-API adapter, adding nothing.

#include <memory>

#include "backend/adapters/adapters.h"
#include "backend/domain/domain.h"
#include "logger/logger.h"

namespace veil::backend::domain::user {

// Results and errors pass through unchanged, with no log line of its own.
class Interactor final : public domain::User {
 public:
  Interactor(logger::Logger logger, std::shared_ptr<const adapters::User> userAdapter);

  boost::asio::awaitable<models::UserAccount> GetUserByID(CallContext context, std::string userID) const override;
  boost::asio::awaitable<std::map<std::string, models::User>> GetUsersByIDs(
      CallContext context, std::vector<std::string> userIDs) const override;

 private:
  logger::Logger logger_;
  std::shared_ptr<const adapters::User> userAdapter_;
};

std::shared_ptr<Interactor> New(logger::Logger logger, std::shared_ptr<const adapters::User> userAdapter);

}  // namespace veil::backend::domain::user
