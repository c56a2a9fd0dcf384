// Number columns: one property's numbers of one collection's loaded entries, laid out in the
// order of the entries' places in time, with each entry's standing before the privacy gate, so
// that the aggregate queries a dashboard asks again and again read two arrays and a slice of
// them instead of gathering, gating and placing every entry anew; trends read one slice a bucket.
//
// A NumberColumn is built from a cached copy's rows (its EntryColumns) and kept in the copy's
// memo beside them, so it goes whenever the copy is brought up to date (any write): it never
// describes rows other than those it was built from. It holds every entry of the collection
// outside the Trash, unredacted, and knows which of them every caller may read; the others are
// put to the privacy gate for each query's caller, so answers are those of the entry-by-entry
// road, held-back entries, the Trash, hidden items and AI choices included.
//
// Only entries whose place in time is the same in every zone (not all-day, no zone of their own)
// can be ordered once for all queries; a collection holding any other entry outside the Trash
// gets no column, and its queries take the entry-by-entry road.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/entry_columns.h"
#include "core/core-pure/trends.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/read/read_rows.h"

namespace tw::core {

// How an entry stands before the number queries, whoever asks.
enum class EntryStanding : uint8_t {
  LeftOut,  // in the Trash, or its collection is
  Open,     // its AI choice is Any and neither it nor its collection is hidden: every caller reads it
  Guarded,  // the gate decides for each caller
};

// The standing of each entry of a collection's columns, by column row.
struct ColumnStanding {
  const pure::EntryColumns* columns = nullptr;  // what it was built from (owned by the rows)
  std::vector<EntryStanding> standing;
  uint32_t left_out = 0;
  uint32_t guarded = 0;
};

// The standing of `collection_id`'s entries, built from `rows` or found in `memo`; null when the
// rows keep no columns for the collection.
std::shared_ptr<const ColumnStanding> column_standing(const ReadRows& rows, Memo& memo,
                                                      std::string_view collection_id);

struct NumberColumn {
  const pure::EntryColumns* columns = nullptr;  // what it was built from (owned by the rows)
  const CollectionRow* collection = nullptr;    // the entries' collection in the same rows
  const std::vector<double>* source = nullptr;  // the property's column there; null without one
  std::vector<int64_t> instants;                // ascending; equal instants in column order
  std::vector<double> numbers;                  // by the same order; NaN for no number
  std::vector<EntryStanding> standing;          // by the same order; no LeftOut entry is here
  std::vector<const LoadedEntry*> entries;      // by the same order, for the gate
  uint32_t guarded = 0;                         // entries that are Guarded
};

// The column of `collection_id`'s entries for the property `key` names (none: no numbers, for
// counting), built from `rows` or found in `memo`; null when the rows keep no columns for the
// collection, the key's cells are not kept in columns (a formula, a built-in key), or some entry's
// place in time depends on the zone.
std::shared_ptr<const NumberColumn> number_column(const ReadRows& rows, Memo& memo, std::string_view collection_id,
                                                  std::optional<std::string_view> key);

// The aggregate of a calculation that accumulates (pure::agg_kind_accumulates) over the entries
// `caller` reads inside `range`: the same AggValue pure::aggregate_range gives over the entries
// gather_entries hands out, the Trash left out.
pure::AggValue aggregate_column(const NumberColumn& column, const Actor& caller, pure::AggKind kind,
                                const std::optional<pure::DateRange>& range);

// The trend of a calculation that accumulates over the entries `caller` reads: the same
// TrendResult pure::compute_trend gives over the entries gather_entries hands out.
pure::TrendResult trend_column(const NumberColumn& column, const Actor& caller, pure::AggKind kind,
                               pure::TrendUnit unit, const pure::DateRange& range, const pure::TimeContext& clock);

// The entries of a collection's columns that `caller` reads, the Trash left out, in column order,
// exactly as gather_entries gives them for that one collection. When that is every entry of the
// columns, the columns' own list is handed out and `scratch` is left alone; otherwise the list is
// put into `scratch`. Nothing when the rows keep no columns for the collection.
std::optional<std::span<const pure::ReadEntry* const>> readable_entries(const ReadRows& rows, Memo& memo,
                                                                        std::string_view collection_id,
                                                                        const Actor& caller,
                                                                        std::vector<const pure::ReadEntry*>& scratch);

}  // namespace tw::core
