// Small value helpers: UUID text, status texts, RFC 1123 dates, call contexts.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "backend/adapters/dlp_adapter/dlp_adapter.h"
#include "backend/call_context.h"
#include "backend/models/uuid.h"
#include "backend/rpc_error.h"
#include "common/error.h"

namespace veil::backend {
namespace {

// The accepted forms are 36 characters with hyphens in either case, 38 with braces, 45 with the
// urn:uuid: prefix and 32 bare hex digits. Printing gives lower case with hyphens whatever the
// input was.
TEST(UUID, ParsesEveryAcceptedFormToTheSameBytesAndPrintsCanonically) {
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const std::string forms[] = {
      canonical,
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6ba7b8109dad11d180b400c04fd430c8",
  };
  for (const auto& form : forms) EXPECT_EQ(models::UUIDText(models::ParseUUID(form)), canonical) << form;
  // Checks the byte order directly: the first pair, 6b, is byte 0 and the last, c8, is byte 15.
  // Parsing and printing that swapped bytes in the same way would pass the loop above.
  const auto id = models::ParseUUID(canonical);
  EXPECT_EQ(id.data[0], 0x6b);
  EXPECT_EQ(id.data[15], 0xc8);
}

// The length is judged before the content: "channel-1" has 9 characters and gets the length
// message. The later rows have accepted lengths (36, 38 or 32) and fail on a non-hex digit, a plus
// sign in place of a hyphen, or parentheses in place of braces.
TEST(UUID, RefusesWhatIsNotUUIDText) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "invalid UUID length: 0"},
      {"channel-1", "invalid UUID length: 9"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"6ba7b810+9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
  };
  for (const auto& c : cases) {
    try {
      models::ParseUUID(c.text);
      // Reached only when ParseUUID did not throw.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const veil::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

// The text spells codes in mixed case, with a single l in "Canceled" although the constant has
// two. An empty message still leaves the space after "desc =".
TEST(RpcError, NamesTheCodeAndKeepsTheStatus) {
  struct Case {
    grpc::StatusCode code;
    const char* message;
    const char* text;
  } cases[] = {
      {grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded", "rpc error: code = DeadlineExceeded desc = Deadline Exceeded"},
      {grpc::StatusCode::UNAVAILABLE, "no host", "rpc error: code = Unavailable desc = no host"},
      {grpc::StatusCode::UNAUTHENTICATED, "", "rpc error: code = Unauthenticated desc = "},
      {grpc::StatusCode::CANCELLED, "x", "rpc error: code = Canceled desc = x"},
      {grpc::StatusCode::DATA_LOSS, "odd", "rpc error: code = DataLoss desc = odd"},
  };
  for (const auto& c : cases) {
    RpcError error(grpc::Status(c.code, c.message));
    EXPECT_STREQ(error.what(), c.text);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.status().error_message(), c.message);
  }
}

TEST(RFC1123, WritesLocalTimeWithTheZoneAbbreviation) {
  // The value is copied because setenv below may invalidate the pointer. Afterwards `saved` serves
  // only to tell an unset TZ from a set one, so that the end of the test can restore either state.
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  // The first and third rows share one instant: 13:05:26 in UTC is 16:05:26 in Moscow, three hours
  // ahead. 1735689599 is the last second of 2024 in UTC, so New York, five hours behind, shows
  // 18:59:59.
  struct Case {
    const char* zone;
    std::time_t when;
    const char* text;
  } cases[] = {
      {"UTC", 1759842326, "Tue, 07 Oct 2025 13:05:26 UTC"},
      {"UTC", 0, "Thu, 01 Jan 1970 00:00:00 UTC"},
      {"Europe/Moscow", 1759842326, "Tue, 07 Oct 2025 16:05:26 MSK"},
      {"America/New_York", 1735689599, "Tue, 31 Dec 2024 18:59:59 EST"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    // Makes the C library reread TZ; without it the zone of the previous row could remain in
    // effect.
    tzset();
    EXPECT_EQ(adapters::dlp_adapter::RFC1123(c.when), c.text) << c.zone;
  }
  if (saved) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(NewClientContext, TakesTheEarlierDeadline) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto far = now + hours(1);
  const auto near = now + milliseconds(100);

  struct Case {
    const char* name;
    std::optional<system_clock::time_point> callerDeadline;
    std::optional<nanoseconds> timeout;
    // Equal bounds demand the caller's exact time point. A timeout is counted from a moment
    // slightly after `now`, so those rows allow a second of slack. A zero timeout is not the same
    // as none: it expires at once, while nullopt leaves the caller's deadline in force.
    system_clock::time_point earliest, latest;  // where the deadline must fall
  } cases[] = {
      {"timeout shorter than caller's", far, seconds(5), now + seconds(5), now + seconds(6)},
      {"caller's deadline earlier", near, seconds(5), near, near},
      {"no caller deadline", std::nullopt, seconds(2), now + seconds(2), now + seconds(3)},
      {"caller deadline only", far, std::nullopt, far, far},
      {"zero timeout expires at once", far, nanoseconds(0), now, now + seconds(1)},
  };
  for (const auto& c : cases) {
    auto context = NewClientContext(CallContext{c.callerDeadline, {}}, c.timeout);
    EXPECT_GE(context->deadline(), c.earliest) << c.name;
    EXPECT_LE(context->deadline(), c.latest) << c.name;
  }
  // Without any deadline the context keeps gRPC's "never".
  EXPECT_EQ(NewClientContext(CallContext{})->deadline(), system_clock::time_point::max());
}

}  // namespace
}  // namespace veil::backend
