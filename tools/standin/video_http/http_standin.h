#pragma once
// The stand-in of the video API's HTTP interface: a small HTTP/1.1 server on the
// loopback address (a thread per connection, keep-alive) serving the routes of
// video_routes.h over PostgreSQL. For tests it records every request it receives and
// can be told to answer a route with a canned status and body instead.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "video_store.h"

namespace veil::standin {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as on the request line: raw path and query
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // First value of a header (name in any case); "" when absent.
  std::string header(const std::string& name) const;
};

struct CannedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";  // empty: no content type header
};

struct HttpStandinOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
};

class VideoApiHttpStandin {
 public:
  // Connects to the database (creating the tables when missing) and starts listening.
  // Throws veil::Error (PgError for the database) when either fails.
  explicit VideoApiHttpStandin(const std::string& connectionString, HttpStandinOptions options = {});
  // Stops accepting, closes open connections and joins all threads.
  ~VideoApiHttpStandin();
  VideoApiHttpStandin(const VideoApiHttpStandin&) = delete;
  VideoApiHttpStandin& operator=(const VideoApiHttpStandin&) = delete;

  std::uint16_t port() const;
  // "http://host:port", the base address the gateway is configured with.
  std::string BaseURL() const;

  // Every request received so far, in arrival order (canned answers included).
  std::vector<ReceivedRequest> Requests() const;
  void ClearRequests();

  // Answers requests with this method and path (query ignored) with `answer` instead
  // of the route, until cleared.
  void SetCannedAnswer(const std::string& method, const std::string& path, CannedAnswer answer);
  void ClearCannedAnswers();

  VideoStore& store();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veil::standin
