#pragma once
// The service assembly: builds every component from the configuration, in a
// fixed order, and serves until serving fails.

#include "config/config.h"
#include "logger/logger.h"

namespace veil::app {

class App {
 public:
  // Keeps its own copy of the configuration; the logger is the service's root logger.
  App(config::Config config, logger::Logger logger);

  // Builds the components and serves HTTP; returns only by throwing veil::Error
  // with the failure that stopped the start or the serving.
  void Start();

 private:
  config::Config config_;
  logger::Logger logger_;
};

}  // namespace veil::app
