#include "httpclient/body_decoding.h"

#include <zlib.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "httpclient/http_client.h"

namespace veil::httpclient {
namespace {

// One inflate pass with the given window bits; false when the data does not decode.
bool Inflate(const std::string& in, int windowBits, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  out.clear();
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended before the stream did
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

}  // namespace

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
