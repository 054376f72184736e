// Reads the generated descriptors back and checks the wire shapes peers rely on.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <mutex>

#include "api_client/api_client.grpc.pb.h"
#include "dlp_adapter_service/dlp_adapter_service.grpc.pb.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Going through one message's descriptor gives the file that declares it, and with it the service
// and message lists the tests below walk.
const FileDescriptor* VideoApiFile() { return api_video::GetRecordRequest::descriptor()->file(); }

// Pins the service's method list as generated: names, order and call kind.
TEST(VideoApiContract, ServiceHasThe35MethodsInDeclarationOrder) {
  const auto* service = VideoApiFile()->FindServiceByName("Api");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->full_name(), "api_video.Api");
  const std::vector<std::string> expected = {
      "CreateRecord", "AddRecordFile", "UpdateRecordMeta", "CreatePreview", "UpdateRecordSize",
      "UpdateRecordS3DirPath", "GetRecord", "CreateLogo", "SetRecordSourceCryptoColumns",
      "SetRecordHlsCryptoColumns", "CreateBanner", "GetUserIDByToken", "HasAccessToRecord",
      "UpdateSubtitlesS3Path", "UpdateSubtitlesSummarizationS3Path", "GetRecordPreview", "GetChannelLogo",
      "GetChannelBanner", "GetChannel", "CanUserEditChannel", "DeleteUploadedPreviewsForRecord",
      "DeleteBannerByChannelID", "DeleteLogoByChannelID", "GetRecordLinksByEventID", "GetRecordSprites",
      "GetRecordFileByRecordID", "UpdateRecordFileData", "GetPlaylistByID", "DeletePreviewsForPlaylist",
      "CreatePlaylistPreview", "GetPlaylistPreview", "GetPlaylistPreviewByID", "GetOrgsStats",
      "HasAccessToChannel", "GetInstructionsForGateway"};
  // An ASSERT, because the loop indexes `expected` by method position: a longer service would
  // otherwise read past the end of the list.
  ASSERT_EQ(service->method_count(), static_cast<int>(expected.size()));
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* method = service->method(i);
    EXPECT_EQ(method->name(), expected[i]) << "position " << i;
    // Both flags false means a unary call, one request and one response, which is also how the
    // stub test below calls these methods.
    EXPECT_FALSE(method->client_streaming() || method->server_streaming()) << method->name();
  }
  // The request and response types say "Records" although the method says "Record", so the names
  // cannot be derived from one another and are checked here.
  EXPECT_EQ(service->method(0)->input_type()->name(), "CreateRecordsRequest");
  EXPECT_EQ(service->method(0)->output_type()->name(), "CreateRecordsResponse");
  // Index 34 is the last of the 35 methods; it takes the shared Empty message instead of a request
  // type of its own.
  EXPECT_EQ(service->method(34)->input_type()->full_name(), "google.protobuf.Empty");
}

// Records the method path of every call it receives and refuses it.
class RecordingService : public grpc::CallbackGenericService {
 public:
  // Filled in the order calls arrive. The test reads it without the lock, which is sound once the
  // server has shut down.
  std::vector<std::string> paths;
  // Guards `paths`, since gRPC may create reactors on its own threads while the test thread is
  // running.
  std::mutex mutex;

  // A generic service receives calls by path without knowing their types, so one class can stand
  // in for three different services.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    {
      // The inner scope releases the lock before the reactor is created and finishes the call.
      std::lock_guard lock(mutex);
      paths.push_back(context->method());
    }
    class Refuse : public grpc::ServerGenericBidiReactor {
     public:
      // Finishing in the constructor ends the call at once, without reading the request. gRPC also
      // answers UNIMPLEMENTED for a method nobody serves, so the status alone does not show that a
      // call got here; the recorded paths do.
      Refuse() { Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "recorded")); }
      // OnDone is the last callback a reactor gets, so this is the point where the object made
      // with `new` can delete itself.
      void OnDone() override { delete this; }
    };
    return new Refuse;
  }
};

