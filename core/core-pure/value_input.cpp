/*
 * Turns a JSON value given for a property into the value to store, or into a refusal text.
 * value_input_from_json settles null, documents, computed kinds and member lists; the other kinds
 * are converted by data_from_json and then checked by normalize_value_data. Dates go one step
 * further, through check_entry_date, which also takes an EntryDate directly. A refusal travels as
 * the error of a std::expected from the place that finds it, and no state is kept between calls.
 */
#include "core/core-pure/value_input.h"

#include <fmt/format.h>

#include <cmath>
#include <ostream>
#include <utility>

#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

std::unexpected<std::string> input_fail(std::string message) { return std::unexpected(std::move(message)); }

// "… got {}" messages quote the value given as compact JSON.
std::unexpected<std::string> refuse_input(std::string_view message, const tw::json::Value& value) {
  // fmt::runtime turns off the compile-time check of the format string, because the message
  // arrives as a parameter. A template passed here therefore needs one {} for the value and
  // doubled braces wherever a brace is to be printed.
  return input_fail(fmt::format(fmt::runtime(message), tw::json::to_text(value)));
}

constexpr std::string_view kTextMessage = "A text value must be text, got {}";
constexpr std::string_view kDocumentMessage = "A document value must be text, got {}";
constexpr std::string_view kNumberMessage = "A number value must be a number, got {}";
constexpr std::string_view kCheckboxMessage = "A checkbox value must be true or false, got {}";
constexpr std::string_view kDateMessage = R"(A date must be a time (ms or ISO text) or {{"start", "end"}}, got {})";
constexpr std::string_view kStopwatchMessage = R"(A stopwatch value must be ms or {{"intervals"}}, got {})";
constexpr std::string_view kIdsMessage = "Expected a list of ids, got {}";
constexpr std::string_view kIdMessage = "An id must be text, got {}";

// 00:00 UTC of an instant's UTC day. Computed from the day count rather than through the zone
// functions, which clamp to their range: the first supported day begins just before it.
int64_t utc_midnight(int64_t ms) {
  // The day count rounds towards the past: -1 ms lies on 1969-12-31, which is day -1, so the
  // result is -86400000, where a plain division would give 0.
  const CivilDate day = utc_civil_date(ms);
  return days_from_civil(day.year, day.month, day.day) * 86'400'000;
}

struct ReadTime {
  int64_t ms = 0;
  bool date_only = false;  // the text was a plain date
};

// One time of a date given as JSON: a date or timestamp text, or a finite number of ms.
std::optional<ReadTime> read_time(const tw::json::Value& value) {
  if (value.is_string()) {
    std::optional<int64_t> ms = parse_time_text(value.as_string());
    if (!ms) return std::nullopt;
    // Trimmed before the second parse so that padded text such as "  2024-03-07 " still counts as
    // a plain date and becomes all-day.
    return ReadTime{*ms, parse_date_only(schema::trim_unicode_space(value.as_string())).has_value()};
  }
  if (value.is_number()) {
    std::optional<int64_t> ms = json_time_ms(value);
    if (!ms) return std::nullopt;
    return ReadTime{*ms, false};
  }
  return std::nullopt;
}

std::expected<ValueData, std::string> date_from_json(const tw::json::Value& value, bool without_time) {
  ValueData data;
  if (value.is_object()) {
    const tw::json::Value* start_member = value.find("start");
    std::optional<ReadTime> start = start_member != nullptr ? read_time(*start_member) : std::nullopt;
    if (!start) return refuse_input(kDateMessage, value);
    data.date_start = start->ms;
    const tw::json::Value* end_member = value.find("end");
    // An end of null counts as no end, but an end that is present and unreadable refuses the date
    // instead of being dropped.
    if (end_member != nullptr && !end_member->is_null()) {
      std::optional<ReadTime> end = read_time(*end_member);
      if (!end) return refuse_input(kDateMessage, value);
      data.date_end = end->ms;
    }
    const tw::json::Value* tz = value.find("tz");
    // A tz or allDay of the wrong type is passed over without a refusal: {"start": 1000, "tz": 5,
    // "allDay": "yes"} keeps only the start.
    if (tz != nullptr && tz->is_string()) data.date_tz = tz->as_string();
    const tw::json::Value* all_day = value.find("allDay");
    // date_only is not consulted for objects, so {"start": "2024-03-07"} without allDay stays a
    // timed date at midnight. An allDay of false on a property without time of day is kept here
    // and overruled in normalize_value_data.
    data.all_day = all_day != nullptr && all_day->is_bool() ? all_day->as_bool() : without_time;
    return data;
  }
  std::optional<ReadTime> start = read_time(value);
  if (!start) return refuse_input(kDateMessage, value);
  data.date_start = start->ms;
  data.all_day = without_time || start->date_only;
  return data;
}

