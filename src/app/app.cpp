#include "app/app.h"

#include <utility>

#include "common/error.h"

namespace veil::app {

App::App(config::Config config, logger::Logger logger) : config_(std::move(config)), logger_(std::move(logger)) {}

void App::Start() {
  // The components are not assembled in this build; refuse to start rather than
  // pretend to serve.
  throw Error("service assembly is not built yet");
}

}  // namespace veil::app
