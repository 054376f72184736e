#pragma once
// The TLS files of the outbound client, read by the file-or-text rule and read again
// when a file changes, so renewed certificates apply without a restart.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace veil::httpclient {

struct TlsMaterial {
  std::string caPem;    // may hold no certificate: verification then fails, as configured
  std::string certPem;  // client certificate (chain)
  std::string keyPem;
};

class TlsMaterialSource {
 public:
  TlsMaterialSource(std::string caCert, std::string clientCert, std::string clientKey);

  // The current material; re-reads the files when one changed (checked at most once a
  // second). Throws veil::Error when the certificate and key do not form a usable pair.
  std::shared_ptr<const TlsMaterial> Current();

 private:
  std::shared_ptr<const TlsMaterial> Load() const;
  std::string Fingerprint() const;  // sizes and modification times of the named files

  const std::string caCert_, clientCert_, clientKey_;
  std::mutex mutex_;
  std::shared_ptr<const TlsMaterial> material_;
  std::string fingerprint_;
  std::chrono::steady_clock::time_point checkedAt_{};
};

}  // namespace veil::httpclient
