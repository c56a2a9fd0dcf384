// The entries query's listing paged in SQL: the page's ids come from the date index, the total
// and the held-back count from the entry tally, and only the page's entries are loaded, with what
// their read-outs need. It answers exactly as the listing cut from the whole collection's rows
// does.
//
// A listing with a filter or sorts is paged here only where SQL decides exactly as the loaded
// rows do (orders_in_sql): one comparison on a stored number of the one listed collection, and
// sorts by such numbers or by the entry's own dates. The page's ids and its total then come from
// one statement (a count of its own only for a page past the end); the held-back count stays the
// tally's, as it counts every entry of the scope the caller may not read, matching or not.
//
// It serves while no scope collection has a formula property: a formula may read what the rows
// of a whole collection hold around an entry (its parent's values, a related entry's relations),
// and the page's rows hold only what a read-out without formulas reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/read/entry_tally.h"
#include "core/tarnwick-core/read/kept_values.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/settings/view_filter.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct EntriesPage {
  const std::vector<std::string>& collection_ids;  // the scope
  bool include_trashed = false;
  uint64_t offset = 0;
  uint32_t limit = 0;
  bool detail = false;
  // The whole account's tally without the Trash, for this caller, when one is at hand: a page
  // without the Trash then counts from it instead of reading the counts again.
  const EntryTally* account_tally = nullptr;
  // Where the page's own tally is kept between reads, with this read's stamp: the same page asked
  // again while the data stays as it was counts nothing again.
  KeptValues* kept = nullptr;
  const ReadStamp* stamp = nullptr;
  // The listing's filter and sorts, which orders_in_sql took; none for the plain listing. Both
  // must outlive the call.
  const Filter* filter = nullptr;
  const std::vector<Sort>* sort = nullptr;
};

// Whether a page of these collections can be cut in SQL from `frame` (load_row_frame).
bool pages_in_sql(const ReadRows& frame, const std::vector<std::string>& collection_ids);

// Whether SQL filters and sorts the listing of these collections exactly as the loaded rows do;
// a listing without filter and sorts is not one it orders.
bool orders_in_sql(const ReadRows& frame, const std::vector<std::string>& collection_ids, const Filter* filter,
                   const std::vector<Sort>& sort);

// The page, with the page's entries loaded into `frame` for the caller; `conn` is the reader
// connection inside the query's read transaction.
Result<EntriesAnswer> page_entries_in_sql(Connection& conn, ReadRows& frame, const Actor& caller,
                                          const EntriesPage& page, const pure::TimeContext& clock);

}  // namespace tw::core
