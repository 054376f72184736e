// The stand-in video API over HTTP and PostgreSQL: objects stored as sent, searches
// with hand-written tsvector/tsquery texts, suggestions, pagination, errors, the
// request log and canned answers.

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "http_call.h"
#include "http_standin.h"
#include "pg_environment.h"

namespace veil::standin {
namespace {

namespace json = boost::json;
using testing::Call;
using testing::HttpReply;

// The request log test compares a logged body with a second call of this function. That works
// because Boost.JSON serializes keys in insertion order, so the same initializer gives the same
// text.
std::string Body(const json::object& object) { return json::serialize(object); }

// Keeps the array's order, so a comparison with the result also checks the order of the answer. An
// item without a string "name" throws, which GoogleTest reports as a failure of the running test.
std::vector<std::string> Names(const json::value& list) {
  std::vector<std::string> names;
  for (const auto& item : list.as_array()) names.emplace_back(item.at("name").as_string());
  return names;
}

// Comparing sets ignores the order of keys in the answer, yet fails on an absent key as well as on
// an extra one.
std::set<std::string> Keys(const json::object& object) {
  std::set<std::string> keys;
  for (const auto& member : object) keys.emplace(member.key());
  return keys;
}

// Compared as a whole, so a field added to the channel answer has to be added here too.
// "ts_vector" is not in the set: a channel answer that echoed it would fail.
const std::set<std::string> kChannelKeys = {"id",           "created_at",    "name",          "description",
                                            "records_count", "subscribers_count", "is_my_channel", "is_moderator",
                                            "is_subscribed", "is_on_cloud",   "logo_data"};
// Holds for the answer to a create and for a search hit alike. The "channel_id" of the request is
// not in it; the answer carries the nested "channel" instead.
const std::set<std::string> kRecordKeys = {
    "id",           "category_id",     "name",           "description",       "duration",         "room_slug",
    "uploaded_at",  "added_to_channel_at", "watched_at", "owner",             "is_edit_allowed",  "likes_count",
    "views_count",  "comments_count",  "dislikes_count", "is_processing_done", "channel",         "current_preview",
    "current_progress", "source",      "is_on_cloud"};

// Lower-case hex digits only; the version and variant digits are not checked.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
// Checks the shape, not the calendar: exactly six fraction digits and a literal Z.
// "2024-01-02T03:04:05.120000Z" matches; the same time ending in ".12Z" or "+00:00" does not.
const std::regex kRfc3339(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z$)");

// Each test gets its own fixture object, and with it its own server and database. The tests rely
// on this when they expect exact lists, counts and log sizes.
class VideoHttpStandin : public ::testing::Test {
 protected:
  void SetUp() override { standin_ = std::make_unique<VideoApiHttpStandin>(testing::FreshDatabase()); }

  // Sends no extra headers; the request log test needs some and therefore uses Call directly.
  HttpReply Send(const std::string& method, const std::string& target, const std::string& body = "") {
    return Call(standin_->port(), method, target, body);
  }

  // Creates a channel and returns its answer object.
  json::object CreateChannel(const std::string& name, const std::string& tsVector, const std::string& description = "") {
    HttpReply reply = Send("POST", "/v1/channels",
                           Body({{"name", name}, {"description", description}, {"ts_vector", tsVector}}));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns one. After a wrong status the next line still runs, and throws if
    // the body is not a JSON object.
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.json().as_object();
  }

  // For searches that must succeed; rejected searches go through Send, so that their status can be
  // compared.
  json::array SearchChannels(const json::object& request) {
    HttpReply reply = Send("POST", "/v2/channels/search", Body(request));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().at("channels").as_array();
  }

  std::unique_ptr<VideoApiHttpStandin> standin_;
};

TEST_F(VideoHttpStandin, ChannelsAreStoredExactlyAsSentAndAnsweredWithEveryKey) {
  // The characters +, / and = would show any URL or base64 decoding on the way in or out.
  const std::string cipherName = "q0X+2n/abc==";  // base64 looks are kept byte for byte
  json::object created = CreateChannel(cipherName, "'физик':1A", "d\u00e9sc <&>");
  EXPECT_EQ(Keys(created), kChannelKeys);
  EXPECT_EQ(created.at("name").as_string(), cipherName);
  EXPECT_EQ(created.at("description").as_string(), "d\u00e9sc <&>");
  EXPECT_TRUE(std::regex_match(std::string(created.at("id").as_string()), kUuid));
  EXPECT_TRUE(std::regex_match(std::string(created.at("created_at").as_string()), kRfc3339));
  EXPECT_EQ(created.at("records_count").as_int64(), 0);
  // The key has to be there with a null value; at() would throw if it were left out.
  EXPECT_TRUE(created.at("logo_data").is_null());

  const std::string id(created.at("id").as_string());
  HttpReply fetched = Send("GET", "/v1/channels/" + id);
  ASSERT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.contentType, "application/json");
  // Compares every value, so the read must repeat the create answer exactly, including its id and
  // created_at. Key order does not matter when Boost.JSON compares objects.
  EXPECT_EQ(fetched.json().as_object(), created);

