/*
 * Keeps records, their files, images, channels, playlists and user tokens in memory and answers
 * the video API's calls from them. Tests seed the maps through the Put and Set methods and look at
 * the outcome through the Find methods and LastCreated, while the gRPC methods read and change the
 * same maps. Those methods hold mutex_ for their whole run and hand out copies, whereas the
 * helpers record and FindImage take no lock and rely on the caller holding it. A record's data is
 * split: what GetRecord returns lives in records_, and side values such as sizes, sprite and
 * subtitle paths live in extras_ under the record's id.
 */
#include "video_api_store.h"

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace veil::standin {

using google::protobuf::Empty;

std::string NewID() {
  // One generator per thread, because a Boost generator must not be used by several threads at
  // once. This lets NewID work without any lock of its own.
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

// ---- seeding and inspection

void VideoApiStore::PutRecord(const api_video::GetRecordResponse& record, const std::string& key) {
  std::lock_guard lock(mutex_);
  // A non-empty key files the record under an id other than its own, so a lookup can return a
  // record that carries a different record_id. An entry already under that key is replaced.
  records_[key.empty() ? record.record_id() : key] = record;
}

std::optional<api_video::GetRecordResponse> VideoApiStore::FindRecord(const std::string& recordID) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(recordID);
  if (it == records_.end()) return std::nullopt;
  // The caller gets a copy, so later calls do not change it; fetch it again to see an update.
  return it->second;
}

void VideoApiStore::PutChannel(const api_video::GetChannelResponse& channel, const std::string& key) {
  std::lock_guard lock(mutex_);
  // Same rule as PutRecord: the key, when given, wins over the id inside the message.
  channels_[key.empty() ? channel.channel_id() : key] = channel;
}

std::optional<api_video::GetChannelResponse> VideoApiStore::FindChannel(const std::string& channelID) const {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(channelID);
  if (it == channels_.end()) return std::nullopt;
  return it->second;
}

void VideoApiStore::PutPlaylist(const api_video::GetPlaylistByIDResponse& playlist) {
  std::lock_guard lock(mutex_);
  playlists_[playlist.playlist_id()] = playlist;
}

void VideoApiStore::SetToken(const std::string& token, const std::string& userID) {
  std::lock_guard lock(mutex_);
  // Setting a known token again moves it to the new user.
  tokens_[token] = userID;
}

void VideoApiStore::SetInstructions(const api_video::GetInstructionsForGatewayResponse& instructions) {
  std::lock_guard lock(mutex_);
  instructions_ = instructions;
}

std::optional<api_video::Record> VideoApiStore::LastCreated() const {
  std::lock_guard lock(mutex_);
  // Empty until the first CreateRecord; records seeded with PutRecord do not count.
  return lastCreated_;
}

// ---- helpers

api_video::GetRecordResponse* VideoApiStore::record(const std::string& id) {
  // The pointer leads into records_ itself, so writes through it change the stored record. The
  // caller must hold mutex_ for as long as it uses the pointer; an unknown id gives null.
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : &it->second;
}

grpc::Status VideoApiStore::NotFound(const std::string& what, const std::string& id) {
  return {grpc::StatusCode::NOT_FOUND, what + " not found: " + id};
}

// Finds an image by owner and, if given, by id. An empty id takes the owner's first image in map
// order, which is the smallest id and not the newest: with "b" added before "a", the answer is
// "a". A given id must also belong to the owner, so another owner's image counts as not found. The
// error names the owner when no id was asked for, and out is left alone on failure.
grpc::Status VideoApiStore::FindImage(const std::map<std::string, Image>& images, const std::string& owner,
                                      const std::string& id, api_video::BaseImage& out) const {
  for (const auto& [imageID, image] : images) {
    if (image.owner == owner && (id.empty() || imageID == id)) {
      out = image.image;
      return grpc::Status::OK;
    }
  }
  return NotFound("image", id.empty() ? owner : id);
}

// ---- records

grpc::Status VideoApiStore::CreateRecord(const api_video::CreateRecordsRequest& q, api_video::CreateRecordsResponse& r) {
  std::lock_guard lock(mutex_);
  // Kept as it was sent, so a test can check request fields that the stored record does not carry.
  lastCreated_ = q.record();
  const auto& in = q.record();
  api_video::GetRecordResponse stored;
  // The id is always generated, so the same request sent twice makes two records.
  stored.set_record_id(NewID());
  // Copied only when present: touching the mutable field would otherwise turn a missing time into
  // a present time of zero, and GetRecord would report it.
  if (in.has_record_start_at()) *stored.mutable_record_start_at() = in.record_start_at();
  if (in.has_record_end_at()) *stored.mutable_record_end_at() = in.record_end_at();
  stored.set_user_id(in.user_id());
  stored.set_s3_id(in.s3_id());
  stored.set_is_on_cloud(in.is_on_cloud());
  stored.set_tenant_organization_id(in.tenant_organization_id());
  stored.set_event_id(in.event_id());
  stored.set_name(in.name());
  // Source and path are not part of what GetRecord returns, so they go to extras_ under the new
  // id.
  extras_[stored.record_id()].source = in.source();
  extras_[stored.record_id()].sourcePath = in.s3_source_path();
  r.set_record_id(stored.record_id());
  // std::move is only a cast here; the key is read from stored before the assignment takes its
  // contents. The response above needs the id too, so this step stays last.
  records_[stored.record_id()] = std::move(stored);
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::AddRecordFile(const api_video::AddRecordFileRequest& q, api_video::AddRecordFileResponse& r) {
  std::lock_guard lock(mutex_);
  if (!record(q.record_id())) return NotFound("record", q.record_id());
  RecordFile file{NewID(), q.record_id(), q.s3_path(), q.s3_id(), q.name(), {}};
  files_[file.id] = file;
  // The answer carries the record's id, not the new file's. A caller learns the file id from
  // GetRecordFileByRecordID and needs it for UpdateRecordFileData.
  r.set_record_id(q.record_id());
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::UpdateRecordMeta(const api_video::UpdateRecordMetaRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  const auto& meta = q.meta();
  if (!record(meta.record_id())) return NotFound("record", meta.record_id());
  // Creates the entry if there is none yet, as for a record seeded with PutRecord. The three
  // values are overwritten together, so one left out of the request falls back to its default
  // instead of keeping the old value.
  auto& extras = extras_[meta.record_id()];
  extras.duration = meta.duration();
  extras.previewID = meta.preview_id();
  extras.spritesDir = meta.sprites_s3_dir();
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::UpdateRecordSize(const api_video::UpdateRecordSizeRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  if (!record(q.record_id())) return NotFound("record", q.record_id());
  extras_[q.record_id()].size = q.size();
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::UpdateRecordS3DirPath(const api_video::UpdateRecordS3DirPathRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  auto* stored = record(q.record_id());
  if (!stored) return NotFound("record", q.record_id());
  // Written to the record itself, unlike the size or the subtitle paths, so the next GetRecord
  // shows it.
  stored->set_s3_dir_path(q.path());
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetRecord(const api_video::GetRecordRequest& q, api_video::GetRecordResponse& r) {
  std::lock_guard lock(mutex_);
  auto* stored = record(q.record_id());
  if (!stored) return NotFound("record", q.record_id());
  r = *stored;
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::SetRecordSourceCryptoColumns(const api_video::SetRecordSourceCryptoColumnsRequest& q,
                                                         Empty&) {
  std::lock_guard lock(mutex_);
  auto* stored = record(q.record_id());
  if (!stored) return NotFound("record", q.record_id());
  // Key and IV are replaced as a pair and stored as given; GetRecord returns them from then on.
  stored->set_source_enc_key(q.source_enc_key());
  stored->set_source_enc_iv(q.source_enc_iv());
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::SetRecordHlsCryptoColumns(const api_video::SetRecordHlsCryptoColumnsRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  auto* stored = record(q.record_id());
  if (!stored) return NotFound("record", q.record_id());
  stored->set_hls_enc_key(q.hls_enc_key());
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::HasAccessToRecord(const api_video::HasAccessToRecordRequest& q,
                                              api_video::HasAccessToRecordResponse& r) {
  std::lock_guard lock(mutex_);
  auto* stored = record(q.record_id());
  if (!stored) return NotFound("record", q.record_id());
  // Only the owner has access to a record. A refusal is still an OK status with has_access false;
  // NOT_FOUND is kept for an unknown record.
  r.set_has_access(stored->user_id() == q.user_id());
  r.set_is_on_cloud(stored->is_on_cloud());
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::UpdateSubtitlesS3Path(const api_video::UpdateSubtitlesS3PathRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  if (!record(q.record_id())) return NotFound("record", q.record_id());
  extras_[q.record_id()].subtitlesPath = q.path();
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::UpdateSubtitlesSummarizationS3Path(
    const api_video::UpdateSubtitlesSummarizationS3PathRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  if (!record(q.record_id())) return NotFound("record", q.record_id());
  extras_[q.record_id()].summarizationPath = q.path();
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetRecordLinksByEventID(const api_video::GetRecordLinksByEventIDRequest& q,
                                                    api_video::GetRecordLinksByEventIDResponse& r) {
  std::lock_guard lock(mutex_);
  // Pointers into records_ avoid copying the messages. They stay valid because mutex_ is held and
  // nothing is added or removed before the loop below is done.
  std::vector<const api_video::GetRecordResponse*> matching;
  for (const auto& [id, stored] : records_) {
    if (stored.event_id() != q.event_id()) continue;
    // Times are compared in whole seconds and both bounds are inclusive. A record without a start
    // time reads as 0, so a later start_time filters it out.
    const auto start = stored.record_start_at().seconds();
    if (q.has_start_time() && start < q.start_time().seconds()) continue;
    if (q.has_end_time() && start > q.end_time().seconds()) continue;
    matching.push_back(&stored);
  }
  const std::int64_t total = static_cast<std::int64_t>(matching.size());
  // Without a limit everything goes on one page. The floor of 1 keeps the page count below from
  // dividing by zero when nothing matches.
  const std::int64_t limit = q.limit() > 0 ? q.limit() : std::max<std::int64_t>(total, 1);
  const std::int64_t page = q.page() > 0 ? q.page() : 1;
  auto* pagination = r.mutable_pagination();
  pagination->set_current_page(page);
  // Rounds up: 5 records at a limit of 2 give (5 + 1) / 2 = 3 pages, and no records give 0.
  pagination->set_page_count((total + limit - 1) / limit);
  pagination->set_record_count(total);
  // With 5 records and a limit of 2, page 3 runs from index 4 up to min(5, 6) = 5 and holds one
  // record. Page 4 would start at 6, so the loop does not run and the list stays empty while the
  // pagination is still filled in.
  for (std::int64_t i = (page - 1) * limit; i < std::min(total, page * limit); ++i) {
    const auto& stored = *matching[static_cast<std::size_t>(i)];
    const std::string link = "/records/" + stored.record_id();
    r.add_video_links(link);
    auto* video = r.add_videos();
    video->set_event_id(stored.event_id());
    video->set_record_id(stored.record_id());
    video->set_media_record_id(stored.s3_id());
    if (stored.has_record_start_at()) *video->mutable_upload_at() = stored.record_start_at();
    video->set_name(stored.name());
    // Uses find, not operator[], so that listing adds no entries; a record without extras simply
    // has no subtitles.
    auto extras = extras_.find(stored.record_id());
    video->set_has_subtitles(extras != extras_.end() && !extras->second.subtitlesPath.empty());
    video->set_owner_id(stored.user_id());
    video->set_video_link(link);
  }
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetRecordSprites(const api_video::GetRecordSpritesRequest& q,
                                             api_video::GetRecordSpritesResponse& r) {
  std::lock_guard lock(mutex_);
  if (!record(q.record_id())) return NotFound("record", q.record_id());
  // A known record whose sprites were never set answers OK with an empty path, not NOT_FOUND.
  r.set_spritess3path(extras_[q.record_id()].spritesDir);
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetRecordFileByRecordID(const api_video::GetRecordFileByRecordIDRequest& q,
                                                    api_video::GetRecordFileByRecordIDResponse& r) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, file] : files_) {
    // The first match wins. File ids are random, so with several files on one record the choice
    // does not follow the order in which they were added.
    if (file.recordID != q.recordid()) continue;
    r.set_id(file.id);
    r.set_record_id(file.recordID);
    r.set_filedata(file.data);
    return grpc::Status::OK;
  }
  // An unknown record and a record without files end here alike, since records_ is not consulted.
  return NotFound("record file of record", q.recordid());
}

grpc::Status VideoApiStore::UpdateRecordFileData(const api_video::UpdateRecordFileDataRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  // The key is the file's own id, not the record's.
  auto it = files_.find(q.record_file_id());
  if (it == files_.end()) return NotFound("record file", q.record_file_id());
  it->second.data = q.filedata();
  return grpc::Status::OK;
}

// ---- images

grpc::Status VideoApiStore::CreatePreview(const api_video::CreatePreviewRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  const auto& preview = q.preview();
  if (!record(preview.record_id())) return NotFound("record", preview.record_id());
  Image image{preview.record_id(), {}};
  // A preview sent without an id gets a generated one. Sending an id already in use replaces that
  // image, including its owner.
  image.image.set_id(preview.preview_id().empty() ? NewID() : preview.preview_id());
  image.image.set_image_data(preview.preview_data());
  previews_[image.image.id()] = std::move(image);
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetRecordPreview(const api_video::GetRecordPreviewRequest& q,
                                             api_video::GetRecordPreviewResponse& r) {
  std::lock_guard lock(mutex_);
  // The record itself is not checked, so an unknown record gives the same "image not found" as one
  // without previews. An empty preview_id picks the first by id.
  return FindImage(previews_, q.record_id(), q.preview_id(), *r.mutable_base_image());
}

grpc::Status VideoApiStore::DeleteUploadedPreviewsForRecord(const api_video::DeleteUploadedPreviewsForRecordRequest& q,
                                                            Empty&) {
  std::lock_guard lock(mutex_);
  // Removes all previews of the record; having none is still a success, so the call can be
  // repeated.
  std::erase_if(previews_, [&](const auto& entry) { return entry.second.owner == q.record_id(); });
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::CreateLogo(const api_video::CreateLogoRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  // Unlike CreatePreview, this does not look up the owner, so a logo can be stored for a channel
  // that was never seeded.
  Image image{q.channel_id(), {}};
  image.image.set_id(q.id().empty() ? NewID() : q.id());
  image.image.set_image_data(q.logo_data());
  logos_[image.image.id()] = std::move(image);
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::CreateBanner(const api_video::CreateBannerRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  Image image{q.channel_id(), {}};
  image.image.set_id(q.id().empty() ? NewID() : q.id());
  image.image.set_image_data(q.banner_data());
  // Banners have a map of their own, so a banner and a logo may share an id without replacing each
  // other.
  banners_[image.image.id()] = std::move(image);
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetChannelLogo(const api_video::GetChannelLogoRequest& q,
                                           api_video::GetChannelLogoResponse& r) {
  std::lock_guard lock(mutex_);
  return FindImage(logos_, q.channel_id(), q.logo_id(), *r.mutable_base_image());
}

grpc::Status VideoApiStore::GetChannelBanner(const api_video::GetChannelBannerRequest& q,
                                             api_video::GetChannelBannerResponse& r) {
  std::lock_guard lock(mutex_);
  return FindImage(banners_, q.channel_id(), q.banner_id(), *r.mutable_base_image());
}

grpc::Status VideoApiStore::DeleteBannerByChannelID(const api_video::DeleteBannerByChannelIDRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  // Drops each banner of the channel, not just the one that GetChannelBanner would return for an
  // empty id.
  std::erase_if(banners_, [&](const auto& entry) { return entry.second.owner == q.channel_id(); });
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::DeleteLogoByChannelID(const api_video::DeleteLogoByChannelIDRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  std::erase_if(logos_, [&](const auto& entry) { return entry.second.owner == q.channel_id(); });
  return grpc::Status::OK;
}

// ---- channels and playlists

grpc::Status VideoApiStore::GetChannel(const api_video::GetChannelRequest& q, api_video::GetChannelResponse& r) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(q.channel_id());
  if (it == channels_.end()) return NotFound("channel", q.channel_id());
  r = it->second;
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::CanUserEditChannel(const api_video::CanUserEditChannelRequest& q,
                                               api_video::CanUserEditChannelResponse& r) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(q.channel_id());
  if (it == channels_.end()) return NotFound("channel", q.channel_id());
  // Editing is for the channel's owner alone, whatever access_rule says.
  r.set_has_access(it->second.user_id() == q.user_id());
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::HasAccessToChannel(const api_video::HasAccessToChannelRequest& q,
                                               api_video::HasAccessToChannelResponse& r) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(q.channel_id());
  if (it == channels_.end()) return NotFound("channel", q.channel_id());
  // Only the rule "private" limits access to the owner. Any other value, an empty one included,
  // opens the channel: for an owner "u1", user "u2" is refused under "private" but let in under
  // "".
  r.set_has_access(it->second.access_rule() != "private" || it->second.user_id() == q.user_id());
  r.set_is_on_cloud(it->second.is_on_cloud());
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetPlaylistByID(const api_video::GetPlaylistByIDRequest& q,
                                            api_video::GetPlaylistByIDResponse& r) {
  std::lock_guard lock(mutex_);
  auto it = playlists_.find(q.playlist_id());
  if (it == playlists_.end()) return NotFound("playlist", q.playlist_id());
  r = it->second;
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::CreatePlaylistPreview(const api_video::CreatePlaylistPreviewRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  const auto& preview = q.playlist_preview();
  // The playlist does not have to exist in playlists_; the preview is tied to it by owner id
  // alone.
  Image image{preview.playlist_id(), {}};
  image.image.set_id(preview.preview_id().empty() ? NewID() : preview.preview_id());
  image.image.set_image_data(preview.preview_data());
  playlistPreviews_[image.image.id()] = std::move(image);
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::DeletePreviewsForPlaylist(const api_video::DeletePreviewsForPlaylistRequest& q, Empty&) {
  std::lock_guard lock(mutex_);
  std::erase_if(playlistPreviews_, [&](const auto& entry) { return entry.second.owner == q.playlist_id(); });
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetPlaylistPreview(const api_video::GetPlaylistPreviewRequest& q,
                                               api_video::GetPlaylistPreviewResponse& r) {
  std::lock_guard lock(mutex_);
  // The empty id asks FindImage for the playlist's first preview by id, so adding a second preview
  // can change the answer.
  return FindImage(playlistPreviews_, q.playlist_id(), "", *r.mutable_base_image());
}

grpc::Status VideoApiStore::GetPlaylistPreviewByID(const api_video::GetPlaylistPreviewByIDRequest& q,
                                                   api_video::GetPlaylistPreviewByIDResponse& r) {
  std::lock_guard lock(mutex_);
  // The preview must belong to the playlist named in the request. An empty preview_id behaves as
  // in GetPlaylistPreview.
  return FindImage(playlistPreviews_, q.playlist_id(), q.preview_id(), *r.mutable_base_image());
}

// ---- the rest

grpc::Status VideoApiStore::GetUserIDByToken(const api_video::GetUserIDByTokenRequest& q,
                                             api_video::GetUserIDByTokenResponse& r) {
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(q.token());
  // An unknown token is a failed authentication, not a missing object, so the status differs from
  // the other lookups.
  if (it == tokens_.end()) return {grpc::StatusCode::UNAUTHENTICATED, "unknown token"};
  r.set_user_id(it->second);
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetOrgsStats(const api_video::GetOrgsStatsRequest& q, api_video::GetOrgsStatsResponse& r) {
  std::lock_guard lock(mutex_);
  // Records started within the period, counted per tenant organization, as JSON.
  std::map<std::string, int> counts;
  for (const auto& [id, stored] : records_) {
    // Same inclusive whole-second bounds as in GetRecordLinksByEventID; a record without a start
    // time counts as second 0 and is included when no date_from is given.
    const auto start = stored.record_start_at().seconds();
    if (q.has_date_from() && start < q.date_from().seconds()) continue;
    if (q.has_date_to() && start > q.date_to().seconds()) continue;
    ++counts[stored.tenant_organization_id()];
  }
  std::string json = "{";
  for (const auto& [org, count] : counts) {
    // The text starts as "{" with size 1, so a larger size means an entry is already there and
    // needs a comma. Two records of "a" and one of "b" give {"a":2,"b":1}, and no records give {}.
    // The ordered map keeps the organizations sorted, so equal counts yield equal text.
    if (json.size() > 1) json += ",";
    json += "\"" + org + "\":" + std::to_string(count);
  }
  json += "}";
  r.set_orgs_stats(json);
  return grpc::Status::OK;
}

grpc::Status VideoApiStore::GetInstructionsForGateway(const Empty&, api_video::GetInstructionsForGatewayResponse& r) {
  std::lock_guard lock(mutex_);
  // Succeeds even if SetInstructions was never called; each call to that method replaces the whole
  // message.
  r = instructions_;
  return grpc::Status::OK;
}

}  // namespace veil::standin
