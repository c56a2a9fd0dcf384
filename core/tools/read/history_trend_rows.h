// The rows of the history, trend and aggregate answers: one JSON object per log line, trend
// point or group, members in byte order of their keys. A number that may be missing is written
// as null; a member present only under a condition is left out otherwise. The writers never
// fail.
#pragma once

#include <optional>
#include <string>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/trends.h"
#include "core/json/value.h"
#include "core/tarnwick-core/model/log_op.h"

namespace tw::tools {

// {"actor", "actor_name"?, "at", "collection_id"?, "entry_id"?, "group", "op", "seq", "tool"?},
// and with `detailed` also "command", "device" and "reason" (null when the line has none). The
// time is written in the device's zone.
json::Value history_row_json(const core::LogRow& row, bool detailed);
// {"count", "label", "start" (in the zone), "value"}.
json::Value trend_point_json(const pure::TrendPoint& point, const std::optional<std::string>& tz);
// {"count", "key", "label", "value"}.
json::Value aggregate_group_json(const pure::AggGroup& group);

}  // namespace tw::tools
