// View footers: the calculation shown under each column of a view (count, sum, earliest date,
// share checked, ...), computed over entries the read side has already selected, with the text
// the footer shows.
//
// Pure computation: cells come from entry_field_cell, settings and names from the RowSource.
// Nothing here fails: a key that names nothing, a calculation the column does not allow, or a
// calculation with nothing to work on gives an absent pair or a value-less CalcValue with an
// empty text. Grouped totals are in group_totals.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/core-pure/column_kind.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"
#include "core/schema/setting_enums.h"

namespace tw::pure {

using schema::ViewCalc;
inline constexpr size_t kViewCalcCount = 19;

std::string_view view_calc_name(ViewCalc calc);
// Exact wire names only.
std::optional<ViewCalc> view_calc_from_name(std::string_view name);

// An instant result (UTC ms), as distinct from a number.
struct CalcInstant {
  int64_t ms = 0;
  bool operator==(const CalcInstant&) const = default;
};
// The outcome of one calculation: nothing, a number or an instant.
using CalcResult = std::variant<std::monostate, double, CalcInstant>;

struct CalcValue {
  ViewCalc calc = ViewCalc::CountAll;
  // The number unrounded, or the instant's milliseconds; absent when the result is nothing.
  std::optional<double> value;
  // True exactly when `value` is an instant.
  bool date = false;
  // The footer text; empty when the result is nothing.
  std::string text;
  bool operator==(const CalcValue&) const = default;
};

// Column key to calculation, and column key to result; both iterate keys in byte order.
using FooterSpec = std::map<std::string, ViewCalc, std::less<>>;
using FooterValues = std::map<std::string, CalcValue, std::less<>>;

// The kind of a column key: the built-in keys first, then the property RowSource::property finds.
ColumnKind column_kind(std::string_view key, const RowSource& rows);
// The kind of a property column.
ColumnKind property_column_kind(const ReadProperty& property);
// The name shown for a column: "Entry date", "Title", ... for built-in keys, else the property's
// name, else the key itself.
std::string column_label(std::string_view key, const RowSource& rows);
// Whether a column kind allows a calculation (None allows nothing).
bool calc_allowed(ColumnKind kind, ViewCalc calc);

// For each footer pair in key order that its column allows, the CalcValue over `entries`.
FooterValues footer_values(const FooterSpec& footer, std::span<const ReadEntry* const> entries,
                           const RowSource& rows, const TimeContext& context);

CalcResult compute_calc(ViewCalc calc, std::string_view key, std::span<const ReadEntry* const> entries,
                        const RowSource& rows, const TimeContext& context);

// The footer text of a number result ("12", "33.3%", "1 day", "1h 30m", "3.14 kg"); empty for
// nothing. An instant result gets its text from extreme_date_text instead (here: empty).
std::string calc_text(ViewCalc calc, const CalcResult& result, std::string_view key, const RowSource& rows,
                      const TimeContext& context);

// The "YYYY-MM-DD" calendar date of the earliest (first smallest) or latest (last largest) date
// cell of the column; all-day cells read in UTC, timed ones in the context's zone. `calc` must be
// Earliest or Latest; nothing without date cells.
std::optional<std::string> extreme_date_text(ViewCalc calc, std::string_view key,
                                             std::span<const ReadEntry* const> entries, const RowSource& rows,
                                             const TimeContext& context);

// Fixed-point text with `decimals` digits (at most kMaxDecimals; more are clamped), exact halves
// to the even digit; without `keep_zeros` trailing zeros and a bare "." are dropped. A negative value that rounds to zero loses its sign
// ("0", "0.00").
// Non-finite values read "NaN", "Infinity", "-Infinity".
inline constexpr uint32_t kMaxDecimals = 65535;
std::string fixed_number_text(double value, uint32_t decimals, bool keep_zeros);

// "1h 30m", "1h", "1m 30s", "2m", "59s", "-0s" from milliseconds, rounded to whole seconds.
std::string duration_text(double ms);

}  // namespace tw::pure
