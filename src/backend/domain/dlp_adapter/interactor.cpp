/*
 * Hands a request's text and its details to the DLP adapter and completes when the adapter has
 * finished. A null adapter is a permitted state, in which a call fails instead of passing as if
 * the text had been inspected.
 */
#include "backend/domain/dlp_adapter/interactor.h"

#include "common/error.h"

namespace veil::backend::domain::dlp_adapter {

Interactor::Interactor(logger::Logger logger, std::shared_ptr<const adapters::DlpAdapter> dlpAdapter)
    : logger_(logger.Named("dlp_adapter interactor")), dlpAdapter_(std::move(dlpAdapter)) {}

boost::asio::awaitable<void> Interactor::SendTextToInspection(CallContext context, std::string method,
                                                              std::string url, std::string clientIP,
                                                              std::string userName, std::string content) const {
  try {
    // Checked before the dereference below, and thrown within the try block so that the disabled
    // case is logged by the same handler as an adapter failure.
    if (!dlpAdapter_) throw veil::Error("dlp adapter is disabled");
    co_await dlpAdapter_->InspectText(std::move(context), std::move(method), std::move(url), std::move(clientIP),
                                      std::move(userName), std::move(content));
  } catch (const std::exception& e) {
    logger_.Errorf("SendTextToInspection error: {}", e.what());
    throw;
  }
}

std::shared_ptr<Interactor> New(logger::Logger logger, std::shared_ptr<const adapters::DlpAdapter> dlpAdapter) {
  return std::make_shared<Interactor>(std::move(logger), std::move(dlpAdapter));
}

}  // namespace veil::backend::domain::dlp_adapter
