// The check of a whole Dashboard text: its lead block against the schema's "dashboard" section,
// each tile's layout against the 12-column grid, every tile whose block could not be read, and
// every chart block. An empty list means the text passes. Lead problems start with "lead", a
// tile's with "tiles[i]".
#pragma once

#include <string_view>

#include "core/tools/dashboard/check/primitives.h"

namespace tw::tools {

DashboardProblems check_dashboard_text(std::string_view text);

}  // namespace tw::tools
