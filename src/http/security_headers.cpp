#include "http/security_headers.h"

namespace veil::http {

// Acts only before the rest of the chain: hands it back rather than awaiting it.
boost::asio::awaitable<void> SecurityHeaders::Handle(Context& context, Next next) const {
  auto& headers = context.response().headers;
  headers.Set("X-Content-Type-Options", "nosniff");
  headers.Set("Content-Security-Policy", "default-src 'self', frame-ancestors 'self'");
  return next();
}

}  // namespace veil::http
