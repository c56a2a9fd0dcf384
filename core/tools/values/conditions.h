// The conditions ("where") and sorts of the tools that filter and order entries, read from the
// forgiving JSON an AI writes into the filter and sort records of saved views: property names
// become ids, plain words built-in fields, day texts instants in the tool's zone, relative words
// {"relative": ...}, tag names tag ids and relation titles entry ids. Whether an op suits a
// field is the query engine's to decide. The first fault ends the reading; no partial filter is
// given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/settings/view_filter.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

// The `where` argument (a condition or a list of them) and the tool's from/to range (as @date
// conditions after them): none, one condition, or an "and" group of all.
Result<std::optional<core::Filter>> parse_where_arg(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                                    const json::Value* where,
                                                    const std::optional<pure::DateRange>& range,
                                                    const std::optional<std::string>& tz);

Result<core::Filter> parse_condition(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                     const json::Value& condition, const std::optional<std::string>& tz);

// The sort argument: a list of {"property", "dir"}; anything but a list gives no sort.
Result<std::vector<core::Sort>> parse_sorts_arg(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                                const json::Value* sort);

// A date condition's value: milliseconds (the next day's first instant for a day text with
// `is_end`), {"relative": word}, or {"from", "to"} with "to" the last millisecond it includes.
Result<json::Value> condition_date_value(const json::Value& value, bool is_end, const std::optional<std::string>& tz);

}  // namespace tw::tools