  // A partial update changes only what it names.
  HttpReply patched = Send("PATCH", "/v1/channels/" + id, Body({{"name", "renamed"}}));
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.json().at("name").as_string(), "renamed");
  EXPECT_EQ(patched.json().at("description").as_string(), "d\u00e9sc <&>");

  // An empty vector is accepted on create; such a channel is still listed.
  CreateChannel("second", "");
  HttpReply list = Send("GET", "/v1/channels");
  ASSERT_EQ(list.status, 200);
  // The patched channel keeps its first place. PostgreSQL writes an updated row as a new version,
  // so a listing without an explicit order could return it after "second".
  EXPECT_EQ(Names(list.json().at("channels")), (std::vector<std::string>{"renamed", "second"}));
}

TEST_F(VideoHttpStandin, RecordsCarryTheirChannel) {
  json::object channel = CreateChannel("chan", "'chan':1A", "about");
  const std::string channelId(channel.at("id").as_string());
  HttpReply created = Send("POST", "/v1/records",
                           Body({{"name", "rec"}, {"description", "d"}, {"channel_id", channelId},
                                 {"ts_vector", "'rec':1A"}}));
  ASSERT_EQ(created.status, 201) << created.body;
  json::object record = created.json().as_object();
  EXPECT_EQ(Keys(record), kRecordKeys);
  EXPECT_TRUE(std::regex_match(std::string(record.at("uploaded_at").as_string()), kRfc3339));
  ASSERT_TRUE(record.at("channel").is_object());
  EXPECT_EQ(record.at("channel").at("id").as_string(), channelId);
  EXPECT_EQ(record.at("channel").at("name").as_string(), "chan");
  // The count in the nested channel already includes the record being answered.
  EXPECT_EQ(record.at("channel").at("records_count").as_int64(), 1);
  EXPECT_TRUE(std::regex_match(std::string(record.at("owner").at("id").as_string()), kUuid));

  const std::string id(record.at("id").as_string());
  HttpReply patched = Send("PATCH", "/v1/records/" + id, Body({{"description", "new"}}));
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.json().at("name").as_string(), "rec");
  EXPECT_EQ(patched.json().at("description").as_string(), "new");

  // Without a channel_id the record is still created, and its "channel" is null rather than left
  // out.
  HttpReply orphan = Send("POST", "/v1/records", Body({{"name", "alone"}}));
  ASSERT_EQ(orphan.status, 201) << orphan.body;
  EXPECT_TRUE(orphan.json().at("channel").is_null());

  HttpReply list = Send("GET", "/v1/records");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(Names(list.json().at("records")), (std::vector<std::string>{"rec", "alone"}));
  // Two records exist by now, but the one without a channel adds nothing to this count.
  EXPECT_EQ(Send("GET", "/v1/channels/" + channelId).json().at("records_count").as_int64(), 1);
}

