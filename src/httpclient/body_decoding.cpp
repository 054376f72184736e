#include "httpclient/body_decoding.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "common/inflate.h"
#include "httpclient/http_client.h"

namespace veil::httpclient {

std::string DecodeContent(std::string_view contentEncoding, std::string body) {
  std::string coding(contentEncoding);
  boost::algorithm::trim(coding);
  if (coding.empty() || body.empty()) return body;
  std::string out;
  if (boost::iequals(coding, "gzip") || boost::iequals(coding, "x-gzip")) {
    if (!Inflate(body, 15 + 16, out)) throw TransportError("the gzip-encoded answer does not decode");
    return out;
  }
  if (boost::iequals(coding, "deflate")) {
    // "deflate" is meant as a zlib stream; some servers send raw deflate data instead.
    if (Inflate(body, 15, out) || Inflate(body, -15, out)) return out;
    throw TransportError("the deflate-encoded answer does not decode");
  }
  return body;
}

}  // namespace veil::httpclient
