#pragma once

#include <string>
#include <string_view>

namespace veil::errors {

// The snake-case form of a declared name: PasswordConfirm → password_confirm,
// HTTPServer → http_server, userID → user_id, ID → id.
std::string ToSnakeCase(std::string_view name);

}  // namespace veil::errors