ValueInputResult members_from_json(const tw::json::Value& value) {
  if (value.is_string()) return MemberInput{{value.as_string()}};
  if (!value.is_array()) return refuse_input(kIdsMessage, value);
  MemberInput members;
  members.ids.reserve(value.as_array().size());
  for (const tw::json::Value& element : value.as_array()) {
    // The first element that is not text refuses the whole list, and the message quotes that
    // element alone. Ids are neither sorted nor made unique: ["e2", "e1", "e2"] stays as it is.
    if (!element.is_string()) return refuse_input(kIdMessage, element);
    members.ids.push_back(element.as_string());
  }
  return members;
}

// The value row of a kind from JSON, before normalize_value_data.
std::expected<ValueData, std::string> data_from_json(PropertyKind kind, const ReadProperty& property,
                                                     const tw::json::Value& value) {
  ValueData data;
  switch (kind) {
    case PropertyKind::Text:
      if (value.is_string()) {
        data.text = value.as_string();
      } else if (value.is_number() || value.is_bool()) {
        data.text = tw::json::to_text(value);
      } else {
        return refuse_input(kTextMessage, value);
      }
      return data;
    case PropertyKind::Number:
    case PropertyKind::Scaler:
      if (!value.is_number()) return refuse_input(kNumberMessage, value);
      data.num = value.as_number();
      return data;
    case PropertyKind::Checkbox:
      if (!value.is_bool()) return refuse_input(kCheckboxMessage, value);
      data.boolean = value.as_bool();
      return data;
    case PropertyKind::Date: return date_from_json(value, date_without_time(property));
    case PropertyKind::Stopwatch:
      if (value.is_number()) {
        data.num = value.as_number();
      } else if (value.is_object()) {
        // The object is kept whole; normalize_value_data works out its total later if it has
        // "intervals".
        data.json = value;
      } else {
        return refuse_input(kStopwatchMessage, value);
      }
      return data;
    default:  // json
      data.json = value;
      return data;
  }
}

}  // namespace

// time is optional, and an unset one is not equal to TimeMode::None, so a property without the
// setting takes a time of day.
bool date_without_time(const ReadProperty& property) { return property.row.config.time == TimeMode::None; }

ValueInputResult value_input_from_json(PropertyKind kind, const ReadProperty& property, const tw::json::Value& value) {
  // Comes before the switch so that null clears computed kinds too, instead of meeting their
  // refusal.
  if (value.is_null()) return std::nullopt;
  switch (kind) {
    case PropertyKind::Document:
    case PropertyKind::Grid:
      if (!value.is_string()) return refuse_input(kDocumentMessage, value);
      return DocumentInput{value.as_string()};
    case PropertyKind::Formula: return input_fail("A formula property is computed and takes no value");
    case PropertyKind::Children: return input_fail("A children property is computed and takes no value");
    case PropertyKind::Tags:
    case PropertyKind::Relation:
    case PropertyKind::Media: return members_from_json(value);
    default: break;
  }
  std::expected<ValueData, std::string> data = data_from_json(kind, property, value);
  if (!data) return input_fail(std::move(data.error()));
  std::expected<ValueData, std::string> normalized = normalize_value_data(kind, property, std::move(*data));
  if (!normalized) return input_fail(std::move(normalized.error()));
  return std::move(*normalized);
}

