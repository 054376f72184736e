#include "common/quote.h"

#include <string>

#include <gtest/gtest.h>

namespace veil {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(Quote, EscapesLikeDoubleQuotedLiterals) {
  const QuoteCase cases[] = {
      {"", "\"\""},
      {"config", "\"config\""},
      {"[]", "\"[]\""},
      {"YAML", "\"YAML\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\ttab\rcr", "\"line\\nbreak\\ttab\\rcr\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x1b[0m", "\"\\x1b[0m\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff", "\"\\xff\""},                   // invalid UTF-8 byte
      {"\xc3", "\"\\xc3\""},                   // truncated sequence
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""}, // encoded surrogate is invalid
      {"\xc0\xaf", "\"\\xc0\\xaf\""},          // over-long form is invalid
      {"привет", "\"привет\""},
      {"\u00b5s", "\"\u00b5s\""},
      {"日本語", "\"日本語\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"\u00a0", "\"\\u00a0\""},  // no-break space is not printable
      {"\u00ad", "\"\\u00ad\""},  // soft hyphen (format character)
      {"\u0085", "\"\\u0085\""},  // C1 control
      {"\u200b", "\"\\u200b\""},
      {"\u2028", "\"\\u2028\""},
      {"\ufeff", "\"\\ufeff\""},
      {"\ue000", "\"\\ue000\""},  // private use
      {"\U000F0000", "\"\\U000f0000\""},
      {"a b", "\"a b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace veil
