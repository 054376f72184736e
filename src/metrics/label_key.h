#pragma once
// The key a list of label values is found by. Each value goes in after its length, so two
// different lists never share a key whatever bytes their values hold (Host headers and
// paths come from outside).

#include <cstdint>
#include <string>
#include <string_view>

namespace veil::metrics {

template <class Values>
void AppendLabelKey(std::string& key, const Values& values) {
  for (std::string_view value : values) {
    const auto size = static_cast<std::uint32_t>(value.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(value);
  }
}

}  // namespace veil::metrics
