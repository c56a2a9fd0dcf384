// The pull's step that brings the stored device list up to date with the entries the box sent
// along, and says which ones it refused so they become problems of the pull's summary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/device_list_records.h"

namespace tw::core::sync {

// An entry the list did not take: the fault's name and the entry's position in the list (its i).
struct RefusedDeviceEntry {
  std::string fault;
  uint64_t position = 0;
  bool operator==(const RefusedDeviceEntry&) const = default;
};

// Takes `entries` in with take_in_device_entries (device_list.h) on the caller's writer inside
// its transaction: the accepted ones are stored, a removal may write "halted" ("removed",
// "removedAhead"), and the refused ones come back in order. Only a storage error fails.
Result<std::vector<RefusedDeviceEntry>> take_in_device_list(Connection& conn, std::string_view base,
                                                             std::string_view this_device,
                                                             std::span<const DeviceEntry> entries);

}  // namespace tw::core::sync
