#pragma once
// Messages of the HTTP status codes in the two languages of the error bodies.

#include <string_view>

namespace veil::errors {

// The standard English reason phrase ("Bad Gateway"); empty for an unassigned code.
std::string_view StatusText(int code) noexcept;

// The Russian default message; empty for codes without one (only 400, 401, 403, 404,
// 422, 429 and 500 have one).
std::string_view RussianStatusText(int code) noexcept;

}  // namespace veil::errors
