// veil-grpc-call: makes one unary call of a method of the gateway's contracts, with the
// request and the answer written as JSON, over TLS with a client certificate.
//
//   veil-grpc-call --address HOST:PORT --ca FILE --cert FILE --key FILE
//                  /package.Service/Method '{"field": "value"}'
//
// The answer is printed as one JSON line; a failed call prints its status on standard
// error and ends with status 1.
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "api_client/api_client.pb.h"
#include "common/tls_files.h"
#include "dlp_adapter_service/dlp_adapter_service.pb.h"
#include "orvo_video_api/api.pb.h"

namespace {

namespace pb = google::protobuf;

// Returns 2 so that main can end with it directly. Status 2 marks a request that was never sent,
// and 1 a call or an answer that failed.
int Usage() {
  std::cerr << "usage: veil-grpc-call --address HOST:PORT --ca FILE --cert FILE --key FILE "
               "/package.Service/Method 'JSON request'\n";
  return 2;
}

// "/package.Service/Method" → the method's descriptor from the linked contracts.
const pb::MethodDescriptor* FindMethod(const std::string& path) {
  // Touching one message of each contract keeps its descriptors in the program.
  (void)api_video::GetRecordRequest::descriptor();
  (void)proto::UserResponse::descriptor();
  (void)dlp_adapter_service::InspectTextRequest::descriptor();
  const auto slash = path.rfind('/');
  // A second slash is required: "/pkg.Svc/Do" has its last one at 8, while "/Do" has it at 0 and
  // is refused, as the length slash - 1 below would wrap around.
  if (path.empty() || path[0] != '/' || slash == 0 || slash == std::string::npos) return nullptr;
  // "/pkg.Svc/Do" becomes "pkg.Svc.Do", the dotted full name that the descriptor pool looks up.
  const std::string full = path.substr(1, slash - 1) + "." + path.substr(slash + 1);
  return pb::DescriptorPool::generated_pool()->FindMethodByName(full);
}

// The slice copies the bytes, so the caller may pass a temporary string.
grpc::ByteBuffer ToBuffer(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

// A received message can arrive in several slices; they are joined in order because the parser is
// given one contiguous string.
std::string FromBuffer(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  (void)buffer.Dump(&slices);
  std::string out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag takes the next word as its value, whatever that word looks like. A flag that comes
    // last has no value and lands in `rest`, so a trailing "--key" ends in the usage text.
    if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      flags[arg] = argv[++i];
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.size() != 2 || !flags.count("--address") || !flags.count("--ca") || !flags.count("--cert") ||
      !flags.count("--key")) {
    return Usage();
  }
  const pb::MethodDescriptor* method = FindMethod(rest[0]);
  if (method == nullptr) {
    std::cerr << "veil-grpc-call: unknown method " << rest[0] << "\n";
    return 2;
  }
  if (method->client_streaming() || method->server_streaming()) {
    std::cerr << "veil-grpc-call: only unary methods can be called\n";
    return 2;
  }

  // The factory owns the prototypes behind the dynamic messages, so it is declared before the
  // request and the response and destroyed after them.
  pb::DynamicMessageFactory factory;
  std::unique_ptr<pb::Message> request(factory.GetPrototype(method->input_type())->New());
  // Field names the message type does not have are an error here, so a misspelt field stops the
  // program before it connects.
  if (const auto parsed = pb::util::JsonStringToMessage(rest[1], request.get()); !parsed.ok()) {
    std::cerr << "veil-grpc-call: request: " << parsed.ToString() << "\n";
    return 2;
  }

  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = veil::ParseBytesFromCertFile(flags["--ca"]);
  tls.pem_cert_chain = veil::ParseBytesFromCertFile(flags["--cert"]);
  tls.pem_private_key = veil::ParseBytesFromCertFile(flags["--key"]);
  grpc::GenericStub stub(grpc::CreateChannel(flags["--address"], grpc::SslCredentials(tls)));

  grpc::ClientContext context;
  // Bounds the wait on the future below, which has no timeout of its own.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  const grpc::ByteBuffer out = ToBuffer(request->SerializeAsString());
  grpc::ByteBuffer in;
  // Turns the callback into a blocking wait. The call uses `context`, `out`, `in` and `done` by
  // address, so main must not leave this scope before the callback has run.
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, rest[0], grpc::StubOptions(), &out, &in,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  const grpc::Status status = done.get_future().get();
  if (!status.ok()) {
    std::cerr << "veil-grpc-call: " << status.error_code() << " " << status.error_message() << "\n";
    return 1;
  }

  std::unique_ptr<pb::Message> response(factory.GetPrototype(method->output_type())->New());
  if (!response->ParseFromString(FromBuffer(in))) {
    std::cerr << "veil-grpc-call: the answer is not a " << method->output_type()->full_name() << "\n";
    return 1;
  }
  std::string json;
  pb::util::JsonPrintOptions options;
  // Keeps the names of the .proto file, such as user_id, where the default would print userId.
  options.preserve_proto_field_names = true;
  (void)pb::util::MessageToJsonString(*response, &json, options);
  std::cout << json << "\n";
  return 0;
}
