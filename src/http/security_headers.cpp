#include "http/security_headers.h"

namespace veil::http {

boost::asio::awaitable<void> SecurityHeaders::Handle(Context& context, Next next) const {
  auto& headers = context.response().headers;
  headers.Set("X-Content-Type-Options", "nosniff");
  headers.Set("Content-Security-Policy", "default-src 'self', frame-ancestors 'self'");
  co_await next();
}

}  // namespace veil::http
