#include "http/middleware/dlp.h"

#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/error.h"
#include "http/client_address.h"

namespace veil::http::middleware {
namespace {

// Holds one of the in-flight places until the inspection ends (or its task is
// destroyed unfinished, for instance when the event loop goes away).
class InFlightSlot {
 public:
  explicit InFlightSlot(std::shared_ptr<std::atomic<std::size_t>> counter) : counter_(std::move(counter)) {}
  InFlightSlot(InFlightSlot&& other) noexcept : counter_(std::move(other.counter_)) {}
  InFlightSlot(const InFlightSlot&) = delete;
  InFlightSlot& operator=(const InFlightSlot&) = delete;
  InFlightSlot& operator=(InFlightSlot&&) = delete;
  ~InFlightSlot() {
    if (counter_) counter_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> counter_;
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
                             std::shared_ptr<const backend::domain::DlpAdapter> dlp)
    : settings_(settings),
      logger_(std::move(logger)),
      users_(std::move(users)),
      dlp_(std::move(dlp)),
      inFlight_(std::make_shared<std::atomic<std::size_t>>(0)) {
  if (settings_.enabled && (!users_ || !dlp_)) throw veil::Error("dlp middleware: user and DLP interactors are required");
}

boost::asio::awaitable<void> DlpInspection::Handle(Context& context, Next next) const {
  const Request& request = context.request();
  if (!settings_.enabled || !Inspected(request.method)) {
    co_await next();
    co_return;
  }

  // Claim a place first so that concurrent requests cannot overshoot the bound.
  if (inFlight_->fetch_add(1) >= settings_.maxInFlight) {
    inFlight_->fetch_sub(1);
    // The path only: the query may carry the caller's token.
    logger_.Errorf("dlp middleware: {} inspections in flight, {} {} not inspected", settings_.maxInFlight,
                   request.method, request.path);
  } else {
    InFlightSlot slot(inFlight_);
    const std::string* userID = context.Values().Get<std::string>("UserID");
    // The body is already whole in memory; the inspection gets its own copy and the
    // request keeps the original bytes.
    Inspection inspection{request.method, "https://" + request.host + request.target, RealIP(request),
                          userID ? *userID : std::string(), request.body};
    boost::asio::co_spawn(context.executor(),
                          Inspect(std::move(inspection), std::move(slot), logger_, users_, dlp_),
                          boost::asio::detached);
  }
  co_await next();
}

}  // namespace veil::http::middleware
