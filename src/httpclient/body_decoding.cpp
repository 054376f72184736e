#include "httpclient/body_decoding.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <fmt/format.h>

#include "common/inflate.h"
#include "httpclient/http_client.h"

namespace veil::httpclient {

std::string DecodeContent(std::string_view contentEncoding, std::string body, std::size_t limit) {
  std::string coding(contentEncoding);
  boost::algorithm::trim(coding);
  if (coding.empty() || body.empty()) return body;
  std::string out;
  const auto failed = [&out, limit](std::string_view name) {
    if (out.size() > limit) {
      return TransportError(fmt::format("the {}-encoded answer decodes to more than {} bytes", name, limit));
    }
    return TransportError(fmt::format("the {}-encoded answer does not decode", name));
  };
  if (boost::iequals(coding, "gzip") || boost::iequals(coding, "x-gzip")) {
    if (!Inflate(body, 15 + 16, out, limit)) throw failed("gzip");
    return out;
  }
  if (boost::iequals(coding, "deflate")) {
    // "deflate" is meant as a zlib stream; some servers send raw deflate data instead.
    if (Inflate(body, 15, out, limit)) return out;
    if (out.size() > limit) throw failed("deflate");
    out.clear();
    if (Inflate(body, -15, out, limit)) return out;
    throw failed("deflate");
  }
  return body;
}

}  // namespace veil::httpclient
