// gRPC's HTTP/2 mapping as the event-loop client speaks it: message framing and compression, the
// "grpc-timeout" value, "grpc-message" unescaping and the status of non-gRPC answers.
#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "backend/grpc_wire.h"

namespace veil::backend::wire {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(GrpcWireFrame, PrefixesTheBigEndianLengthAndUnframesToTheSameBytes) {
  struct Case {
    const char* name;
    std::string message;
    std::string prefix;  // the five bytes Frame must put in front
  } cases[] = {
      {"empty message", "", "\0\0\0\0\0"s},
      {"one byte", "a", "\0\0\0\0\1"s},
      {"bytes with NULs", "a\0b\0"s, "\0\0\0\0\4"s},
      {"two length bytes", std::string(300, 'x'), "\0\0\0\x01\x2c"s},
      {"three length bytes", std::string(65536 + 258, 'y'), "\0\0\x01\x01\x02"s},
  };
  for (const auto& c : cases) {
    const std::string framed = Frame(c.message);
    ASSERT_EQ(framed.size(), c.message.size() + 5) << c.name;
    EXPECT_EQ(framed.substr(0, 5), c.prefix) << c.name;
    EXPECT_EQ(framed.substr(5), c.message) << c.name;

    std::string back = "left over from before";
    const grpc::Status status = Unframe(framed, "", back);
    EXPECT_TRUE(status.ok()) << c.name << ": " << status.error_message();
    EXPECT_EQ(back, c.message) << c.name;
  }
}

// A compressed message: the flag, the length, then `data` compressed with zlib's windowBits.
std::string CompressedFrame(std::string_view data, int windowBits) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  std::string framed = Frame(out);
  framed[0] = '\1';
  return framed;
}

TEST(GrpcWireFrame, CompressedMessagesAreInflatedByTheAnswersEncoding) {
  const std::string message = "a message that compresses " + std::string(5000, 'z') + "\0\1";
  for (const auto& [encoding, windowBits] : {std::pair<const char*, int>{"gzip", 15 + 16}, {"deflate", 15}}) {
    std::string back;
    const grpc::Status status = Unframe(CompressedFrame(message, windowBits), encoding, back);
    EXPECT_TRUE(status.ok()) << encoding << ": " << status.error_message();
    EXPECT_EQ(back, message) << encoding;
  }
  // An encoding named for an uncompressed message changes nothing.
  std::string plain;
  EXPECT_TRUE(Unframe(Frame("as is"), "gzip", plain).ok());
  EXPECT_EQ(plain, "as is");
}

TEST(GrpcWireFrame, AnythingButExactlyOneReadableMessageIsInternal) {
  struct Case {
    const char* name;
    std::string body;
    std::string encoding = "";
  } cases[] = {
      {"empty body", ""},
      {"short prefix", "\0\0\0"s},
      {"prefix without its last byte", "\0\0\0\0"s},
      {"truncated message", "\0\0\0\0\5abc"s},
      {"trailing extra bytes", "\0\0\0\0\2abc"s},
      {"two messages", Frame("one") + Frame("two")},
      {"compressed flag without an encoding", "\1\0\0\0\3abc"s},
      {"compressed flag, identity", CompressedFrame("x", 15 + 16), "identity"},
      {"compressed by an encoding not offered", CompressedFrame("x", 15 + 16), "br"},
      {"gzip that does not inflate", "\1\0\0\0\3abc"s, "gzip"},
      {"gzip cut short", CompressedFrame(std::string(3000, 'q') + "end", 15 + 16).substr(0, 12), "gzip"},
      {"unknown flag value", "\x80\0\0\0\3abc"s},
  };
  for (const auto& c : cases) {
    std::string message;
    const grpc::Status status = Unframe(c.body, c.encoding, message);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL) << c.name;
    EXPECT_FALSE(status.error_message().empty()) << c.name;
  }
}

