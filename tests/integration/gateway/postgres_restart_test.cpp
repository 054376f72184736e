// Searches through the gateway while the video API's database goes away and comes back:
// failures are clean error answers while it is down, and service resumes by itself.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "gateway_harness.h"
#include "pg_environment.h"

namespace veil::gateway::testing {
namespace {

namespace json = boost::json;

struct Search {
  std::string what;
  std::string target;
  json::object request;
  std::string list;   // member of the answer holding the results
  std::string field;  // member of each result to compare
  std::vector<std::string> expected;
};

class PostgresRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Create("channels", "Лекции по физике", "Курс общей физики");
    Create("records", "Первая лекция", "Введение в термодинамику");
  }

  void Create(const std::string& kind, const std::string& name, const std::string& description) {
    const Reply created = gateway_.PostJSON("/v1/" + kind, json::object{{"name", name}, {"description", description}});
    ASSERT_EQ(created.status, 201) << created.body;
  }

  // The channel search runs first: it leaves the search text that the suggestions find.
  static std::vector<Search> Searches() {
    return {
        {"channel search", "/v2/channels/search", {{"value", "физика"}}, "channels", "name", {"Лекции по физике"}},
        {"record search", "/v3/channels/records/search", {{"value", "термодинамика"}, {"type", "fts"}, {"sort", "relevant"}},
         "records", "name", {"Первая лекция"}},
        {"suggestions", "/v1/search/suggestions", {{"object_type", "channel"}, {"text", "фи"}}, "suggestions", "text",
         {"физика"}},
    };
  }

  void ExpectFound(const Search& search, const std::string& when) {
    const Reply reply = gateway_.PostJSON(search.target, search.request);
    ASSERT_EQ(reply.status, 200) << search.what << " " << when << ": " << reply.body;
    std::vector<std::string> found;
    const json::value body = reply.json();
    for (const auto& item : body.at(search.list).as_array()) found.emplace_back(item.at(search.field).as_string());
    EXPECT_EQ(found, search.expected) << search.what << " " << when;
  }

  void ExpectUnavailable(const Search& search, const std::string& when) {
    const Reply reply = gateway_.PostJSON(search.target, search.request);
    EXPECT_GE(reply.status, 500) << search.what << " " << when << ": " << reply.body;
    EXPECT_LT(reply.status, 600) << search.what << " " << when << ": " << reply.body;
    const json::value body = reply.json();
    ASSERT_TRUE(body.is_object()) << reply.body;
    EXPECT_TRUE(body.as_object().contains("message")) << reply.body;
  }

  Gateway gateway_;
};

TEST_F(PostgresRestartTest, SearchesFailCleanlyDuringAnOutageAndWorkAgainAfterIt) {
  for (const Search& search : Searches()) ExpectFound(search, "before the outage");

  standin::testing::Cluster().StopServer();
  // Twice: once with the pooled sessions the server ended, once with none left.
  for (const std::string when : {"during the outage", "again during the outage"}) {
    for (const Search& search : Searches()) ExpectUnavailable(search, when);
  }

  standin::testing::Cluster().StartServer();
  for (const Search& search : Searches()) ExpectFound(search, "after the outage");
}

TEST_F(PostgresRestartTest, ARestartBetweenSearchesCostsNoFailedSearch) {
  for (const Search& search : Searches()) ExpectFound(search, "before the restart");
  standin::testing::Cluster().StopServer();
  standin::testing::Cluster().StartServer();
  for (const Search& search : Searches()) ExpectFound(search, "right after the restart");
}

}  // namespace
}  // namespace veil::gateway::testing
