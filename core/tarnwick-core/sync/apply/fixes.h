// Repairs after other devices' rows were merged in. Rows merged field by field can together
// make a state no single device wrote and that breaks a rule of the data: entries whose parent
// links run in a loop, a property that holds one member ending up with several, or two live
// properties of one collection whose names differ only in case. After the lines of a pull (or a
// whole snapshot) are applied, find_sync_fixes looks at the rows the apply touched and lists one
// fix per problem, followed by the whole entries a person chose to keep when answering a pause.
// Each fix is then applied as an ordinary logged command of this device whose clock is later
// than every remote clock seen, so it travels to the other devices like a local change and wins
// there.
//
// These are the follow-up commands of a pull: merge_followups is that whole step (find, then
// apply). Everything runs on the writer connection inside the caller's write; an error fails
// that write, which rolls back.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/apply/whole_entries.h"

namespace tw::core {
class Writer;
}

namespace tw::core::sync {

// The entry goes to the top level: it closed a parent loop.
struct ClearParent {
  std::string entry_id;
  bool operator==(const ClearParent&) const = default;
};

// A member beyond the one a single-member property may hold.
struct DropExtraMember {
  ValueMemberRow member;
  bool operator==(const DropExtraMember&) const = default;
};

// A live property whose name another live property of its collection already has (ignoring case).
struct RenameProperty {
  std::string property_id;
  std::string name;  // the new name
  bool operator==(const RenameProperty&) const = default;
};

// An entry the person kept when answering a pause, written back whole.
struct RestoreEntry {
  WholeEntry entry;
  bool operator==(const RestoreEntry&) const = default;
};

using SyncFix = std::variant<ClearParent, DropExtraMember, RenameProperty, RestoreEntry>;

// The fixes the touched rows of `context` need, in this order: the ClearParent fixes (one per
// loop, the entry whose parent link is newest; ties to the larger id), the DropExtraMember
// fixes (all but the member with the latest clock, ties to the larger member id), the
// RenameProperty fixes (the lowest id keeps the name, the i-th gets " i", counted on until no
// live property of the collection has that name), then one RestoreEntry per `kept` entry in
// that order. Reads only.
Result<std::vector<SyncFix>> find_sync_fixes(Connection& conn, const PullApplyContext& context,
                                             std::span<const WholeEntry> kept = {});

// Applies one fix in the writer's current command and logs it: moveEntry, removeMember,
// updateProperty or restoreEntry. A row that vanished meanwhile makes the fix do nothing
// (a DropExtraMember always applies and logs).
Result<void> apply_sync_fix(Writer& writer, const SyncFix& fix);

// Applies `fixes` in order, each as the next command of the writer, with a clock later than
// `newest_remote_clock` (raised to each fix's clock). `device_id` is this device's. The fixes'
// lines are this device's own (no origin, the writer's own actor), so the log take-up sends
// them on; the writer's origin is put back afterwards. The first error ends the list.
Result<void> apply_sync_fixes(Writer& writer, std::span<const SyncFix> fixes,
                              std::optional<std::string>& newest_remote_clock, std::string_view device_id);

// The follow-up step after a pull's (or snapshot load's) lines: find_sync_fixes on the context's
// writer, then apply_sync_fixes with the context's newest remote clock and device. No fixes:
// nothing is written.
Result<void> merge_followups(PullApplyContext& context, std::span<const WholeEntry> kept = {});

}  // namespace tw::core::sync
