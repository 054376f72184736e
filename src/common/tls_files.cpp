/*
 * Resolves certificate and key settings to PEM text and checks that text with OpenSSL. A setting
 * becomes the content of the file it names or stays as given; PEM text is then parsed through
 * in-memory BIOs, either to count certificates or to match a key with its certificate. The parsing
 * functions clear OpenSSL's per-thread error queue, so a parse failure handled here is not taken
 * for the result of a later call on the same thread.
 */
#include "common/tls_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/error.h"

namespace veil {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr MemoryBio(std::string_view text) {
  // The BIO reads the caller's bytes in place, so `text` must outlive it.
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

}  // namespace

std::string ParseBytesFromCertFile(std::string_view value) {
  // A PEM text would never name a readable file, so trying to open it first is harmless
  // and the rule needs no guessing about which form was meant.
  const std::string name(value);
  std::error_code ec;
  // On Linux a folder can be opened as a stream and fails only when read, so it is ruled out
  // first. The `ec` overload keeps a long PEM text from throwing as an impossible path.
  if (name.empty() || std::filesystem::is_directory(name, ec)) return name;
  std::ifstream in(name, std::ios::binary);
  if (!in) return name;
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return name;
  return content;
}


std::size_t CountCertificates(std::string_view pem) {
  BioPtr bio = MemoryBio(pem);
  std::size_t count = 0;
  while (bio) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) {
      // Either the end, or a block that is not a certificate: skip it only when more follows.
      unsigned long reason = ERR_peek_last_error();
      ERR_clear_error();
      if (ERR_GET_REASON(reason) == PEM_R_NO_START_LINE) break;
      // A block that failed to parse has already been consumed, so the next read goes on behind
      // it.
      if (BIO_eof(bio.get())) break;
      continue;
    }
    ++count;
    X509_free(cert);
  }
  ERR_clear_error();
  return count;
}

int NoPassphrase(char*, int, int, void*) { return 0; }

bool IsPemText(std::string_view value) noexcept { return value.find("-----BEGIN") != std::string_view::npos; }

void CheckKeyPair(std::string_view certChainPem, std::string_view keyPem) {
  BioPtr certBio = MemoryBio(certChainPem);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
  ERR_clear_error();
  if (!cert) throw Error("tls: failed to find any PEM data in certificate input");
  BioPtr keyBio = MemoryBio(keyPem);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr) : nullptr, EVP_PKEY_free);
  ERR_clear_error();
  // The word stands both in the header of an encrypted PKCS#8 key and in the Proc-Type line of the
  // older PEM format.
  if (!key) throw Error(keyPem.find("ENCRYPTED") != std::string_view::npos
                            ? "tls: the private key is encrypted; give it without a passphrase"
                            : "tls: failed to find any PEM data in key input");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    throw Error("tls: private key does not match public key");
  }
}

}  // namespace veil
