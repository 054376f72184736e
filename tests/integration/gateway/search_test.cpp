// The search endpoints through a real router against the PostgreSQL-backed stand-in.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "gateway_harness.h"

namespace veil::gateway::testing {
namespace {

namespace json = boost::json;

// Sends search and suggestion requests to a gateway and checks both sides of it: the reply the
// caller gets and the request passed on to the video API behind it. Tests first store channels or
// records through the create endpoints, then search for them by text and compare the names that
// come back. What went upstream is read from a log of received requests, so a check on it has to
// follow the call it is about. One test replaces the upstream's reply with prepared ones to see
// how odd or broken answers are handled.
std::vector<std::string> Names(const Reply& reply, const char* list) {
  std::vector<std::string> names;
  // The parsed body stays in a local because the loop below holds references into it. A reply
  // without the list throws from at(), so an error body ends the test instead of passing for an
  // empty result.
  const json::value body = reply.json();
  for (const auto& item : body.at(list).as_array()) names.emplace_back(item.at("name").as_string());
  return names;
}

class SearchTest : public ::testing::Test {
 protected:
  // The kind is the last part of the path, so "channels" posts to /v1/channels. A status other
  // than 201 is recorded without stopping here, and the reply body is printed with it.
  std::string Create(const std::string& kind, const std::string& name, const std::string& description) {
    Reply reply = gateway_.PostJSON("/v1/" + kind, json::object{{"name", name}, {"description", description}});
    EXPECT_EQ(reply.status, 201) << reply.body;
    return std::string(reply.json().at("id").as_string());
  }
  Reply SearchChannels(const json::object& request) { return gateway_.PostJSON("/v2/channels/search", request); }
  Reply SearchRecords(const json::object& request) {
    return gateway_.PostJSON("/v3/channels/records/search", request);
  }
  // Gives the body of the newest request the upstream received, from whichever endpoint. A request
  // the gateway refuses itself adds nothing to the log, so after a refusal this still returns the
  // one before it. With an empty log the test is marked failed and an empty object comes back,
  // since back() needs an element.
  json::object LastSent() {
    auto received = gateway_.http().Requests();
    EXPECT_FALSE(received.empty());
    return received.empty() ? json::object{} : json::parse(received.back().body).as_object();
  }

