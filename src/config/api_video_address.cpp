#include "config/api_video_address.h"

#include <mutex>
#include <string>

namespace veil::config {
namespace {

// Written once at start and read per request; a mutex keeps late writers safe.
std::mutex& AddressMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& AddressValue() {
  static std::string value;
  return value;
}

}  // namespace

std::string ApiVideoBaseAddress() {
  std::lock_guard lock(AddressMutex());
  return AddressValue();
}

void SetApiVideoBaseAddress(std::string_view address) {
  std::lock_guard lock(AddressMutex());
  AddressValue() = std::string(address);
}

}  // namespace veil::config
