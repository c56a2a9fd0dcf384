// The plan step of a restore from a folder: reads the rebuilt folder account and the open one,
// leaves out what must not be restored (locked and hidden collections, and, for callers other
// than the person, items the folder keeps off the cloud), plans the batch and writes what it
// found into the restore report. It changes no data: the restore applies the plan afterwards.
#pragma once

#include <string>
#include <string_view>

#include "core/folder/restore/folder_view.h"
#include "core/folder/restore/planner.h"
#include "core/folder/restore/restore_options.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/sync_lookups.h"

namespace tw::core {
class Engine;
struct Actor;
}  // namespace tw::core

namespace tw::folder {

// Plans the restore of `copy` (the staged folder account) into `current` for `caller`. The
// person and the importer read both accounts whole; any other caller reads both with its own
// view (private rows, closed properties and protected settings left out), so the plan holds
// only what that caller may see and write. Writes "lockedKey", appends to "sealed" and "notes",
// and replaces "collections" and "other" of `report`. Fails with the error of a read or a place
// lookup, or with a refusal when another caller would bring back entries the folder keeps off
// the cloud; the report keeps what was written before the failure.
Result<RestorePlan> plan_restore(core::Engine& current, const core::Actor& caller, const FolderSource& folder,
                                 const SourceCopy& copy, RestoreReport& report);

// Where an item of the staged folder account lives ("collection" or "entry"): the copy engine's
// own answer (Engine::item_place), so an entry of a device-only collection counts as device-only
// there too; a copy that never set up sync keeps everything in the cloud.
Result<core::ItemPlace> staged_item_place(core::Engine& copy, core::ItemKind kind, std::string_view id);

// Whether the caller's restore may choose places: the person and the importer.
bool restore_sets_places(const core::Actor& caller);

// The texts of the step, for callers and tests.
inline constexpr std::string_view kRestorePlacesRefusalFix =
    "Restore it in the Tarnwick app (desktop or browser), so they stay private.";
inline constexpr std::string_view kLockedKeyUnavailable = "The locked key is not available.";

}  // namespace tw::folder
