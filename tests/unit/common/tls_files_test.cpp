/*
 * Checks that ParseBytesFromCertFile returns a file's bytes when its argument names a file, and
 * otherwise hands back the argument itself, so one setting can hold a path or the PEM text.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "common/tls_files.h"
#include "test_certs.h"

namespace veil {
namespace {

TEST(ParseBytesFromCertFile, ReadsTheNamedFileOrTakesTheTextItself) {
  veil::testing::TestCA ca;
  const std::string pem = ca.certPem();
  const std::string path = veil::testing::WriteTempFile("ca.pem", pem);
  // The length is needed: the text starts with a zero byte, where a constructor without it would
  // stop.
  const std::string binary("\x00\x01\xff", 3);
  const std::string binaryPath = veil::testing::WriteTempFile("binary.der", binary);
  const std::string emptyPath = veil::testing::WriteTempFile("empty.pem", "");
  // This path exists but cannot be read as a file, unlike the missing path.
  const std::string directory = std::filesystem::path(path).parent_path().string();

  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"file", path, pem},
      {"binary file, bytes untouched", binaryPath, binary},
      {"empty file", emptyPath, ""},
      {"PEM text", pem, pem},
      {"missing file: the name itself", "/no/such/dir/client.pem", "/no/such/dir/client.pem"},
      {"directory: the name itself", directory, directory},
      {"empty value", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBytesFromCertFile(c.value), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace veil
