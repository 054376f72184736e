/*
 * Converts the search requests and answers between JSON and plain structs, and gives the validator
 * its rules for the requests. Decoding goes from the outside in: a list decoder calls the decoder
 * of its item, and a record in turn decodes its owner, channel and preview; encoding mirrors this.
 * Encoders write from the structs alone, so a new field needs a member, a read and a write, or it
 * is lost between the video API and the client. Optional members keep an absent value apart from
 * an empty one on the way through.
 */
#include "gateway/search_models.h"

#include "backend/models/uuid.h"
#include "common/error.h"
#include "gateway/json_reader.h"

namespace veil::gateway {
namespace {

namespace json = boost::json;

// Keeps missing and empty text apart: no value gives null, an empty string gives "". Both branches
// are spelled as json::value because the conditional needs one common type.
json::value OrNull(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

// A missing list gives an empty optional, while [] gives a list with no items, and EncodeList
// turns them back into null and []. An exception from decode is not caught here, so one malformed
// item rejects the whole answer.
template <typename T, typename Decode>
std::optional<std::vector<T>> DecodeList(const JsonReader& reader, std::string_view key, Decode decode) {
  const json::array* items = reader.Array(key);
  if (!items) return std::nullopt;
  std::vector<T> list;
  list.reserve(items->size());
  for (const auto& item : *items) list.push_back(decode(item));
  return list;
}

template <typename T, typename Encode>
json::value EncodeList(const std::optional<std::vector<T>>& list, Encode encode) {
  if (!list) return nullptr;
  json::array items;
  items.reserve(list->size());
  for (const auto& item : *list) items.push_back(encode(item));
  return items;
}

// Object members in the order of the table below: 32, 64, 128, 148, 296, 360, 720, 1080.
struct SizeField {
  const char* key;
  // Points at the member the key belongs to, which lets one loop serve all sizes. DecodeImage and
  // EncodeImage both walk the table, so a size added to it is read and written without further
  // changes.
  std::optional<DerivativeData> Derivatives::*member;
};
constexpr SizeField kSizes[] = {
    {"32", &Derivatives::Size32},   {"64", &Derivatives::Size64},   {"128", &Derivatives::Size128},
    {"148", &Derivatives::Size148}, {"296", &Derivatives::Size296}, {"360", &Derivatives::Size360},
    {"720", &Derivatives::Size720}, {"1080", &Derivatives::Size1080}};

// Missing parts keep their defaults: without metadata the blur hash is empty and the ratio 0,
// without derivatives no size is set. EncodeImage writes both objects regardless, so an absent
// derivatives comes back as {}.
ImageData DecodeImage(const json::value& value) {
  const JsonReader r = JsonReader::Of(value, "image data");
  ImageData image;
  image.ID = r.Uuid("id");
  if (const auto* metadata = r.Object("metadata")) {
    const JsonReader m(*metadata);
    image.Metadata = {m.Text("blur_hash"), m.Float("aspect_ratio")};
  }
  if (const auto* derivatives = r.Object("derivatives")) {
    const JsonReader d(*derivatives);
    for (const auto& size : kSizes) {
      // Keys outside the table, such as "512", are ignored. A size whose object has no url still
      // counts as present, with an empty Url, and is written again.
      if (const auto* data = d.Object(size.key)) image.Derivatives.*size.member = DerivativeData{JsonReader(*data).Text("url")};
    }
  }
  image.Source = r.Text("source");
  return image;
}

json::object EncodeImage(const ImageData& image) {
  json::object derivatives;
  for (const auto& size : kSizes) {
    // Tests whether the size is present, not whether its Url has text. With only Size720 and
    // Size32 set, the object holds "32" and then "720", following the table.
    if (const auto& data = image.Derivatives.*size.member) derivatives[size.key] = json::object{{"url", data->Url}};
  }
  return {{"id", image.ID},
          {"metadata", json::object{{"blur_hash", image.Metadata.BlurHash}, {"aspect_ratio", image.Metadata.AspectRatio}}},
          {"derivatives", std::move(derivatives)},
          {"source", image.Source}};
}

std::optional<ImageData> OptionalImage(const JsonReader& reader, std::string_view key) {
  const json::object* object = reader.Object(key);
  if (!object) return std::nullopt;
  // DecodeImage takes a json::value, so the object is copied into a temporary for the call; the
  // returned image owns its strings and does not depend on it.
  return DecodeImage(*object);
}

json::value EncodeOptionalImage(const std::optional<ImageData>& image) {
  return image ? json::value(EncodeImage(*image)) : json::value(nullptr);
}

// Serves both the entries of a channel search and the channel nested in a record. Name and
// Description are taken as received; the handlers decrypt them afterwards.
ShortChannel DecodeChannel(const json::value& value) {
  const JsonReader r = JsonReader::Of(value, "channel");
  ShortChannel c;
  c.ID = r.Uuid("id");
  c.CreatedAt = r.DateTime("created_at");
  c.Name = r.Text("name");
  c.Description = r.Text("description");
  c.RecordsCount = r.Int("records_count");
  c.SubscribersCount = r.Int("subscribers_count");
  c.IsMyChannel = r.Bool("is_my_channel");
  c.IsModerator = r.Bool("is_moderator");
  c.IsSubscribed = r.Bool("is_subscribed");
  c.IsOnCloud = r.Bool("is_on_cloud");
  c.LogoData = OptionalImage(r, "logo_data");
  return c;
}

// Writes each member even when it is zero, false or empty, unlike the request encoders, and gives
// logo_data as null when there is no logo.
json::object EncodeChannel(const ShortChannel& c) {
  return {{"id", c.ID},
          {"created_at", c.CreatedAt},
          {"name", c.Name},
          {"description", c.Description},
          {"records_count", c.RecordsCount},
          {"subscribers_count", c.SubscribersCount},
          {"is_my_channel", c.IsMyChannel},
          {"is_moderator", c.IsModerator},
          {"is_subscribed", c.IsSubscribed},
          {"is_on_cloud", c.IsOnCloud},
          {"logo_data", EncodeOptionalImage(c.LogoData)}};
}

User DecodeUser(const JsonReader& r) {
  // The values fill User by position, in the order its members are declared. All five are strings,
  // so a swapped pair would compile and silently mix up the fields.
  return {r.Uuid("id"), r.Text("name"), r.Text("initials"), r.Text("avatar_http_path"), r.Text("email")};
}

ShortRecord DecodeRecord(const json::value& value) {
  const JsonReader r = JsonReader::Of(value, "record");
  ShortRecord x;
  x.ID = r.Uuid("id");
  // The Optional readers preserve absence, which EncodeRecord writes as null; the plain ones fall
  // back to an empty text, 0 or false.
  x.CategoryID = r.OptionalUuid("category_id");
  x.Name = r.Text("name");
  x.Description = r.Text("description");
  x.Duration = r.Int("duration");
  x.RoomSlug = r.OptionalText("room_slug");
  x.UploadedAt = r.DateTime("uploaded_at");
  x.AddedToChannelAt = r.OptionalDateTime("added_to_channel_at");
  x.WatchedAt = r.OptionalDateTime("watched_at");
  // Owner is not optional, so a record without one is still encoded with an owner object: the id
  // set below and four empty texts.
  if (const auto* owner = r.Object("owner")) {
    x.Owner = DecodeUser(JsonReader(*owner));
  } else {
    x.Owner.ID = backend::models::UUIDText(boost::uuids::uuid{});  // an absent owner's id is the nil UUID
  }
  x.IsEditAllowed = r.Bool("is_edit_allowed");
  x.LikesCount = r.Int("likes_count");
  x.ViewsCount = r.Int("views_count");
  x.CommentsCount = r.Int("comments_count");
  x.DislikesCount = r.Int("dislikes_count");
  x.IsProcessingDone = r.Bool("is_processing_done");
  // Left empty when the record has no channel; the decryption step checks for this before it
  // touches the channel's texts.
  if (const auto* channel = r.Object("channel")) x.Channel = DecodeChannel(*channel);
  x.CurrentPreview = OptionalImage(r, "current_preview");
  x.CurrentProgress = r.Int("current_progress");
  x.Source = r.Text("source");
  x.IsOnCloud = r.Bool("is_on_cloud");
  return x;
}

// The braces list the members in output order, so moving a line changes the JSON the client
// receives.
json::object EncodeRecord(const ShortRecord& x) {
  return {{"id", x.ID},
          {"category_id", OrNull(x.CategoryID)},
          {"name", x.Name},
          {"description", x.Description},
          {"duration", x.Duration},
          {"room_slug", OrNull(x.RoomSlug)},
          {"uploaded_at", x.UploadedAt},
          {"added_to_channel_at", OrNull(x.AddedToChannelAt)},
          {"watched_at", OrNull(x.WatchedAt)},
          {"owner", json::object{{"id", x.Owner.ID},
                                 {"name", x.Owner.Name},
                                 {"initials", x.Owner.Initials},
                                 {"avatar_http_path", x.Owner.AvatarHTTPPath},
                                 {"email", x.Owner.Email}}},
          {"is_edit_allowed", x.IsEditAllowed},
          {"likes_count", x.LikesCount},
          {"views_count", x.ViewsCount},
          {"comments_count", x.CommentsCount},
          {"dislikes_count", x.DislikesCount},
          {"is_processing_done", x.IsProcessingDone},
          {"channel", x.Channel ? json::value(EncodeChannel(*x.Channel)) : json::value(nullptr)},
          {"current_preview", EncodeOptionalImage(x.CurrentPreview)},
          {"current_progress", x.CurrentProgress},
          {"source", x.Source},
          {"is_on_cloud", x.IsOnCloud}};
}

// A new key is appended at the end of the object, so the order of these calls in a ToJSON is the
// order of the members sent.
void PutIfNotEmpty(json::object& object, const char* key, const std::string& text) {
  if (!text.empty()) object[key] = text;
}

// Zero stands for "not given"; a request holding 0 is therefore sent just like one without the
// number. Negative numbers are written.
void PutIfNotZero(json::object& object, const char* key, std::int64_t number) {
  if (number != 0) object[key] = number;
}

}  // namespace

GetSuggestionsRequest GetSuggestionsRequest::FromJSON(const json::value& value) {
  const JsonReader r = JsonReader::Of(value, "GetSuggestionsRequest");
  return {r.Text("object_type"), r.Text("text"), r.Text("prepared_spelling_tsquery")};
}

json::object GetSuggestionsRequest::ToJSON() const {
  json::object object{{"object_type", ObjectType}, {"text", Text}};
  PutIfNotEmpty(object, "prepared_spelling_tsquery", PreparedSpellingTsquery);
  return object;
}

// Each row holds the member name, the JSON name, the rules and the value. An empty rule text
// checks nothing. The handler validates before it encrypts, so min=2 applies to the text the
// client typed.
errors::StructSpec ValidationSpec(const GetSuggestionsRequest& r) {
  return {"GetSuggestionsRequest",
          {{"ObjectType", "object_type", "", r.ObjectType},
           {"Text", "text", "required,min=2", r.Text},
           {"PreparedSpellingTsquery", "prepared_spelling_tsquery,omitempty", "", r.PreparedSpellingTsquery}}};
}

SearchChannelRequest SearchChannelRequest::FromJSON(const json::value& value) {
  const JsonReader r = JsonReader::Of(value, "SearchChannelRequest");
  // Filled by position: Value comes first here but fifth in SearchRecordsRequest, so the two lists
  // cannot be exchanged.
  return {r.Text("value"), r.Int("page"), r.Int("limit"), r.Text("suggest_tsvector"), r.Text("suggest_text"),
          r.Text("sort")};
}

// With Value "x", Page 1, Limit 18 and the rest empty, this gives
// {"value":"x","page":1,"limit":18}.
json::object SearchChannelRequest::ToJSON() const {
  json::object object{{"value", Value}};
  PutIfNotZero(object, "page", Page);
  PutIfNotZero(object, "limit", Limit);
  PutIfNotEmpty(object, "suggest_tsvector", SuggestTsvector);
  PutIfNotEmpty(object, "suggest_text", SuggestText);
  PutIfNotEmpty(object, "sort", Sort);
  return object;
}

// The 2 to 50 bound applies to the text as bound; the handler measures again after normalizing, as
// the length may differ by then.
errors::StructSpec ValidationSpec(const SearchChannelRequest& r) {
  return {"SearchChannelRequest",
          {{"Value", "value", "required,min=2,max=50", r.Value},
           {"Page", "page,omitempty", "", r.Page},
           {"Limit", "limit,omitempty", "", r.Limit},
           {"SuggestTsvector", "suggest_tsvector,omitempty", "", r.SuggestTsvector},
           {"SuggestText", "suggest_text,omitempty", "", r.SuggestText},
           {"Sort", "sort,omitempty", "", r.Sort}}};
}

SearchRecordsRequest SearchRecordsRequest::FromJSON(const json::value& value) {
  const JsonReader r = JsonReader::Of(value, "SearchRecordsRequest");
  return {r.Int("page"), r.Int("limit"), r.Text("suggest_tsvector"), r.Text("suggest_text"), r.Text("value"),
          r.Text("type"), r.Text("sort")};
}

// Page and limit are written even when 0, in contrast to the channel request.
json::object SearchRecordsRequest::ToJSON() const {
  json::object object{{"page", Page}, {"limit", Limit}};
  PutIfNotEmpty(object, "suggest_tsvector", SuggestTsvector);
  PutIfNotEmpty(object, "suggest_text", SuggestText);
  // Assigned after the optional members so that it lands behind them; placed in the first braces
  // it would come before suggest_tsvector.
  object["value"] = Value;
  object["type"] = Type;
  object["sort"] = Sort;
  return object;
}

// No row carries a rule, so an empty value gets through validation and is turned down only by the
// handler's length check.
errors::StructSpec ValidationSpec(const SearchRecordsRequest& r) {
  return {"SearchRecordsRequest",
          {{"Page", "page", "", r.Page},
           {"Limit", "limit", "", r.Limit},
           {"SuggestTsvector", "suggest_tsvector,omitempty", "", r.SuggestTsvector},
           {"SuggestText", "suggest_text,omitempty", "", r.SuggestText},
           {"Value", "value", "", r.Value},
           {"Type", "type", "", r.Type},
           {"Sort", "sort", "", r.Sort}}};
}

SearchChannelResponse SearchChannelResponse::FromJSON(const json::value& value) {
  return {DecodeList<ShortChannel>(JsonReader::Of(value, "SearchChannelResponse"), "channels", DecodeChannel)};
}

json::object SearchChannelResponse::ToJSON() const { return {{"channels", EncodeList(Channels, EncodeChannel)}}; }

SearchRecordsResponse SearchRecordsResponse::FromJSON(const json::value& value) {
  return {DecodeList<ShortRecord>(JsonReader::Of(value, "SearchRecordsResponse"), "records", DecodeRecord)};
}

json::object SearchRecordsResponse::ToJSON() const { return {{"records", EncodeList(Records, EncodeRecord)}}; }

GetSuggestionsResponse GetSuggestionsResponse::FromJSON(const json::value& value) {
  return {DecodeList<Suggestion>(JsonReader::Of(value, "GetSuggestionsResponse"), "suggestions",
                                 [](const json::value& item) {
                                   const JsonReader r = JsonReader::Of(item, "suggestion");
                                   // The list keeps the order it arrived in; order_index is
                                   // carried along and not used for sorting.
                                   return Suggestion{r.Text("text"), r.Int("order_index")};
                                 })};
}

// The handler has replaced each Text with its decrypted form by the time it calls this.
json::object GetSuggestionsResponse::ToJSON() const {
  return {{"suggestions", EncodeList(Suggestions, [](const Suggestion& s) {
             return json::object{{"text", s.Text}, {"order_index", s.OrderIndex}};
           })}};
}

}  // namespace veil::gateway
