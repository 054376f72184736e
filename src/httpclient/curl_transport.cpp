/*
 * Runs HTTP transfers on libcurl's multi interface, driven by Boost.Asio instead of a thread of
 * its own. A started request becomes a heap-allocated transfer that is configured and added to the
 * multi handle on a strand; libcurl then says through callbacks which sockets and which timeout to
 * wait for, and each event is fed back to it. After every such step the finished transfers are
 * collected and either completed, failed or started again at a redirect's target. The strand
 * guards the multi handle and both maps, so code that touches them must run there. A transfer must
 * leave the multi handle before it is destroyed.
 */
#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/redacted_url.h"
#include "httpclient/body_decoding.h"
#include "httpclient/redirect.h"
#include "httpclient/transport.h"

namespace veil::httpclient {
namespace {

namespace asio = boost::asio;

// Guards curl_global_init with a once_flag, so that transports built on several threads at the
// same time still initialise libcurl a single time.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer: the easy handle and everything it points into.
struct Transfer {
  // Kept across redirects, so the id returned by Start still finds the transfer in Cancel after
  // several hops.
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Request request;
  TransferOptions options;
  Response response;
  Transport::Completion done;
  // The redirects are followed here rather than by libcurl, which would keep a method such
  // as DELETE where a 303 asks for GET, and send the credentials to any host.
  int redirects = 0;
  std::string firstMethod, firstUrl;  // the transfer as it began, which names it in a failure
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  char error[CURL_ERROR_SIZE] = {0};
  // libcurl reports success for an answer cut off after its status line; only the blank
  // line that ends the header block shows that the answer's head arrived whole.
  bool headerComplete = false;
  // libcurl hands over an answer in a coding it was asked for decoded; beyond this it is refused.
  std::size_t maxDecodedBytes = std::numeric_limits<std::size_t>::max();
  // Set by OnBody so that Collect can report the size limit instead of libcurl's general write
  // error.
  bool decodedTooLarge = false;

