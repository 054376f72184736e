#pragma once
// The adapter layer: one adapter per backend service. An adapter sets every call's
// deadline, turns wire messages into models and logs failures. Each operation makes
// exactly one call to its backend (none is retried) and throws that call's RpcError
// unchanged on failure.

#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include "backend/call_context.h"
#include "backend/models/models.h"

namespace veil::backend::adapters {

// The video API.
class ApiVideoAdapter {
 public:
  virtual ~ApiVideoAdapter() = default;
  virtual boost::asio::awaitable<models::Channel> GetChannel(CallContext context, boost::uuids::uuid channelID) const = 0;
  virtual boost::asio::awaitable<models::Instructions> GetInstructions(CallContext context) const = 0;
  virtual boost::asio::awaitable<models::Record> GetRecord(CallContext context, boost::uuids::uuid recordID) const = 0;
};

// The client API (users and organizations).
class User {
 public:
  virtual ~User() = default;
  virtual boost::asio::awaitable<models::UserAccount> GetUserByID(CallContext context, std::string userID) const = 0;
  virtual boost::asio::awaitable<std::map<std::string, models::User>> GetUsersByIDs(
      CallContext context, std::vector<std::string> userIDs) const = 0;
  virtual boost::asio::awaitable<std::map<std::string, models::UserAccount>> GetUsersByUUIDs(
      CallContext context, std::vector<boost::uuids::uuid> userIDs) const = 0;
};

// The DLP adapter (text inspection).
class DlpAdapter {
 public:
  virtual ~DlpAdapter() = default;
  virtual boost::asio::awaitable<void> InspectText(CallContext context, std::string method, std::string url,
                                                   std::string clientIP, std::string userName,
                                                   std::string content) const = 0;
};

}  // namespace veil::backend::adapters
