/*
 * Turns device list entries into JSON text or values and back, handing each direction to the
 * shared JSON codec, so a malformed entry comes back as a JsonResult error and no chain rule is
 * checked here.
 */
#include "core/tarnwick-core/sync/device_list_records.h"

#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core::sync {

std::string_view device_op_name(DeviceOp op) { return json::Codec<DeviceOp>::name(op); }

json::JsonResult<DeviceEntry> read_device_entry(std::string_view text) { return json::from_text<DeviceEntry>(text); }
json::JsonResult<DeviceEntry> device_entry_from_value(const json::Value& value) {
  return json::from_value<DeviceEntry>(value);
}
std::string write_device_entry(const DeviceEntry& entry) { return json::to_json(entry); }
json::Value device_entry_to_value(const DeviceEntry& entry) { return json::to_value(entry); }

}  // namespace tw::core::sync
