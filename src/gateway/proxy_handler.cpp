// The instruction-driven proxy: rewrite the body, forward, decode and decrypt the answer.

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "backend/models/uuid.h"
#include "common/error.h"
#include "config/api_video_address.h"
#include "encryption/json_fields.h"
#include "gateway/body_rules.h"
#include "gateway/handler.h"
#include "json/first_value.h"
#include "json/from_text.h"
#include "json/writer.h"
#include "search/search_terms.h"

namespace veil::gateway {
namespace {

namespace json = boost::json;
namespace models = backend::models;

// The request's instruction. Keys are matched against "METHOD path", which lives only for
// the look-up: built here on the stack for the usual short paths, not on the heap or in a
// coroutine's frame.
InstructionMatch MatchInstruction(const InstructionLookup& instructions, const http::Context& c) {
  const http::Request& request = c.request();
  boost::container::small_vector<char, 160> subject(request.method.begin(), request.method.end());
  subject.push_back(' ');
  subject.insert(subject.end(), request.path.begin(), request.path.end());
  return instructions.getInstruction(c.RequestValues(), std::string_view(subject.data(), subject.size()));
}

constexpr std::size_t kMaxWeights = 10;  // weight letters A to J

bool DecryptsAnswer(int status) { return status == 200 || status == 201 || status == 204; }

// Whether the instruction validates or rewrites the request body at all.
bool PreparesRequestBody(const models::Instruction& instruction) {
  return !instruction.TsVector.Fields.empty() || !instruction.Request.empty() || !instruction.Validate.empty();
}

// Whether every path names a member of the root, so that the fields can be changed on the
// way through the text.
bool NameRootMembers(const std::vector<std::string>& paths) {
  return std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return encryption::NamesRootMember(p); });
}

json::object StoredObject(const boost::uuids::uuid& id, const std::string& name, const std::string& description) {
  return {{"id", models::UUIDText(id)}, {"name", name}, {"description", description}};
}

// The request body as a value: an object, or null.
json::value DecodeRequestBody(std::string_view text, json::storage_ptr storage) {
  std::optional<json::value> decoded = veil::json::DecodeFirstValue(text, std::move(storage));
  if (!decoded) throw Error("decode request body: EOF");
  if (!decoded->is_null() && !decoded->is_object()) throw Error("decode request body: the JSON value is not an object");
  return std::move(*decoded);
}

// The text of a parsed body's member, when it has one.
std::optional<std::string_view> MemberText(const json::object* body, std::string_view name) {
  const json::value* value = body ? body->if_contains(name) : nullptr;
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_string());
}

// The body's texts for each of the search vector's fields, by `textOf(field)`.
template <typename TextOf>
std::vector<std::optional<std::string_view>> FieldTexts(const std::vector<std::string>& fields, TextOf textOf) {
  std::vector<std::optional<std::string_view>> texts;
  texts.reserve(fields.size());
  for (const auto& field : fields) texts.push_back(textOf(field));
  return texts;
}

// Whether the search vector is completed from the stored record or channel, which only
// the video API has.
bool ReadsStoredObject(const models::TsVector& tsVector) {
  return tsVector.Model == "record" || tsVector.Model == "channel";
}

// The search vector of the body's texts (one for each of the vector's fields, when the
// body has it), completed by the stored object's (none: null).
std::string SearchVector(const std::vector<std::optional<std::string_view>>& bodyTexts, const json::object* stored,
                         const models::TsVector& tsVector, const encryption::Encryption& cipher) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < tsVector.Fields.size(); ++i) {
    std::optional<std::string_view> text = bodyTexts[i];
    if (!text) text = MemberText(stored, tsVector.Fields[i]);
    if (!text) continue;
    if (texts.size() == kMaxWeights) throw std::logic_error("search vector: more than ten texts, only ten weights exist");
    texts.emplace_back(*text);
  }
  return search::BuildTsvector(texts, cipher);
}

}  // namespace

boost::asio::awaitable<std::string> Handler::buildSearchVector(http::Context&,
                                                               std::vector<std::optional<std::string_view>> bodyTexts,
                                                               const models::TsVector& tsVector,
                                                               const std::string& objectID) const {
  boost::uuids::uuid id;
  try {
    id = models::ParseUUID(objectID);
  } catch (const Error& e) {
    // The instruction's path pattern captured something that names no object.
    throw std::logic_error("search vector object identifier \"" + objectID + "\": " + e.what());
  }
  json::object stored;
  if (tsVector.Model == "record") {
    auto op = apiVideoInteractor_->GetRecord(backend::CallContext{}, id);
    const models::Record record = co_await std::move(op);
    stored = StoredObject(record.ID, record.Name, record.Description);
  } else {
    auto op = apiVideoInteractor_->GetChannel(backend::CallContext{}, id);
    const models::Channel channel = co_await std::move(op);
    stored = StoredObject(channel.ID, channel.Name, channel.Description);
  }
  co_return SearchVector(bodyTexts, &stored, tsVector, *encryption_);
}

