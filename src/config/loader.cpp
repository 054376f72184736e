// ParseCommonConfig: find and read the file, apply the environment, decode.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/error.h"
#include "common/quote.h"
#include "config/config.h"
#include "config/decode.h"
#include "config/settings.h"

namespace veil::config {
namespace {

// The configuration type named by the file's extension: the text after the last
// "." of the last path element, or empty.
std::string ConfigType(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  return std::string(base.substr(dot + 1));
}

bool IsKnownButUnbuilt(std::string_view type) {
  for (std::string_view known : {"toml", "hcl", "tfvars", "properties", "props", "prop", "dotenv", "env", "ini"}) {
    if (type == known) return true;
  }
  return false;
}

// The system's reason in lower case at the start, as in "open x: no such file or directory".
std::string SystemReason(int error) {
  std::string reason = std::strerror(error);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

std::string ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(fmt::format("open {}: {}", path, SystemReason(errno)));
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw Error(fmt::format("read {}: {}", path, SystemReason(error)));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Reads and parses the file into a settings tree; every failure here is a
// "read config" failure.
SettingsNode ReadSettings(const std::string& path) {
  if (path.empty()) throw Error(fmt::format("Config File {} Not Found in {}", Quote("config"), Quote("[]")));
  const std::string type = ConfigType(path);
  const bool yaml = type == "yaml" || type == "yml";
  const bool json = type == "json";
  if (!yaml && !json) {
    if (IsKnownButUnbuilt(type)) throw Error(fmt::format("config type {} is not supported by this build", Quote(type)));
    throw Error(fmt::format("Unsupported Config Type {}", Quote(type)));
  }
  const std::string content = ReadWholeFile(path);
  try {
    return yaml ? ParseYAMLSettings(content) : ParseJSONSettings(content);
  } catch (const Error& e) {
    throw Error(std::string("While parsing config: ") + e.what());
  }
}

}  // namespace

void ParseCommonConfig(std::string_view path, Config& target) {
  const std::string file(path);
  SettingsNode root;
  try {
    root = ReadSettings(file);
  } catch (const Error& e) {
    throw Wrap(fmt::format("read config, file=[{}]", file), e);
  }
  ApplyEnvironment(root, ProcessEnvironment());
  try {
    DecodeSettings(root, target);
  } catch (const Error& e) {
    throw Wrap(fmt::format("unmarshal config, file=[{}]", file), e);
  }
}

}  // namespace veil::config
