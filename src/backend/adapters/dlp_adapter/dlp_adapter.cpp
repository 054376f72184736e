/*
 * Constructs the inspection adapter with its fixed organization id and formats the date text sent
 * along with each request.
 */
#include "backend/adapters/dlp_adapter/dlp_adapter.h"

#include <array>

namespace veil::backend::adapters::dlp_adapter {

DlpAdapter::DlpAdapter(std::shared_ptr<const Connection> connection, logger::Logger logger,
                       std::chrono::nanoseconds timeout, std::string organizationID)
    : client_(std::move(connection)),
      logger_(std::move(logger)),
      timeout_(timeout),
      organizationID_(std::move(organizationID)) {}

std::string RFC1123(std::time_t when) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  // The reentrant form writes into a local buffer, so concurrent requests do not share the static
  // result of localtime.
  localtime_r(&when, &local);
  // Names written by hand so that no locale can change them.
  std::array<char, 16> clock{};
  // The time takes 8 characters plus the terminator, which fits the 16-byte buffer.
  std::strftime(clock.data(), clock.size(), "%H:%M:%S", &local);
  const char* zone = local.tm_zone != nullptr ? local.tm_zone : "UTC";
  // tm_wday and tm_mon count from zero and index the tables directly, while tm_year counts from
  // 1900. For 7 October 2025 they are 2, 9 and 125, giving "Tue", "Oct" and 2025; the day 7 gets a
  // leading zero.
  return std::string(kDays[static_cast<std::size_t>(local.tm_wday)]) + ", " + (local.tm_mday < 10 ? "0" : "") +
         std::to_string(local.tm_mday) + " " + kMonths[static_cast<std::size_t>(local.tm_mon)] + " " +
         std::to_string(local.tm_year + 1900) + " " + clock.data() + " " + zone;
}

std::shared_ptr<DlpAdapter> NewClient(const config::GRPCClient& settings, std::string organizationID,
                                      logger::Logger logger) {
  return std::make_shared<DlpAdapter>(New(settings), std::move(logger), settings.ConnectTimeOut,
                                      std::move(organizationID));
}

}  // namespace veil::backend::adapters::dlp_adapter
