#pragma once
// The stand-in gRPC services. Each records its calls in a CallLog (which can also make
// them fail or answer late) and works on state that tests can seed and read.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include "api_client/api_client.pb.h"
#include "call_log.h"
#include "dlp_adapter_service/dlp_adapter_service.pb.h"
#include "video_api_store.h"

namespace veil::standin {

// All 35 methods of api_video.Api over `store`.
std::unique_ptr<grpc::Service> NewVideoApiService(VideoApiStore& store, CallLog& log);

// The client API's users and records, keyed by the id asked for (the user inside an
// entry may carry another id, as the real service may answer).
class ClientApiData {
 public:
  void PutUser(const std::string& id, const proto::UserResponse& user);
  void PutRecord(const std::string& id, const proto::Record& record);

  // Unknown user: NOT_FOUND.
  grpc::Status GetUserByID(const proto::GetUserByIDRequest& q, proto::UserResponse& r) const;
  // Known ids only, each under the key asked for; the user part of the entry.
  grpc::Status GetUsersByIDs(const proto::GetUsersByIDsRequest& q, proto::UsersResponse& r) const;
  // Unknown record: an answer without a record.
  grpc::Status RecordGetByID(const proto::RecordGetByIDRequest& q, proto::RecordGetByIDResponse& r) const;
  // The is_ignore_deleted_at flag of the last user request.
  bool LastIgnoreDeleted() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, proto::UserResponse> users_;
  std::map<std::string, proto::Record> records_;
  mutable bool lastIgnoreDeleted_ = false;
};

// GetUserByID, GetUsersByIDs and RecordGetByID of proto.ApiClients.
std::unique_ptr<grpc::Service> NewClientApiService(ClientApiData& data, CallLog& log);

// What the DLP adapter stand-in received through InspectText, in order.
class DlpInbox {
 public:
  void Add(const dlp_adapter_service::InspectTextRequest& request);
  std::vector<dlp_adapter_service::InspectTextRequest> Received() const;

 private:
  mutable std::mutex mutex_;
  std::vector<dlp_adapter_service::InspectTextRequest> received_;
};

// InspectText of dlp_adapter_service.DlpAdapterService (accepts everything unless the
// log says otherwise); the other methods answer UNIMPLEMENTED.
std::unique_ptr<grpc::Service> NewDlpService(DlpInbox& inbox, CallLog& log);

}  // namespace veil::standin
