/*
 * Turns one API request into a status and a JSON text, keeping no state between calls. The path is
 * cut into segments, the method and segments select a route, the body is read into the store's
 * field structs, and the rows that come back are rendered as JSON. The reading helpers refuse bad
 * input by throwing, and the entry function at the end maps exceptions to statuses. The channel
 * and record handlers return nullopt for a method or path length they do not serve, which becomes
 * a 404.
 */
#include "video_routes.h"

#include <optional>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "json/writer.h"
#include "video_json.h"

namespace veil::standin {

namespace json = boost::json;

namespace {

// A request that the stand-in refuses with 400.
class BadRequest : public Error {
 public:
  using Error::Error;
};

ApiAnswer Answer(int status, const json::value& body) { return {status, veil::json::Write(body)}; }

ApiAnswer Message(int status, const std::string& message) { return Answer(status, json::object{{"message", message}}); }

// Parsing through an error code turns malformed or empty text into a BadRequest, so it is answered
// with 400 and not with the 500 of the general handler.
json::object ParseObject(std::string_view body) {
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec) throw BadRequest(fmt::format("invalid JSON body: {}", ec.message()));
  if (!value.is_object()) throw BadRequest("the JSON body must be an object");
  // as_object() gives a reference into the local value, so without the move the whole object would
  // be copied.
  return std::move(value.as_object());
}

// A text member; absent and null are both "not given".
std::optional<std::string> OptionalText(const json::object& body, std::string_view key) {
  const json::value* value = body.if_contains(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw BadRequest(fmt::format("{} must be a text", key));
  return std::string(value->as_string());
}

// For members where "not given" and "" mean the same; use OptionalText where an update must tell
// them apart.
std::string Text(const json::object& body, std::string_view key) { return OptionalText(body, key).value_or(""); }

// An absent or null member yields 0, so a caller cannot tell it from a 0 that was sent.
std::int64_t Integer(const json::object& body, std::string_view key) {
  const json::value* value = body.if_contains(key);
  if (value == nullptr || value->is_null()) return 0;
  if (value->is_int64()) return value->as_int64();
  // 9223372036854775808, one above INT64_MAX, arrives unsigned, fails this bound and is refused
  // below instead of wrapping to a negative number.
  if (value->is_uint64() && value->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value->as_uint64());
  }
  if (value->is_double()) {
    double d = value->as_double();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
  }
  throw BadRequest(fmt::format("{} must be an integer", key));
}

// The members are all optional texts filled by position, so this order must follow the declaration
// of ChannelFields; a swap would still compile.
ChannelFields ChannelFieldsOf(const json::object& body) {
  return {OptionalText(body, "name"), OptionalText(body, "description"), OptionalText(body, "ts_vector")};
}

RecordFields RecordFieldsOf(const json::object& body) {
  RecordFields fields{OptionalText(body, "name"), OptionalText(body, "description"), OptionalText(body, "ts_vector"),
                      OptionalText(body, "channel_id")};
  // An empty text counts as given and is refused here too. Whether a well-formed id names a
  // channel is left to the store.
  if (fields.channelId && !IsUuidText(*fields.channelId)) throw BadRequest("channel_id must be a UUID");
  return fields;
}

// Absent numbers overwrite the struct's defaults with 0, which the store counts as page 1 and
// limit 18. An absent "value" becomes an empty query, which gives an empty result and not an
// error.
SearchQuery SearchQueryOf(const json::object& body) {
  SearchQuery query;
  query.tsQuery = Text(body, "value");
  query.page = Integer(body, "page");
  query.limit = Integer(body, "limit");
  query.sort = Text(body, "sort");
  query.suggestText = Text(body, "suggest_text");
  query.suggestTsvector = Text(body, "suggest_tsvector");
  return query;
}

template <typename Row, typename Render>
json::array ArrayOf(const std::vector<Row>& rows, Render render) {
  json::array items;
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(render(row));
  return items;
}

// The path's segments as written. An empty one (a doubled or trailing slash) is kept, so
// such a path matches no route, as it matches none of the instruction keys published for
// the routes: a route reached without its instruction would store texts in the clear.
std::vector<std::string_view> Segments(std::string_view path) {
  // The segments are views into the path and must not outlive it. "/v1/channels" gives "v1" and
  // "channels"; "/v1//x" gives "v1", "" and "x"; "/" gives none.
  std::vector<std::string_view> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return segments;
  for (;;) {
    const auto end = path.find('/');
    segments.push_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return segments;
}

std::optional<ApiAnswer> Channels(VideoStore& store, std::string_view method, const std::vector<std::string_view>& segments,
                   std::string_view body) {
  if (segments.size() == 2) {
    if (method == "GET") return Answer(200, json::object{{"channels", ArrayOf(store.ListChannels(), ChannelJson)}});
    if (method == "POST") {
      ChannelFields fields = ChannelFieldsOf(ParseObject(body));
      // Only an absent or null name is refused; an empty text passes.
      if (!fields.name) throw BadRequest("name is required");
      return Answer(201, ChannelJson(store.CreateChannel(fields)));
    }
  } else if (segments.size() == 3) {
    const std::string id(segments[2]);
    std::optional<ChannelRow> channel;
    if (method == "GET") {
      channel = store.GetChannel(id);
    } else if (method == "PATCH") {
      // The body is read before the store is asked, so a malformed body gives 400 even when the id
      // is unknown.
      channel = store.UpdateChannel(id, ChannelFieldsOf(ParseObject(body)));
    } else {
      return std::nullopt;
    }
    if (!channel) return Message(404, "channel not found");
    return Answer(200, ChannelJson(*channel));
  }
  return std::nullopt;
}

std::optional<ApiAnswer> Records(VideoStore& store, std::string_view method, const std::vector<std::string_view>& segments,
                  std::string_view body) {
  if (segments.size() == 2) {
    if (method == "GET") return Answer(200, json::object{{"records", ArrayOf(store.ListRecords(), RecordJson)}});
    if (method == "POST") {
      RecordFields fields = RecordFieldsOf(ParseObject(body));
      if (!fields.name) throw BadRequest("name is required");
      return Answer(201, RecordJson(store.CreateRecord(fields)));
    }
  } else if (segments.size() == 3) {
    const std::string id(segments[2]);
    std::optional<RecordRow> record;
    if (method == "GET") {
      record = store.GetRecord(id);
    } else if (method == "PATCH") {
      record = store.UpdateRecord(id, RecordFieldsOf(ParseObject(body)));
    } else {
      return std::nullopt;
    }
    if (!record) return Message(404, "record not found");
    return Answer(200, RecordJson(*record));
  }
  return std::nullopt;
}

ApiAnswer Suggestions(VideoStore& store, std::string_view body) {
  json::object request = ParseObject(body);
  // An absent object_type becomes "", which the store takes as all types.
  auto rows = store.Suggestions(Text(request, "object_type"), Text(request, "prepared_spelling_tsquery"));
  return Answer(200, json::object{{"suggestions", ArrayOf(rows, [](const SuggestionRow& row) {
                                     return json::object{{"text", row.text}, {"order_index", row.orderIndex}};
                                   })}});
}

ApiAnswer Route(VideoStore& store, std::string_view method, std::string_view path, std::string_view body) {
  const auto segments = Segments(path);
  const auto is = [&](std::initializer_list<std::string_view> expected) {
    // The sizes are compared first because std::equal reads as many segments as there are expected
    // ones.
    return segments.size() == expected.size() && std::equal(expected.begin(), expected.end(), segments.begin());
  };
  if (method == "POST" && is({"v2", "channels", "search"})) {
    return Answer(200, json::object{{"channels", ArrayOf(store.SearchChannels(SearchQueryOf(ParseObject(body))),
                                                         ChannelJson)}});
  }
  if (method == "POST" && is({"v3", "channels", "records", "search"})) {
    return Answer(200, json::object{{"records", ArrayOf(store.SearchRecords(SearchQueryOf(ParseObject(body))),
                                                        RecordJson)}});
  }
  if (method == "POST" && is({"v1", "search", "suggestions"})) return Suggestions(store, body);
  std::optional<ApiAnswer> answer;
  // The size test must precede the indexing, since "/" has no segments. Longer paths also enter,
  // and the handler turns them down by their count.
  if (segments.size() >= 2 && segments[0] == "v1" && segments[1] == "channels") {
    answer = Channels(store, method, segments, body);
  } else if (segments.size() >= 2 && segments[0] == "v1" && segments[1] == "records") {
    answer = Records(store, method, segments, body);
  }
  if (answer) return *answer;
  return Message(404, fmt::format("no route for {} {}", method, path));
}

}  // namespace

ApiAnswer HandleVideoApiRequest(VideoStore& store, std::string_view method, std::string_view path,
                                std::string_view body) {
  // Handlers are tried in order, so the one for std::exception has to stay last.
  try {
    return Route(store, method, path, body);
  } catch (const BadRequest& e) {
    return Message(400, e.what());
  } catch (const BadInputError& e) {
    return Message(400, e.what());
  } catch (const PgError& e) {
    // SQLSTATE 22P02 starts with 22 and gives 400, 57P01 starts with 57P and gives 503, and 42P01
    // fits neither test and gives 500. A failure without a SQLSTATE, such as a refused connection,
    // also gives 503.
    if (e.IsBadInput()) return Message(400, fmt::format("invalid input: {}", e.what()));
    // A database outage is the service being unavailable for a while, not a fault of it.
    if (e.IsUnavailable()) return Message(503, fmt::format("storage unavailable: {}", e.what()));
    return Message(500, e.what());
  } catch (const std::exception& e) {
    return Message(500, e.what());
  }
}

}  // namespace veil::standin
