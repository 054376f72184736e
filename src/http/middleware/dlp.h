#pragma once
// DLP inspection: the bodies of PUT, POST and PATCH requests are sent, in the
// background, to the data-loss-prevention service together with the caller's e-mail.

#include <atomic>
#include <cstddef>
#include <memory>

#include "backend/domain/domain.h"
#include "http/handler.h"
#include "logger/logger.h"

namespace veil::http::middleware {

struct DlpSettings {
  bool enabled = false;          // off: every request passes untouched
  std::size_t maxInFlight;       // inspections running at once; more are dropped
  std::size_t maxInFlightBytes;  // bytes of bodies those hold at once; more are dropped
};

// What the running inspections hold.
struct DlpInFlight {
  std::atomic<std::size_t> inspections{0};
  std::atomic<std::size_t> bytes{0};
};

// Per request: when enabled and the method is exactly PUT, POST or PATCH, copies the
// method, the URL "https://<host><target as received>" (an "accessToken" query value
// written as "xxxxx"), the client address (RealIP), the "UserID" value and the body
// (bytes that are not UTF-8 as U+FFFD), starts an inspection task on the request's
// executor and passes the request on at once. The request's body is left as it was.
// The task, which never touches the request, reads the user (GetUserByID) and sends
// the body with the user's e-mail (SendTextToInspection); failures are logged
// ("dlp middleware: get user error: %v", "dlp middleware: dlp interactor
// SendTextToInspection error: %v") and never change the answer. When maxInFlight tasks
// are running, or their bodies and this one would hold more than maxInFlightBytes, the
// request is not inspected and a line says so.
class DlpInspection final : public http::Middleware {
 public:
  // `inFlight` counts this member's running inspections; whoever shares it (an orderly
  // stop) can see them.
  DlpInspection(DlpSettings settings, logger::Logger logger, std::shared_ptr<const backend::domain::User> users,
                std::shared_ptr<const backend::domain::DlpAdapter> dlp,
                std::shared_ptr<DlpInFlight> inFlight = std::make_shared<DlpInFlight>());
  boost::asio::awaitable<void> Handle(Context& context, Next next) const override;

  // Inspections started and not yet finished.
  std::size_t InFlight() const noexcept { return inFlight_->inspections.load(); }

 private:
  DlpSettings settings_;
  logger::Logger logger_;
  std::shared_ptr<const backend::domain::User> users_;
  std::shared_ptr<const backend::domain::DlpAdapter> dlp_;
  std::shared_ptr<DlpInFlight> inFlight_;
};

}  // namespace veil::http::middleware
