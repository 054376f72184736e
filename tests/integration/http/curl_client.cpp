/*
 * Performs one blocking HTTP exchange per Send call with a fresh libcurl handle. Send turns the
 * request into curl options, and while curl_easy_perform runs, the callbacks feed the upload and
 * fill the answer through raw pointers to Send's locals. Those locals, the request and both curl
 * lists must therefore outlive the transfer. Status and version are read from the handle
 * afterwards, before it is cleaned up.
 */
#include "curl_client.h"

#include <algorithm>
#include <cstring>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace veil::http::testing {
namespace {

// The body may arrive in several pieces, hence the append. Returning anything but the full byte
// count makes libcurl abort the transfer.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<ClientAnswer*>(user);
  std::string line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new answer (after 100 Continue)
    answer->headers.clear();
    answer->namesAsSent.clear();
  }
  // The status line usually has no colon and the closing blank line has none, so they add no
  // header. Splitting at the first colon keeps later ones in the value.
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    answer->namesAsSent.push_back(name);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    // " text/html\r\n" becomes "text/html". For a blank value the second search finds nothing, and
    // npos + 1 wraps to 0, so the value is erased entirely.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    answer->headers.emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

struct Upload {
  const std::string* body;
  std::size_t offset = 0;
};

// Copies the next slice and advances the offset. A 10-byte body read through a 4-byte buffer
// yields 4, 4, 2 and then 0, which tells libcurl the upload is finished.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, upload->body->size() - upload->offset);
  std::memcpy(buffer, upload->body->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

}  // namespace

std::optional<std::string> ClientAnswer::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> ClientAnswer::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

ClientAnswer Send(Protocol protocol, unsigned short port, const ClientRequest& request, const std::string& caPem) {
  ClientAnswer answer;
  CURL* curl = curl_easy_init();
  const bool tls = protocol != Protocol::Http1;
  std::string url = std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(port) + request.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Pins localhost to IPv4 loopback without a lookup, while the certificate is still checked
  // against the name localhost.
  curl_slist* resolve = curl_slist_append(nullptr, ("localhost:" + std::to_string(port) + ":127.0.0.1").c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   protocol == Protocol::Http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  if (tls) {
    curl_blob ca{const_cast<char*>(caPem.data()), caPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  }
  // NOBODY makes libcurl expect no body; a custom method of HEAD would change just the word sent
  // and leave it waiting for one.
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  Upload upload{request.body ? &*request.body : nullptr};
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.unknownLength) {
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
      curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    } else {
      // libcurl does not copy these bytes. The explicit size below lets a body contain zero bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // Chunked coding belongs to HTTP/1.1; HTTP/2 has its own framing and forbids this header.
  if (request.body && request.unknownLength && protocol != Protocol::Http2) {
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode rc = curl_easy_perform(curl);
  // After a failure status stays 0, though headers or body may already hold a partial answer.
  if (rc != CURLE_OK) {
    ADD_FAILURE() << "transfer failed: " << curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    long version = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
    answer.httpVersion = version == CURL_HTTP_VERSION_2_0 ? 20 : 11;
  }
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace veil::http::testing
