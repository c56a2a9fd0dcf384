/*
 * Yields the event form of one container's diff: a cached one as it stands, otherwise the entry's
 * own after an emptiness test.
 */
#include "crdt/state/state_diff.h"

#include <bit>

#include "crdt/common/fault.h"

namespace vorn {

std::optional<EventDiff> resolve_event_diff(const std::optional<EventDiff>& cached, const StateDiffEntry& entry) {
  if (cached) return *cached;
  const EventDiff* diff = std::get_if<EventDiff>(&entry.payload);
  check(diff != nullptr, "a container diff reached events without its event form");
  EventDiff copy = *diff;
  if (const double* inc = std::get_if<4>(&copy.variant())) {
    // Comparing with 0.0 would drop −0.0 too, as the two compare equal.
    if (std::bit_cast<std::uint64_t>(*inc) == 0) return std::nullopt;
    return copy;
  }
  if (copy.is_empty()) return std::nullopt;
  return copy;
}

}  // namespace vorn