TEST(GrpcWireBinaryValue, DecodesBase64WithOrWithoutPadding) {
  struct Case {
    const char* text;
    bool decodes;
    std::string bytes;
  } cases[] = {
      {"AAH+", true, "\0\x01\xfe"s},
      {"AAE=", true, "\0\x01"s},
      {"AAE", true, "\0\x01"s},
      {"AA", true, "\0"s},
      {"", true, ""},
      {"A", false, ""},
      {"AA!=", false, ""},
  };
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_EQ(DecodeBinaryValue(c.text, bytes), c.decodes) << c.text;
    if (c.decodes) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

// Units go from nanoseconds to hours, and the first whose rounded-up count is at most 99,999,999
// wins. The size is checked after rounding: 99,999,999,001 ns rounds up to 100,000,000
// microseconds, nine digits, so it becomes 100000m. Four years are 126,144,000 seconds, also too
// long, hence 2102400M. Rounding up means the encoded time is not shorter than the time left; zero
// and negative durations give "0n".
TEST(GrpcWireTimeout, UsesTheFinestUnitThatFitsEightDigitsRoundingUp) {
  struct Case {
    const char* name;
    // Hours convert to nanoseconds without loss here: 2,000,000 hours are 7.2e18 ns, below the
    // signed 64-bit limit of about 9.22e18.
    std::chrono::nanoseconds left;
    std::string encoded;
  } cases[] = {
      {"nothing left", 0ns, "0n"},
      {"already past", -5ns, "0n"},
      {"long past", -std::chrono::hours(3), "0n"},
      {"one nanosecond", 1ns, "1n"},
      {"largest nanosecond count", 99'999'999ns, "99999999n"},
      {"one millisecond still fits in nanoseconds", 1ms, "1000000n"},
      {"250 ms in microseconds", 250ms, "250000u"},
      {"five seconds in microseconds", 5s, "5000000u"},
      {"100 s needs milliseconds", 100s, "100000m"},
      {"a nanosecond over rounds up", 100'000'001ns, "100001u"},
      {"rounding up overflows the unit", 99'999'999'001ns, "100000m"},
      {"largest millisecond count", std::chrono::milliseconds(99'999'999), "99999999m"},
      {"one more millisecond", std::chrono::milliseconds(100'000'000), "100000S"},
      {"part of a second", std::chrono::milliseconds(100'000'001), "100001S"},
      {"a day", std::chrono::hours(24), "86400000m"},
      {"three 365-day years still in seconds", std::chrono::hours(24 * 365 * 3), "94608000S"},
      {"four 365-day years", std::chrono::hours(24 * 365 * 4), "2102400M"},
      {"beyond every smaller unit", std::chrono::hours(2'000'000), "2000000H"},
      {"a minute short of whole hours", std::chrono::hours(2'000'000) - std::chrono::minutes(1), "2000000H"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeTimeout(c.left), c.encoded) << c.name;
}

// Also guards the rounding itself: adding "divisor minus one" before dividing would overflow at
// this value.
TEST(GrpcWireTimeout, TheLargestDurationIsWholeHours) {
  // ceil((2^63 - 1) ns / 1 h) = 2562048 hours; every smaller unit needs more than eight digits.
  EXPECT_EQ(EncodeTimeout(std::chrono::nanoseconds::max()), "2562048H");
}

// An escape is a percent sign and two hex digits of either case; what does not fit is copied
// unchanged, not reported as an error. In "%%41" the first percent is followed by "%4", so it
// stays, and decoding resumes at the next character, where "%41" gives "A". The euro sign rows
// show that each escape yields one byte, three of them making one UTF-8 character.
TEST(GrpcWireMessage, DecodesValidEscapesAndLeavesTheRestAsItIs) {
  struct Case {
    const char* name;
    std::string text;
    std::string decoded;
  } cases[] = {
      {"no escapes", "unknown token", "unknown token"},
      {"space", "unknown%20token", "unknown token"},
      {"the percent sign itself", "50%25", "50%"},
      {"lower-case hex", "%e2%82%ac", "\xe2\x82\xac"},
      {"upper-case hex", "%E2%82%AC", "\xe2\x82\xac"},
      {"NUL byte", "a%00b", "a\0b"s},
      {"non-hex digits", "%zz%4G", "%zz%4G"},
      {"a percent before a valid escape", "%%41", "%A"},
      {"trailing percent", "100%", "100%"},
      {"one digit at the end", "ab%4", "ab%4"},
      {"only a percent", "%", "%"},
      {"an escape at the very end", "a%41", "aA"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.name;
}

// The statuses with a code of their own come first; the last four rows stand for the fallback to
// UNKNOWN. Note that 500 belongs to the fallback, while 502, 503 and 504 count as UNAVAILABLE.
TEST(GrpcWireHttpStatus, MapsAsGrpcDoesForNonGrpcAnswers) {
  struct Case {
    int status;
    grpc::StatusCode code;
  } cases[] = {
      {400, grpc::StatusCode::INTERNAL},      {401, grpc::StatusCode::UNAUTHENTICATED},
      {403, grpc::StatusCode::PERMISSION_DENIED}, {404, grpc::StatusCode::UNIMPLEMENTED},
      {429, grpc::StatusCode::UNAVAILABLE},   {502, grpc::StatusCode::UNAVAILABLE},
      {503, grpc::StatusCode::UNAVAILABLE},   {504, grpc::StatusCode::UNAVAILABLE},
      {500, grpc::StatusCode::UNKNOWN},       {302, grpc::StatusCode::UNKNOWN},
      {405, grpc::StatusCode::UNKNOWN},       {418, grpc::StatusCode::UNKNOWN},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeForHttpStatus(c.status), c.code) << c.status;
}

// The flag matters for retries: a refused stream was not processed by the server, so sending the
// request again cannot run it twice. Other resets give no such promise, not even a cancelled one.
// Errors without a mapping of their own, including the unassigned 0x99, become INTERNAL.
TEST(GrpcWireReset, OnlyARefusedStreamIsSafeToSendAgain) {
  // HTTP/2 error codes as RFC 9113 numbers them.
  constexpr std::uint32_t kNoError = 0x0, kProtocolError = 0x1, kInternalError = 0x2, kFlowControlError = 0x3,
                          kStreamClosed = 0x5, kRefusedStream = 0x7, kCancel = 0x8, kEnhanceYourCalm = 0xb,
                          kInadequateSecurity = 0xc, kUnassigned = 0x99;
  struct Case {
    std::uint32_t error;
    grpc::StatusCode code;
    bool neverProcessed;
  } cases[] = {
      {kRefusedStream, grpc::StatusCode::UNAVAILABLE, true},
      {kCancel, grpc::StatusCode::CANCELLED, false},
      {kEnhanceYourCalm, grpc::StatusCode::RESOURCE_EXHAUSTED, false},
      {kInadequateSecurity, grpc::StatusCode::PERMISSION_DENIED, false},
      {kNoError, grpc::StatusCode::INTERNAL, false},
      {kProtocolError, grpc::StatusCode::INTERNAL, false},
      {kInternalError, grpc::StatusCode::INTERNAL, false},
      {kFlowControlError, grpc::StatusCode::INTERNAL, false},
      {kStreamClosed, grpc::StatusCode::INTERNAL, false},
      {kUnassigned, grpc::StatusCode::INTERNAL, false},
  };
  for (const auto& c : cases) {
    // Start from the opposite answer so that a flag left untouched shows.
    bool neverProcessed = !c.neverProcessed;
    // The second argument is an output, which StatusForReset has to write for both answers, true
    // and false.
    const grpc::Status status = StatusForReset(c.error, neverProcessed);
    EXPECT_EQ(status.error_code(), c.code) << c.error;
    EXPECT_EQ(neverProcessed, c.neverProcessed) << c.error;
  }
}

}  // namespace
}  // namespace veil::backend::wire
