/*
 * Caches the three TLS texts behind a mutex and hands them out as a shared pointer to const; a
 * reload swaps the pointer, so holders of the earlier set keep it unchanged.
 */
#include "httpclient/tls_material.h"

#include <sys/stat.h>

#include "common/error.h"
#include "common/tls_files.h"

namespace veil::httpclient {
TlsMaterialSource::TlsMaterialSource(std::string caCert, std::string clientCert, std::string clientKey)
    : caCert_(std::move(caCert)), clientCert_(std::move(clientCert)), clientKey_(std::move(clientKey)) {}

std::string TlsMaterialSource::Fingerprint() const {
  std::string print;
  for (const std::string* name : {&caCert_, &clientCert_, &clientKey_}) {
    struct stat info {};
    if (!name->empty() && name->size() < 4096 && ::stat(name->c_str(), &info) == 0) {
      print += std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
               std::to_string(info.st_mtim.tv_nsec) + ";";
    } else {
      // A name that is empty or cannot be statted still fills its slot: a lone CA file gives
      // "1200:50.7;-;-;".
      print += "-;";
    }
  }
  return print;
}

std::shared_ptr<const TlsMaterial> TlsMaterialSource::Load() const {
  auto material = std::make_shared<TlsMaterial>();
  material->caPem = ParseBytesFromCertFile(caCert_);
  material->certPem = ParseBytesFromCertFile(clientCert_);
  material->keyPem = ParseBytesFromCertFile(clientKey_);
  CheckKeyPair(material->certPem, material->keyPem);
  return material;
}

std::shared_ptr<const TlsMaterial> TlsMaterialSource::Current() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (material_ && now - checkedAt_ < std::chrono::seconds(1)) return material_;
  // Taken before Load reads the files, so a change during the read still differs from the stored
  // print at a later check.
  std::string print = Fingerprint();
  if (!material_ || print != fingerprint_) {
    // If this throws, print and check time stay as they were, and the next call tries again.
    material_ = Load();
    fingerprint_ = std::move(print);
  }
  checkedAt_ = now;
  return material_;
}

}  // namespace veil::httpclient
