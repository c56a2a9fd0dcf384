/*
 * Forwards the public calls on sync records to the JSON codecs, so that callers do not need the
 * codec descriptions. Lines and heal needs are read from text with from_text, bodies with
 * from_text_direct, and parsed values with from_value, while operations go to the sync_op
 * functions. Readers hand back the codec's result as it is, errors included.
 */
#include "core/tarnwick-core/sync/sync_records.h"

#include "core/json/direct_read.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core::sync {

std::string write_line_json(const Line& line) { return json::to_json(line); }
json::JsonResult<Line> parse_line_json(std::string_view text) { return json::from_text<Line>(text); }
// Uses the same Line codec as the text reader, so a "|" in device or prev is refused on this path
// too.
json::JsonResult<Line> line_from_value(const json::Value& value) { return json::from_value<Line>(value); }
json::Value line_to_value(const Line& line) { return json::to_value(line); }

std::string write_body_json(const Body& body) { return json::to_json(body); }
void write_body_json(std::string& out, const Body& body) { json::write_json(out, body); }
// Bodies are read on every pull and every opened seal: the one-pass road first.
json::JsonResult<Body> parse_body_json(std::string_view text) { return json::from_text_direct<Body>(text); }
// Both roads check every string's UTF-8 whatever its input, so bytes and text share them.
json::JsonResult<Body> parse_body_json_bytes(std::span<const uint8_t> bytes) {
  // This only views the bytes as characters; malformed UTF-8 inside a string is found later, by
  // the reader itself.
  return json::from_text_direct<Body>(platform::as_chars(bytes));
}
json::JsonResult<Body> body_from_value(const json::Value& value) { return json::from_value<Body>(value); }
json::Value body_to_value(const Body& body) { return json::to_value(body); }

void write_op_json(std::string& out, const Op& op) { write_sync_op_json(out, op); }
json::Value op_to_json_value(const Op& op) { return sync_op_to_value(op); }
json::JsonResult<Op> op_from_json_value(const json::Value& value) { return sync_op_from_value(value); }
json::JsonResult<Op> op_from_json_text(std::string_view text) { return sync_op_from_text(text); }

std::string write_heal_need_json(const HealNeed& need) { return json::to_json(need); }
json::JsonResult<HealNeed> parse_heal_need_json(std::string_view text) { return json::from_text<HealNeed>(text); }

}  // namespace tw::core::sync
