#include "http/client_address.h"

#include <gtest/gtest.h>

namespace veil::http {
namespace {

struct AddressCase {
  std::string forwardedFor;  // empty: header absent
  std::string realIP;        // empty: header absent
  std::string remote;
  std::string want;
};

TEST(RealIP, FollowsForwardedForThenRealIpThenPeer) {
  const AddressCase cases[] = {
      {"203.0.113.7, 10.0.0.1", "", "127.0.0.1", "203.0.113.7"},
      {"  203.0.113.7 ,10.0.0.1", "", "127.0.0.1", "203.0.113.7"},
      {"[2001:db8::1], 10.0.0.1", "", "127.0.0.1", "2001:db8::1"},
      {" 203.0.113.9 ", "", "127.0.0.1", " 203.0.113.9 "},  // no comma: the whole value
      {"[2001:db8::2]", "", "127.0.0.1", "[2001:db8::2]"},   // no comma: brackets kept
      {",10.0.0.1", "", "127.0.0.1", ",10.0.0.1"},           // comma first: the whole value
      {"198.51.100.1, 10.0.0.1", "192.0.2.5", "127.0.0.1", "198.51.100.1"},
      {"", "192.0.2.5", "127.0.0.1", "192.0.2.5"},
      {"", "[2001:db8::3]", "127.0.0.1", "2001:db8::3"},
      {"", "", "10.1.2.3", "10.1.2.3"},
      {"", "", "::1", "::1"},
      {"", "", "::ffff:192.0.2.8", "192.0.2.8"},  // an IPv4 peer of a dual-stack listener
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forwardedFor + " | " + c.realIP + " | " + c.remote);
    Request r;
    if (!c.forwardedFor.empty()) r.headers.Add("X-Forwarded-For", c.forwardedFor);
    if (!c.realIP.empty()) r.headers.Add("X-Real-Ip", c.realIP);
    r.remote = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(c.remote), 5555);
    EXPECT_EQ(RealIP(r), c.want);
  }
}

}  // namespace
}  // namespace veil::http
