#pragma once
// The domain layer through which middlewares and handlers reach the backends. Each
// interactor forwards to its adapter and adds at most one log line on failure; errors
// reach the caller unchanged.

#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include "backend/call_context.h"
#include "backend/models/models.h"

namespace veil::backend::domain {

class ApiVideo {
 public:
  virtual ~ApiVideo() = default;
  virtual boost::asio::awaitable<models::Channel> GetChannel(CallContext context, boost::uuids::uuid channelID) const = 0;
  virtual boost::asio::awaitable<models::Instructions> GetInstructions(CallContext context) const = 0;
  virtual boost::asio::awaitable<models::Record> GetRecord(CallContext context, boost::uuids::uuid recordID) const = 0;
};

class User {
 public:
  virtual ~User() = default;
  virtual boost::asio::awaitable<models::UserAccount> GetUserByID(CallContext context, std::string userID) const = 0;
  virtual boost::asio::awaitable<std::map<std::string, models::User>> GetUsersByIDs(
      CallContext context, std::vector<std::string> userIDs) const = 0;
};

class DlpAdapter {
 public:
  virtual ~DlpAdapter() = default;
  virtual boost::asio::awaitable<void> SendTextToInspection(CallContext context, std::string method, std::string url,
                                                            std::string clientIP, std::string userName,
                                                            std::string content) const = 0;
};

}  // namespace veil::backend::domain
