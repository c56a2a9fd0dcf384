// The text forms of formula values and numbers.
//
// display_text is what a person sees as a formula's result (numbers rounded to two decimals,
// datetimes as a local US-style clock, durations as "1h 30m"); text_form is what `+` with text
// and the text functions join (exact numbers, UTC ISO datetimes) and is the only one that can
// fail; number_text writes a float with the shortest digits that read back the same; clock_text
// writes a time of day on the 12-hour clock. All are pure and allocate only their result.
#pragma once

#include <expected>
#include <string>

#include "core/core-pure/formula/formula_value.h"
#include "core/core-pure/formula/time_context.h"

namespace tw::pure {

// "" for null, "Yes"/"No", "3/7/2025, 2:05:09 PM" for a datetime in `zone`, "1h 30m" for a
// duration, "series (n samples)", "list (n items)" for a JSON array, other JSON compact, "children".
std::string display_text(const FormulaValue& v, const TimeZone& zone);

// The joinable text of a value; a series or children value has none and gives its message.
std::expected<std::string, std::string> text_form(const FormulaValue& v);
// The same, appended to `out` (left as it was on failure).
std::expected<void, std::string> append_text_form(std::string& out, const FormulaValue& v);

// "NaN", "Infinity", "-Infinity", "0" for either zero; plain shortest digits for 1e-6 <= |x| <
// 1e21; else shortest digits with an exponent ("1e+21", "1.5e-7").
std::string number_text(double x);
void append_number_text(std::string& out, double x);

// `x` rounded to two decimals the way display_text shows numbers: exact halves away from zero,
// non-finite values and |x| >= 1e21 unchanged.
double round_to_cents(double x);

// "12:05 AM", "11:59 PM". hour 0..23, minute 0..59.
std::string clock_text(int hour, int minute);

}  // namespace tw::pure
