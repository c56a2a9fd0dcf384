// Value input: the checks every value given for a property passes before the engine stores it.
//
// Values arrive as a ValueData inside a command or as a plain JSON value (from automations,
// property defaults and presets). value_input_from_json turns JSON into the value to store for a
// property's kind; normalize_value_data checks and completes a ValueData per kind; check_entry_date
// checks a date or date range (values and entries alike). Every refusal is a short text for the
// caller, and nothing is half-converted: a refused value is not stored at all. Pure: nothing here
// reads or writes storage.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"
#include "core/json/value.h"

namespace tw::pure {

// Member ids for the entry's member rows (tags, relations, media), in order.
struct MemberInput {
  std::vector<std::string> ids;
  bool operator==(const MemberInput&) const = default;
};

// The Markdown text of the entry's document.
struct DocumentInput {
  std::string markdown;
  bool operator==(const DocumentInput&) const = default;
};

// The value to store for one property of one entry: a value row, member rows, or a document.
using ValueInput = std::variant<ValueData, MemberInput, DocumentInput>;

// Nothing (the value is cleared, or there is no value), a value, or the refusal.
using ValueInputResult = std::expected<std::optional<ValueInput>, std::string>;

// The date of an entry as commands carry it. Times are UTC milliseconds.
struct EntryDate {
  int64_t start = 0;
  std::optional<int64_t> end;
  std::optional<std::string> tz;  // IANA zone name
  bool all_day = false;
  bool operator==(const EntryDate&) const = default;
};

// The JSON value given for a property, as the value to store for the property's kind. Null
// clears the value for every kind. Value rows pass normalize_value_data.
ValueInputResult value_input_from_json(PropertyKind kind, const ReadProperty& property, const tw::json::Value& value);

// A ValueData checked and completed for a kind: non-finite numbers are refused, dates are checked
// (and made all-day when the property takes no time of day), a stopwatch with "intervals" gets its
// total.
std::expected<ValueData, std::string> normalize_value_data(PropertyKind kind, const ReadProperty& property,
                                                           ValueData value);

// An all-day date moves to 00:00 UTC of its UTC day (the end too); an end before the start, or a
// time outside the supported years, is refused.
std::expected<EntryDate, std::string> check_entry_date(EntryDate date);

// The date of a new entry that comes without one: now, in the context's zone when it has a name.
EntryDate entry_date_from_context(const TimeContext& context);

// Whether a date property takes no time of day ("time" is "none").
bool date_without_time(const ReadProperty& property);

// gtest's printers.
void PrintTo(const ValueData& value, std::ostream* os);
void PrintTo(const ValueInput& value, std::ostream* os);
void PrintTo(const EntryDate& date, std::ostream* os);

}  // namespace tw::pure
