// veil-standin: the stand-in backends for a development stack.
//
//   veil-standin [--host H] [--backend-port P] [--dlp-port P]
//                [--cert FILE --key FILE [--client-ca FILE]]
//                [--token TOKEN=USER_ID]... [--user USER_ID=EMAIL]...
//                [--instructions FILE]
//
// The backend port serves the video API and the client API together (the gateway reaches
// both through one address). A port of -1 leaves that server out. Without --cert the
// servers speak plain text. --instructions reads the instruction set in the contract's
// JSON form, e.g. {"instructions": {"POST /records": {"request": ["name"]}}}; without it
// the instructions for the HTTP stand-in's routes are published.

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/util/json_util.h>

#include "common/tls_files.h"
#include "standin.h"
#include "gateway_instructions.h"

namespace {

struct Flags {
  veil::standin::ServerOptions base;
  int backendPort = 50051, dlpPort = 50061;
  std::string cert, key, clientCA, instructions;
  std::vector<std::pair<std::string, std::string>> tokens, users;
};

std::pair<std::string, std::string> SplitPair(const std::string& text) {
  const auto at = text.find('=');
  if (at == std::string::npos) throw std::runtime_error("expected NAME=VALUE, got " + text);
  return {text.substr(0, at), text.substr(at + 1)};
}

Flags Parse(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value for " + name);
    const std::string value = argv[++i];
    if (name == "--host") flags.base.host = value;
    else if (name == "--backend-port") flags.backendPort = std::stoi(value);
    else if (name == "--dlp-port") flags.dlpPort = std::stoi(value);
    else if (name == "--cert") flags.cert = value;
    else if (name == "--key") flags.key = value;
    else if (name == "--client-ca") flags.clientCA = value;
    else if (name == "--instructions") flags.instructions = value;
    else if (name == "--token") flags.tokens.push_back(SplitPair(value));
    else if (name == "--user") flags.users.push_back(SplitPair(value));
    else throw std::runtime_error("unknown flag " + name);
  }
  if (!flags.cert.empty()) {
    flags.base.tls = veil::standin::ServerTls{veil::ParseBytesFromCertFile(flags.cert),
                                              veil::ParseBytesFromCertFile(flags.key),
                                              flags.clientCA.empty() ? std::string()
                                                                     : veil::ParseBytesFromCertFile(flags.clientCA)};
  }
  return flags;
}

veil::standin::ServerOptions WithPort(veil::standin::ServerOptions options, int port) {
  options.port = port;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Flags flags = Parse(argc, argv);
    std::unique_ptr<veil::standin::BackendStandin> backend;
    std::unique_ptr<veil::standin::DlpStandin> dlp;
    veil::standin::StandinServer* any = nullptr;

    if (flags.backendPort >= 0) {
      backend = std::make_unique<veil::standin::BackendStandin>(WithPort(flags.base, flags.backendPort));
      for (const auto& [token, user] : flags.tokens) backend->store().SetToken(token, user);
      api_video::GetInstructionsForGatewayResponse instructions = veil::standin::VideoApiGatewayInstructions();
      if (!flags.instructions.empty()) {
        std::ifstream in(flags.instructions);
        std::stringstream text;
        text << in.rdbuf();
        instructions.Clear();
        const auto status = google::protobuf::util::JsonStringToMessage(text.str(), &instructions);
        if (!in || !status.ok()) throw std::runtime_error("cannot read instructions from " + flags.instructions);
      }
      backend->store().SetInstructions(instructions);
      for (const auto& [id, email] : flags.users) {
        proto::UserResponse user;
        user.mutable_user()->set_id(id);
        user.mutable_user()->set_email(email);
        backend->users().PutUser(id, user);
      }
      std::cout << "video API and client API on " << backend->server().address() << std::endl;
      any = &backend->server();
    }
    if (flags.dlpPort >= 0) {
      dlp = std::make_unique<veil::standin::DlpStandin>(WithPort(flags.base, flags.dlpPort));
      std::cout << "DLP adapter on " << dlp->server().address() << std::endl;
      any = &dlp->server();
    }
    if (any == nullptr) throw std::runtime_error("every server is turned off");
    any->Wait();  // until the process is ended
  } catch (const std::exception& e) {
    std::cerr << "veil-standin: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
