#pragma once
// The DLP adapter: hands request content to the data-loss-prevention inspection.

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "backend/adapters/adapters.h"
#include "backend/connection.h"
#include "config/grpc_client.h"
#include "dlp_adapter_service/dlp_adapter_service.grpc.pb.h"
#include "logger/logger.h"

namespace veil::backend::adapters::dlp_adapter {

// Every call runs under a deadline of `timeout` from the moment of the call (or the
// caller's, if earlier).
class DlpAdapter final : public adapters::DlpAdapter {
 public:
  DlpAdapter(std::shared_ptr<const Connection> connection, logger::Logger logger, std::chrono::nanoseconds timeout,
             std::string organizationID);

  // Sends InspectText in fast mode for the configured organization, with the metadata
  // "client_ip", "user_name" and "req_date" (now, local time, RFC 1123 with the zone
  // abbreviation). A rejection arrives as the call's error status: logged at error level
  // as "dlp_adapter SendTextToInspection error:" directly followed by the error's text,
  // and thrown.
  boost::asio::awaitable<void> InspectText(CallContext context, std::string method, std::string url,
                                           std::string clientIP, std::string userName,
                                           std::string content) const override;

 private:
  Stubs<::dlp_adapter_service::DlpAdapterService> client_;
  logger::Logger logger_;
  std::chrono::nanoseconds timeout_;
  std::string organizationID_;
};

// `when` in the process's local time zone as "Tue, 07 Oct 2025 13:05:26 UTC".
std::string RFC1123(std::time_t when);

// Opens the connection of `settings` (throws what backend::New throws) and takes its
// `ConnectTimeOut` as the call deadline.
std::shared_ptr<DlpAdapter> NewClient(const config::GRPCClient& settings, std::string organizationID,
                                      logger::Logger logger);

}  // namespace veil::backend::adapters::dlp_adapter
