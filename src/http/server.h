#pragma once
// The HTTP listener: plain HTTP, or HTTPS offering HTTP/2 ("h2") and HTTP/1.1 by
// ALPN. One event loop per thread (an io_context each; connections are handed to the
// loops in turn); one coroutine per connection; every request goes through the given
// router. Nothing blocks an I/O thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "config/listen.h"
#include "http/router.h"
#include "http/server_limits.h"

namespace veil::http {

class Server {
 public:
  // `router` must outlive the server. Nothing is opened until Start.
  Server(const config::HTTP& settings, ServerLimits limits, const Router& router);
  ~Server();  // shuts down at once when still serving
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the key pair (HTTPS), binds `host:port` (an empty host: every interface),
  // listens, prints "⇨ http server started on <address>" (or "⇨ https server ...")
  // to standard output and starts the I/O threads. Throws veil::Error for a key pair
  // that cannot be used or an address that cannot be bound, before listening.
  void Start();

  // The bound address (valid after Start), e.g. "[::]:8080" or "127.0.0.1:43127".
  boost::asio::ip::tcp::endpoint LocalEndpoint() const;
  std::string Address() const;

  // Blocks until serving ends: returns after Shutdown, throws veil::Error with the
  // failure's text when accepting connections failed for good.
  void Wait();

  // Start, then Wait.
  void Serve();

  // The event loops the connections run on (one per thread); other components that must
  // not block (the outbound client) share them. Valid from construction; they run from
  // Start on.
  std::vector<std::reference_wrapper<boost::asio::io_context>> EventLoops();

  // Stops accepting, lets requests in flight finish within `grace`, then closes every
  // connection and stops the threads. Idle keep-alive connections are closed at once.
  // `backgroundDone`, when given, tells whether work the requests left running on the
  // loops (tasks that outlive their request) has ended: the loops run on for it within
  // the same grace period, and it is asked at least once, the last time as the period
  // ends. Call from outside the server's own threads; safe to call more
  // than once. Before Start it is final too: Start then does nothing and Wait returns.
  void Shutdown(std::chrono::nanoseconds grace, const std::function<bool()>& backgroundDone = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veil::http
