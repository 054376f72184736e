#pragma once
// Production-mode security headers, set on every answer before the rest of the
// chain runs: "X-Content-Type-Options: nosniff" and
// "Content-Security-Policy: default-src 'self', frame-ancestors 'self'". Nothing else.

#include "http/handler.h"

namespace veil::http {

class SecurityHeaders final : public Middleware {
 public:
  boost::asio::awaitable<void> Handle(Context& context, Next next) const override;
};

}  // namespace veil::http
