// How many entries collections hold, worked out in SQL without loading an entry: per collection
// the entries that follow its AI choice (readable exactly when the collection is), and the rows
// of those with an AI choice of their own or hidden, which each caller's rules decide one by one.
//
// Entry counts come from the collection index, the Trash from its own index; the entries with a
// choice of their own, only when asked for, from the index that holds only them (for named
// collections) or from a pass over the entry table (for the whole account).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct TallyRequest {
  std::optional<std::vector<std::string>> collection_ids;  // absent: every collection
  bool include_trashed = false;  // entries in the Trash are counted too
  // Set for a caller whose rules decide entries one by one: the entries with a choice of their
  // own are kept apart, as rows. Otherwise they count with the others.
  bool own_choice = false;
};

struct EntryTally {
  IdMap<uint32_t> following;         // collection id → entries counted there; absent is 0
  std::vector<EntryRow> own_choice;  // in no defined order
};

Result<EntryTally> tally_entries(Connection& conn, const TallyRequest& request);

// The part of a tally that concerns the given collections, as tally_entries would give it for them.
EntryTally scope_tally(const EntryTally& tally, const std::vector<std::string>& collection_ids);

}  // namespace tw::core
