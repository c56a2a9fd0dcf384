/*
 * Decides whether a value may be stored under a property and gives it back in its stored form.
 * check_converted_value takes the value through four steps, from the cheapest to the most
 * specific: the parts fit the kind, the number is finite, the date is accepted by the calendar,
 * and the kind's own normalisation succeeds. The first step that refuses ends the check with an
 * Invalid error and a fix text. Normalisation belongs to another library with its own value type,
 * so the value is converted on the way in and again on the way out. Nothing here keeps state or
 * touches storage.
 */
#include "core/tarnwick-core/cases/kind_change_value_check.h"

#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <utility>

#include "core/core-pure/value_input.h"
#include "core/tarnwick-core/cases/case_reads.h"

namespace tw::core {
namespace {

// Whether every part the value carries is one the kind accepts; kinds without value rows accept
// none.
bool parts_fit(PropertyKind kind, const ValueData& v) {
  const bool text = v.text.has_value(), num = v.num.has_value(), boolean = v.boolean.has_value(),
             json = v.json.has_value();
  // Tests presence, not content: an all-day flag of false or a start of 0 still counts as a date
  // part and makes the value unfit for a text property.
  const bool date = v.date_start || v.date_end || v.date_tz || v.all_day;
  switch (kind) {
    case PropertyKind::Text:
      return !num && !boolean && !json && !date;
    case PropertyKind::Number:
      return !text && !boolean && !json && !date;
    case PropertyKind::Checkbox:
      return !text && !num && !json && !date;
    case PropertyKind::Date:
      return !text && !num && !boolean && !json;
    case PropertyKind::Json:
      return !text && !num && !boolean && !date;
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler:
      // These two kinds may carry a number and JSON side by side, so neither is looked at here.
      return !text && !boolean && !date;
    default:
      // Refuses even a value with no parts, for kinds such as tags or document.
      return false;
  }
}

EngineError invalid_value_change(std::string message, std::string_view fix) {
  return EngineError::make(ErrorCode::Invalid, std::move(message), std::string(fix));
}

// The fields are matched by position, so this list and the one in from_pure must follow the order
// in which both structs declare them. A swap of two fields of the same type would still compile.
pure::ValueData to_pure(ValueData v) {
  return pure::ValueData{std::move(v.text),    v.num,     v.date_start, v.date_end,
                         std::move(v.date_tz), v.all_day, v.boolean,    std::move(v.json)};
}
ValueData from_pure(pure::ValueData v) {
  return ValueData{std::move(v.text),    v.num,     v.date_start, v.date_end,
                   std::move(v.date_tz), v.all_day, v.boolean,    std::move(v.json)};
}

// The few fields of the property the kind's normalisation reads. The two libraries list their
// enumerations in the same order.
pure::ReadProperty read_property_of(const PropertyRow& p) {
  pure::ReadProperty r;
  r.row.id = p.id;
  r.row.collection_id = p.collection_id;
  r.row.name = p.name;
  r.row.kind = p.kind;
  // Decides whether a date keeps its time of day: with "none", 10:00 on a day becomes the all-day
  // date of that day.
  r.row.config.time = p.config.time;
  r.row.deleted_at = p.deleted_at;
  return r;
}

}  // namespace

bool value_data_empty(const ValueData& v) {
  // An empty string, 0 or false is still a part, so a value holding one is not empty.
  return !v.text && !v.num && !v.date_start && !v.date_end && !v.date_tz && !v.all_day && !v.boolean && !v.json;
}

std::string_view kind_value_fix(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Text:
      return "A text value uses only \"text\".";
    case PropertyKind::Number:
      return "A number value uses only \"num\".";
    case PropertyKind::Checkbox:
      return "A checkbox value uses only \"bool\".";
    case PropertyKind::Date:
      return "A date value uses dateStart, dateEnd, dateTz and allDay.";
    case PropertyKind::Json:
      return "A json value uses only \"json\".";
    case PropertyKind::Stopwatch:
      return "A stopwatch uses \"num\" (total ms) and \"json\" ({\"intervals\": [{\"start\", \"end\"}]}).";
    case PropertyKind::Scaler:
      return "A scaler uses \"num\" (position) and \"json\" (base values).";
    case PropertyKind::Document:
    case PropertyKind::Grid:
      return "Use editDocument for Block document and Dashboard properties.";
    case PropertyKind::Tags:
    case PropertyKind::Relation:
    case PropertyKind::Media:
      return "Use addMember / removeMember for tags, relation and media properties.";
    case PropertyKind::Formula:
    case PropertyKind::Children:
      return "Formula and children values are computed; they cannot be set.";
  }
  // Reached only by a number outside the enumeration; each listed kind returns above.
  return "";
}

Result<ValueData> check_converted_value(const PropertyRow& property, ValueData value) {
  const PropertyKind kind = property.kind;
  const std::string_view fix = kind_value_fix(kind);
  if (!parts_fit(kind, value)) {
    return fail(invalid_value_change(fmt::format("This value does not fit property \"{}\" ({}), a {} property.", property.name,
                                    property.id, wire_name(kind)),
                        fix));
  }
  // Text such as "1e999" converts to infinity and is stopped here.
  if (value.num && !std::isfinite(*value.num)) return fail(invalid_value_change("A number must be finite.", "Send a real number."));
  // A date value without any part skips these checks and goes straight to normalisation.
  if (kind == PropertyKind::Date && !value_data_empty(value)) {
    if (!value.date_start) return fail(invalid_value_change("A date value needs dateStart.", "Send dateStart (UTC ms)."));
    // An unset all-day flag is checked as a timed date; the value itself keeps the flag unset.
    const EntryDate date{*value.date_start, value.date_end, value.date_tz, value.all_day.value_or(false)};
    if (auto checked = check_entry_date(date); !checked) {
      return fail(invalid_value_change(std::move(checked.error()), "Send dateEnd ≥ dateStart and an IANA time zone."));
    }
  }
  // Hands the value over by move, so it must not be read after this call.
  auto normalized = pure::normalize_value_data(kind, read_property_of(property),
                                               to_pure(std::move(value)));
  // The normaliser's message comes without its full stop, which is added here.
  if (!normalized) return fail(invalid_value_change(fmt::format("{}.", normalized.error()), fix));
  return from_pure(std::move(*normalized));
}

}  // namespace tw::core
