/*
 * Hands every read and write of a snapshot body to the generic JSON functions, so no field is
 * checked here; the byte form only views its input as characters and joins the text path.
 */
#include "core/tarnwick-core/sync/snapshot_records.h"

#include "core/platform/bytes.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core::sync {

json::JsonResult<SnapshotBody> read_snapshot_body(std::span<const uint8_t> bytes) {
  return read_snapshot_body(platform::as_chars(bytes));
}
json::JsonResult<SnapshotBody> read_snapshot_body(std::string_view text) { return json::from_text<SnapshotBody>(text); }
json::JsonResult<SnapshotBody> snapshot_body_from_value(const json::Value& value) {
  return json::from_value<SnapshotBody>(value);
}
std::string write_snapshot_body(const SnapshotBody& body) { return json::to_json(body); }
json::Value snapshot_body_to_value(const SnapshotBody& body) { return json::to_value(body); }

}  // namespace tw::core::sync
