/*
 * Computes windows of civil days and the buckets inside them by turning days into day numbers or
 * month indexes, stepping those, and turning them back. Steps that would leave the calendar give
 * nothing, and this absence is passed up through the window builders until a year check turns it
 * into an error. The calendar used for arithmetic is far wider than the years the dashboards
 * serve, so building a window and accepting it are separate: callers pass a computed window
 * through check_window_years. Nothing is kept between calls.
 */
#include "core/tools/dashboard/period_windows.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tools/lib/tool_error.h"

namespace tw::tools {
namespace {

// The limits of the arithmetic, not of what dashboards accept: a window is first computed inside
// these years and then held to the narrower window years.
constexpr int64_t kFirstCalendarYear = -9999;
constexpr int64_t kLastCalendarYear = 9999;

int64_t day_number(Day d) { return pure::days_from_civil(d.year, d.month, d.day); }

bool in_window_years(Day d) { return d.year >= kEarliestWindowYear && d.year <= kLatestWindowYear; }

// ISO weekday: Monday 1 to Sunday 7. Day 0 (1970-01-01) was a Thursday.
int64_t iso_weekday(Day d) {
  // Adding 3 puts Mondays on multiples of 7: day 0 gives 3, so weekday 4, a Thursday. The floor
  // division keeps this right before 1970: day -4 gives -1, which floors to -1 and yields 7, a
  // Sunday.
  const int64_t shifted = day_number(d) + 3;
  return shifted - pure::floor_div(shifted, 7) * 7 + 1;
}

std::optional<Day> bucket_start_if_any(BucketSize size, Day day) {
  switch (size) {
    case BucketSize::Day:
      return day;
    case BucketSize::Week:
      // Steps back to Monday: a Sunday is weekday 7 and moves 6 days, a Monday moves 0. Gives
      // nothing when that Monday lies before the calendar's first day.
      return add_days(day, 1 - iso_weekday(day));
    case BucketSize::Month:
      return Day{day.year, day.month, 1};
  }
  return day;
}

struct RangePreset {
  std::string_view name;
  std::optional<int64_t> reach_back;  // the "last_..." presets: days before the reference day
};

// Windows count both ends, so each reach is one less than the days covered: 6 for seven days, 182
// for 183, 364 for 365.
constexpr RangePreset kRangePresets[] = {
    {"period", std::nullopt}, {"today", std::nullopt},  {"this_week", std::nullopt}, {"this_month", std::nullopt},
    {"last_7d", 6},           {"last_30d", 29},         {"last_90d", 89},            {"last_6mo", 182},
    {"last_12mo", 364},
};

// Exact, case-sensitive match. The pointer refers to the constant table, so it stays valid after
// the call.
const RangePreset* find_range_preset(std::string_view name) {
  for (const RangePreset& p : kRangePresets) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Lets callers pass two steps that may each have failed; one missing end means no window at all.
std::optional<DayWindow> window_of(std::optional<Day> first, std::optional<Day> last) {
  if (!first || !last) return std::nullopt;
  return DayWindow{*first, *last};
}

}  // namespace

std::optional<PeriodStep> parse_period_step(std::string_view text, std::optional<uint32_t> days) {
  if (text == "day") return PeriodStep{PeriodStep::Kind::Day, 0};
  if (text == "week") return PeriodStep{PeriodStep::Kind::Week, 0};
  if (text == "month") return PeriodStep{PeriodStep::Kind::Month, 0};
  if (text != "custom") return std::nullopt;
  // A count out of range is moved to the nearest limit instead of refused: 0 becomes 2 and 500
  // becomes 366.
  const uint32_t n = days ? std::clamp(*days, kLeastCustomDays, kMostCustomDays) : kDefaultCustomDays;
  return PeriodStep{PeriodStep::Kind::Custom, n};
}

std::string_view period_step_name(const PeriodStep& step) {
  switch (step.kind) {
    case PeriodStep::Kind::Day:
      return "day";
    case PeriodStep::Kind::Week:
      return "week";
    case PeriodStep::Kind::Month:
      return "month";
    case PeriodStep::Kind::Custom:
      return "custom";
  }
  return "day";
}

std::optional<DayWindow> period_window(const PeriodStep& step, Day anchor) {
  switch (step.kind) {
    case PeriodStep::Kind::Day:
      return DayWindow{anchor, anchor};
    case PeriodStep::Kind::Week: {
      auto monday = bucket_start_if_any(BucketSize::Week, anchor);
      // Either end can be missing: the Monday at the start of the calendar, the Sunday at its end.
      return window_of(monday, monday ? add_days(*monday, 6) : std::nullopt);
    }
    case PeriodStep::Kind::Month: {
      const Day first{anchor.year, anchor.month, 1};
      return DayWindow{first, Day{anchor.year, anchor.month,
                                  static_cast<uint8_t>(pure::days_in_month(anchor.year, anchor.month))}};
    }
    case PeriodStep::Kind::Custom: {
      // Clamped again because a PeriodStep can be built without parse_period_step. The signed type
      // matters: in uint32_t, 1 - n would wrap to a huge positive step.
      const int64_t n = std::clamp(step.days, kLeastCustomDays, kMostCustomDays);
      return window_of(add_days(anchor, 1 - n), anchor);
    }
  }
  return std::nullopt;
}

bool is_range_preset(std::string_view name) { return find_range_preset(name) != nullptr; }

// Gives nothing both for an unknown name and for a preset without a reach, such as "this_week";
// is_range_preset tells the two apart.
std::optional<int64_t> preset_day_count(std::string_view name) {
  const RangePreset* p = find_range_preset(name);
  return p ? p->reach_back : std::nullopt;
}

std::optional<DayWindow> range_preset_window(std::string_view preset, bool follows, const DayWindow& period,
                                             Day today) {
  const RangePreset* p = find_range_preset(preset);
  if (p == nullptr) return std::nullopt;
  const Day r = follows ? period.last : today;
  // Covers all the "last_..." presets at once. With r on 2026-10-15, "last_7d" starts 6 days
  // earlier, on 2026-10-09.
  if (p->reach_back) return window_of(add_days(r, -*p->reach_back), r);
  if (preset == "period") return period;
  if (preset == "today") return DayWindow{r, r};
  if (preset == "this_week") {
    auto monday = bucket_start_if_any(BucketSize::Week, r);
    if (!follows) return window_of(monday, today);
    return window_of(monday, monday ? add_days(*monday, 6) : std::nullopt);
  }
  // this_month
  const Day first{r.year, r.month, 1};
  if (!follows) return DayWindow{first, today};
  return DayWindow{first, Day{r.year, r.month, static_cast<uint8_t>(pure::days_in_month(r.year, r.month))}};
}

std::optional<Day> shift_back(BucketSize size, Day day, int64_t n) {
  // The smallest int64_t has no positive counterpart, so the negations below would overflow.
  if (n == std::numeric_limits<int64_t>::min()) return std::nullopt;
  switch (size) {
    case BucketSize::Day:
      return add_days(day, -n);
    case BucketSize::Week:
      // Tested by division, before the multiplication by 7 can overflow.
      if (n > std::numeric_limits<int64_t>::max() / 7 || n < std::numeric_limits<int64_t>::min() / 7) {
        return std::nullopt;
      }
      return add_days(day, -7 * n);
    case BucketSize::Month:
      return add_months(day, -n);
  }
  return std::nullopt;
}

std::string_view bucket_size_name(BucketSize size) {
  switch (size) {
    case BucketSize::Day:
      return "day";
    case BucketSize::Week:
      return "week";
    case BucketSize::Month:
      return "month";
  }
  return "day";
}

std::optional<Day> add_days(Day day, int64_t days) {
  // The whole calendar spans about 7.3 million days: a longer step cannot land inside it, and
  // refusing it first keeps the sum below from overflowing.
  constexpr int64_t kCalendarDays = 7304484;
  if (days < -kCalendarDays || days > kCalendarDays) return std::nullopt;
  // Cannot overflow after the check above; the sum may still fall outside the calendar, which the
  // next test catches.
  const int64_t n = day_number(day) + days;
  if (n < pure::days_from_civil(kFirstCalendarYear, 1, 1) || n > pure::days_from_civil(kLastCalendarYear, 12, 31)) {
    return std::nullopt;
  }
  return pure::civil_from_days(n);
}

std::optional<Day> add_months(Day day, int64_t months) {
  constexpr int64_t kSpan = (kLastCalendarYear - kFirstCalendarYear + 1) * 12;
  if (months < -kSpan || months > kSpan) return std::nullopt;
  // Counts months from January of year 0. For 2024-03-31 and -1 this is 24288 + 2 - 1 = 24289,
  // which splits into year 2024 and month 2, and the day is cut from 31 to 29.
  const int64_t index = static_cast<int64_t>(day.year) * 12 + (day.month - 1) + months;
  // Floor division keeps the month within 1 to 12 for years before 0 as well.
  const int64_t year = pure::floor_div(index, 12);
  const int month = static_cast<int>(index - year * 12) + 1;
  if (year < kFirstCalendarYear || year > kLastCalendarYear) return std::nullopt;
  const int last = pure::days_in_month(year, month);
  return Day{static_cast<int16_t>(year), static_cast<uint8_t>(month),
             static_cast<uint8_t>(std::min<int>(day.day, last))};
}

int64_t window_day_count(const DayWindow& window) { return day_number(window.last) - day_number(window.first) + 1; }

// Only a week of the calendar's very first days has no Monday to start from; it keeps its day.
Day bucket_start(BucketSize size, Day day) { return bucket_start_if_any(size, day).value_or(day); }

// A month step keeps the day number, so it gives a real bucket start only when the given day is
// one: from 2024-01-31 it gives 2024-02-29.
std::optional<Day> next_bucket_start(BucketSize size, Day day) {
  switch (size) {
    case BucketSize::Day:
      return add_days(day, 1);
    case BucketSize::Week:
      return add_days(day, 7);
    case BucketSize::Month:
      return add_months(day, 1);
  }
  return std::nullopt;
}

EngineError window_years_error() {
  return invalid_error(
      fmt::format("The window goes outside the years {} to {}.", kEarliestWindowYear, kLatestWindowYear),
      "Pick an anchor and a range nearer to today.");
}

Result<std::vector<Day>> bucket_starts(BucketSize size, const DayWindow& window) {
  std::vector<Day> starts;
  // Uses the form that can fail, so a week without its Monday becomes an error here instead of a
  // first bucket that is not aligned.
  auto first = bucket_start_if_any(size, window.first);
  if (!first) return fail(window_years_error());
  Day current = *first;
  while (!(window.last < current)) {
    // Tested before adding, so exactly kMaxWindowBuckets buckets pass and only a further one
    // fails.
    if (starts.size() == kMaxWindowBuckets) {
      return fail(invalid_error(
          fmt::format("{} to {} holds more than {} {} buckets.", pure::date_text(window.first),
                      pure::date_text(window.last), kMaxWindowBuckets, bucket_size_name(size)),
          fmt::format("Use a shorter window or a bigger granularity (at most {} buckets).", kMaxWindowBuckets)));
    }
    starts.push_back(current);
    auto next = next_bucket_start(size, current);
    // At the end of the calendar there is no next start; the buckets found so far are then
    // complete. Requiring progress also keeps the loop finite.
    if (!next || !(current < *next)) break;
    current = *next;
  }
  return starts;
}

// Takes an optional so that the result of period_window or range_preset_window can be passed
// straight in; a window that could not be built gets the same error as one outside the years.
Result<DayWindow> check_window_years(const std::optional<DayWindow>& window) {
  if (window && in_window_years(window->first) && in_window_years(window->last)) return *window;
  return fail(window_years_error());
}

Result<Day> check_day_years(Day day, std::string_view label) {
  if (in_window_years(day)) return day;
  return fail(invalid_error(fmt::format("{} {} is outside the years {} to {}.", label, pure::date_text(day),
                                        kEarliestWindowYear, kLatestWindowYear),
                            fmt::format("Pass a day between {}-01-01 and {}-12-31.", kEarliestWindowYear,
                                        kLatestWindowYear)));
}

std::optional<Day> plain_day_text(std::string_view text) {
  // The signed years that parse_date_only also reads are no day an argument names.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Stops "+999-01-01", which has the right length and dashes but a sign in place of a digit.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return pure::parse_date_only(text);
}

Result<Day> parse_day_arg(std::string_view text, std::string_view label) {
  std::string_view trimmed = schema::trim_unicode_space(text);
  std::optional<Day> day = plain_day_text(trimmed);
  if (!day) {
    return fail(
        invalid_error(fmt::format("{} \"{}\" is not a day.", label, json::shown_in_message(text)), "Use YYYY-MM-DD."));
  }
  return check_day_years(*day, label);
}

Result<DayWindow> from_to_window(Day from, Day to, std::string_view label) {
  // Years are checked before order, so a reversed range with an end outside the years reports the
  // year, and from is reported before to.
  if (auto r = check_day_years(from, fmt::format("{} from", label)); !r) return fail(std::move(r.error()));
  if (auto r = check_day_years(to, fmt::format("{} to", label)); !r) return fail(std::move(r.error()));
  if (to < from) {
    return fail(invalid_error(fmt::format("{} starts on {}, after it ends on {}.", label, pure::date_text(from),
                                          pure::date_text(to)),
                              "Pass from on or before to."));
  }
  return DayWindow{from, to};
}

}  // namespace tw::tools
