/*
 * Builds the backend's answers once, from fixed texts and one cipher made from the caller's
 * settings. The helpers each produce one body or protobuf message, and BuildPayloads calls them
 * and then collects the plain texts and ciphertexts that a client can compare with. The same item
 * fields feed the request body, the answer body and the expected values, so these agree only while
 * they share one ItemFields object. Field names in the item bodies must also match those listed in
 * the instruction set.
 */
#include "backend_payloads.h"

#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "common/error.h"
#include "encryption/cipher.h"

namespace veil::bench {
namespace {

namespace json = boost::json;

// Size of the catch-all, item request and item answer bodies; the channel search body is not
// padded.
constexpr std::size_t kBodyBytes = 1024;

// Pads `document` with a "padding" member so that its JSON text is exactly `size` bytes.
std::string PaddedTo(json::object document, std::size_t size) {
  // The empty member is measured first so that its key, quotes and comma are already counted. Each
  // 'x' then adds exactly one byte, as it needs no JSON escape: a bare text of 300 bytes gets 724
  // of them to reach 1024.
  document["padding"] = "";
  const std::size_t bare = json::serialize(document).size();
  // Both sizes are unsigned, so without this check the subtraction below would wrap to a huge
  // length. Equal sizes are fine and leave the padding empty.
  if (bare > size) throw Error("load backend: a fixed body is larger than its size");
  document["padding"] = std::string(size - bare, 'x');
  return json::serialize(document);
}

std::string CatchAllBody() {
  json::array items;
  for (int i = 0; i < 8; ++i) {
    items.push_back(json::object{{"id", i}, {"title", "Lecture " + std::to_string(i)}, {"views", 1000 + i}});
  }
  return PaddedTo(json::object{{"source", "veil-load"}, {"items", std::move(items)}}, kBodyBytes);
}

// The three fields the item instruction encrypts on the way in and decrypts on the way out.
struct ItemFields {
  std::string name = "Morning lecture on distributed systems";
  std::string description = "Consensus, replication and the cost of coordination, with examples";
  std::string title = "Distributed systems, part one";
};

// The fields stay in plain text here, since this is what a client sends before the gateway
// rewrites it.
std::string ItemRequestBody(const ItemFields& f) {
  json::object body{{"name", f.name}, {"description", f.description}, {"title", f.title},
                    {"channel_id", "8c1f6f52-3a55-4d2e-9f43-2d6e4c8a1b07"}, {"duration", 3600}};
  return PaddedTo(std::move(body), kBodyBytes);
}

// Encryption comes before padding, so the length of the ciphertexts is part of the measured size
// and the body still comes out at exactly 1024 bytes.
std::string ItemAnswerBody(const ItemFields& f, const encryption::Encryption& cipher) {
  json::object body{{"id", "2f0c8b1e-7d4a-4c3b-9a55-1e2d3c4b5a69"},
                    {"name", cipher.GetAESEncrypted(f.name)},
                    {"description", cipher.GetAESEncrypted(f.description)},
                    {"title", cipher.GetAESEncrypted(f.title)},
                    {"created_at", "2026-01-05T10:00:00Z"},
                    {"views_count", 120}};
  return PaddedTo(std::move(body), kBodyBytes);
}

std::string ChannelSearchBody(const encryption::Encryption& cipher, const std::string& firstName) {
  json::array channels;
  for (int i = 0; i < 3; ++i) {
    // Only the first name comes from the caller, which also publishes it as an expected value. The
    // others become "Bench channel 2" and "Bench channel 3".
    const std::string name = i == 0 ? firstName : "Bench channel " + std::to_string(i + 1);
    channels.push_back(json::object{
        {"id", "5a4e3d2c-1b0a-4f9e-8d7c-6b5a4e3d2c1" + std::to_string(i)},
        {"created_at", "2026-01-05T10:00:00Z"},
        {"name", cipher.GetAESEncrypted(name)},
        {"description", cipher.GetAESEncrypted("Talks and lectures, collection " + std::to_string(i + 1))},
        {"records_count", 10 + i},
        {"subscribers_count", 100 + i},
        {"is_my_channel", false},
        {"is_moderator", false},
        {"is_subscribed", i == 0},
        {"is_on_cloud", false},
        {"logo_data", nullptr}});
  }
  return json::serialize(json::object{{"channels", std::move(channels)}});
}

// The map key comes out as `^POST /v1/bench/items$`, method and path in one anchored pattern. It
// is built from kItemPath, so a changed route carries over.
api_video::GetInstructionsForGatewayResponse Instructions() {
  api_video::GetInstructionsForGatewayResponse set;
  api_video::Instruction& item = (*set.mutable_instructions())[std::string("^POST ") + kItemPath + "$"];
  for (const char* field : {"name", "description", "title"}) {
    // Each field is listed for both directions: encrypted in the request, decrypted in the answer.
    item.add_request(field);
    item.add_response(field);
  }
  // No stored object completes the vector: both texts come from the body.
  item.mutable_ts_vector()->set_model("");
  // The title is encrypted like the other two but takes no part in the search vector.
  item.mutable_ts_vector()->add_fields("name");
  item.mutable_ts_vector()->add_fields("description");
  return set;
}

api_video::GetChannelResponse Channel() {
  api_video::GetChannelResponse channel;
  // The same id as the first channel of the search body, whose last digit is the loop index 0, and
  // the id the gRPC load client asks for.
  channel.set_channel_id("5a4e3d2c-1b0a-4f9e-8d7c-6b5a4e3d2c10");
  channel.set_user_id("0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9");
  channel.set_logo_id("1c2d3e4f-5061-4728-93a4-b5c6d7e8f90a");
  channel.set_banner_id("2d3e4f50-6172-4839-a4b5-c6d7e8f90a1b");
  channel.set_organization_id("00000000-0000-4000-8000-000000000001");
  channel.set_access_rule("public");
  channel.set_name("Bench channel one");
  channel.set_description("Talks and lectures");
  channel.set_video_counter(42);
  channel.set_followers_counter(1234);
  // 2026-01-05 10:00:00 UTC, the same moment as the created_at text in the JSON bodies.
  channel.mutable_created_at()->set_seconds(1767607200);
  return channel;
}

// Unlike Channel, this answer carries ciphertexts. It also writes the source key in both forms to
// `expected`, so a client can check either a decrypted or an untouched answer.
api_video::GetRecordResponse Record(const encryption::Encryption& cipher, json::object& expected) {
  const std::string sourceKey = "6b9d3f1a2c4e5b7d8f0a1c3e5b7d9f1a";
  const std::string sourceIv = "0f1e2d3c4b5a6978";
  const std::string hlsKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
  api_video::GetRecordResponse record;
  record.set_record_id("2f0c8b1e-7d4a-4c3b-9a55-1e2d3c4b5a69");
  record.set_s3_dir_path("records/2f0c8b1e");
  record.set_user_id("0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9");
  record.set_source_enc_key(cipher.GetAESEncrypted(sourceKey));
  record.set_source_enc_iv(cipher.GetAESEncrypted(sourceIv));
  record.set_hls_enc_key(cipher.GetAESEncrypted(hlsKey));
  record.set_is_on_cloud(false);
  record.set_name("Bench record");
  record.mutable_record_start_at()->set_seconds(1767607200);
  expected["record_source_enc_key_plain"] = sourceKey;
  expected["record_source_enc_key_cipher"] = record.source_enc_key();
  return record;
}

}  // namespace

Payloads BuildPayloads(const CipherSettings& settings) {
  const auto cipher = encryption::New(logger::Logger(), nullptr, settings.key, settings.iv, settings.organizationID,
                                      settings.pepper);
  const ItemFields fields;
  const std::string firstChannel = "Bench channel one";

  Payloads p;
  p.catchAllBody = CatchAllBody();
  p.itemRequestBody = ItemRequestBody(fields);
  p.itemAnswerBody = ItemAnswerBody(fields, *cipher);
  // Encrypted separately from the answer body, and later compared with what the gateway sends.
  // That comparison needs a cipher that gives the same text for the same input.
  p.itemNameCiphertext = cipher->GetAESEncrypted(fields.name);
  p.channelSearchBody = ChannelSearchBody(*cipher, firstChannel);
  p.instructions = Instructions();
  p.channel = Channel();
  p.record = Record(*cipher, p.expected);

  p.expected["item_path"] = kItemPath;
  p.expected["item_request_body"] = p.itemRequestBody;
  p.expected["item_name_plain"] = fields.name;
  p.expected["item_title_plain"] = fields.title;
  p.expected["channel_search_first_name"] = firstChannel;
  p.expected["channel_id"] = p.channel.channel_id();
  p.expected["record_id"] = p.record.record_id();
  // The serialized protobuf size alone, without the prefix gRPC puts before each message.
  p.expected["get_channel_answer_bytes"] = static_cast<std::int64_t>(p.channel.ByteSizeLong());
  return p;
}

}  // namespace veil::bench
