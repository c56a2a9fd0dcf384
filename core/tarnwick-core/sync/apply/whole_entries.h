// A copy of one entry with everything stored under it (its values, value members and
// documents), kept before changes that would delete it are applied, so that the person's keep
// answer can write it back afterwards. Reads the joined views of the plain and the locked file
// inside the caller's transaction.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

struct WholeEntry {
  EntryRow entry;
  std::vector<ValueRow> values;
  std::vector<ValueMemberRow> members;
  std::vector<DocumentRow> documents;
  bool operator==(const WholeEntry&) const = default;
};

// The entry `entry_id` (also one in the Trash) with its rows in the order the database gives
// them; none when no entry has that id. Database failures are storage errors.
Result<std::optional<WholeEntry>> read_whole_entry(Connection& conn, std::string_view entry_id);

}  // namespace tw::core::sync
