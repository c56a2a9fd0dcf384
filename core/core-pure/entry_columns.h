// EntryColumns: the dates and number cells of one collection's loaded entries laid out as flat
// arrays, so that a trend or an aggregation over tens of thousands of entries reads two arrays
// instead of visiting each entry's record and value blocks scattered over memory.
//
// Columns are a copy: they describe the entries as they were when built, and whoever owns the
// entries must drop the columns whenever an entry, a value or a property changes. They hold
// what the cells would give, before any privacy rule: callers still find the property through
// their RowSource (which applies the reader's rules) and hand in only entries the reader may see.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"

namespace tw::pure {

class EntryColumns {
 public:
  // Built over `entries` (all of one collection) in the order given, with a number column for
  // each property of `properties` whose cell is a number or a checkbox without a formula
  // (number, scaler, checkbox, stopwatch). `rows` answers the cells as the present path does.
  EntryColumns(std::vector<const ReadEntry*> entries, std::span<const ReadProperty* const> properties,
               const RowSource& rows);

  size_t size() const { return entries_.size(); }
  const std::vector<const ReadEntry*>& entries() const { return entries_; }

  // The column row of each of `entries` when every one of them is in these columns and they come
  // in column order (as a filter keeps them); false otherwise, and `out` is then unspecified.
  bool rows_of(std::span<const ReadEntry* const> entries, std::vector<uint32_t>& out) const;

  // The entry's place in time in `zone`, as entry_date_instant gives it.
  int64_t instant(uint32_t row, const TimeZone& zone) const;

  // The numbers of a property's cells by row, or null when the property has no column here:
  // a number cell's finite number, a checkbox's 1 or 0, and NaN for an empty cell or a number
  // that is not finite (which every reader of numbers here treats as no value).
  const std::vector<double>* numbers(const ReadProperty& property) const;

 private:
  std::vector<const ReadEntry*> entries_;
  std::vector<int64_t> date_start_;
  // Whether the entry's instant is its start in every zone: not all-day and no zone of its own.
  std::vector<uint8_t> fixed_instant_;
  std::vector<std::pair<const ReadProperty*, std::vector<double>>> numbers_;
};

// What is "no value" in a number column.
inline constexpr double kNoColumnValue = std::numeric_limits<double>::quiet_NaN();

}  // namespace tw::pure
