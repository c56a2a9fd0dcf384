// The two past tables that follow an item moved into end-to-end sealing (sync_e2e_past) or onto
// this device only (sync_device_past) from the move, through the snapshot that covers it, to the
// moment every device has pulled past it; the end-to-end tombs of deletions that travelled
// sealed; and bringing main.sync_where in line with the units of the key ring.
//
// Writers make the end-to-end tables when missing; readers read a missing table as empty. Every
// operation runs inside the caller's transaction. Times are passed in (milliseconds, a clock
// before 1970 passed as 0) so that callers and tests own the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// One item's device-only past as the question where an item lives shows it.
struct DevicePastState {
  std::vector<std::string> waiting;  // other devices not yet pulled up to `upto`
  std::optional<int64_t> removed_at;
  bool held = false;     // true until every device pulled past the covering snapshot
  bool covered = false;  // a snapshot covers the move
  bool operator==(const DevicePastState&) const = default;
};

struct E2ePastItem {
  std::string kind;
  std::string id;
  std::string title;  // empty when the item is gone or untitled
  std::optional<int64_t> upto;
  bool operator==(const E2ePastItem&) const = default;
};

// The end-to-end past for the status: items in the order of (at, kind, id).
struct E2ePast {
  std::vector<E2ePastItem> items;
  std::vector<std::string> waiting;  // other devices not yet pulled up to the highest upto
  int64_t removed_at = 0;            // "past_removed_at", 0 when missing or not a number
  bool all_covered = false;          // at least one item, and every item has an upto
  bool operator==(const E2ePast&) const = default;
};

// One unit of the key ring as places_from_ring needs it.
struct RingUnitPlace {
  UnitKind kind = UnitKind::Collection;
  std::string unit_id;
  bool retired = false;
  bool operator==(const RingUnitPlace&) const = default;
};

// The units of an opened ring, or of a sealed one (a locked device knows the units without keys).
std::vector<RingUnitPlace> ring_unit_places(const KeyRing& ring);
std::vector<RingUnitPlace> ring_unit_places(const SealedKeyRing& ring);

// A repeated move keeps the first `at` and empties `upto`; sets "snapshot_due" to "1".
Result<void> record_e2e_past(Connection& conn, std::string_view kind, std::string_view id, int64_t now_ms);
Result<void> forget_e2e_past(Connection& conn, std::string_view kind, std::string_view id);
// A repeated move takes the new `at` and clears `upto` and `removed`; sets "snapshot_due" to "1".
Result<void> record_device_past(Connection& conn, std::string_view kind, std::string_view id, int64_t now_ms);
Result<void> forget_device_past(Connection& conn, std::string_view kind, std::string_view id);
// Only when the tables exist: "snapshot_due" "0" and every open `upto` set to `position`.
Result<void> mark_snapshot_taken(Connection& conn, int64_t position);
// Settles the moves covered up to `mark` (the position every device has pulled to): device past
// rows get `removed`, end-to-end past rows go and "past_removed_at" takes `now_ms` when any went.
Result<void> settle_pulled_past(Connection& conn, int64_t mark, int64_t now_ms);
// None when the item has no device-only past.
Result<std::optional<DevicePastState>> device_past_of(Connection& conn, std::string_view this_device,
                                                      std::string_view kind, std::string_view id);
Result<E2ePast> load_e2e_past(Connection& conn, std::string_view this_device);
Result<bool> sync_e2e_past_exists(Connection& conn);
Result<bool> sync_device_past_exists(Connection& conn);

// A deletion that travelled sealed; adding one twice keeps one row.
Result<void> add_e2e_tomb(Connection& conn, std::string_view table, std::string_view key);
Result<bool> has_e2e_tomb(Connection& conn, std::string_view table, std::string_view key);

// Brings sync_where in line with the ring's units through the guarded place write: never moves
// an item kept on this device. The first storage error ends the pass.
Result<void> places_from_ring(Connection& conn, const std::vector<RingUnitPlace>& units);
// True when the entry does not exist or its collection's place is "e2e".
Result<bool> entry_in_e2e_collection(Connection& conn, std::string_view entry_id);
// The LockedCopy texts of this device ("locked_copy") and then the others, ordered by key.
Result<std::vector<std::string>> list_locked_copies(Connection& conn);

}  // namespace tw::core
