// Date and time functions of the formula language; the list is in function_families.h.
//
// Datetimes are UTC milliseconds and durations minutes. Everything that depends on the calendar
// or the clock face (today, the ISO week, the day of the year or week, formatted dates and the
// calendar units of dateAdd) is read in the evaluation's time zone; now() and today() read the
// evaluation's moment, which is the same for every call of one evaluation. dateBetween and the
// minute and hour units of dateAdd work on instants, so clock changes do not enter them. Each
// function checks its arguments in order and stops at the first failure; failures are message
// texts, never aborts, and nothing survives a call.
#include <date/date.h>
#include <date/iso_week.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/function_families.h"
#include "core/core-pure/formula/registry_arguments.h"
#include "core/core-pure/formula/text_form.h"

namespace tw::pure {
namespace {

constexpr std::string_view kCategory = "Date & time";

constexpr std::array<std::string_view, 12> kFormulaMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                           "Friday", "Saturday", "Sunday"};

// The civil years every calendar result must stay within; the same range the civil-date
// operations clamp instants to.
constexpr int64_t kMinYear = -9999;
constexpr int64_t kMaxYear = 9999;

// Amounts beyond this magnitude are refused before anything else: no unit can use them, and
// truncating them to an integer count must not overflow.
constexpr double kMaxAmount = 1e12;

// The largest counts of the calendar units: enough to cross the whole supported range of
// years (-9999 to 9999) and no more, so the arithmetic below never overflows.
struct CalendarUnit {
  std::string_view name;
  int64_t limit;
};
constexpr std::array<CalendarUnit, 4> kCalendarUnits = {{
    {"days", 7304484},
    {"weeks", 1043497},
    {"months", 239976},
    {"years", 19998},
}};

constexpr std::string_view kAmountTooLarge = "dateAdd() amount is too large";
constexpr std::string_view kResultOutOfRange = "dateAdd() result is out of range";
// The date library's descriptions, put after "dateAdd() ".
constexpr std::string_view kResultOutsideYears = "result is outside the supported years -9999 to 9999";
constexpr std::string_view kDateOutsideYears = "date is outside the supported years -9999 to 9999";

std::unexpected<std::string> date_fail(std::string_view message) { return std::unexpected(std::string(message)); }

std::unexpected<std::string> fail_date_add(std::string_view description) {
  return std::unexpected(fmt::format("dateAdd() {}", description));
}

int64_t formula_day_number(const CivilDate& d) { return days_from_civil(d.year, d.month, d.day); }

// ---- dateBetween, now, today

ValueResult date_between(std::string_view, std::span<FormulaValue> args, FormulaEnv&) {
  const ArgLabel label{"dateBetween"};
  auto later = check_datetime(args[0], label);
  if (!later) return std::unexpected(later.error());
  auto earlier = check_datetime(args[1], label);
  if (!earlier) return std::unexpected(earlier.error());
  auto unit = check_text(args[2], label);
  if (!unit) return std::unexpected(unit.error());
  // Two far-apart datetimes (a saturated one and its opposite) differ by more than 64 bits
  // hold; the wide difference is exact and only rounded once, to the float.
  const double ms = static_cast<double>(static_cast<__int128>(*later) - static_cast<__int128>(*earlier));
  const double minutes = ms / 60000;
  if (*unit == "minutes") return FormulaValue::number(minutes);
  if (*unit == "hours") return FormulaValue::number(minutes / 60);
  if (*unit == "days") return FormulaValue::number(minutes / 1440);
  return std::unexpected(fmt::format("dateBetween() unsupported unit \"{}\"", *unit));
}

ValueResult now_value(std::string_view, std::span<FormulaValue>, FormulaEnv& env) {
  return FormulaValue::datetime(env.now_ms());
}

ValueResult today_value(std::string_view, std::span<FormulaValue>, FormulaEnv& env) {
  const TimeZone zone = env.time_zone();
  return FormulaValue::datetime(start_of_day_ms(to_civil_date(env.now_ms(), zone), zone));
}

// ---- isoWeek, dayOfYear, weekday

// The civil date of the one datetime argument in the evaluation's zone.
std::expected<CivilDate, std::string> local_date_argument(std::string_view fixed_name, const FormulaValue& arg,
                                                          FormulaEnv& env) {
  auto date = check_datetime(arg, ArgLabel{fixed_name});
  if (!date) return std::unexpected(date.error());
  return to_civil_date(*date, env.time_zone());
}

iso_week::year_weeknum_weekday iso_week_date(const CivilDate& d) {
  return iso_week::year_weeknum_weekday(date::sys_days(date::days(formula_day_number(d))));
}

ValueResult iso_week_number(std::string_view, std::span<FormulaValue> args, FormulaEnv& env) {
  auto date = local_date_argument("isoWeek", args[0], env);
  if (!date) return std::unexpected(date.error());
  return FormulaValue::number(static_cast<unsigned>(iso_week_date(*date).weeknum()));
}

ValueResult day_of_year(std::string_view, std::span<FormulaValue> args, FormulaEnv& env) {
  auto date = local_date_argument("dayOfYear", args[0], env);
  if (!date) return std::unexpected(date.error());
  return FormulaValue::number(static_cast<double>(formula_day_number(*date) - days_from_civil(date->year, 1, 1) + 1));
}

// 1 for Monday to 7 for Sunday.
unsigned iso_weekday(const CivilDate& d) { return static_cast<unsigned>(iso_week_date(d).weekday()); }

ValueResult weekday_number(std::string_view, std::span<FormulaValue> args, FormulaEnv& env) {
  auto date = local_date_argument("weekday", args[0], env);
  if (!date) return std::unexpected(date.error());
  return FormulaValue::number(iso_weekday(*date));
}

// ---- formatDate

ValueResult format_date(std::string_view, std::span<FormulaValue> args, FormulaEnv& env) {
  const ArgLabel label{"formatDate"};
  auto instant = check_datetime(args[0], label);
  if (!instant) return std::unexpected(instant.error());
  auto format = check_text(args[1], label);
  if (!format) return std::unexpected(format.error());
  const ZonedDateTime z = to_civil_datetime(*instant, env.time_zone());
  const int year = z.date.year;
  const int month = z.date.month;
  const int day = z.date.day;
  const std::string_view month_name = kFormulaMonthNames[static_cast<size_t>(month - 1)];
  std::string out;
  if (*format == "iso") {
    out = fmt::format("{:04}-{:02}-{:02}", year, month, day);
  } else if (*format == "ymd") {
    out = fmt::format("{}/{}/{}", year, month, day);
  } else if (*format == "mdy") {
    out = fmt::format("{}/{}/{}", month, day, year);
  } else if (*format == "dmy") {
    out = fmt::format("{}/{}/{}", day, month, year);
  } else if (*format == "full") {
    out = fmt::format("{} {}, {}", month_name, day, year);
  } else if (*format == "monthday") {
    out = fmt::format("{} {}", month_name, day);
  } else if (*format == "weekday") {
    out = kWeekdayNames[iso_weekday(z.date) - 1];
  } else if (*format == "time") {
    out = clock_text(z.time.hour, z.time.minute);
  } else if (*format == "time24") {
    out = fmt::format("{:02}:{:02}", z.time.hour, z.time.minute);
  } else {
    return std::unexpected(fmt::format("formatDate() unsupported format \"{}\"", *format));
  }
  return FormulaValue::text(std::move(out));
}

// ---- dateAdd

// The civil date `date` moved by `n` calendar units, or nothing when it leaves the supported
// years. Months and years keep the day unless the target month is shorter.
std::optional<int64_t> moved_day_number(const CivilDate& date, std::string_view unit, int64_t n) {
  int64_t days = 0;
  if (unit == "days" || unit == "weeks") {
    days = formula_day_number(date) + (unit == "weeks" ? 7 * n : n);
    if (days < days_from_civil(kMinYear, 1, 1) || days > days_from_civil(kMaxYear, 12, 31)) return std::nullopt;
    return days;
  }
  int64_t year = date.year;
  int month = date.month;
  if (unit == "months") {
    const int64_t total = year * 12 + (month - 1) + n;
    year = floor_div(total, 12);
    month = static_cast<int>(total - year * 12) + 1;
  } else {
    year += n;
  }
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  return days_from_civil(year, month, std::min<int>(date.day, days_in_month(year, month)));
}

ValueResult date_add(std::string_view, std::span<FormulaValue> args, FormulaEnv& env) {
  const ArgLabel label{"dateAdd"};
  auto date = check_datetime(args[0], label);
  if (!date) return std::unexpected(date.error());
  auto amount = check_number(args[1], label);
  if (!amount) return std::unexpected(amount.error());
  auto unit = check_text(args[2], label);
  if (!unit) return std::unexpected(unit.error());
  if (!std::isfinite(*amount) || std::fabs(*amount) > kMaxAmount) return date_fail(kAmountTooLarge);
  const auto n = static_cast<int64_t>(std::trunc(*amount));

  if (*unit == "minutes" || *unit == "hours") {
    // |n| <= 1e12, so the product fits; only the sum can leave 64 bits.
    const int64_t step = n * (*unit == "minutes" ? 60000 : 3600000);
    int64_t result = 0;
    if (__builtin_add_overflow(*date, step, &result)) return date_fail(kResultOutOfRange);
    return FormulaValue::datetime(result);
  }

  const auto calendar = std::find_if(kCalendarUnits.begin(), kCalendarUnits.end(),
                                     [&](const CalendarUnit& u) { return u.name == *unit; });
  if (calendar == kCalendarUnits.end()) {
    return std::unexpected(fmt::format("dateAdd() unsupported unit \"{}\"", *unit));
  }
  if (n > calendar->limit || n < -calendar->limit) return date_fail(kResultOutOfRange);
  // Moving by nothing keeps the instant: re-reading its wall-clock time would turn the second
  // pass through a repeated hour into the first.
  if (n == 0) return FormulaValue::datetime(*date);
  // Outside the supported range the civil reading is clamped, so calendar steps from it would
  // start from another date.
  if (*date < kMinInstantMs || *date > kMaxInstantMs) return fail_date_add(kDateOutsideYears);

  const TimeZone zone = env.time_zone();
  const ZonedDateTime z = to_civil_datetime(*date, zone);
  const std::optional<int64_t> days = moved_day_number(z.date, *unit, n);
  if (!days) return fail_date_add(kResultOutsideYears);
  const int64_t local = *days * 86400 + z.time.hour * 3600 + z.time.minute * 60 + z.time.second;
  // Skipped wall-clock times move forward by the gap, repeated ones take the earlier instant.
  const std::optional<int64_t> seconds = resolve_local_seconds(local, zone);
  if (!seconds) return fail_date_add(kResultOutsideYears);
  return FormulaValue::datetime(*seconds * 1000 + z.time.nanosecond / 1000000);
}

// ---- Rows

constexpr std::string_view kBetweenParams[] = {"later", "earlier", "unit"};
constexpr std::string_view kDateParam[] = {"date"};
constexpr std::string_view kFormatParams[] = {"date", "format"};
constexpr std::string_view kAddParams[] = {"date", "amount", "unit"};

constexpr FormulaFunction kDateFunctions[] = {
    {.name = "dateBetween",
     .category = kCategory,
     .params = kBetweenParams,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The time from the earlier datetime to the later one in \"minutes\", \"hours\" or \"days\" "
                    "(spans of 24 hours), fraction kept, negative when the earlier one comes after",
     .example = "dateBetween(prop(\"Wake time\"), prop(\"Bedtime\"), \"hours\")",
     .min_args = 3,
     .max_args = 3,
     .implementation = EagerImpl{&date_between}},
    {.name = "now",
     .category = kCategory,
     .returns = "datetime",
     .contexts = kEntryAndColumn,
     .description = "The current date and time, the same for every call within one evaluation",
     .example = "dateBetween(now(), prop(\"Date\"), \"days\")",
     .min_args = 0,
     .max_args = 0,
     .implementation = EagerImpl{&now_value}},
    {.name = "today",
     .category = kCategory,
     .returns = "datetime",
     .contexts = kEntryAndColumn,
     .description = "The start (midnight) of the current day in the time zone of the evaluation",
     .example = "dateBetween(prop(\"Due\"), today(), \"days\")",
     .min_args = 0,
     .max_args = 0,
     .implementation = EagerImpl{&today_value}},
    {.name = "isoWeek",
     .category = kCategory,
     .params = kDateParam,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The ISO 8601 week number of a date, 1 to 53: weeks start on Monday and week 1 holds the "
                    "year's first Thursday",
     .example = "isoWeek(prop(\"Date\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&iso_week_number}},
    {.name = "dayOfYear",
     .category = kCategory,
     .params = kDateParam,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The day of the year of a date, from 1 on 1 January to 365, or 366 in a leap year",
     .example = "dayOfYear(prop(\"Date\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&day_of_year}},
    {.name = "weekday",
     .category = kCategory,
     .params = kDateParam,
     .returns = "number",
     .contexts = kEntryAndColumn,
     .description = "The day of the week of a date, from 1 for Monday to 7 for Sunday",
     .example = "weekday(prop(\"Date\"))",
     .min_args = 1,
     .max_args = 1,
     .implementation = EagerImpl{&weekday_number}},
    {.name = "formatDate",
     .category = kCategory,
     .params = kFormatParams,
     .returns = "text",
     .contexts = kEntryAndColumn,
     .description = "Writes a date as text in the format \"iso\", \"ymd\", \"mdy\", \"dmy\", \"full\", "
                    "\"monthday\", \"weekday\", \"time\" or \"time24\"",
     .example = "formatDate(prop(\"Date\"), \"full\")",
     .min_args = 2,
     .max_args = 2,
     .implementation = EagerImpl{&format_date}},
    {.name = "dateAdd",
     .category = kCategory,
     .params = kAddParams,
     .returns = "datetime",
     .contexts = kEntryAndColumn,
     .description = "Moves a datetime by a whole number of \"minutes\", \"hours\", \"days\", \"weeks\", \"months\" "
                    "or \"years\"; a day past the end of a shorter month becomes its last day",
     .example = "dateAdd(prop(\"Date\"), 1, \"months\")",
     .min_args = 3,
     .max_args = 3,
     .implementation = EagerImpl{&date_add}},
};

}  // namespace

std::span<const FormulaFunction> date_time_functions() { return kDateFunctions; }

}  // namespace tw::pure
