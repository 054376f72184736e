#pragma once
// What the DLP and instruction-loading chain members need, gathered once by the
// service assembly, and the two members made from it.

#include <chrono>
#include <cstddef>
#include <memory>

#include "backend/domain/domain.h"
#include "cache/cache.h"
#include "config/config.h"
#include "errors/service.h"
#include "http/handler.h"
#include "http/middleware/dlp.h"
#include "logger/logger.h"

namespace veil::http::middleware {

// Inspections that may run at once by default; beyond that new ones are dropped.
inline constexpr std::size_t kDefaultDlpMaxInFlight = 64;
// Bytes of bodies those may hold at once by default (each is held twice or so while it is
// sent).
inline constexpr std::size_t kDefaultDlpMaxInFlightBytes = 128u << 20;
// How long loaded instructions are reused before they are fetched again.
inline constexpr std::chrono::nanoseconds kInstructionsExpiration = std::chrono::minutes(5);

struct Middleware {
  std::shared_ptr<const errors::Service> errorsService;
  logger::Logger logger;  // every log line of the two members goes through it
  std::shared_ptr<const backend::domain::User> userInteractor;
  std::shared_ptr<const backend::domain::DlpAdapter> dlpInteractor;
  config::Config config;  // application.dlpEnabled is read from it
  cache::Cache cache;     // holds the instructions under "instructions"
  std::shared_ptr<const backend::domain::ApiVideo> apiVideoInteractor;
  // Not part of the configuration file; the assembly may change them.
  std::size_t dlpMaxInFlight = kDefaultDlpMaxInFlight;
  std::size_t dlpMaxInFlightBytes = kDefaultDlpMaxInFlightBytes;
  // The DLP member's running inspections, for an orderly stop to wait for.
  std::shared_ptr<DlpInFlight> dlpInFlight = std::make_shared<DlpInFlight>();
  std::chrono::nanoseconds instructionsExpiration = kInstructionsExpiration;

  // The DLP inspection member (see dlp.h).
  std::shared_ptr<const http::Middleware> DlpMiddleware() const;
  // The instruction-loading member (see instructions.h).
  std::shared_ptr<const http::Middleware> InstructionsMiddleware() const;
};

// The record with the default limits.
Middleware NewMiddleware(std::shared_ptr<const errors::Service> errorsService, logger::Logger logger,
                         std::shared_ptr<const backend::domain::User> userInteractor,
                         std::shared_ptr<const backend::domain::DlpAdapter> dlpInteractor, config::Config config,
                         cache::Cache cache, std::shared_ptr<const backend::domain::ApiVideo> apiVideoInteractor);

}  // namespace veil::http::middleware
