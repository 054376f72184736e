/*
 * Relays four unary calls to the video API, encrypting fields on the way up or decrypting them on
 * the way back. A handler prepares its message and passes it to CallUpstream, which sends it
 * through the gRPC library's stubs or, when loops_ is set, through the loop client. Both routes
 * end in Completion, which runs the handler's own step on the answer and then reports to `done`.
 * The answer may arrive after the handler has returned, so the context and response must outlive
 * it until `done` is called.
 */
#include "grpcgw/api_server.h"

#include <array>
#include <utility>

#include "common/error.h"
#include "grpcgw/log_text.h"
#include "grpcgw/loop_upstream.h"
#include "grpcgw/stream_director.h"

namespace veil::grpcgw {
namespace {

// The completion of an upstream call: `then` inspects (and may change) the answer and
// gives the call's status; a failure it raises ends the call as such.
template <typename Then>
std::function<void(grpc::Status)> Completion(Then then, UnaryDone done) {
  // The lambda is stored in a std::function, which needs a copyable target, so whatever `then`
  // captures must be copyable too; the handlers' shared_ptr requests are.
  return [then = std::move(then), done = std::move(done)](grpc::Status status) mutable {
    UnaryOutcome outcome;
    try {
      outcome.status = then(std::move(status));
    } catch (...) {
      // Reached, for example, when GetRecord's decryption throws: the exception travels in the
      // outcome instead of escaping into the thread that delivered the answer.
      outcome.failure = std::current_exception();
    }
    // Called outside the try block, so an exception from `done` itself is not taken for a failure
    // of `then` and cannot lead to a second call.
    done(std::move(outcome));
  };
}

// The response for an info line: its text, or "<nil>" when the call failed.
std::string ResultText(const grpc::Status& status, const google::protobuf::Message& response) {
  return status.ok() ? MessageText(response) : std::string("<nil>");
}

// The step after a call whose answer is logged as it came; `keep` holds what the upstream
// call reads until it completes (the request sent over the library's client).
template <typename Keep>
auto LoggedAsItCame(logger::Logger logger, const char* method, const google::protobuf::Message& response,
                    Keep keep) {
  // The body never reads `keep`, yet the capture is needed: CallUpstream's own copy of the library
  // call, which also holds the request, is gone once CallUpstream returns. The response is held by
  // reference and must still exist when the answer is logged.
  return [logger = std::move(logger), method, &response, keep = std::move(keep)](grpc::Status status) {
    logger.Infof("[{}] proxy call result: {}, err: {}", method, ResultText(status, response), ErrorText(status));
    return status;
  };
}

// The error's text becomes the status message that the caller of the method receives.
grpc::Status EncryptionFailure(const veil::Error& e) { return grpc::Status(grpc::StatusCode::UNKNOWN, e.what()); }

// An answer of status OK whose message is not one of the method's answers, in the words
// of a Go client.
grpc::Status UndecodableAnswer() {
  return grpc::Status(grpc::StatusCode::INTERNAL,
                      "grpc: failed to unmarshal the received message: proto: cannot parse invalid wire-format data");
}

}  // namespace

// Cuts at the last dot unless a slash follows it: "clip.mp4" gives "clip", "a.tar.gz" gives
// "a.tar", "a.b/clip" stays whole and ".mp4" gives an empty name. The result is a view into the
// argument and must not outlive it.
std::string_view TrimExtension(std::string_view name) {
  std::size_t last = name.find_last_of("/.");
  if (last == std::string_view::npos || name[last] == '/') return name;
  return name.substr(0, last);
}

template <typename LibraryCall, typename Then>
void ApiServer::CallUpstream(UnaryCallContext& context, const char* method, const google::protobuf::Message& request,
                             google::protobuf::Message& response, LibraryCall viaLibrary, Then then,
                             UnaryDone done) const {
  grpc::ClientContext* library = nullptr;
  backend::CallContext call;
  // Either accessor may refuse the call with a StatusError. That status goes straight to `done`;
  // `then` is not run, so its log line is not written.
  try {
    if (loops_) {
      call = context.UpstreamCall();
    } else {
      library = &context.Upstream();
    }
  } catch (const StatusError& refused) {
    done({refused.status, nullptr});
    return;
  }
  // The pointer is set on the library route alone, so null here means that the loop client carries
  // the call.
  if (library != nullptr) {
    viaLibrary(library, Completion(std::move(then), std::move(done)));
    return;
  }
  // The library frees the incoming call (its context and response) only after the handler
  // that started it has returned and the call has been finished: the reply may come on a
  // loop's thread before Relay returns, and `response` and `context` are still there.
  auto finish = Completion(std::move(then), std::move(done));
  // The bytes are parsed only for an OK status. If parsing fails, the status becomes INTERNAL
  // before `then` sees it, so GetRecord does not try to decrypt a half-read message.
  auto onReply = [&response, finish = std::move(finish)](backend::UnaryReply reply) mutable {
    grpc::Status status = std::move(reply.status);
    if (status.ok() && !response.ParseFromString(reply.message)) status = UndecodableAnswer();
    finish(std::move(status));
  };
  // The request is serialised here, before the call is sent, so on this route the message need not
  // stay alive while the answer is awaited.
  auto cancel = loops_->Client().Relay(method, request.SerializeAsString(), std::move(call),
                                       backend::ReplyHandler(std::move(onReply)));
  // The reply may already have been handled by the time this line runs, since the cancel function
  // exists only once Relay has returned.
  context.SetUpstreamCancel(std::move(cancel));
}

ApiServer::ApiServer(logger::Logger logger, std::vector<std::shared_ptr<grpc::Channel>> apiCloud,
                     config::Config config, std::shared_ptr<const encryption::Encryption> encryption)
    : logger_(logger.Named("tarnel-grpc-server-api")),
      config_(std::move(config)),
      encryption_(std::move(encryption)) {
  // Upstream() takes a remainder by the number of stubs, so an empty list would mean a division by
  // zero there.
  if (apiCloud.empty()) throw Error("no connection to the video API");
  for (auto& channel : apiCloud) apiCloud_.push_back(api_video::Api::NewStub(std::move(channel)));
}

// The receiver keeps its own route; only the copy sends over the given loops. With a null pointer
// the copy would use the library's stubs.
ApiServer ApiServer::OverLoops(std::shared_ptr<const LoopUpstream> loops) const {
  ApiServer copy = *this;
  copy.loops_ = std::move(loops);
  return copy;
}

// Takes the stubs in turn: with three of them, counter values 0, 1, 2, 3 pick stubs 0, 1, 2, 0.
// Relaxed ordering is enough because the increment must be atomic but orders no other data.
api_video::Api::Stub& ApiServer::Upstream() const {
  return *apiCloud_[next_->fetch_add(1, std::memory_order_relaxed) % apiCloud_.size()];
}

ApiServer New(logger::Logger logger, std::vector<std::shared_ptr<grpc::Channel>> apiCloud, config::Config config,
              std::shared_ptr<const encryption::Encryption> encryption) {
  return ApiServer(std::move(logger), std::move(apiCloud), std::move(config), std::move(encryption));
}

// With a single connection the remainder in Upstream() is 0 for each call, so the same stub is
// used throughout.
ApiServer New(logger::Logger logger, std::shared_ptr<grpc::Channel> apiCloud, config::Config config,
              std::shared_ptr<const encryption::Encryption> encryption) {
  return New(std::move(logger), std::vector<std::shared_ptr<grpc::Channel>>{std::move(apiCloud)}, std::move(config),
             std::move(encryption));
}

void ApiServer::CreateRecord(UnaryCallContext& context, const api_video::CreateRecordsRequest& request,
                             api_video::CreateRecordsResponse& response, UnaryDone done) const {
  // This failure is thrown to whoever called the handler, whereas a failed encryption below is
  // reported through `done`.
  if (!request.has_record()) throw veil::Error("CreateRecord request carries no record");
  // The incoming request is const, so the name is replaced in a copy. It is shared because both
  // the sending lambda and the logging step hold it.
  auto upstream = std::make_shared<api_video::CreateRecordsRequest>(request);
  try {
    // Only the name without its extension is encrypted: for "lecture.mp4" the video API receives
    // the encrypted form of "lecture".
    upstream->mutable_record()->set_name(encryption_->GetAESEncrypted(TrimExtension(request.record().name())));
  } catch (const veil::Error& e) {
    logger_.Errorf("when try to EncryptJsonFields with err:{}", e.what());
    done({EncryptionFailure(e), nullptr});
    return;
  }
  CallUpstream(
      context, kCreateRecordMethod, *upstream, response,
      [this, upstream, &response](grpc::ClientContext* call, std::function<void(grpc::Status)> completion) {
        Upstream().async()->CreateRecord(call, upstream.get(), &response, std::move(completion));
      },
      LoggedAsItCame(logger_, "CreateRecord", response, upstream),
      std::move(done));
}

void ApiServer::GetRecord(UnaryCallContext& context, const api_video::GetRecordRequest& request,
                          api_video::GetRecordResponse& response, UnaryDone done) const {
  CallUpstream(
      context, kGetRecordMethod, request, response,
      [this, &request, &response](grpc::ClientContext* call, std::function<void(grpc::Status)> completion) {
        // Nothing in the request changes, so it is sent without a copy; the library reads it
        // through this pointer, and it must live until the completion runs.
        Upstream().async()->GetRecord(call, &request, &response, std::move(completion));
      },
      [&response, logger = logger_, encryption = encryption_](grpc::Status status) {
        // Records marked as on cloud keep their three key fields exactly as the video API sent
        // them.
        if (status.ok() && !response.is_on_cloud()) {
          std::array<std::string, 3> stored = {response.source_enc_key(), response.source_enc_iv(),
                                               response.hls_enc_key()};
          // The results come back in the order of the array, so the indexes below must follow it.
          // A throw here skips the log line and reaches `done` as a failure.
          std::vector<std::string> plain = encryption->DecryptSlice(stored);
          response.set_source_enc_key(std::move(plain.at(0)));
          response.set_source_enc_iv(std::move(plain.at(1)));
          response.set_hls_enc_key(std::move(plain.at(2)));
        }
        // The media keys never reach a log line.
        api_video::GetRecordResponse shown;
        if (status.ok()) {
          // Copied before the keys are cleared, so the client's response keeps them. After a
          // failed call `shown` stays empty and the log says "<nil>".
          shown = response;
          shown.clear_source_enc_key();
          shown.clear_source_enc_iv();
          shown.clear_hls_enc_key();
        }
        logger.Infof("[GetRecord] proxy call result: {}, err: {}", ResultText(status, shown), ErrorText(status));
        return status;
      },
      std::move(done));
}

void ApiServer::SetRecordSourceCryptoColumns(UnaryCallContext& context,
                                             const api_video::SetRecordSourceCryptoColumnsRequest& request,
                                             google::protobuf::Empty& response, UnaryDone done) const {
  auto upstream = std::make_shared<api_video::SetRecordSourceCryptoColumnsRequest>(request);
  try {
    // Key first, vector second: the two setters below rely on the same order. The pair is
    // encrypted in one call, so a failure sends neither field upstream.
    std::array<std::string, 2> plain = {request.source_enc_key(), request.source_enc_iv()};
    std::vector<std::string> sealed = encryption_->EncryptSlice(plain);
    upstream->set_source_enc_key(std::move(sealed.at(0)));
    upstream->set_source_enc_iv(std::move(sealed.at(1)));
  } catch (const veil::Error& e) {
    done({EncryptionFailure(e), nullptr});
    return;
  }
  CallUpstream(
      context, kSetRecordSourceCryptoColumnsMethod, *upstream, response,
      [this, upstream, &response](grpc::ClientContext* call, std::function<void(grpc::Status)> completion) {
        Upstream().async()->SetRecordSourceCryptoColumns(call, upstream.get(), &response, std::move(completion));
      },
      LoggedAsItCame(logger_, "SetRecordSourceCryptoColumns", response, upstream),
      std::move(done));
}

void ApiServer::SetRecordHlsCryptoColumns(UnaryCallContext& context,
                                          const api_video::SetRecordHlsCryptoColumnsRequest& request,
                                          google::protobuf::Empty& response, UnaryDone done) const {
  auto upstream = std::make_shared<api_video::SetRecordHlsCryptoColumnsRequest>(request);
  try {
    std::array<std::string, 1> plain = {request.hls_enc_key()};
    // The setter runs after the encryption has succeeded; on an Error the call ends here and
    // nothing is sent to the video API.
    upstream->set_hls_enc_key(std::move(encryption_->EncryptSlice(plain).at(0)));
  } catch (const veil::Error& e) {
    done({EncryptionFailure(e), nullptr});
    return;
  }
  CallUpstream(
      context, kSetRecordHlsCryptoColumnsMethod, *upstream, response,
      [this, upstream, &response](grpc::ClientContext* call, std::function<void(grpc::Status)> completion) {
        Upstream().async()->SetRecordHlsCryptoColumns(call, upstream.get(), &response, std::move(completion));
      },
      LoggedAsItCame(logger_, "SetRecordHlsCryptoColumns", response, upstream),
      std::move(done));
}

}  // namespace veil::grpcgw