std::expected<ValueData, std::string> normalize_value_data(PropertyKind kind, const ReadProperty& property,
                                                           ValueData value) {
  switch (kind) {
    case PropertyKind::Number:
    case PropertyKind::Scaler:
      if (value.num && !std::isfinite(*value.num)) return input_fail("A number must be finite");
      return value;
    case PropertyKind::Date: {
      // Without a start there is no date to check, and a row with neither start nor end is
      // returned as it came.
      if (!value.date_start) {
        if (value.date_end) return input_fail("A date range needs a start");
        return value;
      }
      if (date_without_time(property)) value.all_day = true;
      std::expected<EntryDate, std::string> date =
          check_entry_date(EntryDate{*value.date_start, value.date_end, value.date_tz, value.all_day.value_or(false)});
      if (!date) return input_fail(std::move(date.error()));
      // Only the times are copied back. An all_day that was unset counts as false for the check
      // yet stays unset in the row.
      value.date_start = date->start;
      value.date_end = date->end;
      return value;
    }
    case PropertyKind::Stopwatch: {
      constexpr std::string_view kTotalMessage = "A stopwatch total must be a positive number of ms";
      if (value.json && value.json->find("intervals") != nullptr) {
        // The intervals win over a total given beside them: one interval from 1000 to 61000
        // replaces a num of -5 with 60000.
        value.num = stopwatch_total_ms(value);
        // With "intervals" that are no list the total falls back to the number given, which must
        // pass the same test as a plain total.
        if (value.num && *value.num < 0) return input_fail(std::string(kTotalMessage));
        return value;
      }
      // Written as a negated test so that NaN is refused along with infinities and negatives; 0
      // and -0.0 pass.
      if (value.num && !(std::isfinite(*value.num) && *value.num >= 0)) return input_fail(std::string(kTotalMessage));
      return value;
    }
    default: return value;
  }
}

std::expected<EntryDate, std::string> check_entry_date(EntryDate date) {
  // Dates stay within the instants whose civil dates are exact in every zone (about the years
  // -9999 to 9999). Beyond them dates would be moved silently and date arithmetic elsewhere could
  // overflow, so such a date is refused.
  auto in_range = [](int64_t ms) { return ms >= kMinInstantMs && ms <= kMaxInstantMs; };
  // Tested on the times as given, before the move to midnight. The midnight of the first supported
  // day lies below kMinInstantMs, so a test after the move would refuse that day.
  if (!in_range(date.start) || (date.end && !in_range(*date.end))) {
    return input_fail("A date must lie between the years -9999 and 9999");
  }
  if (date.all_day) {
    date.start = utc_midnight(date.start);
    if (date.end) date.end = utc_midnight(*date.end);
  }
  // Compared after the move, so an all-day range of 1000 to 500 becomes 0 to 0 and passes, while
  // the same times with a time of day are refused.
  if (date.end && *date.end < date.start) return input_fail("The end is before the start");
  return date;
}

EntryDate entry_date_from_context(const TimeContext& context) {
  EntryDate date;
  date.start = context.now_ms;
  const std::string_view name = context.zone.name();
  // Zones built from a fixed offset or a POSIX rule have no name; tz then stays unset instead of
  // holding an empty text.
  if (!name.empty()) date.tz = std::string(name);
  return date;
}

void PrintTo(const ValueData& value, std::ostream* os) {
  *os << '{';
  if (value.text) *os << " text=" << tw::json::debug_quoted(*value.text);
  if (value.num) *os << " num=" << *value.num;
  if (value.date_start) *os << " dateStart=" << *value.date_start;
  if (value.date_end) *os << " dateEnd=" << *value.date_end;
  if (value.date_tz) *os << " dateTz=" << *value.date_tz;
  if (value.all_day) *os << " allDay=" << (*value.all_day ? "true" : "false");
  if (value.boolean) *os << " bool=" << (*value.boolean ? "true" : "false");
  if (value.json) *os << " json=" << tw::json::to_text(*value.json);
  *os << " }";
}

// The last branch takes whatever is left as a DocumentInput; a new alternative in ValueInput needs
// a branch of its own, or std::get throws there.
void PrintTo(const ValueInput& value, std::ostream* os) {
  if (const auto* data = std::get_if<ValueData>(&value)) {
    *os << "data ";
    PrintTo(*data, os);
  } else if (const auto* members = std::get_if<MemberInput>(&value)) {
    *os << "members";
    for (const std::string& id : members->ids) *os << ' ' << tw::json::debug_quoted(id);
  } else {
    *os << "document " << tw::json::debug_quoted(std::get<DocumentInput>(value).markdown);
  }
}

void PrintTo(const EntryDate& date, std::ostream* os) {
  *os << "{ start=" << date.start;
  if (date.end) *os << " end=" << *date.end;
  if (date.tz) *os << " tz=" << *date.tz;
  *os << (date.all_day ? " allDay }" : " }");
}

}  // namespace tw::pure
