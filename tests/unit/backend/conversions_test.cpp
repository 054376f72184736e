// Client-API wire messages into the service's models.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "backend/adapters/capi/capi.h"

namespace veil::backend::adapters::capi {
namespace {

::proto::UserResponse Parse(const std::string& text) {
  ::proto::UserResponse message;
  // EXPECT, not ASSERT, because the function returns a value. Malformed text is reported together
  // with its source, and the test goes on with whatever was parsed.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

// Each row gives a message in protobuf text format and the account it must become. Empty text
// parses to a message with neither submessage set.
TEST(ToUserAccount, ConvertsUserRolesAndOrganization) {
  struct Case {
    const char* name;
    std::string wire;
    models::User user;
    std::vector<std::string> roles;
    std::string orgID, orgName, orgDescription, orgCreatedAt;
    std::vector<std::pair<std::string, std::string>> groups;
  } cases[] = {
      {"everything set",
       R"(user { id: "u1" login: "ivan" name: "Ivan" initials: "II" avatar_http_path: "/a.png" domain_id: "d1"
               email: "ivan@example.com" status: "active" roles: "ignored" }
          roles: "admin" roles: "viewer"
          organization { id: "o1" name: "Org" description: "Desc" created_at: "2024-01-02"
                         groups { id: "g1" name: "G1" } groups { } groups { id: "g3" name: "G3" } })",
       {"u1", "ivan", "Ivan", "II", "/a.png", "d1", "ivan@example.com"},
       {"admin", "viewer"},
       "o1", "Org", "Desc", "2024-01-02",
       {{"g1", "G1"}, {"", ""}, {"g3", "G3"}}},
      {"neither user nor organization", "", {}, {}, "", "", "", "", {}},
      {"user roles are not the account's roles", R"(user { id: "u2" roles: "admin" })", {"u2", "", "", "", "", "", ""},
       {}, "", "", "", "", {}},
  };
  for (const auto& c : cases) {
    const auto account = ToUserAccount(Parse(c.wire));
    // ASSERT because both pointers are dereferenced below. The second row needs this most: the
    // account must hold a user and an organization even when the message carries neither.
    ASSERT_TRUE(account.User) << c.name;
    ASSERT_TRUE(account.Organization) << c.name;
    const auto& u = *account.User;
    // Compares seven fields as one tuple, so models::User needs no equality operator of its own.
    EXPECT_EQ(std::tie(u.ID, u.Login, u.Name, u.Initials, u.AvatarHTTPPath, u.DomainID, u.Email),
              std::tie(c.user.ID, c.user.Login, c.user.Name, c.user.Initials, c.user.AvatarHTTPPath, c.user.DomainID,
                       c.user.Email))
        << c.name;
    // Roles come from the top level of the message, in order. In the first row the user's own
    // "ignored" must not show up, and in the last row the user's "admin" must leave the list
    // empty.
    EXPECT_EQ(account.Roles, c.roles) << c.name;
    const auto& o = *account.Organization;
    EXPECT_EQ(o.ID, c.orgID) << c.name;
    EXPECT_EQ(o.Name, c.orgName) << c.name;
    EXPECT_EQ(o.Description, c.orgDescription) << c.name;
    EXPECT_EQ(o.CreatedAt, c.orgCreatedAt) << c.name;
    std::vector<std::pair<std::string, std::string>> groups;
    // Flattened to pairs so that one comparison covers count, order and content. The empty group
    // in the first row must stay in second place as two empty strings, not be dropped.
    for (const auto& g : o.Groups) groups.emplace_back(g->ID, g->Name);
    EXPECT_EQ(groups, c.groups) << c.name;
  }
}

}  // namespace
}  // namespace veil::backend::adapters::capi
