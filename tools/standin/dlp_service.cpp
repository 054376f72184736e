/*
 * Accepts texts for inspection and keeps them for tests to read back. InspectText stores the
 * request in the inbox first and then lets Answer record the call and send OK or the failure that
 * was set, so the inbox and the log each see every call.
 */
#include "dlp_adapter_service/dlp_adapter_service.grpc.pb.h"
#include "services.h"

namespace veil::standin {

void DlpInbox::Add(const dlp_adapter_service::InspectTextRequest& request) {
  std::lock_guard lock(mutex_);
  received_.push_back(request);
}

std::vector<dlp_adapter_service::InspectTextRequest> DlpInbox::Received() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can go through it while further requests arrive.
  return received_;
}

namespace {

class DlpService final : public dlp_adapter_service::DlpAdapterService::CallbackService {
 public:
  DlpService(DlpInbox& inbox, CallLog& log) : inbox_(inbox), log_(log) {}

  grpc::ServerUnaryReactor* InspectText(grpc::CallbackServerContext* context,
                                        const dlp_adapter_service::InspectTextRequest* q,
                                        google::protobuf::Empty*) override {
    // Kept even when the call is refused: a rejection is about content that did arrive.
    inbox_.Add(*q);
    return Answer(log_, "InspectText", context, [] { return grpc::Status::OK; });
  }

 private:
  DlpInbox& inbox_;
  CallLog& log_;
};

}  // namespace

std::unique_ptr<grpc::Service> NewDlpService(DlpInbox& inbox, CallLog& log) {
  return std::make_unique<DlpService>(inbox, log);
}

}  // namespace veil::standin
