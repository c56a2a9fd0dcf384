// Going back to a backup: the comparison of a staged backup's whole-account snapshot with the
// live one, giving one batch of write commands that brings the account (or one collection) back
// to how the backup had it. The batch only adds and changes: it never deletes, removes a member
// or purges, so nothing made since the backup is lost and the whole step can be undone as one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/account_snapshot.h"

namespace tw::folder {

// What a go-back plan brings back; JSON keys "collections", "properties", "entriesBack",
// "entriesChanged", "settings", "tags", in this order.
struct GoBackCounts {
  uint64_t collections = 0;      // created, changed or taken out of the Trash, each once
  uint64_t properties = 0;       // created, changed or taken out of the Trash, each once
  uint64_t entries_back = 0;     // created again or taken out of the Trash
  uint64_t entries_changed = 0;  // other entries that a command touches
  uint64_t settings = 0;         // settings set
  uint64_t tags = 0;             // created, changed or taken out of the Trash, each once
  bool operator==(const GoBackCounts&) const = default;
};

// The commands in the order they are to be applied as one batch, and what they bring back.
struct GoBackPlan {
  std::vector<core::Command> commands;
  GoBackCounts counts;
};

// Compares the live data with a backup; with `collection_id`, only that collection, its
// properties and entries (tags are created or restored but never changed, settings are left
// out). Pure: it reads the two snapshots and neither fails nor writes. Global collections,
// attachments, chats and messages are never compared. Clocks and row times are never compared.
GoBackPlan go_back_compare(const core::AccountSnapshot& current, const core::AccountSnapshot& backup,
                           const std::optional<std::string>& collection_id);

// The text a go-back fails with when the chosen collection was made after the backup.
inline constexpr std::string_view kCollectionNotInBackup =
    "This collection is not in that backup: it was made later. Pick a later backup.";

// Whether the backup holds a collection with exactly this id (live or in its Trash); a go-back
// of one collection the backup lacks fails with kCollectionNotInBackup.
bool backup_has_collection(const core::AccountSnapshot& backup, std::string_view collection_id);

// Only the person and the importer may bring automation settings back: for any other caller
// this drops every setSetting whose key's first "/"-segment is "automations" (ASCII case
// ignored), keeping the order of the rest, and lowers the settings count by the number dropped.
// Returns how many were dropped.
uint64_t drop_automation_settings(GoBackPlan& plan, const core::Actor& caller);

// A copy of the caller whose reason note is "go back in time to {backup name}"; the reason's
// other fields stay, and a caller without a reason gets one holding only the note.
core::Actor go_back_actor(const core::Actor& caller, std::string_view backup_name);

}  // namespace tw::folder