  // GoogleTest builds a new fixture object for each test, so each test starts with a gateway
  // object of its own.
  Gateway gateway_;
};

TEST_F(SearchTest, ChannelSearchFindsByStemsAndKeepsYoApart) {
  Create("channels", "Лекции по физике", "Курс общей физики");
  Create("channels", "Ёжики в тумане", "Мультфильм");
  struct Case {
    std::string value;
    std::vector<std::string> names;
  };
  // "физика" has to find the title's "физике", which shares only the stem, and letter case must
  // not matter. "ежик" has to find nothing although "ёжик" matches: the two letters are not folded
  // into one.
  const std::vector<Case> cases = {
      {"физика", {"Лекции по физике"}},
      {"ФИЗИКА", {"Лекции по физике"}},
      {"ёжик", {"Ёжики в тумане"}},
      {"ежик", {}},
      {"астрономия", {}},
  };
  for (const auto& c : cases) {
    Reply reply = SearchChannels({{"value", c.value}});
    // Stops before the names are read, because an error body has no channel list to look into.
    ASSERT_EQ(reply.status, 200) << c.value << ": " << reply.body;
    EXPECT_EQ(Names(reply, "channels"), c.names) << c.value;
  }
  Reply found = SearchChannels({{"value", "физика"}});
  EXPECT_EQ(found.json().at("channels").at(0).at("description").as_string(), "Курс общей физики");
  // Keys in the record's own order, not sorted.
  EXPECT_EQ(found.body.rfind("{\"channels\":[{\"id\":", 0), 0u) << found.body;
  // An absent created_at would give npos, the largest position, and so fail here too.
  EXPECT_LT(found.body.find("\"created_at\""), found.body.find("\"name\""));
}

TEST_F(SearchTest, RecordSearchFindsByADescriptionWordWithItsChannelDecrypted) {
  Create("records", "Первая лекция", "Введение в термодинамику");
  // The word stands only in the description, and there in another case form, "термодинамику", so a
  // match on the name cannot make this pass.
  Reply reply = SearchRecords({{"value", "термодинамика"}, {"type", "fts"}, {"sort", "relevant"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_EQ(Names(reply, "records"), std::vector<std::string>{"Первая лекция"});
  EXPECT_EQ(reply.json().at("records").at(0).at("description").as_string(), "Введение в термодинамику");
  // No hit must still give an array, an empty one. This request also leaves out type and sort,
  // which are optional.
  EXPECT_TRUE(SearchRecords({{"value", "гидравлика"}}).json().at("records").as_array().empty());
}

TEST_F(SearchTest, SuggestionsReturnEarlierSearchTextsWhateverTheTypedCase) {
  Create("channels", "Лекции по физике", "");
  // These two searches supply the texts to be suggested. "химия" does not begin with "фи", so
  // exactly one suggestion is expected below, and it comes back in lower case although "Физика"
  // was typed.
  ASSERT_EQ(SearchChannels({{"value", "Физика"}}).status, 200);
  ASSERT_EQ(SearchChannels({{"value", "химия"}}).status, 200);
  for (const std::string typed : {"фи", "Фи"}) {
    Reply reply = gateway_.PostJSON("/v1/search/suggestions", json::object{{"object_type", "channel"}, {"text", typed}});
    ASSERT_EQ(reply.status, 200) << typed << ": " << reply.body;
    const json::value body = reply.json();
    const auto& list = body.at("suggestions").as_array();
    ASSERT_EQ(list.size(), 1u) << reply.body;
    EXPECT_EQ(list.at(0).at("text").as_string(), "физика");
    EXPECT_EQ(list.at(0).at("order_index").as_int64(), 1);
    // Both spellings must go out as the ciphertext of "фи", so the text is lowered before it is
    // encrypted. Comparing ciphertexts works only while equal texts encrypt equally.
    EXPECT_EQ(LastSent().at("text").as_string(), gateway_.cipher().GetAESEncrypted("фи"));
  }
  Reply tooShort = gateway_.PostJSON("/v1/search/suggestions", json::object{{"text", "ф"}});
  EXPECT_EQ(tooShort.status, 400);
  EXPECT_EQ(tooShort.body, "null\n");
}

TEST_F(SearchTest, LengthRulesAndPaging) {
  const std::string fifty(50, 'a');
  struct Case {
    std::string target;
    json::object request;
    int status;
  };
  // Channel search checks the length as typed first and answers 500, then the trimmed length and
  // answers 400. One letter fails the first check; three blanks and a letter make four characters,
  // pass it and fail the second; fifty letters between two blanks make 52 and fail the first.
  // Record search counts after trimming, so the same 52 are accepted as 50, while 51 letters get
  // 400.
  const std::vector<Case> cases = {
      {"/v2/channels/search", {{"value", "ф"}}, 500},
      {"/v2/channels/search", {{"value", "   ф"}}, 400},
      {"/v2/channels/search", {{"value", " " + fifty + " "}}, 500},
      {"/v3/channels/records/search", {{"value", " " + fifty + " "}}, 200},
      {"/v3/channels/records/search", {{"value", fifty + "a"}}, 400},
      {"/v3/channels/records/search", {{"value", "!!"}}, 200},
      {"/v2/channels/search", {{"value", 5}}, 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gateway_.PostJSON(c.target, c.request).status, c.status) << c.target << " " << json::serialize(c.request);
  }
  // Depends on the order of the table: the numeric value after "!!" is refused without reaching
  // the upstream. An accepted case added behind "!!" would change what is read here.
  const json::object noise = LastSent();
  EXPECT_EQ(noise.at("value").as_string(), "");  // "!!" was the last request sent
  EXPECT_FALSE(noise.contains("suggest_tsvector"));
  // A null body binds an empty record, which then fails its validation.
  EXPECT_EQ(gateway_.PostJSON("/v2/channels/search", nullptr).status, 500);
  // The same null body gives 400 here, where channel search gives 500.
  const Reply noSuggestion = gateway_.PostJSON("/v1/search/suggestions", nullptr);
  EXPECT_EQ(noSuggestion.status, 400);
  EXPECT_EQ(noSuggestion.body, "null\n");

  struct Paging {
    json::object request;
    std::int64_t page, limit;
  };
  // Zero stands for the default, page 1 and limit 18. A negative limit becomes 18 as well, but a
  // negative page is sent on as it is, and a limit of 100 is not cut down.
  const std::vector<Paging> paging = {
      {{{"value", "ab"}, {"limit", 0}, {"page", 0}}, 1, 18},
      {{{"value", "ab"}, {"limit", -5}, {"page", -1}}, -1, 18},
      {{{"value", "ab"}, {"limit", 100}, {"page", 3}}, 3, 100},
  };
  for (const auto& p : paging) {
    ASSERT_EQ(SearchRecords(p.request).status, 200);
    const json::object sent = LastSent();
    EXPECT_EQ(sent.at("page").as_int64(), p.page);
    EXPECT_EQ(sent.at("limit").as_int64(), p.limit);
  }
}

TEST_F(SearchTest, FormAndXmlBodiesBindAsJsonDoes) {
  Create("channels", "Лекции по физике", "Курс общей физики");
  Create("channels", "Физика для всех", "");  // newer: first in "new" order, so page 2 of 1 is the other
  struct Encoding {
    std::string name;
    std::string contentType;
    std::string body;
    int status;
  };
  const std::string multipart =
      "--b0undary\r\nContent-Disposition: form-data; name=\"value\"\r\n\r\nфизика\r\n"
      "--b0undary\r\nContent-Disposition: form-data; name=\"page\"\r\n\r\n2\r\n"
      "--b0undary\r\nContent-Disposition: form-data; name=\"limit\"\r\n\r\n1\r\n"
      "--b0undary\r\nContent-Disposition: form-data; name=\"sort\"\r\n\r\nnew\r\n--b0undary--\r\n";
  // The first four bodies say the same thing: value "физика", page 2, limit 1, sort "new". The
  // urlencoded one spells the word as UTF-8 bytes, %D1%84 being "ф", and the XML one puts blanks
  // around the page number, which must still read as 2. The last three must be refused.
  const std::vector<Encoding> encodings = {
      {"json", "application/json", R"({"value":"физика","page":2,"limit":1,"sort":"new"})", 200},
      {"urlencoded", "application/x-www-form-urlencoded",
       "value=%D1%84%D0%B8%D0%B7%D0%B8%D0%BA%D0%B0&page=2&limit=1&sort=new", 200},
      {"multipart", "multipart/form-data; boundary=b0undary", multipart, 200},
      {"xml", "application/xml",
       "<SearchChannelRequest><Value>физика</Value><Page> 2 </Page><Limit>1</Limit><Sort>new</Sort>"
       "</SearchChannelRequest>",
       200},
      {"a page that is not a number", "application/x-www-form-urlencoded", "value=ab&page=two", 400},
      {"broken xml", "text/xml", "<SearchChannelRequest><Value>ab</SearchChannelRequest>", 400},
      {"plain text", "text/plain", "value=ab", 400},
  };
  // Holds what the first accepted encoding sent, for the others to be compared with. The JSON case
  // has to stay first for that to be the JSON request.
  std::optional<json::object> first;
  for (const auto& e : encodings) {
    SCOPED_TRACE(e.name);
    // Without clearing, requests from earlier cases would break the check that a refused body
    // sends nothing upstream.
    gateway_.http().ClearRequests();
    const Reply reply =
        gateway_.Send({"POST", "/v2/channels/search", e.body, {{"Content-Type", e.contentType}}});
    ASSERT_EQ(reply.status, e.status) << reply.body;
    if (e.status != 200) {
      EXPECT_TRUE(gateway_.http().Requests().empty());
      continue;
    }
    EXPECT_EQ(Names(reply, "channels"), std::vector<std::string>{"Лекции по физике"});
    const json::object sent = LastSent();
    EXPECT_EQ(sent.at("page").as_int64(), 2);
    EXPECT_EQ(sent.at("limit").as_int64(), 1);
    if (!first) first = sent;
    EXPECT_EQ(sent, *first) << "the video API gets the request the JSON body made";
  }
  // Fields are named in XML also as an XML encoder of the record names them.
  const Reply suggestions = gateway_.Send({"POST", "/v1/search/suggestions",
                                           "<GetSuggestionsRequest><ObjectType>channel</ObjectType><Text>фи</Text>"
                                           "</GetSuggestionsRequest>",
                                           {{"Content-Type", "application/xml"}}});
  ASSERT_EQ(suggestions.status, 200) << suggestions.body;
  // The ObjectType element has to arrive under the key object_type, just as the JSON field does.
  EXPECT_EQ(LastSent().at("object_type").as_string(), "channel");
}

TEST_F(SearchTest, SentTermsAreEncryptedAndAcceptedByPostgres) {
  gateway_.http().ClearRequests();
  ASSERT_EQ(SearchChannels({{"value", "Hello World"}, {"sort", "new"}}).status, 200);
  auto received = gateway_.http().Requests();
  // One search makes exactly one upstream request, so index 0 below is the search itself.
  ASSERT_EQ(received.size(), 1u);
  const std::string& body = received[0].body;
  EXPECT_EQ(body.rfind("{\"value\":\"", 0), 0u) << body;  // the record's key order
  EXPECT_NE(body.find("\\u0026"), std::string::npos) << body;  // the query's "&" travels escaped
  const json::object sent = json::parse(body).as_object();
  // The whole text is lowered and encrypted as one piece, not word by word.
  EXPECT_EQ(sent.at("suggest_text").as_string(), gateway_.cipher().GetAESEncrypted("hello world"));
  EXPECT_EQ(sent.at("page").as_int64(), 1);
  EXPECT_EQ(sent.at("limit").as_int64(), 18);
  EXPECT_EQ(sent.at("sort").as_string(), "new");
  EXPECT_EQ(received[0].target, "/v2/channels/search");
  // No plain word may leave the gateway in any of the three text fields.
  for (const char* key : {"value", "suggest_text", "suggest_tsvector"}) {
    EXPECT_EQ(std::string(sent.at(key).as_string()).find("hello"), std::string::npos) << key;
  }
  const std::string query(sent.at("value").as_string());
  // The cast makes PostgreSQL parse the encrypted terms. Text that is not a valid tsquery would
  // raise an error instead of giving the one row.
  EXPECT_EQ(gateway_.db().Exec("SELECT $1::tsquery::text AS q", {query}).rows(), 1u);
  EXPECT_EQ(gateway_.db().Exec("SELECT $1::tsvector::text AS v", {std::string(sent.at("suggest_tsvector").as_string())}).rows(),
            1u);

  // The query built from a typed beginning has a field of its own, so its syntax is put through
  // PostgreSQL separately.
  ASSERT_EQ(gateway_.PostJSON("/v1/search/suggestions", json::object{{"object_type", "channel"}, {"text", "He"}}).status,
            200);
  const json::object suggestion = LastSent();
  EXPECT_EQ(gateway_.db()
                .Exec("SELECT $1::tsquery::text AS q", {std::string(suggestion.at("prepared_spelling_tsquery").as_string())})
                .rows(),
            1u);
}

TEST_F(SearchTest, AnswersOfTheVideoApiAreDecodedStrictly) {
  // Encrypted with the gateway's own cipher, so that the gateway can turn it back into "Канал".
  const std::string name = gateway_.cipher().GetAESEncrypted("Канал");
  const std::string id = "6f1c0a52-3b9e-4d55-8f0e-1a2b3c4d5e6f";
  struct Case {
    std::string upstream;
    int upstreamStatus;
    int status;
  };
  // An unknown key is ignored, but a malformed id, a date such as 30 February or a fraction in a
  // count turns the whole answer into a 500. Upstream statuses 404 and 204 pass through unchanged.
  const std::vector<Case> cases = {
      {R"({"channels":[{"id":")" + id + R"(","name":")" + name + R"(","extra":1,"created_at":"2024-05-01T10:00:00.500+00:00"}]})", 200, 200},
      {R"({"channels":[{"id":"not-a-uuid"}]})", 200, 500},
      {R"({"channels":[{"id":")" + id + R"(","created_at":"2024-02-30T10:00:00Z"}]})", 200, 500},
      {R"({"channels":[{"records_count":1.5}]})", 200, 500},
      // null is a record of empty values, whole or as an element.
      {"null", 200, 200},
      {R"({"channels":[null]})", 200, 200},
      {R"({"message":"нет"})", 404, 404},
      {"", 204, 204},
  };
  for (const auto& c : cases) {
    gateway_.http().SetCannedAnswer("POST", "/v2/channels/search", {c.upstreamStatus, c.upstream});
    Reply reply = SearchChannels({{"value", "канал"}});
    ASSERT_EQ(reply.status, c.status) << c.upstream << " -> " << reply.body;
    // Only these bodies are compared as text: a 200 answer is decoded and written anew, so its
    // bytes may differ.
    if (c.upstreamStatus != 200) {
      EXPECT_EQ(reply.body, c.upstream);
    }
  }
  // More fraction digits than nanoseconds hold: read, the further ones cut.
  gateway_.http().SetCannedAnswer(
      "POST", "/v2/channels/search",
      {200, R"({"channels":[{"id":")" + id + R"(","created_at":"2024-01-02T03:04:05.1234567891Z"}]})"});
  EXPECT_EQ(SearchChannels({{"value", "канал"}}).json().at("channels").at(0).at("created_at").as_string(),
            "2024-01-02T03:04:05.123456789Z");
  gateway_.http().SetCannedAnswer("POST", "/v2/channels/search", {200, cases[0].upstream});
  const json::value channel = SearchChannels({{"value", "канал"}}).json().at("channels").at(0);
  EXPECT_EQ(channel.at("name").as_string(), "Канал");
  // The time is written anew: ".500" loses its trailing zeros and the offset "+00:00" becomes "Z".
  EXPECT_EQ(channel.at("created_at").as_string(), "2024-05-01T10:00:00.5Z");
  EXPECT_FALSE(channel.as_object().contains("extra"));
  // Keys the upstream left out still appear in the reply, with empty values: false, null or an
  // empty text according to the field.
  EXPECT_FALSE(channel.at("is_on_cloud").as_bool());
  EXPECT_TRUE(channel.at("logo_data").is_null());
  EXPECT_EQ(channel.at("description").as_string(), "");
}

}  // namespace
}  // namespace veil::gateway::testing
