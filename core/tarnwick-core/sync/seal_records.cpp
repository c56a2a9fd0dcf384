/*
 * Binds the generic JSON templates to SealRecord: two readers that hand a failure back in the
 * JsonResult and two writers, so callers need not include sync_records_json.h.
 */
#include "core/tarnwick-core/sync/seal_records.h"

#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core::sync {

json::JsonResult<SealRecord> read_seal_record(std::string_view text) { return json::from_text<SealRecord>(text); }
json::JsonResult<SealRecord> read_seal_record_value(const json::Value& value) {
  return json::from_value<SealRecord>(value);
}
std::string write_seal_record(const SealRecord& record) { return json::to_json(record); }
json::Value seal_record_value(const SealRecord& record) { return json::to_value(record); }

}  // namespace tw::core::sync
