// veil-standin-secrets-store: the secrets store for the development stack.
//   --port N --cert FILE --key FILE --client-ca FILE --secret FILE (JSON object of the data)
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/tls_files.h"
#include "secrets_store/secrets_store_standin.h"

int main(int argc, char** argv) {
  veil::standin::SecretsStoreOptions options;
  std::string secretFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port") options.port = std::stoi(value);
    else if (flag == "--cert") options.certPem = veil::ParseBytesFromCertFile(value);
    else if (flag == "--key") options.keyPem = veil::ParseBytesFromCertFile(value);
    else if (flag == "--client-ca") options.clientCaPem = veil::ParseBytesFromCertFile(value);
    else if (flag == "--secret") secretFile = value;
    else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  // Without --secret the option keeps its default "{}", a secret that exists but holds no data. An
  // empty file yields an empty string instead, which the store answers with 404.
  if (!secretFile.empty()) {
    std::ifstream in(secretFile);
    std::stringstream text;
    text << in.rdbuf();
    options.secretDataJson = text.str();
  }
  // Blocked before the store is built because new threads inherit the mask. A server thread with
  // SIGTERM unblocked could take it with the default action and end the process before sigwait
  // returns.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  veil::standin::SecretsStoreStandin store(options);
  std::cout << "secrets store stand-in on " << store.BaseURL() << std::endl;
  int signal = 0;
  // Returning from here destroys the store and its server.
  sigwait(&set, &signal);
  return 0;
}
