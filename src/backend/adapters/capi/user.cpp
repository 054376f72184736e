/*
 * Looks users up through the client API and converts the wire messages into models. Single lookups
 * and the UUID batch share callGetUserByID, which does the logging, and then pass the answer
 * through ToUserAccount; the batch by text ids uses its own RPC and yields plain users without
 * roles or organization. Conversion starts only after a call has succeeded.
 */
#include "backend/adapters/capi/capi.h"
#include "backend/await_unary.h"
#include "backend/models/uuid.h"

namespace veil::backend::adapters::capi {

models::User ToUser(const ::proto::User& wire) {
  // Filled by position, so the order must follow the field order of models::User; swapping two of
  // these texts would still compile.
  return models::User{wire.id(),     wire.login(),     wire.name(), wire.initials(), wire.avatar_http_path(),
                      wire.domain_id(), wire.email()};
}

models::UserAccount ToUserAccount(const ::proto::UserResponse& wire) {
  // Allocated whether or not the answer has an organization, so account.Organization is never
  // null. It stays mutable here until all fields and groups are filled in.
  auto organization = std::make_shared<models::Organization>();
  // An absent organization reads as the empty message: empty texts, no groups.
  const auto& org = wire.organization();
  organization->ID = org.id();
  organization->Name = org.name();
  organization->Description = org.description();
  organization->CreatedAt = org.created_at();
  for (const auto& group : org.groups()) {
    organization->Groups.push_back(std::make_shared<const models::OrganizationGroup>(
        models::OrganizationGroup{group.id(), group.name()}));
  }
  models::UserAccount account;
  account.User = std::make_shared<const models::User>(ToUser(wire.user()));
  // The response's own roles; the user message's roles are not the account's.
  account.Roles.assign(wire.roles().begin(), wire.roles().end());
  account.Organization = std::move(organization);
  return account;
}

boost::asio::awaitable<::proto::UserResponse> Capi::callGetUserByID(const CallContext& context,
                                                                    std::string userID) const {
  ::proto::GetUserByIDRequest request;
  request.set_user_id(std::move(userID));
  request.set_is_ignore_deleted_at(false);
  auto& stub = client_.Next();
  try {
    // The co_await has to stay inside the try block: returning the awaitable itself would let the
    // error surface in the caller, past this handler.
    co_return co_await AwaitUnary<::proto::UserResponse>(
        NewClientContext(context, timeout_), std::move(request),
        [&stub](grpc::ClientContext* c, const ::proto::GetUserByIDRequest* q, ::proto::UserResponse* r,
                UnaryDone done) { stub.async()->GetUserByID(c, q, r, std::move(done)); });
  } catch (const RpcError& e) {
    logger_.Errorf("capi GetUserByID err:{}", e.what());
    throw;
  }
}

boost::asio::awaitable<models::UserAccount> Capi::GetUserByID(CallContext context, std::string userID) const {
  co_return ToUserAccount(co_await callGetUserByID(context, std::move(userID)));
}

boost::asio::awaitable<std::map<std::string, models::User>> Capi::GetUsersByIDs(CallContext context,
                                                                              std::vector<std::string> userIDs) const {
  ::proto::GetUsersByIDsRequest request;
  // Moves each id out of the vector, which is not read again afterwards.
  for (auto& id : userIDs) request.add_user_ids(std::move(id));
  request.set_is_ignore_deleted_at(false);
  auto& stub = client_.Next();
  ::proto::UsersResponse response;
  try {
    response = co_await AwaitUnary<::proto::UsersResponse>(
        NewClientContext(context, timeout_), std::move(request),
        [&stub](grpc::ClientContext* c, const ::proto::GetUsersByIDsRequest* q, ::proto::UsersResponse* r,
                UnaryDone done) { stub.async()->GetUsersByIDs(c, q, r, std::move(done)); });
  } catch (const RpcError& e) {
    logger_.Errorf("capi GetUsersByIDs err:{}", e.what());
    throw;
  }
  std::map<std::string, models::User> users;
  for (const auto& [key, user] : response.users()) users.emplace(key, ToUser(user));
  co_return users;
}

boost::asio::awaitable<std::map<std::string, models::UserAccount>> Capi::GetUsersByUUIDs(
    CallContext context, std::vector<boost::uuids::uuid> userIDs) const {
  std::map<std::string, models::UserAccount> accounts;
  for (const auto& id : userIDs) {
    // Calls run one after another, and each gets a fresh timeout. With a timeout of 5 s and three
    // ids the loop may take up to about 15 s, unless the caller's deadline ends it sooner.
    auto account = ToUserAccount(co_await callGetUserByID(context, models::UUIDText(id)));
    // Copied before the account is moved into the map on the next line.
    auto key = account.User->ID;
    // A later answer with the same user id replaces the earlier one: asking for A, B, A makes
    // three calls but leaves two entries when each answer carries the id asked for.
    accounts.insert_or_assign(std::move(key), std::move(account));
  }
  co_return accounts;
}

}  // namespace veil::backend::adapters::capi
