/*
 * Answers the client API's user and record lookups from maps that tests fill in. Each service
 * method goes through Answer, which records the call and either returns a set failure or runs the
 * matching ClientApiData lookup. The data has its own mutex, apart from the log's, so entries can
 * be put while calls are being served.
 */
#include "api_client/api_client.grpc.pb.h"
#include "services.h"

namespace veil::standin {

void ClientApiData::PutUser(const std::string& id, const proto::UserResponse& user) {
  std::lock_guard lock(mutex_);
  users_[id] = user;
}

void ClientApiData::PutRecord(const std::string& id, const proto::Record& record) {
  std::lock_guard lock(mutex_);
  records_[id] = record;
}

grpc::Status ClientApiData::GetUserByID(const proto::GetUserByIDRequest& q, proto::UserResponse& r) const {
  std::lock_guard lock(mutex_);
  // Noted before the lookup, so it is kept even when the user is missing. The flag does not change
  // which users are found.
  lastIgnoreDeleted_ = q.is_ignore_deleted_at();
  auto it = users_.find(q.user_id());
  if (it == users_.end()) return {grpc::StatusCode::NOT_FOUND, "user not found: " + q.user_id()};
  r = it->second;
  return grpc::Status::OK;
}

grpc::Status ClientApiData::GetUsersByIDs(const proto::GetUsersByIDsRequest& q, proto::UsersResponse& r) const {
  std::lock_guard lock(mutex_);
  lastIgnoreDeleted_ = q.is_ignore_deleted_at();
  for (const auto& id : q.user_ids()) {
    auto it = users_.find(id);
    // Unknown ids are left out and the call still succeeds, unlike the single lookup's NOT_FOUND.
    // The map takes only the inner user of each stored response.
    if (it != users_.end()) (*r.mutable_users())[id] = it->second.user();
  }
  return grpc::Status::OK;
}

grpc::Status ClientApiData::RecordGetByID(const proto::RecordGetByIDRequest& q, proto::RecordGetByIDResponse& r) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(q.record_id());
  // An unknown record also gives OK, with the response's record left unset.
  if (it != records_.end()) *r.mutable_record() = it->second;
  return grpc::Status::OK;
}

bool ClientApiData::LastIgnoreDeleted() const {
  std::lock_guard lock(mutex_);
  // Both user lookups write this one flag, so it tells about whichever ran last.
  return lastIgnoreDeleted_;
}

namespace {

class ClientApiService final : public proto::ApiClients::CallbackService {
 public:
  ClientApiService(ClientApiData& data, CallLog& log) : data_(data), log_(log) {}

  grpc::ServerUnaryReactor* GetUserByID(grpc::CallbackServerContext* context, const proto::GetUserByIDRequest* q,
                                        proto::UserResponse* r) override {
    return Answer(log_, "GetUserByID", context, [&] { return data_.GetUserByID(*q, *r); });
  }
  grpc::ServerUnaryReactor* GetUsersByIDs(grpc::CallbackServerContext* context, const proto::GetUsersByIDsRequest* q,
                                          proto::UsersResponse* r) override {
    return Answer(log_, "GetUsersByIDs", context, [&] { return data_.GetUsersByIDs(*q, *r); });
  }
  grpc::ServerUnaryReactor* RecordGetByID(grpc::CallbackServerContext* context, const proto::RecordGetByIDRequest* q,
                                          proto::RecordGetByIDResponse* r) override {
    return Answer(log_, "RecordGetByID", context, [&] { return data_.RecordGetByID(*q, *r); });
  }

 private:
  // Neither is owned: the data and the log must outlive the service.
  ClientApiData& data_;
  CallLog& log_;
};

}  // namespace

std::unique_ptr<grpc::Service> NewClientApiService(ClientApiData& data, CallLog& log) {
  return std::make_unique<ClientApiService>(data, log);
}

}  // namespace veil::standin
