/*
 * Turns sync operations into JSON and back by handing them to the generic JSON templates, so
 * callers of the header do not need the model's JSON descriptions. Only the tag lookup and the
 * search for an answer have logic of their own.
 */
#include "core/tarnwick-core/model/sync_op.h"

#include <fmt/format.h>

#include "core/tarnwick-core/model/model_json.h"

namespace tw::core {

json::JsonResult<size_t> sync_op_from_name(std::string_view name) {
  const auto& tags = json::Union<SyncOp>::tags;
  // The position found doubles as the variant index: "doc" matches at 2, and SyncDoc is
  // alternative 2.
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == name) return i;
  }
  return json::json_fail(
      fmt::format("unknown variant `{}`, expected {}", name, json::expected_names(tags.data(), tags.size())));
}

json::JsonResult<SyncOp> sync_op_from_text(std::string_view text) { return json::from_text<SyncOp>(text); }
json::JsonResult<SyncOp> sync_op_from_value(const json::Value& value) { return json::from_value<SyncOp>(value); }
json::JsonResult<std::vector<SyncOp>> sync_ops_from_text(std::string_view text) {
  return json::from_text<std::vector<SyncOp>>(text);
}

void write_sync_op_json(std::string& out, const SyncOp& op) { json::write_json(out, op); }
std::string sync_op_to_json(const SyncOp& op) { return json::to_json(op); }
void write_sync_ops_json(std::string& out, const std::vector<SyncOp>& ops) { json::write_json(out, ops); }
json::Value sync_op_to_value(const SyncOp& op) { return json::to_value(op); }

bool ops_carry_answer(const std::vector<SyncOp>& ops) {
  for (const SyncOp& op : ops) {
    // SyncOp derives from std::variant, and holds_alternative deduces that base. An empty list
    // gives false.
    if (std::holds_alternative<SyncAnswer>(op)) return true;
  }
  return false;
}

}  // namespace tw::core
