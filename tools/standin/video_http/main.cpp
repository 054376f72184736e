// veil-standin-video-http: the stand-in video API's HTTP interface for the development
// stack, over a PostgreSQL database (for example the one scripts/dev-postgres starts).
//
//   veil-standin-video-http --pg "<libpq connection string>" [--host 127.0.0.1] [--port 8090]
//
// Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "http_standin.h"

namespace {

int Usage() {
  std::cerr << "usage: veil-standin-video-http --pg CONNINFO [--host HOST] [--port PORT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string conninfo;
  veil::standin::HttpStandinOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--pg") {
      conninfo = value;
    } else if (arg == "--host") {
      options.host = value;
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(std::stoi(value));
    } else {
      return Usage();
    }
  }
  if (conninfo.empty()) return Usage();

  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    veil::standin::VideoApiHttpStandin standin(conninfo, options);
    std::cout << "video API HTTP stand-in listening on " << standin.BaseURL() << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::cerr << "veil-standin-video-http: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