TEST_F(VideoHttpStandin, ErrorsAnswerWithAMessage) {
  const std::string id(CreateChannel("c", "'c':1A").at("id").as_string());
  // Well formed, so a 404 for it concerns an id that is not found; "not-a-uuid" covers the
  // malformed kind.
  const std::string unknown = "6f1c2d3e-0000-4000-8000-000000000000";
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    std::string body;
    int status;
  };
  // An address that leads nowhere gives 404, a body that cannot be used gives 400. So the same
  // unknown id is a 404 in the path but a 400 as channel_id, and an unsupported method is a 404,
  // not a 405. The POST slash cases carry a valid body: if one did reach the create route, an
  // extra channel "x" would show up in the list checked after the loop.
  const Case cases[] = {
      {"unknown channel", "GET", "/v1/channels/" + unknown, "", 404},
      {"unknown record", "GET", "/v1/records/" + unknown, "", 404},
      {"id that is no UUID", "GET", "/v1/channels/not-a-uuid", "", 404},
      {"update of an unknown channel", "PATCH", "/v1/channels/" + unknown, R"({"name":"x"})", 404},
      {"unknown route", "GET", "/v1/nothing", "", 404},
      // Slash variants match no published instruction, so they must match no route either.
      {"trailing slash", "POST", "/v1/channels/", R"({"name":"x"})", 404},
      {"doubled slash", "POST", "/v1//channels", R"({"name":"x"})", 404},
      {"leading doubled slash", "GET", "//v1/channels/" + id, "", 404},
      {"unsupported method", "DELETE", "/v1/channels/" + id, "", 404},
      {"bad tsvector on create", "POST", "/v1/channels", R"({"name":"x","ts_vector":"'open"})", 400},
      {"bad tsvector on update", "PATCH", "/v1/channels/" + id, R"({"ts_vector":"a:1A:"})", 400},
      {"bad tsvector on a record", "POST", "/v1/records", R"({"name":"x","ts_vector":"'x':0zz"})", 400},
      {"bad tsquery in a search", "POST", "/v2/channels/search", R"({"value":"'a' &"})", 400},
      {"bad suggestion vector", "POST", "/v2/channels/search", R"({"value":"'a'","suggest_text":"t","suggest_tsvector":"'x"})", 400},
      {"bad spelling query", "POST", "/v1/search/suggestions", R"({"prepared_spelling_tsquery":"<->"})", 400},
      {"body not JSON", "POST", "/v1/channels", "{", 400},
      {"body not an object", "POST", "/v1/channels", "[]", 400},
      {"name of the wrong kind", "POST", "/v1/channels", R"({"name":5})", 400},
      {"create without a name", "POST", "/v1/channels", R"({"description":"d"})", 400},
      {"unknown channel of a record", "POST", "/v1/records", R"({"name":"r","channel_id":")" + unknown + R"("})", 400},
      {"channel id that is no UUID", "POST", "/v1/records", R"({"name":"r","channel_id":"x"})", 400},
      {"page of the wrong kind", "POST", "/v2/channels/search", R"({"value":"'a'","page":"2"})", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Send(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // ASSERT, because at("message") would throw on anything but an object. It ends the whole test,
    // so later cases do not run.
    ASSERT_TRUE(reply.json().is_object()) << reply.body;
    EXPECT_TRUE(reply.json().at("message").is_string());
  }
  // Nothing half-made remains from the failed writes.
  EXPECT_EQ(Names(Send("GET", "/v1/channels").json().at("channels")), (std::vector<std::string>{"c"}));
  EXPECT_EQ(Send("GET", "/v1/records").json().at("records").as_array().size(), 0u);
  EXPECT_EQ(Send("POST", "/v1/search/suggestions", R"({"prepared_spelling_tsquery":"'t':*"})")
                .json().at("suggestions").as_array().size(),
            0u);
}

TEST_F(VideoHttpStandin, ChannelSearchMatchesVectorsWithQueries) {
  CreateChannel("physics", "'физик':1A 'курс':2B");
  CreateChannel("tree", "'ёлк':1A");
  CreateChannel("spruce", "'елк':1A");
  CreateChannel("course", "'курс':1A");
  // No case expects this channel, not even those with an empty or blank query.
  CreateChannel("unsearchable", "");

  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // 'физ':* finds "physics" because 'физик' starts with it. Empty and blank queries are valid
  // searches without hits, answered with 200, whereas a malformed query such as "'a' &" gets 400.
  const Case cases[] = {
      {"'физик'", {"physics"}},
      {"'ёлк'", {"tree"}},  // ё and е are different letters
      {"'елк'", {"spruce"}},
      {"'физик' & 'курс'", {"physics"}},
      {"'физик' | 'ёлк'", {"physics", "tree"}},
      {"'физ':*", {"physics"}},
      {"'курс':A", {"course"}},  // weight restriction: physics has курс at weight B
      {"'нет'", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    json::array found = SearchChannels({{"value", c.query}, {"page", 1}, {"limit", 18}});
    std::vector<std::string> names = Names(found);
    // Both sides are sorted because this test is about which channels match; the order of hits is
    // checked in the pagination test.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const auto& item : found) EXPECT_EQ(Keys(item.as_object()), kChannelKeys);
  }
}

TEST_F(VideoHttpStandin, RecordSearchNestsTheChannel) {
  // The channel has an empty vector, so the hit below must come from the record's own vector.
  const std::string channelId(CreateChannel("chan", "").at("id").as_string());
  ASSERT_EQ(Send("POST", "/v1/records",
                 Body({{"name", "lecture"}, {"channel_id", channelId}, {"ts_vector", "'физик':1A  'лекц':2B"}}))
                .status,
            201);
  ASSERT_EQ(Send("POST", "/v1/records", Body({{"name", "other"}, {"ts_vector", "'друг':1A"}})).status, 201);

  HttpReply reply = Send("POST", "/v3/channels/records/search",
                         Body({{"page", 1}, {"limit", 18}, {"value", "'физик' & 'лекц'"}, {"type", "fts"},
                               {"sort", "relevant"}}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The parsed value needs a name: json() returns by value, and the references taken below point
  // into it.
  const json::value parsed = reply.json();
  const json::array& records = parsed.at("records").as_array();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Keys(records[0].as_object()), kRecordKeys);
  EXPECT_EQ(records[0].at("name").as_string(), "lecture");
  EXPECT_EQ(records[0].at("channel").at("id").as_string(), channelId);
  EXPECT_EQ(records[0].at("channel").at("name").as_string(), "chan");
}

TEST_F(VideoHttpStandin, SearchesArePaginated) {
  // Equal vectors leave nothing to rank by, so the cases below expect creation order.
  for (int i = 1; i <= 5; ++i) CreateChannel("c" + std::to_string(i), "'same':1A");
  struct Case {
    int page;
    int limit;
    std::vector<std::string> names;
  };
  // The expected rows follow from skipping (page - 1) * limit: page 3 with limit 2 skips 4 and
  // leaves c5, page 4 skips 6 and leaves none, page 2 with limit 4 skips 4. Pages 0 and -1 count
  // as page 1.
  const Case cases[] = {
      {1, 2, {"c1", "c2"}},
      {2, 2, {"c3", "c4"}},
      {3, 2, {"c5"}},
      {4, 2, {}},
      {0, 2, {"c1", "c2"}},    // pages start at 1
      {-1, 2, {"c1", "c2"}},
      {1, 0, {"c1", "c2", "c3", "c4", "c5"}},  // no limit given: the default page size
      {2, 4, {"c5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "page " << c.page << " limit " << c.limit);
    // Compared without sorting, so a right set of channels in the wrong order fails.
    EXPECT_EQ(Names(SearchChannels({{"value", "'same'"}, {"page", c.page}, {"limit", c.limit}})), c.names);
  }
  // "new" puts the newest first.
  EXPECT_EQ(Names(SearchChannels({{"value", "'same'"}, {"page", 1}, {"limit", 2}, {"sort", "new"}})),
            (std::vector<std::string>{"c5", "c4"}));

  // The default page size is 18.
  for (int i = 6; i <= 20; ++i) CreateChannel("c" + std::to_string(i), "'same':1A");
  // Twenty channels match by now: 18 fill the first page, which is also the one used when "page"
  // is left out, and 2 remain for the second.
  EXPECT_EQ(SearchChannels({{"value", "'same'"}}).size(), 18u);
  EXPECT_EQ(SearchChannels({{"value", "'same'"}, {"page", 2}}).size(), 2u);
}

TEST_F(VideoHttpStandin, SuggestionsMatchRememberedSearchTextsByPrefix) {
  // Spelled vectors as the gateway sends them: one character per position, weight A
  // only on the first.
  const struct {
    const char* path;
    const char* text;
    const char* tsvector;
  } searches[] = {
      {"/v2/channels/search", "TEXT-физ", "'ф':1A  'и':2  'з':3"},
      {"/v2/channels/search", "TEXT-фи", "'ф':1A  'и':2"},
      {"/v2/channels/search", "TEXT-иф", "'и':1A  'ф':2"},
      {"/v2/channels/search", "TEXT-физ", "'ф':1A  'и':2  'з':3"},  // repeated: stored once
      {"/v3/channels/records/search", "TEXT-rec-фа", "'ф':1A  'а':2"},
  };
  // No channel or record exists in this test, so none of these searches has a hit; their texts
  // must be remembered all the same.
  for (const auto& s : searches) {
    HttpReply reply = Send("POST", s.path,
                           Body({{"value", "'x'"}, {"suggest_text", s.text}, {"suggest_tsvector", s.tsvector}}));
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  struct Case {
    const char* objectType;
    const char* query;
    std::vector<std::string> texts;
  };
  // For 'ф':*A <-> 'и' a text needs 'ф' with weight A directly followed by 'и'. "TEXT-физ" and
  // "TEXT-фи" have that at positions 1 and 2; "TEXT-иф" has its 'ф' at position 2 without the
  // weight. The type comes from the search route that sent the text, and an empty object_type
  // covers both. Texts are expected in the order first sent, so the repeat of "TEXT-физ" neither
  // moves nor doubles it.
  const Case cases[] = {
      {"channel", "'ф':*A <-> 'и'", {"TEXT-физ", "TEXT-фи"}},
      {"channel", "'ф':*A <-> 'и' <-> 'з'", {"TEXT-физ"}},
      {"channel", "'ф':*A", {"TEXT-физ", "TEXT-фи"}},
      {"channel", "'и':*A", {"TEXT-иф"}},  // 'и' at position 2 carries no weight A
      {"channel", "'и':*A <-> 'з'", {}},
      {"record", "'ф':*A", {"TEXT-rec-фа"}},
      {"", "'ф':*A", {"TEXT-физ", "TEXT-фи", "TEXT-rec-фа"}},
      {"channel", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HttpReply reply = Send("POST", "/v1/search/suggestions",
                           Body({{"object_type", c.objectType}, {"text", "ignored"}, {"prepared_spelling_tsquery", c.query}}));
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> texts;
    std::int64_t expectedIndex = 1;
    // Kept in a variable because a range-for over reply.json().at(...) would walk an array whose
    // temporary owner may already be destroyed.
    const json::value parsed = reply.json();
    for (const auto& item : parsed.at("suggestions").as_array()) {
      EXPECT_EQ(Keys(item.as_object()), (std::set<std::string>{"text", "order_index"}));
      texts.emplace_back(item.at("text").as_string());
      // Numbering starts at 1 and rises by one without gaps, in the order of the array.
      EXPECT_EQ(item.at("order_index").as_int64(), expectedIndex++);
    }
    EXPECT_EQ(texts, c.texts);
  }
}

TEST_F(VideoHttpStandin, RecordsRequestsAndAnswersCannedRoutes) {
  // The query string must not keep the route from matching, and its %20 is there to show below
  // that the log holds the target undecoded.
  HttpReply created = Call(standin_->port(), "POST", "/v1/channels?x=%20y", Body({{"name", "n"}}),
                           {{"Authorization", "Bearer tok"}, {"ORG-ID", "org-1"}});
  ASSERT_EQ(created.status, 201);

  standin_->SetCannedAnswer("GET", "/v1/channels", {502, "<html>bad gateway</html>", "text/html"});
  standin_->SetCannedAnswer("POST", "/v2/channels/search", {204, "", ""});
  // The canned answer was set for the bare path, and still applies when a query string follows.
  HttpReply canned = Send("GET", "/v1/channels?page=2");
  EXPECT_EQ(canned.status, 502);
  EXPECT_EQ(canned.contentType, "text/html");
  EXPECT_EQ(canned.body, "<html>bad gateway</html>");
  HttpReply empty = Send("POST", "/v2/channels/search", "{}");
  EXPECT_EQ(empty.status, 204);
  EXPECT_EQ(empty.body, "");
  // A canned path covers no longer paths: this one is answered from the database.
  EXPECT_EQ(Send("GET", "/v1/channels/" + std::string(created.json().at("id").as_string())).status, 200);

  std::vector<ReceivedRequest> seen = standin_->Requests();
  // Requests that got a canned answer are logged as well: one create, two canned, one read. ASSERT
  // guards the indexing below.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/channels?x=%20y");
  // Header names are looked up without regard to case: sent as "Authorization" and "ORG-ID", asked
  // for in other spellings.
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Org-Id"), "org-1");
  EXPECT_EQ(seen[0].body, Body({{"name", "n"}}));
  EXPECT_EQ(seen[1].target, "/v1/channels?page=2");
  EXPECT_EQ(seen[2].body, "{}");

  standin_->ClearCannedAnswers();
  standin_->ClearRequests();
  // The list is real again instead of 502, and this request is the only one in the emptied log.
  EXPECT_EQ(Send("GET", "/v1/channels").status, 200);
  EXPECT_EQ(standin_->Requests().size(), 1u);
}

}  // namespace
}  // namespace veil::standin
