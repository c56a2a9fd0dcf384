// The restore planner: compares the account that is open now ("current") with the account
// rebuilt from a visible folder ("folder") and turns the difference into one ordered batch of
// commands that only adds and changes. Rows that exist only here stay; rows in the folder's Trash
// are not brought back; a current row that was changed after the folder row keeps its fields and
// is counted as "keptNewer". The planner is a pure function of its inputs: it reads and writes
// nothing else, and the same two accounts always give the same plan.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/query/account_snapshot.h"

namespace tw::folder {

// What the restore does to the entries of one planned collection, for the restore report.
struct CollectionRestoreSummary {
  std::string id;
  std::string name;        // the collection's name in the folder
  uint64_t add = 0;        // entries new here or brought back from the Trash
  uint64_t update = 0;     // entries that get an update, a move, or new or changed contents
  uint64_t unchanged = 0;  // the other planned entries
  bool is_new = false;     // JSON "new": the restore creates the collection itself
  bool operator==(const CollectionRestoreSummary&) const = default;
};

// Counts of the other rows a restore changes; "keptNewer" counts rows that differ where the
// current row is kept because it is newer.
struct RestoreCounts {
  uint64_t collections = 0;
  uint64_t properties = 0;
  uint64_t tags = 0;
  uint64_t global_collections = 0;
  uint64_t settings = 0;
  uint64_t chats = 0;
  uint64_t messages = 0;
  uint64_t files = 0;
  uint64_t kept_newer = 0;
  bool operator==(const RestoreCounts&) const = default;
};

// An item whose place (cloud, e2e, device) the restore sets after applying the plan.
struct RestorePlace {
  core::ItemKind kind = core::ItemKind::Entry;  // Collection or Entry
  std::string id;
  bool operator==(const RestorePlace&) const = default;
};

struct RestorePlan {
  std::vector<core::Command> commands;          // the batch, in section order
  std::vector<core::AttachmentRow> attachments;  // rows whose files the restore must make present
  std::vector<RestorePlace> places;             // always empty from the planner; the plan step fills it
  std::map<std::string, CollectionRestoreSummary> summaries;  // by collection id
  RestoreCounts counts;
};

// Plans the restore of `folder` into `current`. Collections whose ids are in `excluded` (and
// everything in them) are left out. `actor` is the kind of the caller who applies the batch: only
// for `import` do the create commands carry the folder's times. Cannot fail.
RestorePlan plan_restore_commands(const core::AccountSnapshot& current, const core::AccountSnapshot& folder,
                                  const std::unordered_set<std::string>& excluded, schema::ActorKind actor);

// Whether the folder's row may replace the current row of the same key: its clock is greater
// (byte order, a proper prefix is smaller), or the current row was never changed after it was
// made (updatedAt not greater than createdAt).
bool folder_wins(std::string_view current_hlc, int64_t current_created_at, int64_t current_updated_at,
                 std::string_view folder_hlc);
template <class Row>
bool folder_wins(const Row& current, const Row& folder) {
  return folder_wins(current.hlc, current.created_at, current.updated_at, folder.hlc);
}

// The JSON forms the restore report writes, appended to `out` in compact form. A summary writes
// "id", "name", "new", "add", "update", "unchanged"; the counts write "collections",
// "properties", "tags", "globalCollections", "settings", "chats", "messages", "files",
// "keptNewer".
void write_collection_restore_summary_json(std::string& out, const CollectionRestoreSummary& summary);
void write_restore_counts_json(std::string& out, const RestoreCounts& counts);

}  // namespace tw::folder
