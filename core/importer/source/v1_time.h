// The one reader of the older app's time texts: instants with an offset, date-times without one
// (taken as UTC) and bare dates (00:00 UTC of that day), each as UTC milliseconds since 1970.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::importer {

// The milliseconds of a v1 time text, or none when it is no time (it never says why). Only a
// trimmed text of 10 to 40 ASCII bytes that begins with a digit is read; a sub-second fraction
// is cut, not rounded.
std::optional<int64_t> parse_v1_time_ms(std::string_view text);

}  // namespace tw::importer
