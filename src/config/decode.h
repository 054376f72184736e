#pragma once
// Decoding of a settings tree into the configuration records.
//
// Conversions are lenient, the same for file values and environment overrides:
//  - boolean: "1", "t", "T", "true", "TRUE", "True" and the "0"/"f"/"false"
//    forms; the empty text is false;
//  - integers, ports and reals: decimal text with an optional sign, range-checked
//    for the field's kind (a port is 0..65535);
//  - duration: the text form of ParseDuration ("1m30s"); a bare integer is
//    nanoseconds;
//  - list: a YAML/JSON list of texts, or a text split at every "," (no trimming;
//    the empty text is the empty list);
//  - an empty value leaves the field as it was.
// Keys match without regard to letter case; keys no field takes are ignored.

#include "config/config.h"
#include "config/settings.h"

namespace veil::config {

// Fills `target` from `root`. Throws veil::Error
// "error decoding '<key path>': <reason>" for the first value that does not convert.
void DecodeSettings(const SettingsNode& root, Config& target);

}  // namespace veil::config
