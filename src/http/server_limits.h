#pragma once
// Protective limits of the HTTP listener: the `listen.http.limits` block of the
// configuration (see config::HTTPLimits for every field and its default).

#include "config/listen.h"

namespace veil::http {

using ServerLimits = config::HTTPLimits;

}  // namespace veil::http
