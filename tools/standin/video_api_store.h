/*
 * Declares a store that holds its data in ordinary maps, so its contents last only as long as the
 * object does. A test puts messages in, the contract operations read a request `q` and write into
 * a response `r`, and the test then reads copies back out. One mutex covers the shared state, and
 * the private helpers rely on their caller already holding it. Images, record files and extra
 * record values sit in maps of their own beside the protobuf messages, tied to them by string ids
 * rather than by pointers.
 */
#pragma once
// The stand-in video API's data: records (with their encrypted columns), channels,
// images, record files, playlists, access tokens and the instruction set it publishes.
// Each contract method is one operation here that fills the response and returns the
// call's status. Thread-safe; tests seed and inspect it directly.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/empty.pb.h>
#include <grpcpp/support/status.h>

#include "orvo_video_api/api.pb.h"

namespace veil::standin {

class VideoApiStore {
 public:
  // Seeding and inspection.
  // Stored under `key`, or under the message's own id when `key` is empty (a different
  // key lets a test make the service answer with another id than the one asked for).
  void PutRecord(const api_video::GetRecordResponse& record, const std::string& key = "");
  // Returns a copy inside an optional, so the caller can read it without a lock, and a missing
  // record can be told apart from one whose fields are all defaults.
  std::optional<api_video::GetRecordResponse> FindRecord(const std::string& recordID) const;
  // Takes the same optional `key` as PutRecord, for a test that needs the stored id and the
  // answered id to differ.
  void PutChannel(const api_video::GetChannelResponse& channel, const std::string& key = "");
  std::optional<api_video::GetChannelResponse> FindChannel(const std::string& channelID) const;
  // Has no `key` parameter, unlike PutRecord and PutChannel, so a test cannot choose a separate
  // key for a playlist here.
  void PutPlaylist(const api_video::GetPlaylistByIDResponse& playlist);
  void SetToken(const std::string& token, const std::string& userID);
  // Takes a complete response message, such as the one VideoApiGatewayInstructions builds, not
  // single instructions.
  void SetInstructions(const api_video::GetInstructionsForGatewayResponse& instructions);
  // The last Record message received by CreateRecord (as it arrived).
  std::optional<api_video::Record> LastCreated() const;

  // The contract's methods.
  grpc::Status CreateRecord(const api_video::CreateRecordsRequest& q, api_video::CreateRecordsResponse& r);
  grpc::Status AddRecordFile(const api_video::AddRecordFileRequest& q, api_video::AddRecordFileResponse& r);
  // The response is an Empty, as in the other operations that only change data, so the returned
  // status is all the caller learns about the outcome. A test that wants to see the effect has to
  // read the data back.
  grpc::Status UpdateRecordMeta(const api_video::UpdateRecordMetaRequest& q, google::protobuf::Empty& r);
  grpc::Status CreatePreview(const api_video::CreatePreviewRequest& q, google::protobuf::Empty& r);
  grpc::Status UpdateRecordSize(const api_video::UpdateRecordSizeRequest& q, google::protobuf::Empty& r);
  grpc::Status UpdateRecordS3DirPath(const api_video::UpdateRecordS3DirPathRequest& q, google::protobuf::Empty& r);
  grpc::Status GetRecord(const api_video::GetRecordRequest& q, api_video::GetRecordResponse& r);
  grpc::Status CreateLogo(const api_video::CreateLogoRequest& q, google::protobuf::Empty& r);
  grpc::Status SetRecordSourceCryptoColumns(const api_video::SetRecordSourceCryptoColumnsRequest& q,
                                            google::protobuf::Empty& r);
  grpc::Status SetRecordHlsCryptoColumns(const api_video::SetRecordHlsCryptoColumnsRequest& q,
                                         google::protobuf::Empty& r);
  grpc::Status CreateBanner(const api_video::CreateBannerRequest& q, google::protobuf::Empty& r);
  grpc::Status GetUserIDByToken(const api_video::GetUserIDByTokenRequest& q, api_video::GetUserIDByTokenResponse& r);
  grpc::Status HasAccessToRecord(const api_video::HasAccessToRecordRequest& q, api_video::HasAccessToRecordResponse& r);
  grpc::Status UpdateSubtitlesS3Path(const api_video::UpdateSubtitlesS3PathRequest& q, google::protobuf::Empty& r);
  grpc::Status UpdateSubtitlesSummarizationS3Path(const api_video::UpdateSubtitlesSummarizationS3PathRequest& q,
                                                  google::protobuf::Empty& r);
  grpc::Status GetRecordPreview(const api_video::GetRecordPreviewRequest& q, api_video::GetRecordPreviewResponse& r);
  grpc::Status GetChannelLogo(const api_video::GetChannelLogoRequest& q, api_video::GetChannelLogoResponse& r);
  grpc::Status GetChannelBanner(const api_video::GetChannelBannerRequest& q, api_video::GetChannelBannerResponse& r);
  grpc::Status GetChannel(const api_video::GetChannelRequest& q, api_video::GetChannelResponse& r);
  grpc::Status CanUserEditChannel(const api_video::CanUserEditChannelRequest& q,
                                  api_video::CanUserEditChannelResponse& r);
  grpc::Status DeleteUploadedPreviewsForRecord(const api_video::DeleteUploadedPreviewsForRecordRequest& q,
                                               google::protobuf::Empty& r);
  grpc::Status DeleteBannerByChannelID(const api_video::DeleteBannerByChannelIDRequest& q, google::protobuf::Empty& r);
  grpc::Status DeleteLogoByChannelID(const api_video::DeleteLogoByChannelIDRequest& q, google::protobuf::Empty& r);
  grpc::Status GetRecordLinksByEventID(const api_video::GetRecordLinksByEventIDRequest& q,
                                       api_video::GetRecordLinksByEventIDResponse& r);
  grpc::Status GetRecordSprites(const api_video::GetRecordSpritesRequest& q, api_video::GetRecordSpritesResponse& r);
  grpc::Status GetRecordFileByRecordID(const api_video::GetRecordFileByRecordIDRequest& q,
                                       api_video::GetRecordFileByRecordIDResponse& r);
  grpc::Status UpdateRecordFileData(const api_video::UpdateRecordFileDataRequest& q, google::protobuf::Empty& r);
  grpc::Status GetPlaylistByID(const api_video::GetPlaylistByIDRequest& q, api_video::GetPlaylistByIDResponse& r);
  grpc::Status DeletePreviewsForPlaylist(const api_video::DeletePreviewsForPlaylistRequest& q,
                                         google::protobuf::Empty& r);
  grpc::Status CreatePlaylistPreview(const api_video::CreatePlaylistPreviewRequest& q, google::protobuf::Empty& r);
  grpc::Status GetPlaylistPreview(const api_video::GetPlaylistPreviewRequest& q,
                                  api_video::GetPlaylistPreviewResponse& r);
  grpc::Status GetPlaylistPreviewByID(const api_video::GetPlaylistPreviewByIDRequest& q,
                                      api_video::GetPlaylistPreviewByIDResponse& r);
  grpc::Status GetOrgsStats(const api_video::GetOrgsStatsRequest& q, api_video::GetOrgsStatsResponse& r);
  grpc::Status HasAccessToChannel(const api_video::HasAccessToChannelRequest& q,
                                  api_video::HasAccessToChannelResponse& r);
  // The request is an Empty, so nothing in the call can select a part of the set.
  grpc::Status GetInstructionsForGateway(const google::protobuf::Empty& q,
                                         api_video::GetInstructionsForGatewayResponse& r);

