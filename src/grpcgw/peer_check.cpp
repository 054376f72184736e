/*
 * Decides during the TLS handshake whether a caller's certificate is accepted: its issuer must be
 * the issuer of the server's own certificate, and its common name must be on a whitelist.
 * PeerCheck works out the server's issuer once, at construction, and then compares each caller
 * with it. PeerCheckVerifier plugs that answer into gRPC, where an empty problem means OK and
 * other text becomes the UNAUTHENTICATED message.
 */
#include "grpcgw/peer_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/error.h"

namespace veil::grpcgw {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The first certificate of a PEM text, or null.
X509Ptr FirstCertificate(std::string_view pem) {
  // The BIO reads `pem` in place, so the text must stay alive until parsing ends; its size is
  // passed, so it needs no closing zero.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return nullptr;
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // A failed parse leaves entries in the thread's OpenSSL error queue, where a later, unrelated
  // OpenSSL call could take them for its own.
  ERR_clear_error();
  return cert;
}

// The DER form makes the comparison exact, including the order of the parts and their string
// types. With `der` null, OpenSSL allocates the buffer, which has to go back through OPENSSL_free.
std::string EncodedName(const X509_NAME* name) {
  unsigned char* der = nullptr;
  int length = i2d_X509_NAME(name, &der);
  if (length < 0) return {};
  std::string encoded(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return encoded;
}

// The subject's common name; with several, the last one counts.
std::string CommonName(const X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  // The search starts after the given index, so -1 includes entry 0. Common names at entries 1 and
  // 3 give 1, 3 and then a negative result, which leaves `last` at 3.
  int index = -1;
  int last = -1;
  while ((index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) >= 0) last = index;
  if (last < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
  // Built with the stored length, so a name with a zero byte inside does not compare equal to the
  // part before that byte.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<std::size_t>(ASN1_STRING_length(data)));
}

class PeerCheckVerifier final : public grpc::experimental::ExternalCertificateVerifier {
 public:
  PeerCheckVerifier(PeerCheck check, logger::Logger logger) : check_(std::move(check)), logger_(std::move(logger)) {}

  bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request, std::function<void(grpc::Status)>,
              grpc::Status* syncStatus) override {
    grpc::string_ref pem = request->peer_cert();
    const std::string_view clientPem(pem.data(), pem.size());
    std::string problem = check_.Problem(clientPem);
    if (!problem.empty()) {
      // The library says nothing of a handshake its verifier fails: without this line an
      // operator cannot tell why a media service is turned away.
      X509Ptr client = FirstCertificate(clientPem);
      logger_.Warnf("a caller's certificate was refused: {} (CN \"{}\")", problem,
                    client ? CommonName(client.get()) : std::string());
    }
    *syncStatus = problem.empty() ? grpc::Status::OK : grpc::Status(grpc::StatusCode::UNAUTHENTICATED, problem);
    return true;  // decided at once
  }

  // Verify leaves no pending work behind, so there is nothing to stop.
  void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

 private:
  const PeerCheck check_;
  const logger::Logger logger_;
};

}  // namespace

PeerCheck::PeerCheck(std::string_view serverCertChainPem, std::vector<std::string> whitelistCN)
    : whitelistCN_(std::move(whitelistCN)) {
  // Only the first certificate of the chain is read, so the server's own must come before the
  // intermediates.
  X509Ptr server = FirstCertificate(serverCertChainPem);
  if (!server) throw Error("peer check: the server certificate cannot be parsed");
  serverIssuer_ = EncodedName(X509_get_issuer_name(server.get()));
}

std::string PeerCheck::Problem(std::string_view clientCertPem) const {
  X509Ptr client = FirstCertificate(clientCertPem);
  if (!client) return "x509: cannot parse the client certificate";
  // Tested before the name, so a foreign issuer is reported as such even when the common name is
  // listed.
  if (EncodedName(X509_get_issuer_name(client.get())) != serverIssuer_) {
    return "target server certificate has invalid issuer";
  }
  std::string commonName = CommonName(client.get());
  // Names must match whole and in the same case: "media-1" on the list does not admit "Media-1".
  // An empty list admits nobody.
  for (const std::string& allowed : whitelistCN_) {
    if (allowed == commonName) return {};
  }
  return "target server certificate has invalid common name (CN)";
}

std::shared_ptr<grpc::experimental::CertificateVerifier> NewPeerCheckVerifier(PeerCheck check,
                                                                               logger::Logger logger) {
  return grpc::experimental::ExternalCertificateVerifier::Create<PeerCheckVerifier>(std::move(check),
                                                                                     std::move(logger));
}

}  // namespace veil::grpcgw
