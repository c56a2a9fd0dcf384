// What opening an engine needs from the locked side, the code that decides on which of the two
// files (main.sqlite, locked.sqlite) each row lives and carries rows across: the seam between
// the readiness pass of locked_database.h and that code.
//
// The steps run on the writer connection while the engine opens, with no transaction open; each
// opens its own. While an engine has no steps (nullptr), the readiness pass and the locked-side
// step at open sort nothing and write no mark, so the first open that has them does the whole
// first pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// One entry to carry across: into locked.sqlite (`to_locked`) or back into main.sqlite.
struct EntryMove {
  std::string entry_id;
  bool to_locked = false;
  bool operator==(const EntryMove&) const = default;
};

// The folders of the opening engine, handed to the locked-side pass only from the open step.
struct SideFolders {
  std::filesystem::path folder;
  std::filesystem::path app_data;
};

struct LockedSideSteps {
  // Keeps each of these entries, which have a row in both files, on the side where it belongs.
  std::function<Result<void>(Connection&, const std::vector<std::string>& entry_ids)> repair_duplicate_entries;
  // Every entry that is on the wrong side, in the order to move them.
  std::function<Result<std::vector<EntryMove>>(Connection&)> entries_to_move_sides;
  // Moves the entries; gives how many moved.
  std::function<Result<int64_t>(Connection&, const std::vector<EntryMove>&)> move_entries;
  // Sorts chats and file records (and their log lines) to their side; gives how many moved.
  // `mark_missing`: the "locked_side" mark was not "1".
  std::function<Result<int64_t>(Connection&, const std::optional<SideFolders>&, bool mark_missing)> locked_side_scrub;
};

}  // namespace tw::core
