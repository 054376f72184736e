#pragma once
// Shared pieces of the backend tests: running a coroutine to its end, stand-ins over
// TLS from a test CA, client settings pointing at them, and captured log entries.

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "config/grpc_client.h"
#include "logger/logger.h"
#include "standin.h"
#include "test_certs.h"

namespace veil::backend::testing {

// Runs `task` on a fresh io_context until it completes; rethrows what it throws.
template <typename T>
T Complete(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return result.get();
}

// One test CA, a server certificate for localhost/127.0.0.1 and a client certificate
// whose PEM holds the client leaf followed by the CA (so it also supplies the roots).
struct Pki {
  veil::testing::TestCA ca;
  veil::testing::KeyPair server = ca.Issue("localhost");
  veil::testing::KeyPair client = ca.Issue("gateway");
  std::string clientChain() const { return client.certPem + ca.certPem(); }
  standin::ServerOptions serverOptions() const { return {"127.0.0.1", 0, standin::ServerTls{server.certPem, server.keyPem, ""}}; }
};

// TLS settings with PEM texts in place.
config::GRPCClient TlsClient(const Pki& pki, std::vector<std::string> hosts);
config::GRPCClient PlainClient(std::vector<std::string> hosts);
std::string Localhost(const standin::StandinServer& server);

// A logger writing JSON lines into memory, and the entries it collected.
struct CapturedLog {
  std::shared_ptr<logger::MemorySink> sink = std::make_shared<logger::MemorySink>();
  logger::Logger logger;
  CapturedLog();

  struct Entry {
    std::string level, name, message;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> Entries() const;
};

}  // namespace veil::backend::testing
