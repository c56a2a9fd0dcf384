// The view sort order: entries ordered by a view's or query's sorts, one key per sort and entry,
// compared sort by sort. Entries without a value for a sort go last in either direction; texts
// compare without regard to case or accents (then exactly, so "Cafe" comes before "Café"); ties
// keep the order the entries came in. Sorts on keys that name nothing, or on JSON columns, are
// left out; when none is left, entries come newest date first.
//
// Pure: keys are computed once per entry and sort before sorting. Nothing here fails.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/column_kind.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"
#include "core/schema/setting_enums.h"

namespace tw::pure {

using schema::SortDir;

struct Sort {
  std::string field;  // a column key
  SortDir dir = SortDir::Asc;
};

// The key of one entry for one sort: null, a number or a text.
struct SortKey {
  enum class Kind : uint8_t { Null, Number, Text };
  Kind kind = Kind::Null;
  double number = 0;
  std::string text;    // lower-cased
  std::string folded;  // fold_text of `text`, kept so that comparisons do not fold again

  static SortKey null() { return {}; }
  static SortKey of_number(double x) { return {Kind::Number, x, {}, {}}; }
  // Folds the text once.
  static SortKey of_text(std::string lowered);
};

// The key of an entry for a column of the given kind: checkbox 1 or 0; relation the number of
// linked entries; children the number of sub-entries (0 without); otherwise null for a blank
// cell, else the lower-cased text, the number, the date's start in ms, the tags' names joined with
// ", " (lower-cased) or the collection's name (lower-cased).
SortKey sort_key(const ReadEntry& entry, std::string_view field, ColumnKind kind, const RowSource& rows,
                 const TimeContext& context);

// Compares two entries' keys, one per usable sort (`sorts` gives their directions). A null key
// goes after any other whatever the direction; numbers before texts; "desc" turns the rest round.
std::weak_ordering compare_sort_keys(std::span<const SortKey> a, std::span<const SortKey> b,
                                     std::span<const Sort> sorts);

// Orders the entries in place, stably. Without a usable sort: dateStart descending, then
// createdAt descending, then id ascending.
void sort_view_entries(std::span<const ReadEntry*> entries, std::span<const Sort> sorts, const RowSource& rows,
                       const TimeContext& context);
void sort_view_entries(std::vector<ReadEntry>& entries, std::span<const Sort> sorts, const RowSource& rows,
                       const TimeContext& context);

}  // namespace tw::pure
