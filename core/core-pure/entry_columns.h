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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

  // Whether `entries` are these columns' entries themselves, in column order (row i is entry i).
  bool holds_exactly(std::span<const ReadEntry* const> entries) const;

  // The entry's place in time in `zone`, as entry_date_instant gives it.
  int64_t instant(uint32_t row, const TimeZone& zone) const {
    return fixed_instant_[row] != 0 ? date_start_[row] : zoned_instant(row, zone);
  }

  // The numbers of a property's cells by row, or null when the property has no column here:
  // a number cell's finite number, a checkbox's 1 or 0, and NaN for an empty cell or a number
  // that is not finite (which every reader of numbers here treats as no value).
  const std::vector<double>* numbers(const ReadProperty& property) const;

  // The texts of a text property's cells by row, or null when the property is not a text
  // property of these columns: each cell's text lower-cased (lower_text) or folded (fold_text),
  // the empty text for an empty cell, and whether the cell is blank. Laid out on first use from
  // `rows` (the columns' own), so the columns must be read by one thread at a time, as their
  // owner's rows are.
  class Texts {
   public:
    std::string_view at(uint32_t row) const { return std::string_view(chars_).substr(begin_[row], begin_[row + 1] - begin_[row]); }
    bool blank(uint32_t row) const { return blank_[row] != 0; }

   private:
    friend class EntryColumns;
    std::string chars_;
    std::vector<uint32_t> begin_;  // one more than the rows
    std::vector<uint8_t> blank_;
  };
  enum class TextForm : uint8_t { Lower, Folded };
  const Texts* texts(const ReadProperty& property, TextForm form, const RowSource& rows) const;

 private:
  int64_t zoned_instant(uint32_t row, const TimeZone& zone) const;

  std::vector<const ReadEntry*> entries_;
  std::vector<int64_t> date_start_;
  // Whether the entry's instant is its start in every zone: not all-day and no zone of its own.
  std::vector<uint8_t> fixed_instant_;
  std::vector<std::pair<const ReadProperty*, std::vector<double>>> numbers_;
  std::vector<const ReadProperty*> text_properties_;
  struct TextColumn {
    const ReadProperty* property;
    TextForm form;
    std::shared_ptr<const Texts> texts;  // shared by copies of the columns; never changed once made
  };
  mutable std::vector<TextColumn> texts_;
};

// Where a list of entries sits in its collection's columns: `columns` is null when the read side
// keeps none for them or they are not all of one collection's columns in column order.
struct ColumnRows {
  const EntryColumns* columns = nullptr;
  bool exact = false;          // the entries are the columns' own list: row i is entry i
  std::vector<uint32_t> rows;  // otherwise each entry's row
  uint32_t operator[](size_t i) const { return exact ? static_cast<uint32_t>(i) : rows[i]; }
};
ColumnRows column_rows(std::span<const ReadEntry* const> entries, const RowSource& rows);

// The number column that a key's cells read from for entries of a collection: nothing when
// the cells are not kept in columns (a formula, a text, a built-in key), null when the key names
// no property there (no entry has a number).
std::optional<const std::vector<double>*> key_numbers(const EntryColumns& columns, std::string_view key,
                                                      std::string_view collection_id, const RowSource& rows);

// What is "no value" in a number column.
inline constexpr double kNoColumnValue = std::numeric_limits<double>::quiet_NaN();

}  // namespace tw::pure
