/*
 * Builds the JSON object for one log line, one trend point or one aggregate group; the three
 * writers share no state and only read the row they are given.
 */
#include "core/tools/read/history_trend_rows.h"

#include "core/tarnwick-core/commands/command.h"
#include "core/tools/fmt/answer_dates.h"
#include "core/tools/read/read_answers.h"

namespace tw::tools {

json::Value history_row_json(const core::LogRow& row, bool detailed) {
  // Members every row has come first; passing no zone for "at" is what gives the device's zone.
  json::Object o{
      {"actor", actor_kind_json(row.actor_kind)},
      {"at", format_ms_in_zone(row.at, std::nullopt, false)},
      {"group", row.group_id},
      {"op", core::command_op_name(row.op.command)},
      {"seq", json::Value(row.seq)},
  };
  if (!row.actor_name.empty()) o.emplace_back("actor_name", row.actor_name);
  if (row.collection_id) o.emplace_back("collection_id", *row.collection_id);
  if (row.entry_id) o.emplace_back("entry_id", *row.entry_id);
  // Both levels are optional, so the reason is tested before its tool is read.
  if (row.reason && row.reason->tool) o.emplace_back("tool", *row.reason->tool);
  if (detailed) {
    o.emplace_back("command", core::command_to_value(row.op.command));
    o.emplace_back("device", row.device_id);
    // Written as null rather than left out, so a detailed row has this member whatever the line
    // holds.
    o.emplace_back("reason", row.reason ? reason_json(*row.reason) : json::Value(nullptr));
  }
  return json::Value(std::move(o));
}

json::Value trend_point_json(const pure::TrendPoint& point, const std::optional<std::string>& tz) {
  return json::Object{
      {"count", json::Value(static_cast<uint64_t>(point.count))},
      {"label", point.label},
      {"start", format_ms_in_zone(point.start, tz, false)},
      {"value", number_json(point.value)},
  };
}

json::Value aggregate_group_json(const pure::AggGroup& group) {
  return json::Object{
      {"count", json::Value(group.count)},
      {"key", group.key},
      {"label", group.label},
      {"value", number_json(group.value)},
  };
}

}  // namespace tw::tools