boost::asio::awaitable<void> Handler::prepareRequestBody(http::Context& c, const std::string&,
                                                         const models::Instruction& instruction,
                                                         const CompiledKey* compiled) const {
  if (!PreparesRequestBody(instruction)) co_return;

  const std::string objectID = compiled->ObjectID(c.request().path);

  // A body whose rewrite touches top-level members only is rewritten straight from its
  // text when it can be: parsing it into values only to write them out again cost as much
  // as the encryption itself.
  std::optional<veil::json::ScannedText> scanned;
  if (instruction.Validate.empty() && NameRootMembers(instruction.Request)) {
    scanned = veil::json::ScannedText::Read(c.request().body, veil::json::TopLevel::object);
  }

  RequestJsonMemory memory;
  std::optional<json::value> decoded;
  json::object* body = nullptr;
  if (!scanned) {
    decoded = DecodeRequestBody(c.request().body, memory.Storage());
    body = decoded->if_object();
    for (const auto& [path, rule] : instruction.Validate) validateBody(body, path, rule);
  }

  std::optional<std::string> vector;
  if (!instruction.TsVector.Fields.empty()) {
    auto texts = FieldTexts(instruction.TsVector.Fields, [&](const std::string& field) {
      return scanned ? scanned->MemberText(field) : MemberText(body, field);
    });
    if (ReadsStoredObject(instruction.TsVector)) {
      auto op = buildSearchVector(c, std::move(texts), instruction.TsVector, objectID);
      vector = co_await std::move(op);
    } else {
      vector = SearchVector(texts, nullptr, instruction.TsVector, *encryption_);
    }
    if (!scanned && !body) throw std::logic_error("search vector for a request body that is null");
  }

  std::optional<std::string> text;
  if (scanned) {
    std::optional<veil::json::MemberChanges::Member> vectorMember;
    if (vector) vectorMember = veil::json::MemberChanges::Member{"ts_vector", *vector};
    const veil::json::MemberChanges encrypt{
        instruction.Request,
        [this](std::string_view plain, std::string& out) { return encryption_->EncryptedFieldInto(plain, out); },
        vectorMember};
    text = scanned->Write(encrypt);
  }
  if (!text) {
    if (!decoded) {
      // Given up on while written (a name given twice below the top level): as values after all.
      decoded = DecodeRequestBody(c.request().body, memory.Storage());
      body = decoded->if_object();
    }
    if (vector) (*body)["ts_vector"] = std::move(*vector);
    if (body && !instruction.Request.empty()) encryption_->EncryptJsonFields(*body, instruction.Request);
    text = veil::json::Write(*decoded);
  }
  text->pop_back();  // the writer's closing line feed is not part of a request body
  c.request().body = std::move(*text);
  c.request().contentLength = c.request().body.size();
}

std::optional<std::string> Handler::answerFromText(const httpclient::Response& answer,
                                                   const models::Instruction& instruction) const {
  if (!DecryptsAnswer(answer.status)) return veil::json::WriteFromText(answer.body, veil::json::TopLevel::anyValue);
  if (instruction.Response.empty()) return veil::json::WriteFromText(answer.body, veil::json::TopLevel::object);
  if (!NameRootMembers(instruction.Response)) return std::nullopt;
  const veil::json::MemberChanges decrypt{instruction.Response,
                                          [this](std::string_view text, std::string& out) {
                                            encryption_->DecryptedFieldInto(text, out);
                                            return true;
                                          }};
  return veil::json::WriteFromText(answer.body, veil::json::TopLevel::object, decrypt);
}

boost::asio::awaitable<void> Handler::ProxyHandler(http::Context& c) const {
  const logger::LazyChild log(logger_, "http - ProxyHandler - path ", c.request().path);

  const InstructionMatch match = MatchInstruction(instructions_, c);
  const models::Instruction& instruction = match.Instruction();

  std::string failure;
  int failureStatus = 500;
  try {
    // Most routes have nothing to prepare: no coroutine is started for them.
    if (PreparesRequestBody(instruction)) {
      auto op = prepareRequestBody(c, match.Key(), instruction, match.compiled);
      co_await std::move(op);
    }
  } catch (const LengthRuleError& e) {
    failure = e.what();
    failureStatus = 400;
  } catch (const Error& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    log.Get().Errorf("prepare request body error: {}", failure);
    answerError(c, failureStatus);
    co_return;
  }

  httpclient::Request outbound;
  outbound.url = config::ApiVideoBaseAddress();
  outbound.body = c.request().body;
  const CallFailures failures{"new request error: ", 500, "get http client error: ", 500, "http request error: ", 500};
  auto call = callVideoApi(c, std::move(outbound), log, failures,
                           [this](http::Context& context, int status) { answerError(context, status); });
  std::optional<httpclient::Response> reply = co_await std::move(call);
  if (!reply) co_return;
  const httpclient::Response& answer = *reply;

  std::optional<std::string> written;
  if (!c.IndentsJSON()) written = answerFromText(answer, instruction);

  RequestJsonMemory memory;
  const json::storage_ptr storage = memory.Storage();
  json::value result(storage);  // null unless the answer has a body
  if (!written) {
    if (DecryptsAnswer(answer.status)) {
      try {
        // The literal null, like an empty body, leaves the object absent: written as null.
        if (auto decoded = veil::json::DecodeFirstValue(answer.body, storage); decoded && !decoded->is_null()) {
          if (!decoded->is_object()) throw Error("the JSON value is not an object");
          result = std::move(*decoded);
          if (!instruction.Response.empty()) encryption_->DecryptJsonFields(result.get_object(), instruction.Response);
        }
      } catch (const Error& e) {
        log.Get().Errorf("json decode response body error: {}", e.what());
        answerError(c, 500);
        co_return;
      }
    } else {
      try {
        if (auto decoded = veil::json::DecodeFirstValue(answer.body, storage)) result = std::move(*decoded);
      } catch (const Error& e) {
        log.Get().Errorf("json decode error: {}", e.what());
        answerError(c, 500);
        co_return;
      }
    }
  }

  if (answer.status == 204) {
    c.response().headers.Set("Content-Type", "application/json");
    c.NoContent(204);
    co_return;
  }
  if (written) {
    c.Blob(answer.status, "application/json", std::move(*written));
    co_return;
  }
  c.JSON(answer.status, result);
}

}  // namespace veil::gateway
