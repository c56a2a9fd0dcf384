#include "core/tarnwick-core/sync/apply/device_take_in.h"

#include <utility>

#include "core/tarnwick-core/sync/device_list.h"

namespace tw::core::sync {

Result<std::vector<RefusedDeviceEntry>> take_in_device_list(Connection& conn, std::string_view base,
                                                             std::string_view this_device,
                                                             std::span<const DeviceEntry> entries) {
  std::vector<RefusedDeviceEntry> refused;
  if (entries.empty()) return refused;
  auto taken = take_in_device_entries(conn, base, this_device, entries);
  if (!taken) return fail(std::move(taken.error()));
  // The take-in stops at its first refusal, so at most one entry comes back; later entries are
  // sent again by the box with the next pull, once the list agrees.
  if (*taken) refused.push_back(RefusedDeviceEntry{std::move((*taken)->problem), (*taken)->i});
  return refused;
}

}  // namespace tw::core::sync
