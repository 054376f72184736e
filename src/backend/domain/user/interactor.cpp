/*
 * Relays user look-ups, by one ID or by a list, to the adapter it shares ownership of.
 */
#include "backend/domain/user/interactor.h"

namespace veil::backend::domain::user {

Interactor::Interactor(logger::Logger logger, std::shared_ptr<const adapters::User> userAdapter)
    : logger_(std::move(logger)), userAdapter_(std::move(userAdapter)) {}

boost::asio::awaitable<models::UserAccount> Interactor::GetUserByID(CallContext context, std::string userID) const {
  // The parameters are taken by value and so live in this coroutine's frame: the caller's own
  // objects may go away while the call is suspended. Exceptions leave through the co_await, as
  // there is no handler here.
  co_return co_await userAdapter_->GetUserByID(std::move(context), std::move(userID));
}

boost::asio::awaitable<std::map<std::string, models::User>> Interactor::GetUsersByIDs(
    CallContext context, std::vector<std::string> userIDs) const {
  co_return co_await userAdapter_->GetUsersByIDs(std::move(context), std::move(userIDs));
}

std::shared_ptr<Interactor> New(logger::Logger logger, std::shared_ptr<const adapters::User> userAdapter) {
  return std::make_shared<Interactor>(std::move(logger), std::move(userAdapter));
}

}  // namespace veil::backend::domain::user
