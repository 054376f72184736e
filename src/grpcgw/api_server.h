#pragma once
// The four video-API methods the gateway serves itself: it encrypts a new record's name
// and the media key columns on the way in, decrypts the key columns of GetRecord on the
// way out, and otherwise calls the same method of the video API, whose status (code,
// message, details) reaches the caller unchanged. Every upstream call is asynchronous.

#include <atomic>
#include <memory>
#include <vector>
#include <string>
#include <string_view>

#include "config/config.h"
#include "encryption/encryption.h"
#include "grpcgw/unary_call.h"
#include "logger/logger.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::grpcgw {

class LoopUpstream;

inline constexpr const char* kCreateRecordMethod = "/api_video.Api/CreateRecord";
inline constexpr const char* kGetRecordMethod = "/api_video.Api/GetRecord";
inline constexpr const char* kSetRecordSourceCryptoColumnsMethod = "/api_video.Api/SetRecordSourceCryptoColumns";
inline constexpr const char* kSetRecordHlsCryptoColumnsMethod = "/api_video.Api/SetRecordHlsCryptoColumns";

// Read-only after construction; one value serves every call. Each method answers
// through `done` (see unary_call.h); a call whose request cannot be handled at all (a
// CreateRecord without `record`) throws, for the recovery step to answer.
class ApiServer {
 public:
  // Logs through the child "tarnel-grpc-server-api" of `logger`; calls the video API
  // over `apiCloud`, one channel per host taken in turn (the token look-up client's
  // connection). `config` is kept for the caller's sake.
  ApiServer(logger::Logger logger, std::vector<std::shared_ptr<grpc::Channel>> apiCloud, config::Config config,
            std::shared_ptr<const encryption::Encryption> encryption);

  // The same methods with their upstream calls over `loops` instead of the library's
  // client. The loop client takes an answer only with exactly one message that decodes;
  // the library's client waits out the deadline on a second message.
  ApiServer OverLoops(std::shared_ptr<const LoopUpstream> loops) const;

  // The record's name loses its last extension and is encrypted; the video API's
  // answer comes back unchanged. An encryption failure answers code 2 with its text.
  void CreateRecord(UnaryCallContext& context, const api_video::CreateRecordsRequest& request,
                    api_video::CreateRecordsResponse& response, UnaryDone done) const;
  // Unless the record is on the cloud, its key, IV and HLS key are decrypted (values
  // that are not ciphertexts stay as they are). The log line leaves those three out.
  void GetRecord(UnaryCallContext& context, const api_video::GetRecordRequest& request,
                 api_video::GetRecordResponse& response, UnaryDone done) const;
  // The key and IV are encrypted before they go upstream.
  void SetRecordSourceCryptoColumns(UnaryCallContext& context,
                                    const api_video::SetRecordSourceCryptoColumnsRequest& request,
                                    google::protobuf::Empty& response, UnaryDone done) const;
  // The HLS key is encrypted before it goes upstream.
  void SetRecordHlsCryptoColumns(UnaryCallContext& context, const api_video::SetRecordHlsCryptoColumnsRequest& request,
                                 google::protobuf::Empty& response, UnaryDone done) const;

 private:
  logger::Logger logger_;
  // The stub for the next upstream call.
  api_video::Api::Stub& Upstream() const;
  // The one upstream call of `method` ("/api_video.Api/..."): over the loops when there
  // are any, else `viaLibrary(context, completion)` over the stub. `then` sees its status
  // first (see Completion); metadata that cannot be sent on ends the call before.
  template <typename LibraryCall, typename Then>
  void CallUpstream(UnaryCallContext& context, const char* method, const google::protobuf::Message& request,
                    google::protobuf::Message& response, LibraryCall viaLibrary, Then then, UnaryDone done) const;

  std::vector<std::shared_ptr<api_video::Api::Stub>> apiCloud_;
  std::shared_ptr<std::atomic<std::size_t>> next_ = std::make_shared<std::atomic<std::size_t>>(0);
  config::Config config_;
  std::shared_ptr<const encryption::Encryption> encryption_;
  std::shared_ptr<const LoopUpstream> loops_;
};

// The value the gateway registers for its local methods.
ApiServer New(logger::Logger logger, std::vector<std::shared_ptr<grpc::Channel>> apiCloud, config::Config config,
              std::shared_ptr<const encryption::Encryption> encryption);
ApiServer New(logger::Logger logger, std::shared_ptr<grpc::Channel> apiCloud, config::Config config,
              std::shared_ptr<const encryption::Encryption> encryption);

// A file name without its last extension: everything before the last "." that comes
// after the last "/". "lecture.mp4" -> "lecture", "archive.tar.gz" -> "archive.tar",
// "docs.old/file" unchanged, ".profile" -> "", "report." -> "report".
std::string_view TrimExtension(std::string_view name);

}  // namespace veil::grpcgw
