#pragma once
// The process-wide base address of the video API's HTTP interface. The entry
// point sets it once from application.httpProxy.apiVideo before anything else
// starts; the proxy handler and the search endpoints read it. Later changes of a
// Config do not reach it.

#include <string>
#include <string_view>

namespace veil::config {

// The address set last (empty before any set). Safe from any thread.
std::string ApiVideoBaseAddress();
void SetApiVideoBaseAddress(std::string_view address);

}  // namespace veil::config
