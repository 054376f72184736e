#pragma once
// The gateway handler: the instruction-driven proxy towards the video API's HTTP
// interface (every request no fixed route takes) and the three encrypted search
// endpoints. Built once at start and only read afterwards, so any number of requests
// may use it at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "backend/domain/domain.h"
#include "backend/models/models.h"
#include "encryption/encryption.h"
#include "errors/service.h"
#include "errors/validator.h"
#include "gateway/instruction_lookup.h"
#include "http/api.h"
#include "http/context.h"
#include "httpclient/http_client.h"
#include "logger/lazy_child.h"
#include "logger/logger.h"

namespace veil::gateway {

// What each failed step of a call to the video API logs (before the failure text) and
// the status it answers with.
struct CallFailures {
  std::string_view buildLog;  // copying the client's request data
  int buildStatus;
  std::string_view clientLog;  // making the client
  int clientStatus;
  std::string_view sendLog;  // the exchange itself
  int sendStatus;
};

class Handler final : public http::Api {
 public:
  Handler(logger::Logger logger, std::shared_ptr<const errors::Service> errorsService,
          std::shared_ptr<const encryption::Encryption> encryption,
          std::shared_ptr<const backend::domain::ApiVideo> apiVideoInteractor,
          std::shared_ptr<const httpclient::HTTPClientConfig> httpClientConfig, std::string organizationID,
          std::shared_ptr<httpclient::Transport> transport);

  // Forwards the request to the video API under the matching instruction: length rules,
  // the search vector, encrypted body fields, decrypted answer fields. Always answers
  // through the context. The limits of the instruction model (a key without a blank, a
  // path piece that is no pattern, an identifier that is no UUID when a stored object is
  // needed, more than ten weighted texts, a search vector for a null body) throw
  // std::logic_error, which the failure recovery answers with 500.
  boost::asio::awaitable<void> ProxyHandler(http::Context& c) const override;

  // POST /v2/channels/search and POST /v3/channels/records/search: encrypted search
  // terms out, decrypted names and descriptions back. Always answer through the context.
  boost::asio::awaitable<void> SearchChannel(http::Context& c) const override;
  boost::asio::awaitable<void> SearchRecords(http::Context& c) const override;
  // POST /v1/search/suggestions: a spelled prefix query out, decrypted earlier search
  // texts back.
  boost::asio::awaitable<void> GetSuggestions(http::Context& c) const override;

  // Copies the client's request data into an outbound request already addressed to the
  // video API: the client's headers (without hop-by-hop headers, length framing, Host
  // and Accept-Encoding), then "accessToken", "Authorization: Bearer <token>" and
  // "ORG-ID" set by the gateway, the client's method, and the client's raw path and
  // query on the outbound URL's scheme, host and port. Throws veil::Error when the URL
  // cannot be parsed.
  void cloneRequestData(const http::Context& c, httpclient::Request& r) const;

 private:
  // Validates and rewrites the request body for the instruction (see ProxyHandler).
  // Throws LengthRuleError for a failed length rule, veil::Error for other failures.
  boost::asio::awaitable<void> prepareRequestBody(http::Context& c, const std::string& key,
                                                  const backend::models::Instruction& instruction,
                                                  const CompiledKey* compiled) const;
  // The proxy's answer, written in the gateway's JSON form (its fields decrypted) straight
  // from the video API's text, or nothing when the text must be parsed: parsing it into
  // values only to write them out again was the larger part of passing an answer on.
  // The parse path also reports what is wrong with a text.
  std::optional<std::string> answerFromText(const httpclient::Response& answer,
                                            const backend::models::Instruction& instruction) const;
  // The search vector from the body's texts (one for each of the vector's fields, when
  // the body has it), completed by the stored record or channel read from the video API.
  boost::asio::awaitable<std::string> buildSearchVector(http::Context& c,
                                                        std::vector<std::optional<std::string_view>> bodyTexts,
                                                        const backend::models::TsVector& tsVector,
                                                        const std::string& objectID) const;
  // Writes `value` as JSON with the record key order kept.
  static void answerRecord(http::Context& c, int status, const boost::json::value& value);
  void answerError(http::Context& c, int status) const;
  // A new client from the shared settings and transport (throws veil::Error).
  httpclient::HTTPClient newClient() const;

  // Sends `outbound` (addressed to the video API) with the client's request data copied
  // in. On a failure it logs, answers through `answer` and yields nothing. `log` must
  // outlive the call (callers await it at once).
  boost::asio::awaitable<std::optional<httpclient::Response>> callVideoApi(
      http::Context& c, httpclient::Request outbound, const logger::LazyChild& log, CallFailures failures,
      std::function<void(http::Context&, int)> answer) const;

  template <typename SearchRequest, typename SearchResponse>
  boost::asio::awaitable<void> search(http::Context& c) const;
  // The request body read as `Request`; nothing (and the request answered 400) when it
  // cannot be.
  template <typename Request>
  std::optional<Request> bindRequest(http::Context& c, const logger::Logger& log) const;
  // Posts `body` to the video API and reads its 200 answer as `Response`. Another status
  // is passed on as it came; a failure is logged and answered through `answer`. Nothing
  // when the request has been answered already.
  template <typename Response>
  boost::asio::awaitable<std::optional<Response>> postForRecord(
      http::Context& c, std::string body, logger::Logger log,
      std::function<void(http::Context&, int)> answer) const;

  logger::Logger logger_;
  std::shared_ptr<const errors::Service> errorsService_;
  errors::Validator validate_;
  std::shared_ptr<const encryption::Encryption> encryption_;
  std::shared_ptr<const backend::domain::ApiVideo> apiVideoInteractor_;
  std::shared_ptr<const httpclient::HTTPClientConfig> httpClientConfig_;
  std::string organizationID_;
  std::shared_ptr<httpclient::Transport> transport_;
  InstructionLookup instructions_;
};

// Builds the shared handler (the constructor's arguments; `logger` is the service
// logger, from which the handler's own "http - gateway handler" logger is derived).
std::shared_ptr<const Handler> NewHandler(logger::Logger logger, std::shared_ptr<const errors::Service> errorsService,
                                          std::shared_ptr<const encryption::Encryption> encryption,
                                          std::shared_ptr<const backend::domain::ApiVideo> apiVideoInteractor,
                                          std::shared_ptr<const httpclient::HTTPClientConfig> httpClientConfig,
                                          std::string organizationID,
                                          std::shared_ptr<httpclient::Transport> transport);

}  // namespace veil::gateway
