#pragma once
// A gateway handler behind a real router, wired to a PostgreSQL-backed video API
// stand-in (HTTP interface) and a gRPC video API stand-in (stored objects for the search
// vectors). Requests are served in process through Router::Serve.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>

#include "backend/models/models.h"
#include "encryption/encryption.h"
#include "gateway/handler.h"
#include "http/router.h"
#include "http_standin.h"
#include "logger/logger.h"
#include "pg_connection.h"
#include "standin.h"

namespace veil::gateway::testing {

inline constexpr const char* kToken = "token-of-the-user";
inline constexpr const char* kOrganization = "9b3c3f0e-6c1e-4f5e-9a57-2d9f7a1c0b11";

struct Reply {
  int status = 0;
  std::string body;
  http::Headers headers;
  boost::json::value json() const;  // the body parsed (fails the test when it is not JSON)
};

struct Call {
  std::string method = "GET";
  std::string target = "/";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class Gateway {
 public:
  Gateway();
  ~Gateway();

  // Serves one request through the router and returns the answer.
  Reply Send(const Call& call);
  Reply PostJSON(const std::string& target, const boost::json::value& body);

  // The instruction set the next requests carry; by default the stand-in's own.
  void UseInstructions(backend::models::Instructions instructions);

  standin::VideoApiHttpStandin& http() { return *http_; }
  standin::VideoApiStandin& grpc() { return *grpc_; }
  const encryption::Encryption& cipher() const { return *cipher_; }
  standin::PgConnection& db() { return *db_; }
  std::vector<std::string> LogLines() const { return sink_->Lines(); }

  // Copies a channel or record row of the database into the gRPC stand-in, as the real
  // video API serves both interfaces from one storage.
  void MirrorChannel(const std::string& id);
  void MirrorRecord(const std::string& id);

 private:
  std::string connection_;
  std::unique_ptr<standin::VideoApiHttpStandin> http_;
  std::unique_ptr<standin::VideoApiStandin> grpc_;
  std::unique_ptr<standin::PgConnection> db_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<const encryption::Encryption> cipher_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread runner_;
  std::shared_ptr<const Handler> handler_;
  std::shared_ptr<std::shared_ptr<const backend::models::Instructions>> instructions_;
  std::unique_ptr<http::Router> router_;
};

// The stand-in's published instruction set in model form.
backend::models::Instructions StandinInstructions();

}  // namespace veil::gateway::testing
