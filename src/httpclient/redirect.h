#pragma once
// How the outbound client follows a redirect answer, the same for both of its engines.

#include <string>
#include <string_view>

#include "httpclient/http_client.h"

namespace veil::httpclient {

// The most redirects one request follows; the next one fails it.
inline constexpr int kMaxRedirects = 10;
// The failure's text once kMaxRedirects have been followed.
inline constexpr std::string_view kTooManyRedirects = "Maximum (10) redirects followed";

bool IsRedirect(int status);

// Turns `request` into the request that follows the answer `status` with `location`, as web
// clients do: 301, 302 and 303 continue as GET without a body (a GET or HEAD stays what
// it was), 307 and 308 repeat the method and body. The caller's credentials
// ("Authorization", "Accesstoken", "Cookie" and the like) are not sent on to a host other
// than `firstUrl`'s or one of its subdomains: a redirect must not hand the user's token
// to whoever it names. Throws TransportError for a location that is no URL reference.
void FollowRedirect(Request& request, int status, std::string_view location, std::string_view firstUrl);

}  // namespace veil::httpclient