// Calls one or two methods per stub and compares the paths that reach the server, which join
// package, service and method name.
TEST(VideoApiContract, StubsCallTheFullMethodNamesOnTheWire) {
  // Declared before the server so that it is destroyed after it; the server keeps using the
  // pointer registered below.
  RecordingService recorder;
  grpc::ServerBuilder builder;
  builder.RegisterCallbackGenericService(&recorder);
  // No listening port is added: the calls go through the in-process channel, so the test needs no
  // free port.
  auto server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  auto channel = server->InProcessChannel(grpc::ChannelArguments());

  auto video = api_video::Api::NewStub(channel);
  auto users = proto::ApiClients::NewStub(channel);
  auto dlp = dlp_adapter_service::DlpAdapterService::NewStub(channel);
  {
    // Each call gets a scope with its own ClientContext, because a context may serve only one
    // call.
    grpc::ClientContext ctx;
    api_video::CreateRecordsResponse out;
    // The stub call blocks until the status is back, so the calls run one after another and their
    // recorded order is fixed.
    EXPECT_EQ(video->CreateRecord(&ctx, {}, &out).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  {
    grpc::ClientContext ctx;
    api_video::GetInstructionsForGatewayResponse out;
    EXPECT_EQ(video->GetInstructionsForGateway(&ctx, {}, &out).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  {
    grpc::ClientContext ctx;
    proto::UserResponse out;
    EXPECT_EQ(users->GetUserByID(&ctx, {}, &out).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  {
    grpc::ClientContext ctx;
    google::protobuf::Empty out;
    EXPECT_EQ(dlp->InspectText(&ctx, {}, &out).error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
  // Shutdown waits for calls in progress to end, so nothing appends to `paths` while it is
  // compared below.
  server->Shutdown();
  EXPECT_EQ(recorder.paths, (std::vector<std::string>{"/api_video.Api/CreateRecord",
                                                       "/api_video.Api/GetInstructionsForGateway",
                                                       "/proto.ApiClients/GetUserByID",
                                                       "/dlp_adapter_service.DlpAdapterService/InspectText"}));
}

// Counts a message itself plus the messages nested in it at any depth, so a message with one
// nested type gives 2.
int CountMessages(const Descriptor* d) {
  int n = 1;
  for (int i = 0; i < d->nested_type_count(); ++i) n += CountMessages(d->nested_type(i));
  return n;
}

// Of the 65 types, 63 are declared at the top level; the other two are nested and are looked up by
// name below.
TEST(VideoApiContract, Registers65MessageTypes) {
  const auto* file = VideoApiFile();
  int count = 0;
  for (int i = 0; i < file->message_type_count(); ++i) count += CountMessages(file->message_type(i));
  EXPECT_EQ(file->message_type_count(), 63);
  EXPECT_EQ(count, 65);
  // A map field is compiled into a nested message named after the field with "Entry" added. The
  // two entry types found here and below make up the difference between 63 and 65.
  EXPECT_NE(file->pool()->FindMessageTypeByName("api_video.GetInstructionsForGatewayResponse.InstructionsEntry"),
            nullptr);
  EXPECT_NE(file->pool()->FindMessageTypeByName("api_video.Instruction.ValidateEntry"), nullptr);
  EXPECT_EQ(file->enum_type_count(), 0);
}

// One expected field; `type` is the declared protobuf type, which tells string from bytes although
// both are std::string in C++.
struct FieldCase {
  std::string message;
  std::string field;
  int number;
  FieldDescriptor::Type type;
};

// Covers fields whose spelling, number or type breaks the pattern of their neighbours and could be
// "tidied" by mistake. A changed number or wire type would break peers that already use the old
// one.
TEST(Contracts, IrregularFieldsKeepTheirNamesNumbersAndTypes) {
  // The pool of all descriptors compiled into the program, so one lookup by full name serves the
  // three packages.
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  // Touch each file so its descriptors are registered.
  (void)VideoApiFile();
  (void)proto::UserResponse::descriptor();
  (void)dlp_adapter_service::InspectFileInfo::descriptor();
  const std::vector<FieldCase> cases = {
      {"api_video.GetRecordSpritesResponse", "SpritesS3Path", 1, FieldDescriptor::TYPE_STRING},
      {"api_video.GetRecordFileByRecordIDRequest", "recordID", 1, FieldDescriptor::TYPE_STRING},
      {"api_video.GetRecordFileByRecordIDResponse", "filedata", 3, FieldDescriptor::TYPE_BYTES},
      {"api_video.UpdateRecordFileDataRequest", "filedata", 2, FieldDescriptor::TYPE_BYTES},
      {"api_video.GetChannelResponse", "has_not_ranging", 13, FieldDescriptor::TYPE_BOOL},
      {"api_video.Video", "upload_at", 4, FieldDescriptor::TYPE_MESSAGE},
      {"api_video.GetRecordResponse", "is_on_cloud", 12, FieldDescriptor::TYPE_BOOL},
      {"api_video.Instruction", "ts_vector", 3, FieldDescriptor::TYPE_MESSAGE},
      {"api_video.Validation", "max", 2, FieldDescriptor::TYPE_INT64},
      {"proto.Organization", "PolicyParamsList", 6, FieldDescriptor::TYPE_MESSAGE},
      {"proto.OrgPolicyParamsList", "CloudConfsAccessBlockByUserIPEnabled", 2, FieldDescriptor::TYPE_MESSAGE},
      {"proto.OrgPolicyParamsList", "CascadeRecordOnCloud", 12, FieldDescriptor::TYPE_MESSAGE},
      {"proto.AlertBeforeSharingOrgPolicyParamValues", "RU", 1, FieldDescriptor::TYPE_STRING},
      {"dlp_adapter_service.InspectFileInfo", "filesize", 7, FieldDescriptor::TYPE_INT32},
      {"dlp_adapter_service.InspectFileRequest", "fileInfo", 1, FieldDescriptor::TYPE_MESSAGE},
      {"dlp_adapter_service.InspectFileRequest", "chunk", 2, FieldDescriptor::TYPE_BYTES},
      {"dlp_adapter_service.InspectTextRequest", "mode", 2, FieldDescriptor::TYPE_ENUM},
  };
  for (const auto& c : cases) {
    const auto* message = pool->FindMessageTypeByName(c.message);
    // Both pointer checks are ASSERTs because the lines after them dereference the result.
    ASSERT_NE(message, nullptr) << c.message;
    const auto* field = message->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr) << c.message << "." << c.field;
    EXPECT_EQ(field->number(), c.number) << c.message << "." << c.field;
    EXPECT_EQ(field->type(), c.type) << c.message << "." << c.field;
  }
  // Numbers 6 here and 1 below are gaps in their messages and must stay free. The messages can be
  // dereferenced directly, as the table above has already found both.
  EXPECT_EQ(pool->FindMessageTypeByName("dlp_adapter_service.InspectFileInfo")->FindFieldByNumber(6), nullptr);
  EXPECT_EQ(pool->FindMessageTypeByName("proto.OrgPolicyParamsList")->FindFieldByNumber(1), nullptr);
  // A oneof is looked up by its message's full name plus its own name, which here happens to be
  // "message".
  EXPECT_NE(pool->FindOneofByName("dlp_adapter_service.InspectFileRequest.message"), nullptr);
}

// Client streaming lets a caller send a file as many requests and get a single response.
TEST(DlpContract, InspectFileIsClientStreaming) {
  const auto* service = dlp_adapter_service::InspectFileInfo::descriptor()->file()->FindServiceByName(
      "DlpAdapterService");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->method_count(), 4);
  const auto* inspectFile = service->FindMethodByName("InspectFile");
  ASSERT_NE(inspectFile, nullptr);
  EXPECT_TRUE(inspectFile->client_streaming());
  EXPECT_FALSE(inspectFile->server_streaming());
  const auto* mode = dlp_adapter_service::InspectionMode_descriptor();
  ASSERT_EQ(mode->value_count(), 3);
  EXPECT_EQ(mode->FindValueByNumber(2)->name(), "INSPECTION_MODE_FULL");
}

// Appends a length-delimited field to a hand-built wire buffer.
void AppendBytes(std::string& out, int number, const std::string& payload) {
  // The string stream appends to what `out` already holds. The coded stream is declared second and
  // so destroyed first, which returns its unused buffer space and leaves `out` at the right
  // length.
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // A tag is the field number shifted left by three bits plus the wire type, 2 for
  // length-delimited: field 4 gives 4 * 8 + 2 = 34.
  coded.WriteTag(google::protobuf::internal::WireFormatLite::MakeTag(
      number, google::protobuf::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
  coded.WriteVarint32(static_cast<uint32_t>(payload.size()));
  coded.WriteString(payload);
}

// A plain bool has no presence on the wire: false is left out, and a missing field reads as false.
TEST(WireEncoding, FalseIsOnCloudIsNotSentAndReadsFalse) {
  api_video::GetRecordResponse response;
  response.set_name("n");
  response.set_is_on_cloud(false);
  std::string wire = response.SerializeAsString();
  google::protobuf::UnknownFieldSet fields;
  // Parsing into an unknown field set ignores the schema, so it shows the field numbers that were
  // really sent. Number 12 is is_on_cloud.
  ASSERT_TRUE(fields.ParseFromString(wire));
  for (int i = 0; i < fields.field_count(); ++i) EXPECT_NE(fields.field(i).number(), 12);
  api_video::GetRecordResponse decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  EXPECT_FALSE(decoded.is_on_cloud());

  // The counter-check: with true the same scan must find field 12, so the first half cannot pass
  // merely because the scan misses it.
  response.set_is_on_cloud(true);
  ASSERT_TRUE(fields.ParseFromString(response.SerializeAsString()));
  bool sawTwelve = false;
  for (int i = 0; i < fields.field_count(); ++i) sawTwelve |= fields.field(i).number() == 12;
  EXPECT_TRUE(sawTwelve);
}

// Two entries with one key are built by hand, since a map in memory cannot hold the same key
// twice.
TEST(WireEncoding, MapKeySentTwiceKeepsTheLastValue) {
  api_video::Validation first;
  first.set_min(1);
  api_video::Validation second;
  second.set_max(9);
  // A map entry travels as a small message with the key in field 1 and the value in field 2.
  auto entry = [](const std::string& key, const api_video::Validation& value) {
    std::string out;
    AppendBytes(out, 1, key);
    AppendBytes(out, 2, value.SerializeAsString());
    return out;
  };
  std::string wire;
  AppendBytes(wire, 4, entry("name", first));
  AppendBytes(wire, 4, entry("name", second));
  api_video::Instruction instruction;
  ASSERT_TRUE(instruction.ParseFromString(wire));
  ASSERT_EQ(instruction.validate().size(), 1u);
  // The second entry replaces the first as a whole. If the two were merged, min would still be 1
  // from the first entry.
  EXPECT_EQ(instruction.validate().at("name").min(), 0);
  EXPECT_EQ(instruction.validate().at("name").max(), 9);
  EXPECT_FALSE(instruction.has_ts_vector());
}

// Message fields do track presence, unlike the bool above.
TEST(WireEncoding, AbsentAndEmptyMessagesDiffer) {
  api_video::Instruction withEmpty;
  // Merely asking for the mutable message marks it present. It is sent as tag 3 * 8 + 2 = 26 and
  // length 0, two bytes that keep it apart from an absent field.
  withEmpty.mutable_ts_vector();
  api_video::Instruction decoded;
  ASSERT_TRUE(decoded.ParseFromString(withEmpty.SerializeAsString()));
  EXPECT_TRUE(decoded.has_ts_vector());
  api_video::CreateRecordsRequest noRecord;
  ASSERT_TRUE(noRecord.ParseFromString(""));
  EXPECT_FALSE(noRecord.has_record());
}

}  // namespace
