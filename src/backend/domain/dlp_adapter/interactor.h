#pragma once
// The DLP interactor: sends a request's text to inspection.

#include <memory>

#include "backend/adapters/adapters.h"
#include "backend/domain/domain.h"
#include "logger/logger.h"

namespace veil::backend::domain::dlp_adapter {

// On a failure logs "SendTextToInspection error: <err>" at error level through the child
// logger "dlp_adapter interactor" and rethrows it. Built without an adapter when DLP is
// off; calling it then throws veil::Error ("dlp adapter is disabled") and logs as above.
class Interactor final : public domain::DlpAdapter {
 public:
  Interactor(logger::Logger logger, std::shared_ptr<const adapters::DlpAdapter> dlpAdapter);

  boost::asio::awaitable<void> SendTextToInspection(CallContext context, std::string method, std::string url,
                                                    std::string clientIP, std::string userName,
                                                    std::string content) const override;

 private:
  logger::Logger logger_;
  std::shared_ptr<const adapters::DlpAdapter> dlpAdapter_;
};

// `dlpAdapter` may be null (DLP disabled).
std::shared_ptr<Interactor> New(logger::Logger logger, std::shared_ptr<const adapters::DlpAdapter> dlpAdapter);

}  // namespace veil::backend::domain::dlp_adapter
