#include "http/middleware/dlp.h"

#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/error.h"
#include "common/redacted_url.h"
#include "common/utf8.h"
#include "http/client_address.h"

namespace veil::http::middleware {
namespace {

// Holds one of the in-flight places and the body's share of the byte budget until the
// inspection ends (or its task is destroyed unfinished, for instance when the event loop
// goes away).
class InFlightSlot {
 public:
  InFlightSlot(std::shared_ptr<DlpInFlight> inFlight, std::size_t bytes) : inFlight_(std::move(inFlight)), bytes_(bytes) {}
  InFlightSlot(InFlightSlot&& other) noexcept : inFlight_(std::move(other.inFlight_)), bytes_(other.bytes_) {}
  InFlightSlot(const InFlightSlot&) = delete;
  InFlightSlot& operator=(const InFlightSlot&) = delete;
  InFlightSlot& operator=(InFlightSlot&&) = delete;
  ~InFlightSlot() {
    if (!inFlight_) return;
    inFlight_->inspections.fetch_sub(1);
    inFlight_->bytes.fetch_sub(bytes_);
  }

 private:
  std::shared_ptr<DlpInFlight> inFlight_;
  std::size_t bytes_;
};

// What an inspection needs, copied out of the request before it is passed on.
struct Inspection {
  std::string method;
  std::string url;
  std::string clientIP;
  std::string userID;
  std::string body;
};

boost::asio::awaitable<void> Inspect(Inspection inspection, InFlightSlot slot, logger::Logger logger,
                                     std::shared_ptr<const backend::domain::User> users,
                                     std::shared_ptr<const backend::domain::DlpAdapter> dlp) {
  (void)slot;  // released when this task ends
  std::string email;
  bool found = false;
  try {
    auto read = users->GetUserByID(backend::CallContext{}, inspection.userID);
    backend::models::UserAccount account = co_await std::move(read);
    if (account.User) email = account.User->Email;
    found = true;
  } catch (const std::exception& e) {
    logger.Errorf("dlp middleware: get user error: {}", e.what());
  }
  if (!found) co_return;

  try {
    auto send = dlp->SendTextToInspection(backend::CallContext{}, std::move(inspection.method),
                                          std::move(inspection.url), std::move(inspection.clientIP),
                                          std::move(email), std::move(inspection.body));
    co_await std::move(send);
  } catch (const std::exception& e) {
    logger.Errorf("dlp middleware: dlp interactor SendTextToInspection error: {}", e.what());
  }
}

bool Inspected(const std::string& method) { return method == "PUT" || method == "POST" || method == "PATCH"; }

}  // namespace

DlpInspection::DlpInspection(DlpSettings settings, logger::Logger logger,
                             std::shared_ptr<const backend::domain::User> users,
                             std::shared_ptr<const backend::domain::DlpAdapter> dlp,
                             std::shared_ptr<DlpInFlight> inFlight)
    : settings_(settings),
      logger_(std::move(logger)),
      users_(std::move(users)),
      dlp_(std::move(dlp)),
      inFlight_(std::move(inFlight)) {
  if (settings_.enabled && (!users_ || !dlp_)) throw veil::Error("dlp middleware: user and DLP interactors are required");
}

boost::asio::awaitable<void> DlpInspection::Handle(Context& context, Next next) const {
  const Request& request = context.request();
  if (!settings_.enabled || !Inspected(request.method)) {
    co_await next();
    co_return;
  }

  // Claim a place and the body's bytes first so that concurrent requests cannot overshoot
  // the bounds.
  const std::size_t bytes = request.body.size();
  const std::size_t inspections = inFlight_->inspections.fetch_add(1);
  const std::size_t held = inFlight_->bytes.fetch_add(bytes);
  if (inspections >= settings_.maxInFlight || held + bytes > settings_.maxInFlightBytes) {
    inFlight_->inspections.fetch_sub(1);
    inFlight_->bytes.fetch_sub(bytes);
    // The path only: the query may carry the caller's token.
    if (inspections >= settings_.maxInFlight) {
      logger_.Errorf("dlp middleware: {} inspections in flight, {} {} not inspected", settings_.maxInFlight,
                     request.method, request.path);
    } else {
      logger_.Errorf("dlp middleware: {} of {} bytes of bodies in inspection, {} {} ({} bytes) not inspected", held,
                     settings_.maxInFlightBytes, request.method, request.path, bytes);
    }
  } else {
    InFlightSlot slot(inFlight_, bytes);
    const std::string* userID = context.Values().Get<std::string>("UserID");
    // The request keeps its body; the inspection gets a copy in UTF-8, which the message
    // field requires: a body with a byte that is not would otherwise fail to be sent, and
    // so pass uninspected. The caller's token stays out of the URL the service records.
    Inspection inspection{request.method, RedactedUrl("https://" + request.host + request.target), RealIP(request),
                          userID ? *userID : std::string(), utf8::ReplaceInvalid(request.body)};
    boost::asio::co_spawn(context.executor(),
                          Inspect(std::move(inspection), std::move(slot), logger_, users_, dlp_),
                          boost::asio::detached);
  }
  co_await next();
}

}  // namespace veil::http::middleware