 private:
  // An image kept for an owner (a record, channel or playlist).
  struct Image {
    // Kept in the value because the maps below have a single string key. Several images can
    // therefore name the same owner, and a search by owner has to look at the values, not the
    // keys.
    std::string owner;
    api_video::BaseImage image;
  };
  // Values held for a record outside its GetRecordResponse. A new entry starts with zero numbers
  // and empty strings, so one created through the map's operator[] can be read at once.
  struct RecordExtras {
    std::int64_t duration = 0;
    std::int64_t size = 0;
    std::string previewID, subtitlesPath, summarizationPath;
    std::string spritesDir;
    std::string source, sourcePath;
  };
  // `recordID` is the link back to the record. Nothing in the type limits a record to one file.
  struct RecordFile {
    std::string id, recordID, s3Path, s3ID, name, data;
  };

  // Callers hold mutex_.
  api_video::GetRecordResponse* record(const std::string& id);
  // Static, so it works from its two arguments alone and cannot touch the maps or the mutex.
  static grpc::Status NotFound(const std::string& what, const std::string& id);
  // The map is a parameter so that one lookup can serve previews, logos, banners and playlist
  // previews. The image comes back through `out` and the result of the search through the status,
  // so check the status before using `out`.
  grpc::Status FindImage(const std::map<std::string, Image>& images, const std::string& owner, const std::string& id,
                         api_video::BaseImage& out) const;

  // Mutable so that const methods such as FindRecord and LastCreated can lock it. A std::mutex is
  // not recursive: a method that holds it must not call another one that locks it, which is why
  // the shared helpers leave locking to their callers.
  mutable std::mutex mutex_;
  // The key can differ from the id inside the message, as PutRecord allows, so do not treat the
  // two as interchangeable.
  std::map<std::string, api_video::GetRecordResponse> records_;
  // A separate map from records_, and the types do not force the two to have the same keys. Code
  // that adds or removes a record has to consider both.
  std::map<std::string, RecordExtras> extras_;
  std::map<std::string, api_video::GetChannelResponse> channels_;
  std::map<std::string, api_video::GetPlaylistByIDResponse> playlists_;
  // Four maps of one type keep the kinds apart, so the same key in two of them does not clash.
  std::map<std::string, Image> previews_, logos_, banners_, playlistPreviews_;
  std::map<std::string, RecordFile> files_;
  std::map<std::string, std::string> tokens_;
  // Starts as a default message, which has an empty instruction map.
  api_video::GetInstructionsForGatewayResponse instructions_;
  // Empty until a value is assigned, which keeps "nothing received yet" distinct from a received
  // message with default fields. It is a Record, a different type from the responses in records_.
  std::optional<api_video::Record> lastCreated_;
};

// A new random UUID in canonical text.
std::string NewID();

}  // namespace veil::standin
