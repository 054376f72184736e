/*
 * Undoes the content coding of an answer's body through Inflate and words the error for one that
 * grows past a limit. The coding name is trimmed and compared without regard to case, and
 * DecodeContent asks IsDecodedCoding, so both accept the same names. An oversized body is told
 * apart from a broken one by how much output the failed attempt left behind.
 */
#include "httpclient/body_decoding.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <fmt/format.h>

#include "common/inflate.h"
#include "httpclient/http_client.h"

namespace veil::httpclient {

namespace {

std::string Trimmed(std::string_view contentEncoding) {
  std::string coding(contentEncoding);
  boost::algorithm::trim(coding);
  return coding;
}

bool IsGzip(std::string_view coding) { return boost::iequals(coding, "gzip") || boost::iequals(coding, "x-gzip"); }

}  // namespace

bool IsDecodedCoding(std::string_view contentEncoding) {
  const std::string coding = Trimmed(contentEncoding);
  return IsGzip(coding) || boost::iequals(coding, "deflate");
}

std::string DecodedBeyondLimit(std::string_view contentEncoding, std::size_t limit) {
  return fmt::format("the {}-encoded answer decodes to more than {} bytes", Trimmed(contentEncoding), limit);
}

std::string DecodeContent(std::string_view contentEncoding, std::string body, std::size_t limit) {
  const std::string coding = Trimmed(contentEncoding);
  if (!IsDecodedCoding(coding) || body.empty()) return body;
  std::string out;
  // Captures out by reference, so its size is read when the failure is raised: with limit 100, 101
  // bytes of output give the limit message and 40 bytes the other one.
  const auto failed = [&out, &coding, limit] {
    if (out.size() > limit) return TransportError(DecodedBeyondLimit(coding, limit));
    return TransportError(fmt::format("the {}-encoded answer does not decode", coding));
  };
  if (IsGzip(coding)) {
    if (!Inflate(body, 15 + 16, out, limit)) throw failed();
    return out;
  }
  // "deflate" is meant as a zlib stream; some servers send raw deflate data instead.
  if (Inflate(body, 15, out, limit)) return out;
  // An oversized zlib stream is not tried again as raw data. After any other failure the partial
  // output is dropped, so that the second attempt starts empty.
  if (out.size() > limit) throw failed();
  out.clear();
  if (Inflate(body, -15, out, limit)) return out;
  throw failed();
}

}  // namespace veil::httpclient
