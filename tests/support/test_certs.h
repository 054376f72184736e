#pragma once
// Certificates made at test time: a CA and leaf certificates it signs, as PEM texts.

#include <string>
#include <vector>

namespace veil::testing {

struct KeyPair {
  std::string certPem;
  std::string keyPem;
};

class TestCA {
 public:
  // A self-signed authority named `commonName`.
  explicit TestCA(const std::string& commonName = "Veil Test CA");
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& certPem() const { return ca_.certPem; }
  const std::string& keyPem() const { return ca_.keyPem; }

  // A leaf certificate for `commonName`, valid for the given DNS names and IP addresses,
  // usable for both server and client authentication.
  KeyPair Issue(const std::string& commonName, const std::vector<std::string>& dnsNames = {"localhost"},
                const std::vector<std::string>& ipAddresses = {"127.0.0.1"}) const;

 private:
  KeyPair ca_;
  struct Impl;
  Impl* impl_;
};

// `keyPem` encrypted with `passphrase` ("-----BEGIN ENCRYPTED PRIVATE KEY-----").
std::string EncryptedKeyPem(const std::string& keyPem, const std::string& passphrase);

// Writes `text` to a new file under the test's temporary folder and returns its path.
std::string WriteTempFile(const std::string& name, const std::string& text);

}  // namespace veil::testing
