#pragma once
// The text fields of a multipart/form-data body.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veil::http {

using FormField = std::pair<std::string, std::string>;

// The parts of `body` that are named form fields, as (name, content) in their order:
// a part counts when its Content-Disposition is "form-data" with a non-empty "name"
// and no file name; file parts and other parts are skipped. Text before the first
// delimiter and after the closing one is ignored. Lines may end in CRLF or, as the
// first delimiter line shows, in LF alone. Throws veil::Error for a body that is not
// multipart data with this boundary, including one that ends before its closing
// delimiter.
std::vector<FormField> MultipartFormValues(std::string_view body, std::string_view boundary);

}  // namespace veil::http