  // The easy handle goes first because it still refers to the header list, which libcurl neither
  // copies nor frees.
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

// Receives the body piece by piece, already decoded by libcurl, and checks the total before
// appending. With a limit of 1000 and 900 bytes held, a piece of 100 is accepted and a piece of
// 200 is refused. The limit applies only when the answer names a decoded coding; a plain body
// passes at any size.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->response.body.size() + size * count > transfer->maxDecodedBytes &&
      IsDecodedCoding(HeaderOf(transfer->response.headers, "Content-Encoding").value_or(""))) {
    transfer->decodedTooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->response.body.append(data, size * count);
  return size * count;
}

// Called by libcurl once per header line, status line and closing blank line included. Returning
// anything but the full size would abort the transfer, so lines without a colon are skipped, not
// refused.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();  // a new answer (redirect or 100 Continue) starts
    transfer->headerComplete = false;
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    transfer->headerComplete = true;
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  transfer->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
  return size * count;
}

// Must be owned by a shared_ptr, because Start, Cancel and the socket waits call shared_from_this.
// Socket waits hold a strong reference and keep the transport alive while pending; timer steps
// hold a weak one and do not.
class CurlTransport final : public Transport, public std::enable_shared_from_this<CurlTransport> {
 public:
  CurlTransport(asio::io_context& io, TransportLimits limits)
      : strand_(asio::make_strand(io)), timer_(strand_), limits_(limits) {
    GlobalInitOnce();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlTransport::OnSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlTransport::OnTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(limits_.maxIdleConnections));
    // Transfers beyond this number for one host wait inside libcurl, though they already count in
    // Active().
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limits_.maxConnectionsPerHost));
  }

  // Transfers still held here are dropped without their completion being called. The descriptors
  // are released before they are destroyed, since Asio would otherwise close sockets that belong
  // to libcurl, which closes them in curl_multi_cleanup.
  ~CurlTransport() override {
    for (auto& [id, transfer] : transfers_) curl_multi_remove_handle(multi_, transfer->easy);
    transfers_.clear();
    for (auto& [fd, watch] : sockets_) watch->descriptor.release();
    sockets_.clear();
    curl_multi_cleanup(multi_);
  }

  // Can be called from any thread: only the atomic id counter is touched before the work moves to
  // the strand. On the strand itself, dispatch may run Begin at once, so a request that cannot be
  // started may complete before its id is returned.
  std::uint64_t Start(Request request, TransferOptions options, Completion done) override {
    const std::uint64_t id = nextId_.fetch_add(1);
    auto transfer = std::make_unique<Transfer>();
    transfer->id = id;
    transfer->request = std::move(request);
    transfer->options = std::move(options);
    transfer->done = std::move(done);
    transfer->firstMethod = transfer->request.method;
    transfer->firstUrl = transfer->request.url;
    // The clock starts here, so time spent waiting for the strand counts too. A zero or negative
    // timeout leaves the deadline at max, which Begin takes as no limit.
    if (limits_.requestTimeout.count() > 0) transfer->deadline = std::chrono::steady_clock::now() + limits_.requestTimeout;
    transfer->maxDecodedBytes = limits_.maxDecodedAnswerBytes;
    asio::dispatch(strand_, [self = shared_from_this(), transfer = std::move(transfer)]() mutable {
      self->Begin(std::move(transfer));
    });
    return id;
  }

  // Does nothing for an id that is unknown or already finished. Cancel and Collect both take the
  // transfer out of the map on the strand before completing it, so its completion cannot be called
  // by both.
  void Cancel(std::uint64_t id) override {
    asio::dispatch(strand_, [self = shared_from_this(), id] {
      auto it = self->transfers_.find(id);
      if (it == self->transfers_.end()) return;
      auto transfer = std::move(it->second);
      self->transfers_.erase(it);
      curl_multi_remove_handle(self->multi_, transfer->easy);
      self->active_--;
      transfer->done(std::make_exception_ptr(TransportError("request cancelled")), {});
    });
  }

  std::size_t Active() const override { return active_.load(); }

 private:
  // Shared between the map and the pending waits, so a wait that ends after the socket was removed
  // still finds its flags.
  struct SocketWatch {
    explicit SocketWatch(asio::strand<asio::io_context::executor_type>& strand, curl_socket_t fd)
        : descriptor(strand, fd) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    bool reading = false;
    bool writing = false;
    bool removed = false;
  };

  // Configures a new easy handle from the transfer and hands it to libcurl; used for first
  // requests and for redirect hops alike. The handle stores raw pointers into the Transfer, which
  // is why it lives on the heap: moving the unique_ptr does not move the object.
  void Begin(std::unique_ptr<Transfer> transfer) {
    CURL* easy = curl_easy_init();
    transfer->easy = easy;
    const Request& r = transfer->request;
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    // Lets Collect get from a finished easy handle back to its Transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    // Keeps libcurl from using signals for timeouts, which does not suit a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    // The time limit holds for the whole exchange, redirects included.
    if (transfer->deadline != std::chrono::steady_clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(transfer->deadline -
                                                                              std::chrono::steady_clock::now());
      // At least 1, because libcurl reads 0 as no timeout at all. With 250 ms left the value is
      // 250; with the deadline 3 ms past it is 1, so the hop fails almost at once.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    }
    // libcurl sends a request again, on its own, when a reused connection ends before any
    // answer, even after the server has read it. Only a fresh connection keeps it from
    // doing so for a request that must not go twice.
    if (!IsReplayable(r)) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The method as given; a body is sent whenever there is one, and an empty one only
    // for the methods that always carry a body.
    const bool bodyMethod = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
    // HEAD needs NOBODY: as a mere custom method name it would leave libcurl waiting for a body
    // that never comes.
    if (r.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.body.empty() && !bodyMethod) {
      // A DELETE without a body takes this branch: it is set up like a GET, then only the method
      // name is replaced.
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      if (r.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else {
      // The explicit size lets the body contain zero bytes. POSTFIELDS does not copy, so the
      // request's body must stay unchanged while the handle is in use.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
      if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    bool hasContentType = false;
    for (const auto& [name, value] : r.headers) {
      // In libcurl's header syntax "Name:" removes a header, while "Name;" sends it with an empty
      // value. So an X-A header without a value is passed as "X-A;".
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      transfer->headers = curl_slist_append(transfer->headers, line.c_str());
      if (strcasecmp(name.c_str(), "Content-Type") == 0) hasContentType = true;
    }
    // libcurl adds its own defaults unless told otherwise.
    if (!hasContentType) transfer->headers = curl_slist_append(transfer->headers, "Content-Type:");
    // Without this libcurl may announce a larger body with "Expect: 100-continue" and hold it back
    // while it waits for the server's go-ahead.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    // Proxy: exactly the configured one, never one from the environment.
    if (transfer->options.useProxy) {
      curl_easy_setopt(easy, CURLOPT_PROXY, transfer->options.proxyURL.c_str());
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    } else {
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    if (const auto& tls = transfer->options.tls) {
      // CURL_BLOB_COPY makes libcurl take its own copy during setopt, so these local structs may
      // go out of scope and the PEM data is not written to despite the const_cast.
      curl_blob ca{const_cast<char*>(tls->caPem.data()), tls->caPem.size(), CURL_BLOB_COPY};
      curl_blob cert{const_cast<char*>(tls->certPem.data()), tls->certPem.size(), CURL_BLOB_COPY};
      curl_blob key{const_cast<char*>(tls->keyPem.data()), tls->keyPem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);  // only the configured authorities
      curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &cert);
      curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key);
      curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
      if (transfer->options.skipVerify) {
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
      }
    }
    // Adding the handle can call OnTimer right away, but that only posts or schedules a step.
    // Collect therefore cannot run before the transfer is in the map below.
    if (CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
      transfer->done(std::make_exception_ptr(TransportError(std::string("cannot start request: ") +
                                                            curl_multi_strerror(rc))),
                     {});
      return;
    }
    active_++;
    transfers_.emplace(transfer->id, std::move(transfer));
  }

  // curl wants to know about a socket's readiness.
  static int OnSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<CurlTransport*>(user);
    if (what == CURL_POLL_REMOVE) {
      if (auto it = self->sockets_.find(fd); it != self->sockets_.end()) {
        // Set before the cancel because a wait may already have succeeded and be queued, in which
        // case it arrives without an error. The flag also keeps that old wait from acting on a new
        // socket that was given the same descriptor number.
        it->second->removed = true;
        boost::system::error_code ignored;
        it->second->descriptor.cancel(ignored);
        it->second->descriptor.release();  // curl closes the socket itself
        self->sockets_.erase(it);
      }
      return 0;
    }
    auto& watch = self->sockets_[fd];
    if (!watch) watch = std::make_shared<SocketWatch>(self->strand_, fd);
    // Replaces the earlier wish: CURL_POLL_INOUT has both the IN and the OUT bit, so Arm then
    // starts two waits.
    watch->wanted = what;
    self->Arm(fd, watch);
    return 0;
  }

  // Starts the waits that are wanted and not yet pending. Each async_wait reports once, so its
  // handler arms again after acting. A wait for a direction libcurl no longer wants is left
  // pending; it can still fire once, but is not renewed.
  void Arm(curl_socket_t fd, const std::shared_ptr<SocketWatch>& watch) {
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::bind_executor(strand_, [self = shared_from_this(), fd, watch](auto ec) {
                                     // Cleared before Act, since libcurl may call OnSocket from
                                     // within it and must be able to arm a new wait there.
                                     watch->reading = false;
                                     if (ec || watch->removed) return;
                                     self->Act(fd, CURL_CSELECT_IN);
                                     // Checked again because Act may have led libcurl to drop this
                                     // very socket.
                                     if (!watch->removed) self->Arm(fd, watch);
                                   }));
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                   asio::bind_executor(strand_, [self = shared_from_this(), fd, watch](auto ec) {
                                     watch->writing = false;
                                     if (ec || watch->removed) return;
                                     self->Act(fd, CURL_CSELECT_OUT);
                                     if (!watch->removed) self->Arm(fd, watch);
                                   }));
    }
  }

  // Keeps a single timer for the whole multi handle: each call replaces the previous timeout, and
  // a negative value only cancels it. libcurl must not be re-entered from its own callback, so
  // even a timeout of 0 goes through a later step on the strand.
  static int OnTimer(CURLM*, long timeoutMs, void* user) {
    auto* self = static_cast<CurlTransport*>(user);
    self->timer_.cancel();
    if (timeoutMs < 0) return 0;
    if (timeoutMs == 0) {
      // "As soon as possible" (every new transfer asks for it): a posted step, not a timer
      // due now, which would cost a timer update in the kernel each time.
      asio::post(self->strand_, [weak = self->weak_from_this()] {
        if (auto strong = weak.lock()) strong->Act(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    }
    self->timer_.expires_after(std::chrono::milliseconds(timeoutMs));
    self->timer_.async_wait(asio::bind_executor(self->strand_, [weak = self->weak_from_this()](auto ec) {
      if (ec) return;
      if (auto strong = weak.lock()) strong->Act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
  }

  // Reports an event to libcurl, or a due timeout when fd is CURL_SOCKET_TIMEOUT. One event can
  // finish several transfers, hence the Collect after each call.
  void Act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    Collect();
  }

  // Drains libcurl's queue of finished transfers. Each is taken out of the map and the multi
  // handle before its completion runs, so a completion that starts or cancels other requests meets
  // consistent state.
  void Collect() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
      // Copied now because the message is no longer valid after curl_multi_remove_handle.
      const CURLcode result = message->data.result;
      auto it = transfers_.find(raw->id);
      auto transfer = std::move(it->second);
      transfers_.erase(it);
      curl_multi_remove_handle(multi_, transfer->easy);
      active_--;
      // Comes before the general check, as the refused write also leaves an error in result.
      if (transfer->decodedTooLarge) {
        Fail(*transfer, DecodedBeyondLimit(HeaderOf(transfer->response.headers, "Content-Encoding").value_or(""),
                                           transfer->maxDecodedBytes));
        continue;
      }
      if (result != CURLE_OK || !transfer->headerComplete) {
        // The error buffer gives more detail than the general text for the code, but libcurl does
        // not fill it for every failure.
        Fail(*transfer, result != CURLE_OK ? (transfer->error[0] != 0 ? transfer->error : curl_easy_strerror(result))
                                           : "the answer ended inside its header block");
        continue;
      }
      long status = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
      transfer->response.status = static_cast<int>(status);
      if (IsRedirect(transfer->response.status)) {
        // A redirect status without a Location header is not followed; it goes to the caller as an
        // ordinary answer.
        if (auto location = HeaderOf(transfer->response.headers, "Location")) {
          // The count is 0 for the first answer, so kMaxRedirects hops are followed and the
          // redirect after the last of them fails.
          if (transfer->redirects == kMaxRedirects) {
            Fail(*transfer, std::string(kTooManyRedirects));
            continue;
          }
          try {
            FollowRedirect(transfer->request, transfer->response.status, *location, transfer->firstUrl);
          } catch (const TransportError& e) {
            Fail(*transfer, e.what());
            continue;
          }
          // Puts the same id back into the map within the same strand step, so a queued Cancel
          // cannot run in between and miss it.
          Begin(Next(std::move(transfer)));
          continue;
        }
      }
      transfer->done(nullptr, std::move(transfer->response));
    }
  }

  // Names the request as the caller made it, even when a later hop failed, with the URL passed
  // through RedactedUrl. The transfer must already be out of the map.
  static void Fail(Transfer& transfer, const std::string& why) {
    transfer.done(
        std::make_exception_ptr(TransportError(transfer.firstMethod + " " + RedactedUrl(transfer.firstUrl) + ": " + why)),
        {});
  }

  // The transfer that follows a redirect: the same id, completion and limits, a new handle.
  static std::unique_ptr<Transfer> Next(std::unique_ptr<Transfer> previous) {
    // Response, error text and header flags start fresh. The previous handle, whose body pointer
    // is stale once the request has moved, is freed with previous on return.
    auto next = std::make_unique<Transfer>();
    next->id = previous->id;
    next->request = std::move(previous->request);
    next->options = std::move(previous->options);
    next->done = std::move(previous->done);
    next->redirects = previous->redirects + 1;
    next->firstMethod = std::move(previous->firstMethod);
    next->firstUrl = std::move(previous->firstUrl);
    next->deadline = previous->deadline;
    next->maxDecodedBytes = previous->maxDecodedBytes;
    return next;
  }

  // Declared before timer_, which is constructed from it.
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  TransportLimits limits_;
  CURLM* multi_ = nullptr;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  // Starts at 1, so the first id differs from the 0 of a Transfer not yet numbered.
  std::atomic<std::uint64_t> nextId_{1};
  // Changed on the strand; atomic so that Active() can read it from any thread.
  std::atomic<std::size_t> active_{0};
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(asio::io_context& io, TransportLimits limits) {
  return std::make_shared<CurlTransport>(io, limits);
}

}  // namespace veil::httpclient
