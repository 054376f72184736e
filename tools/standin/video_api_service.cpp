/*
 * Puts the video API on gRPC by forwarding calls to a VideoApiStore. A macro gives each method the
 * same body: it passes the log, the method's name, the call context and a lambda running the store
 * operation to Answer, and returns the reactor that Answer yields. The service keeps no state of
 * its own, so what one call changes and a later one sees lives in the store, and what tests learn
 * about calls lives in the log.
 */
#include "orvo_video_api/api.grpc.pb.h"
#include "services.h"

namespace veil::standin {
namespace {

using google::protobuf::Empty;

// Each method records the call and hands it to the store's operation of the same name.
#define VEIL_STANDIN_METHOD(Name, Request, Response)                                               \
  grpc::ServerUnaryReactor* Name(grpc::CallbackServerContext* context, const Request* request,     \
                                 Response* response) override {                                    \
    return Answer(log_, #Name, context, [&] { return store_.Name(*request, *response); });         \
  }

// Built on gRPC's callback API: a method returns a reactor, and the call ends when that reactor is
// finished, not when the method returns. gRPC may run methods on several threads at once, and
// there is no lock at this level.
class VideoApiService final : public api_video::Api::CallbackService {
 public:
  // Only binds the references; neither object is used until a call arrives.
  VideoApiService(VideoApiStore& store, CallLog& log) : store_(store), log_(log) {}

  // The first argument serves as the override's name, the text in the log and the store operation,
  // so this line logs "CreateRecord" and calls store_.CreateRecord. A new line therefore needs a
  // store operation of that name taking the same two message types, and override makes a mismatch
  // with the generated base a compile error. The lambda captures the method's parameters by
  // reference, so it may run only until the method returns.
  VEIL_STANDIN_METHOD(CreateRecord, api_video::CreateRecordsRequest, api_video::CreateRecordsResponse)
  VEIL_STANDIN_METHOD(AddRecordFile, api_video::AddRecordFileRequest, api_video::AddRecordFileResponse)
  VEIL_STANDIN_METHOD(UpdateRecordMeta, api_video::UpdateRecordMetaRequest, Empty)
  VEIL_STANDIN_METHOD(CreatePreview, api_video::CreatePreviewRequest, Empty)
  VEIL_STANDIN_METHOD(UpdateRecordSize, api_video::UpdateRecordSizeRequest, Empty)
  VEIL_STANDIN_METHOD(UpdateRecordS3DirPath, api_video::UpdateRecordS3DirPathRequest, Empty)
  VEIL_STANDIN_METHOD(GetRecord, api_video::GetRecordRequest, api_video::GetRecordResponse)
  VEIL_STANDIN_METHOD(CreateLogo, api_video::CreateLogoRequest, Empty)
  VEIL_STANDIN_METHOD(SetRecordSourceCryptoColumns, api_video::SetRecordSourceCryptoColumnsRequest, Empty)
  VEIL_STANDIN_METHOD(SetRecordHlsCryptoColumns, api_video::SetRecordHlsCryptoColumnsRequest, Empty)
  VEIL_STANDIN_METHOD(CreateBanner, api_video::CreateBannerRequest, Empty)
  VEIL_STANDIN_METHOD(GetUserIDByToken, api_video::GetUserIDByTokenRequest, api_video::GetUserIDByTokenResponse)
  VEIL_STANDIN_METHOD(HasAccessToRecord, api_video::HasAccessToRecordRequest, api_video::HasAccessToRecordResponse)
  VEIL_STANDIN_METHOD(UpdateSubtitlesS3Path, api_video::UpdateSubtitlesS3PathRequest, Empty)
  VEIL_STANDIN_METHOD(UpdateSubtitlesSummarizationS3Path, api_video::UpdateSubtitlesSummarizationS3PathRequest, Empty)
  VEIL_STANDIN_METHOD(GetRecordPreview, api_video::GetRecordPreviewRequest, api_video::GetRecordPreviewResponse)
  VEIL_STANDIN_METHOD(GetChannelLogo, api_video::GetChannelLogoRequest, api_video::GetChannelLogoResponse)
  VEIL_STANDIN_METHOD(GetChannelBanner, api_video::GetChannelBannerRequest, api_video::GetChannelBannerResponse)
  VEIL_STANDIN_METHOD(GetChannel, api_video::GetChannelRequest, api_video::GetChannelResponse)
  VEIL_STANDIN_METHOD(CanUserEditChannel, api_video::CanUserEditChannelRequest, api_video::CanUserEditChannelResponse)
  VEIL_STANDIN_METHOD(DeleteUploadedPreviewsForRecord, api_video::DeleteUploadedPreviewsForRecordRequest, Empty)
  VEIL_STANDIN_METHOD(DeleteBannerByChannelID, api_video::DeleteBannerByChannelIDRequest, Empty)
  VEIL_STANDIN_METHOD(DeleteLogoByChannelID, api_video::DeleteLogoByChannelIDRequest, Empty)
  VEIL_STANDIN_METHOD(GetRecordLinksByEventID, api_video::GetRecordLinksByEventIDRequest,
                      api_video::GetRecordLinksByEventIDResponse)
  VEIL_STANDIN_METHOD(GetRecordSprites, api_video::GetRecordSpritesRequest, api_video::GetRecordSpritesResponse)
  VEIL_STANDIN_METHOD(GetRecordFileByRecordID, api_video::GetRecordFileByRecordIDRequest,
                      api_video::GetRecordFileByRecordIDResponse)
  VEIL_STANDIN_METHOD(UpdateRecordFileData, api_video::UpdateRecordFileDataRequest, Empty)
  VEIL_STANDIN_METHOD(GetPlaylistByID, api_video::GetPlaylistByIDRequest, api_video::GetPlaylistByIDResponse)
  VEIL_STANDIN_METHOD(DeletePreviewsForPlaylist, api_video::DeletePreviewsForPlaylistRequest, Empty)
  VEIL_STANDIN_METHOD(CreatePlaylistPreview, api_video::CreatePlaylistPreviewRequest, Empty)
  VEIL_STANDIN_METHOD(GetPlaylistPreview, api_video::GetPlaylistPreviewRequest, api_video::GetPlaylistPreviewResponse)
  VEIL_STANDIN_METHOD(GetPlaylistPreviewByID, api_video::GetPlaylistPreviewByIDRequest,
                      api_video::GetPlaylistPreviewByIDResponse)
  VEIL_STANDIN_METHOD(GetOrgsStats, api_video::GetOrgsStatsRequest, api_video::GetOrgsStatsResponse)
  VEIL_STANDIN_METHOD(HasAccessToChannel, api_video::HasAccessToChannelRequest, api_video::HasAccessToChannelResponse)
  VEIL_STANDIN_METHOD(GetInstructionsForGateway, Empty, api_video::GetInstructionsForGatewayResponse)

 private:
  VideoApiStore& store_;
  CallLog& log_;
};

#undef VEIL_STANDIN_METHOD

}  // namespace

// Returned as the base type, so the class stays local to this file and the service can share a
// server with others, as in BackendStandin.
std::unique_ptr<grpc::Service> NewVideoApiService(VideoApiStore& store, CallLog& log) {
  return std::make_unique<VideoApiService>(store, log);
}

}  // namespace veil::standin
