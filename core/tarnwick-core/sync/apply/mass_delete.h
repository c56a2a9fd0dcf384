// Mass deletes: when another device's lines would make many of the person's entries vanish
// here, that device's lines are held back behind a pause until the person answers. Entries
// vanish through a remote line in one way that is counted: a put of a collection whose creation
// clock is later than the local collection's replaces it with its entries, and the entries of
// the local collection that the same line does not put again are dropped. A trashing travels as
// `deletedAt` and stays recoverable, so it is not counted.
//
// This file holds the counting, the rule, the pause record and the per-device 24-hour count of
// deleted entries, with the approval marks that let held lines through. Everything runs on the
// writer connection inside the pull's write transaction; SQL failures are storage errors and the
// caller's transaction rolls back. "Now" is always handed in (the writer's `at`), never read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/sync_op.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/sync_state_keys.h"

namespace tw::core {
class LineKeys;
class Writer;
}  // namespace tw::core

namespace tw::core::sync {

// Collection id -> number of dropped entries of that collection.
using DroppedCounts = std::map<std::string, uint64_t, std::less<>>;

// The entries a range of lines drops: `first` is the first line number that dropped at least
// one entry; `entries` maps each dropped entry id (once) to its collection id.
struct DroppedEntries {
  std::optional<uint64_t> first;
  std::map<std::string, std::string, std::less<>> entries;
  bool operator==(const DroppedEntries&) const = default;
};

// Whether dropped entries make a mass delete, with the per-collection counts it looked at.
struct MassDeleteVerdict {
  bool mass_delete = false;
  DroppedCounts detail;
  bool operator==(const MassDeleteVerdict&) const = default;
};

// More than this many entries (the device's recent deletes included) is a mass delete.
inline constexpr uint64_t kMassDeleteEntries = 50;
// At least this many entries of one collection that are more than a tenth of its live entries.
inline constexpr uint64_t kMassDeleteOfCollection = 10;
// The 24-hour window of a device's recent deletes, inclusive of its last millisecond.
inline constexpr int64_t kRecentDeletesWindowMs = 86'400'000;

// Adds to `dropped` the entries one line's ops drop, in op order: a collection put with a later
// "_created" than the local collection drops every live entry of it; an entry put takes its id
// out again (the line brings that entry itself). Other ops change nothing.
Result<void> entries_dropped_by_line(Writer& writer, uint64_t n, std::span<const SyncOp> ops,
                                     DroppedEntries& dropped);

// Whether `dropped` is a mass delete for `device`: the device's recent deletes (at the writer's
// `at`) plus the dropped entries above 50, or any collection with 10 or more dropped entries
// whose live entries are fewer than ten times that. Every collection is counted into `detail`.
Result<MassDeleteVerdict> mass_delete_check(Writer& writer, std::string_view device, const DroppedEntries& dropped);
// The same with the recent deletes counted at `now_ms`.
Result<MassDeleteVerdict> mass_delete_check(Writer& writer, std::string_view device, const DroppedEntries& dropped,
                                            int64_t now_ms);

// The ids of the collection's entries that are not deleted, in the order the query gives them.
Result<std::vector<std::string>> live_entries_of_collection(Connection& conn, std::string_view collection_id);

// Stores the device's pause, replacing any earlier one of that device whole; `detail` is kept
// as its JSON object.
Result<void> sync_pause_put(Connection& conn, std::string_view device, uint64_t from_n, uint64_t to_n,
                            uint64_t entries, const DroppedCounts& detail);

// The device's count of entries deleted here within the window that holds `now_ms`; 0 when the
// key is absent, unreadable or its window has passed. A start in the future keeps counting.
Result<uint64_t> recent_deletes_count(Connection& conn, std::string_view device, int64_t now_ms);
// Adds `added` to that count: the window keeps its start while it holds `now_ms`, else it starts
// at `now_ms`.
Result<void> add_recent_deletes(Connection& conn, std::string_view device, uint64_t added, int64_t now_ms);

// The entries the device's lines from_n through to_n drop, read where they wait (the side's
// inbox, else the parked lines) and opened with `keys` (null: no key ring at hand, sealed lines
// are passed over). The first number that neither place holds ends the gathering; a line that
// does not read or does not open adds nothing.
Result<DroppedEntries> entries_dropped_by_lines(PullApplyContext& context, LineKeys* keys, std::string_view device,
                                                uint64_t from_n, uint64_t to_n);

}  // namespace tw::core::sync
