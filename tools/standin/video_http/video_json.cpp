/*
 * Shapes store rows into the JSON objects that the routes answer with. RecordJson nests the result
 * of ChannelJson, so a channel has the same keys whether it is answered alone or inside a record.
 * Nothing here touches the store or keeps state; each call builds a new object from the row it
 * gets.
 */
#include "video_json.h"

namespace veil::standin {

namespace {

// The stand-in has no users; records belong to the nil user.
constexpr const char* kNobody = "00000000-0000-0000-0000-000000000000";

boost::json::object OwnerJson() {
  return {{"id", kNobody}, {"name", ""}, {"initials", ""}, {"avatar_http_path", ""}, {"email", ""}};
}

}  // namespace

boost::json::object ChannelJson(const ChannelRow& channel) {
  return {
      {"id", channel.id},
      {"created_at", channel.createdAt},
      {"name", channel.name},
      {"description", channel.description},
      {"records_count", channel.recordsCount},
      {"subscribers_count", 0},
      {"is_my_channel", false},
      {"is_moderator", false},
      {"is_subscribed", false},
      {"is_on_cloud", false},
      {"logo_data", nullptr},
  };
}

boost::json::object RecordJson(const RecordRow& record) {
  // Starts as null so that the "channel" key is present even for a record without a channel.
  boost::json::value channel = nullptr;
  if (record.channel) channel = ChannelJson(*record.channel);
  return {
      {"id", record.id},
      {"category_id", nullptr},
      {"name", record.name},
      {"description", record.description},
      {"duration", 0},
      {"room_slug", nullptr},
      {"uploaded_at", record.uploadedAt},
      {"added_to_channel_at", nullptr},
      {"watched_at", nullptr},
      {"owner", OwnerJson()},
      {"is_edit_allowed", false},
      {"likes_count", 0},
      {"views_count", 0},
      {"comments_count", 0},
      {"dislikes_count", 0},
      {"is_processing_done", true},
      {"channel", std::move(channel)},
      {"current_preview", nullptr},
      {"current_progress", 0},
      {"source", ""},
      {"is_on_cloud", false},
  };
}

}  // namespace veil::standin
