#pragma once
// The service assembly: builds every component from the configuration, in a fixed
// order, starts the gRPC side and then serves HTTP until the process is told to stop.

#include "config/config.h"
#include "logger/logger.h"

namespace veil::app {

class App {
 public:
  // Keeps its own copy of the configuration; the logger is the service's root logger.
  App(config::Config config, logger::Logger logger);

  // Builds the components and serves. Throws veil::Error with the failure that stopped the
  // start or the serving. Returns normally after an orderly shutdown (SIGTERM or SIGINT):
  // new connections are refused, requests and calls in flight get
  // `application.shutdownGracePeriod` to finish.
  void Start();

 private:
  config::Config config_;
  logger::Logger logger_;
};

}  // namespace veil::app
