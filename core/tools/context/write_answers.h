// What the tools of the system share when they read time arguments or make rows: new
// time-ordered ids for rows a tool makes itself, a tool's "from"/"to" arguments as a half-open
// range, and the zone a tool stores with what it writes.
#pragma once

#include <optional>
#include <string>

#include "core/core-pure/aggregations.h"
#include "core/schema/error.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

// A new version-7 UUID text, rising within the process.
std::string new_id_text();

// Neither given: no range. A whole day "from" starts at its first instant in the zone and a
// whole day "to" ends at the next day's; a date-time "to" includes its instant.
Result<std::optional<pure::DateRange>> parse_date_range_args(const std::optional<std::string>& from,
                                                             const std::optional<std::string>& to,
                                                             const std::optional<std::string>& tz);

// The same, read from the call's "from" and "to" arguments (texts).
Result<std::optional<pure::DateRange>> read_date_range_args(const ToolArgs& args, const std::optional<std::string>& tz);

// The name when the zone database knows it, else this computer's zone name ("UTC" for UTC),
// else nothing (a zone without a name). Never an error.
std::optional<std::string> time_zone_by_name(const std::optional<std::string>& name);

}  // namespace tw::tools
