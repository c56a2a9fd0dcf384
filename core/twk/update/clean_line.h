// One clean line of outside text for the terminal and the update state: terminal escape
// sequences, control, invisible and direction-changing characters removed, white space runs made
// one space, trimmed, and cut to a limit with "…". Release notes and failure lines pass through it
// before anyone sees them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::update {

// The clean copy, or none when nothing is left. `limit` counts characters (code points); a longer
// text is cut to limit - 1 characters, trailing white space removed, and "…" appended. Bytes that
// are not UTF-8 are dropped.
std::optional<std::string> strip_ansi(std::string_view text, size_t limit);

}  // namespace tw::update
