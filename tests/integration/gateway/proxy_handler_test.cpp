// The proxy handler through a real router against the PostgreSQL-backed stand-in.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "config/api_video_address.h"
#include "json/writer.h"
#include "gateway_harness.h"
#include "search/search_terms.h"

namespace veil::gateway::testing {
namespace {

namespace json = boost::json;
namespace models = backend::models;

// Whether an entry's message holds `text`.
bool Logged(const Gateway& gateway, const std::string& text) {
  // Parses every captured line up to the first match, so a line that is not JSON makes json::parse
  // throw and ends the test instead of counting as no match.
  for (const auto& line : gateway.LogLines()) {
    const json::value entry = json::parse(line);
    const auto* message = entry.as_object().if_contains("msg");
    // The type check comes before the conversion, so an entry whose "msg" is missing or not a
    // string is passed over. Nothing ties a line to one request: text logged earlier in the same
    // test satisfies the search too.
    if (message && message->is_string() && std::string(message->as_string()).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// GoogleTest builds a new fixture for each TEST_F, so instruction sets and canned answers given to
// gateway_ in one test do not reach the next.
class ProxyHandlerTest : public ::testing::Test {
 protected:
  // Creates the channel through the proxy, so the returned object is the answer as a client sees
  // it. The status is checked with EXPECT because ASSERT macros only compile in functions
  // returning void; after a wrong status the body is still read as an object.
  json::object CreateChannel(const std::string& name, const std::string& description) {
    Reply reply = gateway_.PostJSON("/v1/channels", json::object{{"name", name}, {"description", description}});
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.json().as_object();
  }

  // The last request the video API received.
  standin::ReceivedRequest LastReceived() {
    auto received = gateway_.http().Requests();
    EXPECT_FALSE(received.empty());
    // An empty list has no back(); the failure is already recorded, and a default request lets the
    // caller's own checks run on.
    return received.empty() ? standin::ReceivedRequest{} : received.back();
  }

  Gateway gateway_;
};

// Follows one channel through both views: the raw row, where no plain word may show, and the
// gateway's answer, where the texts must be back.
TEST_F(ProxyHandlerTest, StoredChannelHoldsOnlyCiphertextAndReadsBackPlain) {
  const json::object created = CreateChannel("Лекции по физике", "Курс общей физики для начинающих");
  EXPECT_EQ(created.at("name").as_string(), "Лекции по физике");
  EXPECT_EQ(created.at("description").as_string(), "Курс общей физики для начинающих");
  const std::string id(created.at("id").as_string());

  // Reads the table directly, past the gateway, whose decryption would hide what is really stored.
  // The cast to text gives the vector's lexemes with their positions and weights.
  auto row = gateway_.db().Exec("SELECT name, description, ts_vector::text AS v FROM channels WHERE id = $1", {id});
  ASSERT_EQ(row.rows(), 1u);
  for (const std::string column : {"name", "description", "v"}) {
    const std::string raw = row.text(0, column);
    // Needed before the search for plain words: an empty column holds none of them and would pass.
    EXPECT_FALSE(raw.empty()) << column;
    // Word beginnings catch several forms at once: "физик" is part of both "физике" in the name
    // and "физики" in the description.
    for (const std::string plain : {"Лекции", "физик", "Курс", "начинающ"}) {
      EXPECT_EQ(raw.find(plain), std::string::npos) << column << " holds " << plain << ": " << raw;
    }
  }
  EXPECT_EQ(gateway_.cipher().GetAESDecrypted(row.text(0, "name")), "Лекции по физике");
  // In the text form of a tsvector ":1A" is position 1 with weight A, here the first word of the
  // name. Words of the description carry weight B; their positions depend on how many words come
  // before, so the pattern below accepts any number.
  EXPECT_NE(row.text(0, "v").find(":1A"), std::string::npos);
  EXPECT_TRUE(std::regex_search(row.text(0, "v"), std::regex(":[0-9]+B"))) << row.text(0, "v");

  Reply read = gateway_.Send({"GET", "/v1/channels/" + id});
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json().at("name").as_string(), "Лекции по физике");
  EXPECT_EQ(read.json().at("description").as_string(), "Курс общей физики для начинающих");
}

// A patch that names only one of the two indexed texts still has to index both, so the handler
// must fetch the other from storage.
TEST_F(ProxyHandlerTest, PatchRebuildsTheVectorFromTheNewNameAndTheStoredDescription) {
  const std::string id(CreateChannel("Лекции по физике", "Квантовая механика").at("id").as_string());
  gateway_.MirrorChannel(id);

  Reply patched = gateway_.Send({"PATCH", "/v1/channels/" + id, R"({"name":"Органическая химия"})",
                                 {{"Content-Type", "application/json"}}});
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.json().at("name").as_string(), "Органическая химия");

  // Taken right after the patch, before the searches below send further requests through the
  // gateway.
  const json::value sent = json::parse(LastReceived().body);
  // Comparing with a freshly built vector works because the same texts under the same cipher give
  // the same result. The order counts: name first, then description.
  EXPECT_EQ(sent.at("ts_vector").as_string(),
            search::BuildTsvector({"Органическая химия", "Квантовая механика"}, gateway_.cipher()));
  EXPECT_FALSE(sent.as_object().contains("description"));  // only what the client sent, plus the vector

  // Searches by plain word through the gateway and returns the number of channels found, so the
  // forwarded vector is also tested in use, not just by its text.
  const auto found = [&](const std::string& value) {
    Reply reply = gateway_.PostJSON("/v2/channels/search", json::object{{"value", value}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().at("channels").as_array().size();
  };
  EXPECT_EQ(found("химия"), 1u);
  EXPECT_EQ(found("механика"), 1u);  // the stored description, weight B
  EXPECT_EQ(found("лекции"), 0u);    // the old name is gone
}

// A text of the wrong length is the client's error (400); a value of the wrong type or an
// unreadable body ends in 500. Neither may reach the video API.
TEST_F(ProxyHandlerTest, LengthRulesAnswer400AndTypeRules500) {
  models::Instructions set;
  set["^POST /v1/channels$"].Validate = {{"name", {1, 3}}, {"tags[]", {0, 2}}, {"info.title", {2, 0}}};
  gateway_.UseInstructions(set);
  struct Case {
    std::string body;
    int status;
    std::string logged;
  };
  // Lengths count characters, not bytes: "Ёжик" is 8 bytes in UTF-8 but is reported as 4, and
  // "Ёжи" with 6 bytes passes a limit of 3 further down. A member that is null counts as present
  // with the wrong type, while an absent one is not checked at all.
  const std::vector<Case> cases = {
      {R"({"name":""})", 400, "validation error invalid name length 0 < 1"},
      {R"({"name":"Ёжик"})", 400, "validation error invalid name length 4 > 3"},
      {R"({"name":5})", 500, "prepare request body error: invalid validation type field name"},
      {R"({"name":null})", 500, "invalid validation type field name"},
      {R"({"tags":["ab","abc"]})", 400, "validation error invalid tags[] length 3 > 2"},
      {R"({"tags":[1]})", 500, "invalid validation type field tags[]"},
      {R"({"info":{"title":"x"}})", 400, "validation error invalid info.title length 1 < 2"},
      {R"([1])", 500, "prepare request body error: "},
      // A number no double holds would reach the video API as null.
      {R"({"name":"ab","n":1e400})", 500,
       "prepare request body error: decode JSON: a number beyond the range of a double"},
      {"", 500, "prepare request body error: "},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that the check for an empty list below speaks of this body alone.
    gateway_.http().ClearRequests();
    Reply reply = gateway_.Send({"POST", "/v1/channels", c.body, {{"Content-Type", "application/json"}}});
    EXPECT_EQ(reply.status, c.status) << c.body << " -> " << reply.body;
    EXPECT_TRUE(Logged(gateway_, c.logged)) << c.logged;
    EXPECT_TRUE(gateway_.http().Requests().empty()) << "forwarded: " << c.body;
  }
  // Passing bodies: three Cyrillic letters, absent members, nested texts within bounds.
  for (const std::string body : {R"({"name":"Ёжи"})", R"({"other":1})", R"({"name":"a","info":{"title":"ab"}})"}) {
    // The canned 201 shows that the body got past validation and was forwarded, without depending
    // on what storage would make of a channel with no name.
    gateway_.http().SetCannedAnswer("POST", "/v1/channels", {201, R"({"ok":true})"});
    EXPECT_EQ(gateway_.Send({"POST", "/v1/channels", body, {{"Content-Type", "application/json"}}}).status, 201) << body;
  }
}

// Goes through the answer path: the upstream body is parsed, the instruction's fields are
// decrypted for some statuses, and the result is written in one fixed form, whatever the upstream
// formatting was.
TEST_F(ProxyHandlerTest, AnswersAreDecodedReencodedAndDecryptedOnlyForSuccess) {
  models::Instructions set;
  // "name" means the top-level member only; "item.name" reaches one level down.
  set["^GET /v1/things$"].Response = {"name"};
  set["^GET /v1/nested$"].Response = {"title", "item.name"};
  gateway_.UseInstructions(set);
  const std::string cipher = gateway_.cipher().GetAESEncrypted("секрет");
  const std::string markup = gateway_.cipher().GetAESEncrypted("<b>");
  // The first two members are what the video API answers, the last two what the client must get.
  struct Case {
    int upstream;
    std::string body;
    int status;
    std::string answer;  // exact text; empty: not compared
  };
  // Written answers have sorted members, shortest numbers (2.50 becomes 2.5) and a closing
  // newline. 200 and 201 are decrypted, while 202 passes the ciphertext on. Of a repeated name the
  // last value counts. A text that is no ciphertext stays as it is, and so does a "name" inside
  // "z", which the instruction does not reach. An array under 200 is refused, an empty body
  // becomes null, and 204 stays empty.
  const std::vector<Case> cases = {
      {200, R"({"z":1,"name":")" + cipher + R"("})", 200, "{\"name\":\"секрет\",\"z\":1}\n"},
      {201, R"({"name":")" + cipher + R"("})", 201, "{\"name\":\"секрет\"}\n"},
      {202, R"({"name":")" + cipher + R"("})", 202, "{\"name\":\"" + cipher + "\"}\n"},
      // Decrypted on the way through the text, or through parsed values when the text needs the parser.
      {200, R"({"name":")" + markup + R"(","a":[1.0]})", 200, "{\"a\":[1],\"name\":\"\\u003cb\\u003e\"}\n"},
      {200, R"({"note":"a\tb","name":")" + cipher + R"("})", 200, "{\"name\":\"секрет\",\"note\":\"a\\tb\"}\n"},
      {200, R"({"name":"x","name":")" + cipher + R"("})", 200, "{\"name\":\"секрет\"}\n"},
      {200, R"({"name":"not a ciphertext","z":{"name":")" + cipher + R"("}})", 200,
       "{\"name\":\"not a ciphertext\",\"z\":{\"name\":\"" + cipher + "\"}}\n"},
      {404, R"({"b":"<x>","a":2.50})", 404, "{\"a\":2.5,\"b\":\"\\u003cx\\u003e\"}\n"},
      {200, "[1,2]", 500, ""},
      {200, "", 200, "null\n"},
      {200, " null ", 200, "null\n"},  // like an empty body: no object to decrypt
      {201, "\f{\"a\":1}", 500, ""},   // white space JSON does not allow
      {204, "", 204, ""},
      {502, "<html>bad gateway</html>", 500, ""},
      {400, "", 400, "null\n"},
      // A number no double holds: refused rather than answered as null.
      {200, R"({"name":")" + cipher + R"(","n":1e400})", 500, ""},
      {404, R"({"n":[-1e999]})", 500, ""},
  };
  // Runs a table against one path under whatever instruction set is in force, setting the canned
  // answer anew before each request.
  const auto expectAnswers = [this](const std::string& path, const std::vector<Case>& table) {
    for (const auto& c : table) {
      gateway_.http().SetCannedAnswer("GET", path, {c.upstream, c.body});
      Reply reply = gateway_.Send({"GET", path});
      EXPECT_EQ(reply.status, c.status) << path << " " << c.upstream << " " << c.body;
      // An empty expectation normally means "not compared", but for 204 the empty body is itself
      // the expected result.
      if (!c.answer.empty() || c.status == 204) {
        EXPECT_EQ(reply.body, c.answer) << path << " " << c.upstream << " " << c.body;
      }
      // No case has the video API answer 500, so this is the gateway's own error. It must be JSON
      // with a code even when the upstream body was HTML.
      if (c.status == 500) {
        EXPECT_EQ(reply.json().at("code").as_int64(), 500);
      }
    }
  };
  // Uses the instruction for "name" alone.
  expectAnswers("/v1/things", cases);
  // Paths below the top level are decrypted through parsed values, together with the others.
  expectAnswers("/v1/nested", {{200, R"({"item":{"name":")" + cipher + R"("},"title":")" + markup + R"("})", 200,
                                "{\"item\":{\"name\":\"секрет\"},\"title\":\"\\u003cb\\u003e\"}\n"}});
  // The canned answer is registered by path and also serves the request with a query. "pretty"
  // changes the layout only: two blanks per level and a newline at the end.
  gateway_.http().SetCannedAnswer("GET", "/v1/things", {200, R"({"a":{"b":1}})"});
  EXPECT_EQ(gateway_.Send({"GET", "/v1/things?pretty"}).body, "{\n  \"a\": {\n    \"b\": 1\n  }\n}\n");

  // Answers of a route without an instruction: decoded and written again by the same rules.
  const std::vector<Case> plainCases = {
      {200, R"({"z":{"y":1,"x":[2,{"b":1e21,"a":"<&>"}]},"dup":1,"dup":2})", 200,
       "{\"dup\":2,\"z\":{\"x\":[2,{\"a\":\"\\u003c\\u0026\\u003e\",\"b\":1e+21}],\"y\":1}}\n"},
      {201, "  {\"a\":1} trailing", 201, "{\"a\":1}\n"},
      {200, " {\"b\" : [1.50, -0, 7], \"a\": \"<é>\"} ", 200, "{\"a\":\"\\u003cé\\u003e\",\"b\":[1.5,0,7]}\n"},
      {200, R"({"b":"x\ny","a":"\u00e9"})", 200, "{\"a\":\"é\",\"b\":\"x\\ny\"}\n"},
      {404, "[1,\"x\"]", 404, "[1,\"x\"]\n"},
      {200, "[1,2]", 500, ""},
      {200, "", 200, "null\n"},
      {204, "", 204, ""},
      {204, "{\"a\":", 500, ""},
      {502, "<html>bad gateway</html>", 500, ""},
      {200, "null", 200, "null\n"},
      {404, "\u00a0{\"a\":1}", 500, ""},
      {201, R"({"z":{"n":1e400}})", 500, ""},
      {200, R"({"a":"x\ud83d","b":"\ude00"})", 200, "{\"a\":\"x\uFFFD\",\"b\":\"\uFFFD\"}\n"},
  };
  // No key of the set matches this path, yet the answer is still parsed and rewritten. Text after
  // the first complete value is dropped, -0 becomes 0, and half a surrogate pair becomes U+FFFD.
  // Arrays pass under 404 but not under 200, and a broken body is an error even under 204. A
  // no-break space is not JSON white space, so it fails too.
  expectAnswers("/v1/plain", plainCases);
  // An empty object stays on one line as {}, while an array with elements is spread over several.
  gateway_.http().SetCannedAnswer("GET", "/v1/plain", {200, R"({"b":[1],"a":{}})"});
  EXPECT_EQ(gateway_.Send({"GET", "/v1/plain?pretty"}).body, "{\n  \"a\": {},\n  \"b\": [\n    1\n  ]\n}\n");
}

// Sends one request full of things a proxy must keep, replace or drop, then checks what arrived at
// the other end.
TEST_F(ProxyHandlerTest, ForwardsTargetRawAndReplacesIdentityHeaders) {
  gateway_.http().SetCannedAnswer("POST", "/v1/other", {200, "{}"});
  // The odd spacing and the 1.0 would not survive parsing and rewriting, so equality below proves
  // the body was not touched.
  const std::string body = "{ \"name\" : \"as sent\" ,\"n\":1.0 }";
  Reply reply = gateway_.Send({"POST", "/v1/other?q=%D1%84+x&b=%2F",
                               body,
                               {{"Content-Type", "application/json"},
                                {"Authorization", "Bearer client"},
                                {"ORG-ID", "client-org"},
                                {"accessToken", "client-token"},
                                {"Connection", "keep-alive, X-Hop"},
                                {"X-Hop", "1"},
                                {"Keep-Alive", "timeout=5"},
                                {"TE", "trailers"},
                                {"Upgrade", "h2c"},
                                {"Proxy-Connection", "close"},
                                {"Accept-Encoding", "br"},
                                {"Cookie", "a=b"},
                                {"X-Multi", "1"},
                                {"X-Multi", "2"}}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const standin::ReceivedRequest received = LastReceived();
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.target, "/v1/other?q=%D1%84+x&b=%2F");  // base path "/api" dropped
  EXPECT_EQ(received.body, body);  // no instruction: byte for byte
  // The client's own credentials and organization must give way to the configured ones.
  EXPECT_EQ(received.header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(received.header("accesstoken"), kToken);
  EXPECT_EQ(received.header("org-id"), kOrganization);
  // Counting shows that the values were replaced rather than added beside the client's, even
  // though the client wrote ORG-ID in capitals.
  EXPECT_EQ(received.headers.count("authorization"), 1u);
  EXPECT_EQ(received.headers.count("org-id"), 1u);
  // These headers concern a single connection and must not travel further. X-Hop is an ordinary
  // name that becomes one of them only because the Connection header lists it.
  for (const std::string hop : {"x-hop", "keep-alive", "te", "upgrade", "proxy-connection"}) {
    EXPECT_EQ(received.headers.count(hop), 0u) << hop;
  }
  // Only the client's value is ruled out; the gateway's own HTTP client may send another.
  EXPECT_NE(received.header("accept-encoding"), "br");
  EXPECT_EQ(received.header("cookie"), "a=b");
  // A repeated header arrives as two entries, neither merged nor cut to one.
  EXPECT_EQ(received.headers.count("x-multi"), 2u);
  // The length is in bytes and matches the unchanged body.
  EXPECT_EQ(received.header("content-length"), std::to_string(body.size()));
}

// Targets go on as the client wrote them, also where the URI grammar would want escapes
// that browsers and other clients leave out (a broken escape in the path is refused by
// the server before any handler).
TEST_F(ProxyHandlerTest, TargetsThatBrowsersSendUnescapedAreForwardedAsWritten) {
  gateway_.http().SetCannedAnswer("GET", "/v1/other", {200, "{}"});
  // Covers a percent sign with nothing after it, quotes, braces and a backslash, raw Cyrillic, and
  // an escape with bad digits. Any clean-up on the way, such as turning % into %25, would break
  // the equality below.
  for (const std::string target : {"/v1/other?y=100%", "/v1/other?f={\"a\":1}|x^&g=`\\", "/v1/other?q=физика",
                                   "/v1/other?y=%zz"}) {
    Reply reply = gateway_.Send({"GET", target, "", {}});
    EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
    EXPECT_EQ(LastReceived().target, target);
  }
}

// A target in absolute form reaches the video API as its path and query alone.
TEST_F(ProxyHandlerTest, AnAbsoluteTargetIsForwardedAsItsPathAndQuery) {
  gateway_.http().SetCannedAnswer("GET", "/v1/other", {200, "{}"});
  // The host in the target does not choose the destination; the request still goes to the
  // configured video API. %2F must arrive without being decoded.
  Reply reply = gateway_.Send({"GET", "http://client.example/v1/other?q=%2F&b=1", "", {}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(LastReceived().target, "/v1/other?q=%2F&b=1");
}

// Switches the address while the same handler keeps running, so each request has to use the
// current setting and not one remembered from an earlier request.
TEST_F(ProxyHandlerTest, AChangedVideoApiAddressTakesEffectAtOnce) {
  gateway_.http().SetCannedAnswer("GET", "/v1/other", {200, "{}"});
  // Kept so that the address can be put back: it is set through a free function and does not
  // belong to gateway_.
  const std::string working = gateway_.http().BaseURL() + "/api";
  EXPECT_EQ(gateway_.Send({"GET", "/v1/other", "", {}}).status, 200);
  // An address without a host fails while the request is being built, before any connection. The
  // next address is well formed and fails only on connecting; the client gets 500 both times.
  config::SetApiVideoBaseAddress("http:///api");
  EXPECT_EQ(gateway_.Send({"GET", "/v1/other", "", {}}).status, 500);
  EXPECT_TRUE(Logged(gateway_, "new request error: parse \"http:///api\": no host"));
  config::SetApiVideoBaseAddress("http://127.0.0.1:1/api");  // nothing listens there
  EXPECT_EQ(gateway_.Send({"GET", "/v1/other", "", {}}).status, 500);
  config::SetApiVideoBaseAddress(working);
  const std::size_t before = gateway_.http().Requests().size();
  EXPECT_EQ(gateway_.Send({"GET", "/v1/other", "", {}}).status, 200);
  EXPECT_EQ(gateway_.http().Requests().size(), before + 1);
}

// Each case breaks a different step of applying an instruction. The error must stay within its
// request: nothing is forwarded, and the same handler answers the next one.
TEST_F(ProxyHandlerTest, FaultsOfTheInstructionSetEndIn500AndServingGoesOn) {
  const std::string recordID = "00000000-0000-0000-0000-0000000000aa";
  struct Case {
    std::string name;
    std::string key;
    models::Instruction instruction;
    std::string target;
    std::string body;
  };
  models::Instruction encrypt;
  encrypt.Request = {"name"};
  // Takes the missing texts from a stored record, whose identifier comes from the group in the
  // key's path. "abc" fits [a-z]+ but is no UUID.
  models::Instruction vectorByRecord;
  vectorByRecord.TsVector = {"record", {"name"}};
  models::Instruction eleven;
  // The field names f0 to f10 must match those in the body below: a field without a text adds
  // nothing to the vector, and then there would be fewer than eleven.
  for (int i = 0; i < 11; ++i) eleven.TsVector.Fields.push_back("f" + std::to_string(i));
  json::object elevenTexts;
  for (int i = 0; i < 11; ++i) elevenTexts["f" + std::to_string(i)] = "слово";
  // With no stored object named, the body is the only source of texts, and a null body has no
  // member to read or to put the vector in.
  models::Instruction vector;
  vector.TsVector = {"", {"name"}};
  // The second key is a valid pattern as a whole, but the piece between its two blanks is a lone
  // "[", which is not.
  const std::vector<Case> cases = {
      {"key without blank", "^PATCH", encrypt, "/v1/x", R"({"name":"a"})"},
      {"path piece not a pattern", "^PATCH [ ]?/v1/x$", encrypt, "/v1/x", R"({"name":"a"})"},
      {"identifier not a UUID", "^PATCH /v1/x/([a-z]+)$", vectorByRecord, "/v1/x/abc", R"({"name":"a"})"},
      {"eleven texts", "^PATCH /v1/x$", eleven, "/v1/x", json::serialize(elevenTexts)},
      {"vector for a null body", "^PATCH /v1/x$", vector, "/v1/x", "null"},
  };
  for (const auto& c : cases) {
    gateway_.UseInstructions({{c.key, c.instruction}});
    gateway_.http().ClearRequests();
    Reply reply = gateway_.Send({"PATCH", c.target, c.body, {{"Content-Type", "application/json"}}});
    EXPECT_EQ(reply.status, 500) << c.name << ": " << reply.body;
    EXPECT_TRUE(gateway_.http().Requests().empty()) << c.name;
  }
  // The handler keeps serving; a null body with only encryption goes on as null.
  gateway_.UseInstructions({{"^PATCH /v1/x$", encrypt}});
  // Encryption alone has nothing to do in a null body, so unlike the vector case it is no error.
  gateway_.http().SetCannedAnswer("PATCH", "/v1/x", {200, "{}"});
  EXPECT_EQ(gateway_.Send({"PATCH", "/v1/x", "null", {{"Content-Type", "application/json"}}}).status, 200);
  EXPECT_EQ(LastReceived().body, "null");
  // An instruction for a request without a body never reaches the video API.
  gateway_.http().ClearRequests();
  EXPECT_EQ(gateway_.Send({"PATCH", "/v1/x"}).status, 500);
  EXPECT_TRUE(gateway_.http().Requests().empty());
}

// When several keys match a request, only the first in byte order applies.
TEST_F(ProxyHandlerTest, LookupSkipsInvalidKeysAndTakesKeysInByteOrder) {
  models::Instruction first;
  first.Request = {"a"};
  models::Instruction second;
  second.Request = {"b"};
  // In byte order "(" comes before "P" and "P" before "^". The broken key is therefore met first
  // and skipped, then "POST /v1" matches as an unanchored beginning of "POST /v1/y", and the third
  // key is not used.
  gateway_.UseInstructions({{"(unclosed", first}, {"^POST /v1/y$", first}, {"POST /v1", second}});
  gateway_.http().SetCannedAnswer("POST", "/v1/y", {200, "{}"});
  // The second round is there for the count of reports below: a key compiled per request would be
  // reported twice.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(gateway_.Send({"POST", "/v1/y", R"({"a":"x","b":"y"})", {{"Content-Type", "application/json"}}}).status,
              200);
    const json::value sent = json::parse(LastReceived().body);
    // "POST /v1" sorts before "^POST /v1/y$", so only "b" is encrypted.
    EXPECT_EQ(sent.at("a").as_string(), "x");
    // Comparing ciphertexts works because encrypting the same text again gives the same result.
    EXPECT_EQ(sent.at("b").as_string(), gateway_.cipher().GetAESEncrypted("y"));
  }
  int reports = 0;
  for (const auto& line : gateway_.LogLines()) reports += line.find("(unclosed") != std::string::npos;
  EXPECT_EQ(reports, 1);  // compiled once for the set, not per request
}

TEST_F(ProxyHandlerTest, ABytePathThatIsNotUtf8CountsAsOneCharacterInKeys) {
  models::Instruction named;
  named.Request = {"name"};
  gateway_.UseInstructions({{"^POST /v1/bin/.$", named}});
  // The canned answers use the escaped paths, while the keys are matched against the decoded ones.
  for (const char* path : {"/v1/bin/%FF", "/v1/bin/%C3%A9", "/v1/bin/a", "/v1/bin/%FF%FE"}) {
    gateway_.http().SetCannedAnswer("POST", path, {200, "{}"});
  }
  // The "." in the key must take exactly one character: a stray byte FF, the two bytes C3 A9 that
  // form one letter, or a plain "a". An encrypted name shows that the key matched.
  for (const char* path : {"/v1/bin/%FF", "/v1/bin/%C3%A9", "/v1/bin/a"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(gateway_.Send({"POST", path, R"({"name":"s1"})", {{"Content-Type", "application/json"}}}).status, 200);
    EXPECT_EQ(json::parse(LastReceived().body).at("name").as_string(), gateway_.cipher().GetAESEncrypted("s1"));
  }
  // Two bytes that are not UTF-8 are two characters.
  ASSERT_EQ(gateway_.Send({"POST", "/v1/bin/%FF%FE", R"({"name":"s1"})", {{"Content-Type", "application/json"}}}).status,
            200);
  // A name still in plain text means no instruction applied.
  EXPECT_EQ(json::parse(LastReceived().body).at("name").as_string(), "s1");
}

TEST_F(ProxyHandlerTest, ClientSearchVectorIsReplacedOnlyUnderAVectorInstruction) {
  models::Instruction plain;
  // Here "ts_vector" is listed like any other text field, so the client's value is encrypted and
  // kept.
  plain.Request = {"ts_vector"};
  models::Instruction vector;
  vector.TsVector = {"", {"name", "description"}};
  gateway_.http().SetCannedAnswer("POST", "/v1/z", {200, "{}"});
  gateway_.UseInstructions({{"^POST /v1/z$", plain}});
  gateway_.Send({"POST", "/v1/z", R"({"ts_vector":"mine"})", {{"Content-Type", "application/json"}}});
  EXPECT_EQ(json::parse(LastReceived().body).at("ts_vector").as_string(), gateway_.cipher().GetAESEncrypted("mine"));
  gateway_.UseInstructions({{"^POST /v1/z$", vector}});
  // The number in "description" is not a text and is left out, so the expected vector is built
  // from the name alone.
  gateway_.Send({"POST", "/v1/z", R"({"ts_vector":"mine","name":"Физика","description":7})",
                 {{"Content-Type", "application/json"}}});
  const std::string sent(json::parse(LastReceived().body).at("ts_vector").as_string());
  EXPECT_EQ(sent, search::BuildTsvector({"Физика"}, gateway_.cipher()));
  // The cast makes PostgreSQL parse the vector; malformed text would raise an error instead of
  // giving a row.
  EXPECT_EQ(gateway_.db().Exec("SELECT $1::tsvector::text AS v", {sent}).rows(), 1u);
}


// The body the proxy forwards for `body` under `instruction`, made the long way: parsed,
// given its search vector, encrypted and written.
std::string RewrittenThroughValues(const std::string& body, const models::Instruction& instruction,
                                   const encryption::Encryption& cipher) {
  json::value value = json::parse(body);
  // A reference into value, so the changes below show up when value is written.
  json::object& object = value.as_object();
  if (!instruction.TsVector.Fields.empty()) {
    std::vector<std::string> texts;
    // Texts are taken in the instruction's order, not the body's, because their place decides
    // their weight. Absent members and other types are skipped.
    for (const auto& field : instruction.TsVector.Fields) {
      if (const auto* text = object.if_contains(field); text && text->is_string()) texts.emplace_back(text->as_string());
    }
    // Replaces a vector sent by the client, and is set even when no text was found.
    object["ts_vector"] = search::BuildTsvector(texts, cipher);
  }
  // Must come after the vector: it is built from plain texts, and an instruction that lists
  // "ts_vector" encrypts the finished vector.
  cipher.EncryptJsonFields(object, instruction.Request);
  std::string text = veil::json::Write(value);
  // Drops the newline that the writer puts at the end, which forwarded bodies do not have.
  text.pop_back();
  return text;
}

// The handler may edit a simple body as text or take it through parsed values. Both ways must give
// the same bytes, so every case is compared with the one reference above.
TEST_F(ProxyHandlerTest, RequestBodiesAreRewrittenAlikeFromTheirTextOrThroughValues) {
  models::Instruction topLevel;
  topLevel.Request = {"name", "title"};
  topLevel.TsVector = {"", {"name", "description"}};
  // Copies the vector settings and changes only the encrypted paths; "info.title" lies below the
  // top level.
  models::Instruction nested = topLevel;
  nested.Request = {"name", "info.title"};
  models::Instruction vectorEncrypted;
  vectorEncrypted.Request = {"ts_vector", "name"};
  vectorEncrypted.TsVector = {"", {"name"}};
  // Holds the instructions by reference, so the three objects above must outlive the table.
  const struct {
    std::string name;
    const models::Instruction& instruction;
    std::string body;
  } cases[] = {
      {"from the text", topLevel, R"( {"title":"<b>","name":"Физика","description":"Курс","n":1.50,"z":{"b":1,"a":2}} )"},
      {"client's vector replaced", topLevel, R"({"ts_vector":"mine","name":"x","title":5})"},
      {"no texts for the vector", topLevel, R"({"other":[1,2]})"},
      {"an escape: through values", topLevel, R"({"name":"a\nb","title":"t\u00e9"})"},
      {"a name twice below the top: through values", topLevel, R"({"name":"x","z":{"a":1,"a":2}})"},
      {"a name twice at the top: through values", topLevel, R"({"name":"x","name":"y"})"},
      {"a nested path: through values", nested, R"({"info":{"title":"x"},"name":"y"})"},
      {"the vector encrypted too", vectorEncrypted, R"({"name":"Органическая химия"})"},
  };
  gateway_.http().SetCannedAnswer("POST", "/v1/z", {200, "{}"});
  for (const auto& c : cases) {
    gateway_.UseInstructions({{"^POST /v1/z$", c.instruction}});
    const Reply reply = gateway_.Send({"POST", "/v1/z", c.body, {{"Content-Type", "application/json"}}});
    EXPECT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    const standin::ReceivedRequest sent = LastReceived();
    // Compares bytes, not parsed values, so a difference in spacing, member order or number form
    // fails as well.
    EXPECT_EQ(sent.body, RewrittenThroughValues(c.body, c.instruction, gateway_.cipher())) << c.name;
  }
  // Half a surrogate pair, as a browser writes a string cut inside an emoji, is read as U+FFFD.
  gateway_.UseInstructions({{"^POST /v1/z$", topLevel}});
  const Reply cut = gateway_.Send({"POST", "/v1/z", R"({"name":"Физ\ud83d","title":"t"})", {{"Content-Type", "application/json"}}});
  EXPECT_EQ(cut.status, 200) << cut.body;
  EXPECT_EQ(LastReceived().body, RewrittenThroughValues(R"({"name":"Физ\ufffd","title":"t"})", topLevel, gateway_.cipher()));
}

}  // namespace
}  // namespace veil::gateway::testing
