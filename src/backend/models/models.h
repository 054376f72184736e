#pragma once
// The in-memory models the backend adapters return. Values are not changed once
// returned; references may be shared freely.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace veil::backend::models {

// Length rules for one body field.
struct Validation {
  std::int64_t Min = 0;
  std::int64_t Max = 0;
};

// Which stored object ("record", "channel" or empty) and which body fields, in weight
// order, feed the search vector.
struct TsVector {
  std::string Model;
  std::vector<std::string> Fields;
};

// What the gateway does for requests matching one key.
struct Instruction {
  std::vector<std::string> Request;   // body field paths to encrypt
  std::vector<std::string> Response;  // answer field paths to decrypt
  models::TsVector TsVector;
  std::map<std::string, Validation> Validate;  // body field name -> length rule
};

// Key: the pattern the video API publishes the instruction under.
using Instructions = std::map<std::string, Instruction>;

// JSON keys "id", "name", "description"; Name and Description are plain text.
struct Channel {
  boost::uuids::uuid ID{};
  std::string Name;
  std::string Description;
};

struct Record {
  boost::uuids::uuid ID{};
  std::string Name;
  std::string Description;
};

// JSON keys "id", "login", "name", "initials", "avatar_http_path", "domain_id", "email".
struct User {
  std::string ID;
  std::string Login;
  std::string Name;
  std::string Initials;
  std::string AvatarHTTPPath;
  std::string DomainID;
  std::string Email;
};

struct OrganizationGroup {
  std::string ID;
  std::string Name;
};

struct Organization {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string CreatedAt;  // the client API's text as it comes
  std::vector<std::shared_ptr<const OrganizationGroup>> Groups;
};

// Both references are always set.
struct UserAccount {
  std::shared_ptr<const models::User> User;
  std::vector<std::string> Roles;
  std::shared_ptr<const models::Organization> Organization;
};

}  // namespace veil::backend::models
