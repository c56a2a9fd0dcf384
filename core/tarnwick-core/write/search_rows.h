// The words-search rows of one entry in the FTS5 table `search_fts` of the file that holds it.
//
// Each entry owns the rowids entry-rowid × 1024 … + 1023 of its file's table: slot 0 the entry
// row (title, members, values), slots 1‥511 its non-empty documents, and, when something of the
// entry is closed to AI, AI copies at 512 and 512 + k. A full row holding text an AI may not see
// has a `property_id` starting with "!". A person's search reads slots below 512; an AI's search
// reads rows whose `property_id` does not start with "!".
//
// Both operations run on the writer inside the caller's open write transaction and leave the
// commit to it; both queue the entry for meaning vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// What a rebuild reads first about one entry: its rowid, the texts of its header, and which of
// its tables hold rows of it, so that a rebuild asks only those.
struct EntrySearchHead {
  int64_t rowid = 0;
  std::string collection_id, collection_name, title;
  int64_t date_start = 0;
  std::optional<int64_t> date_end;
  std::optional<std::string> date_tz;
  bool all_day = false;
  std::optional<std::string> parent_title;
  bool parent_open = true;  // the parent, if any, is open to AI
  bool has_search_rows = false;
  bool has_members = false;
  bool has_values = false;
  bool has_documents = false;
};

// Rebuilds the entry's rows in the file of `side`. An entry that is not in that file (or whose
// collection is missing) changes nothing and is not queued.
Result<void> entry_search_rows(Connection& conn, std::string_view entry_id, Side side);

// The two halves of entry_search_rows, for a caller that reads the heads of many entries first:
// the head from the file of `side` (none when the entry or its collection is not there), then
// the rebuild from that head. Between the two, search rows may be removed but none added, and
// nothing else of the entry may change.
Result<std::optional<EntrySearchHead>> read_entry_search_head(Connection& conn, std::string_view entry_id, Side side);
Result<void> write_entry_search_rows(Connection& conn, std::string_view entry_id, Side side,
                                     const EntrySearchHead& head);

// Deletes the entry's rows in whichever file holds it (nothing when neither does) and queues
// the entry for meaning vectors either way. Call it before the entry row goes.
Result<void> drop_entry_search_rows(Connection& conn, std::string_view entry_id);

// The first half of drop_entry_search_rows: queues the entry for meaning vectors and gives the
// file and rowid whose rows the caller deletes later (erase_entry_search_rows), or none when
// neither file holds the entry. Call it before the entry row goes.
Result<std::optional<EntryPlace>> entry_search_rows_to_drop(Connection& conn, std::string_view entry_id);

// Deletes the rows of the entry that has (or had) `entry_rowid` in the file of `side`.
Result<void> erase_entry_search_rows(Connection& conn, Side side, int64_t entry_rowid);

// The date text of headers and bodies: the start's calendar day (YYYY-MM-DD) in the entry's
// zone (UTC when all-day, unnamed or unknown), and " – " with the end's day when that differs.
std::string entry_date_text(int64_t start_ms, std::optional<int64_t> end_ms, std::optional<std::string_view> zone,
                            bool all_day);

// A number as a search line: whole numbers below 10^15 in magnitude as integers, any other in
// plain decimal with the fewest digits that read back the same, never with an exponent.
std::string search_number_text(double value);

}  // namespace tw::core
