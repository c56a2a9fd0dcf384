// The program's name and version, in a header of their own so that what only needs to name the
// program (the update check, problem reports, the user agent) does not include the command tree.
#pragma once

#include <string_view>

namespace tw::cli {

inline constexpr std::string_view kProgramName = "twk";
inline constexpr std::string_view kVersion = "0.1.6";

}  // namespace tw::cli
