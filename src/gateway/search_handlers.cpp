// The encrypted search endpoints: channel and record searches, and suggestions.

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/utf8.h"
#include "config/api_video_address.h"
#include "gateway/body_rules.h"
#include "gateway/handler.h"
#include "gateway/search_models.h"
#include "http/bind.h"
#include "json/first_value.h"
#include "json/writer.h"
#include "search/full_text_search.h"
#include "search/search_terms.h"

namespace veil::gateway {
namespace {

namespace json = boost::json;

constexpr std::int64_t kDefaultLimit = 18;
constexpr std::size_t kMinValueLength = 2;
constexpr std::size_t kMaxValueLength = 50;

constexpr CallFailures kSearchCallFailures{
    "when try to create request with err: ", 400, "when try to http client with err: ", 400,
    "when try to do request with err: ", 500};

// A request record's fields as texts from forms and XML name and fill them; read once
// from the record's field list.
template <typename Record>
const std::vector<http::BoundField>& BoundFields() {
  // One static per Record type, built on the first call; C++ makes that initialisation safe
  // between threads, and the returned reference stays valid afterwards.
  static const std::vector<http::BoundField> fields = [] {
    std::vector<http::BoundField> found;
    // A default-constructed record is enough, since just the names and the kind of each value are
    // read. The name is the tag up to its first comma: a tag "limit,omitempty" gives "limit", and
    // a tag without a comma is taken whole.
    for (const auto& field : ValidationSpec(Record{}).Fields) {
      found.push_back({field.JSONTag.substr(0, field.JSONTag.find(',')), field.Name,
                       std::holds_alternative<std::int64_t>(field.Value)});
    }
    return found;
  }();
  return fields;
}

// The order in which ToJSON inserted the members is kept in the text. Removing the last character
// relies on the writer ending its output with a line feed.
std::string RequestBody(const json::object& record) {
  std::string text = veil::json::Write(record, {.preserveOrder = true, .exactIntegers = true});
  text.pop_back();  // no closing line feed in a request body
  return text;
}

// An answer passed on as the video API gave it: its status and body bytes, no headers.
void PassThrough(http::Context& c, const httpclient::Response& answer) {
  c.response().status = answer.status;
  c.response().body = answer.body;
  c.response().started = true;
}

// Decrypts a name and a description together; false (and both unchanged) on a failure.
bool DecryptPair(const encryption::Encryption& cipher, std::string& name, std::string& description,
                 const logger::Logger& log, std::string_view failureText) {
  // The results are assigned after DecryptSlice has returned for both texts, so a throw from it
  // leaves the caller's strings as they were. The handler catches std::exception, which also
  // covers the out_of_range of at().
  try {
    const std::vector<std::string> pair{name, description};
    auto plain = cipher.DecryptSlice(pair);
    name = std::move(plain.at(0));
    description = std::move(plain.at(1));
    return true;
  } catch (const std::exception& e) {
    log.Errorf("{}: {} ", failureText, e.what());
    return false;
  }
}

// An entry that cannot be decrypted is logged and stays in the answer with its stored texts, and
// the loop goes on with the next. An absent list stays absent.
void Decrypt(const encryption::Encryption& cipher, SearchChannelResponse& response, const logger::Logger& log) {
  if (!response.Channels) return;
  for (auto& channel : *response.Channels) DecryptPair(cipher, channel.Name, channel.Description, log, "DecryptSlice channel");
}

void Decrypt(const encryption::Encryption& cipher, SearchRecordsResponse& response, const logger::Logger& log) {
  if (!response.Records) return;
  for (auto& record : *response.Records) {
    // When the record's own pair fails, its channel is not tried either and keeps its stored
    // texts; a channel failure, in turn, leaves the record's decrypted pair in place.
    if (!DecryptPair(cipher, record.Name, record.Description, log, "DecryptSlice record")) continue;
    if (record.Channel) DecryptPair(cipher, record.Channel->Name, record.Channel->Description, log, "DecryptSlice record");
  }
}

}  // namespace

// An empty result means the 400 has already been answered, so the caller has to return without
// writing anything more. Errors from binding the body and from building the record end in the same
// handler.
template <typename Request>
std::optional<Request> Handler::bindRequest(http::Context& c, const logger::Logger& log) const {
  try {
    return Request::FromJSON(http::BindJSON(c.request(), BoundFields<Request>()));
  } catch (const Error& e) {
    log.Errorf("error binding request: {}", e.what());
    answerError(c, 400);
    return std::nullopt;
  }
}

// Gives a record for a decoded 200 and nothing otherwise; on nothing the caller just returns. The
// body, logger and callback are taken by value, so they live in this coroutine's frame across the
// wait, while the context is a reference that the awaiting caller must keep alive.
template <typename Response>
boost::asio::awaitable<std::optional<Response>> Handler::postForRecord(
    http::Context& c, std::string body, logger::Logger log, std::function<void(http::Context&, int)> answer) const {
  httpclient::Request outbound{"POST", config::ApiVideoBaseAddress(), {}, std::move(body)};
  const logger::LazyChild named(log);  // already named
  auto call = callVideoApi(c, std::move(outbound), named, kSearchCallFailures, answer);
  std::optional<httpclient::Response> reply = co_await std::move(call);
  if (!reply) co_return std::nullopt;
  // Any other status, 201 and 204 included, goes to the client with its body neither decoded nor
  // decrypted.
  if (reply->status != 200) {
    PassThrough(c, *reply);
    co_return std::nullopt;
  }
  std::optional<Response> response;
  try {
    // A body holding no value and a value of the wrong kind are both raised as Error. The record
    // then stays unset, so the final co_return hands back nothing after the 500.
    auto decoded = veil::json::DecodeFirstValue(reply->body);
    if (!decoded) throw Error("EOF");
    response = Response::FromJSON(*decoded);
  } catch (const Error& e) {
    log.Errorf("Decode: {} ", e.what());
    answer(c, 500);
  }
  co_return response;
}

// The order matters: bind, validate, fill defaults, normalise, check the length, then derive three
// encrypted forms from the same normalised text before anything is sent.
template <typename SearchRequest, typename SearchResponse>
boost::asio::awaitable<void> Handler::search(http::Context& c) const {
  const logger::Logger log = logger_.Named("http - SearchChannel");

  std::optional<SearchRequest> bound = bindRequest<SearchRequest>(c, log);
  if (!bound) co_return;
  SearchRequest request = std::move(*bound);
  try {
    validate_.Validate(request);
  } catch (const Error& e) {
    log.Errorf("error validate request: {}", e.what());
    answerError(c, 500);
    co_return;
  }

  // Absent numbers are bound as 0. A limit of 0 or -5 becomes 18, and a page of 0 becomes 1.
  if (request.Limit < 1) request.Limit = kDefaultLimit;
  if (request.Page == 0) request.Page = 1;
  // Normalised before it is counted, so that the limits apply to the text that is encrypted.
  // Characters are counted, not bytes: two Cyrillic letters take four bytes in UTF-8 but count as
  // 2.
  request.Value = search::NormalizeSearchText(request.Value);
  const std::size_t length = utf8::RuneCount(request.Value);
  // Both bounds are allowed: lengths 2 and 50 pass, 1 and 51 are answered with 400.
  if (length < kMinValueLength || length > kMaxValueLength) {
    answerError(c, 400);
    co_return;
  }

  try {
    // The characters are encrypted as separate items, at most kMaxSpelledChars of them, and then
    // put together as a search vector.
    const auto characters = search::SpellToCharsFullTextSearch(request.Value, search::kMaxSpelledChars);
    request.SuggestTsvector = search::PrepareSpelledTsvector(encryption_->EncryptSlice(characters));
  } catch (const Error& e) {
    log.Errorf("when try to do encCharsForTsVector EncryptSlice with err:{}", e.what());
    answerError(c, 400);
    co_return;
  }
  try {
    // The whole text encrypted as one value. This and the spelling above must come before the
    // query is built, because that step overwrites Value.
    request.SuggestText = encryption_->GetAESEncrypted(request.Value);
  } catch (const Error& e) {
    log.Errorf("when try to do SuggestText GetAESEncrypted with err:{}", e.what());
    answerError(c, 400);
    co_return;
  }
  try {
    request.Value = search::PrepareTsquery(search::EncryptedStems(request.Value, *encryption_));
  } catch (const Error& e) {
    // Only the per-stem encryption can fail; its failure ends the stemming unchanged.
    log.Errorf("when try to do EncryptSlice with err:{}", e.what());
    log.Errorf("error stemming request body text: {}", e.what());
    answerError(c, 500);
    co_return;
  }

  auto call = postForRecord<SearchResponse>(
      c, RequestBody(request.ToJSON()), log,
      [this](http::Context& context, int status) { answerError(context, status); });
  std::optional<SearchResponse> response = co_await std::move(call);
  if (!response) co_return;
  // The response type picks the Decrypt overload; for records it also covers the channel nested in
  // each record.
  Decrypt(*encryption_, *response, log);
  answerRecord(c, 200, response->ToJSON());
}

boost::asio::awaitable<void> Handler::SearchChannel(http::Context& c) const {
  auto op = search<SearchChannelRequest, SearchChannelResponse>(c);
  co_await std::move(op);
}

boost::asio::awaitable<void> Handler::SearchRecords(http::Context& c) const {
  auto op = search<SearchRecordsRequest, SearchRecordsResponse>(c);
  co_await std::move(op);
}

boost::asio::awaitable<void> Handler::GetSuggestions(http::Context& c) const {
  const logger::Logger log = logger_.Named("http - GetSuggestions");
  // Copied into this coroutine's frame because badRequest may need it after the upstream call has
  // been awaited.
  const std::string language(c.request().headers.Get("Accept-Language"));
  // Captures the context and the language by reference, which holds because postForRecord is
  // awaited within this frame and is done with the callback before the frame ends.
  const auto badRequest = [&](int status) {
    c.JSONRecord(status, errorsService_->NewCustomError(status, language, "неверный запрос", "bad request").ToJSON());
  };

  std::optional<GetSuggestionsRequest> bound = bindRequest<GetSuggestionsRequest>(c, log);
  if (!bound) co_return;
  GetSuggestionsRequest request = std::move(*bound);
  try {
    validate_.Validate(request);
  } catch (const Error&) {
    // The client gets status 400 with the JSON literal null as its body.
    c.JSON(400, nullptr);
    co_return;
  }

  try {
    // Lower-cased before spelling: stored suggestion vectors are spelled from lower-cased
    // search texts, and each character is encrypted alone.
    const search::SuggestionTerms terms = search::BuildSuggestionTerms(request.Text, *encryption_);
    request.PreparedSpellingTsquery = terms.PreparedSpellingTsquery;
    request.Text = terms.Text;
  } catch (const Error& e) {
    log.Errorf("when try to do SpellToCharsFullTextSearch EncryptSlice with err:{}", e.what());
    answerError(c, 500);
    co_return;
  }

  auto call = postForRecord<GetSuggestionsResponse>(c, RequestBody(request.ToJSON()), log,
                                                    [&badRequest](http::Context&, int status) { badRequest(status); });
  std::optional<GetSuggestionsResponse> response = co_await std::move(call);
  if (!response) co_return;
  // Unlike the channel and record searches, one text that cannot be decrypted drops the whole
  // answer: the client gets a 500 instead of a partly decrypted list. An absent list skips the
  // loop and is written as null.
  if (response->Suggestions) {
    for (auto& suggestion : *response->Suggestions) {
      try {
        const std::vector<std::string> one{suggestion.Text};
        suggestion.Text = encryption_->DecryptSlice(one).at(0);
      } catch (const std::exception& e) {
        log.Errorf("DecryptSlice suggestions: {} ", e.what());
        badRequest(500);
        co_return;
      }
    }
  }
  answerRecord(c, 200, response->ToJSON());
}

}  // namespace veil::gateway
