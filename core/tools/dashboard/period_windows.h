// The calendar arithmetic of the dashboards' periods: windows of civil days, the start days of
// the day, week and month buckets a window splits into, and the checks that keep windows and
// day arguments inside the years the dashboards serve (1900 to 2200). Weeks run Monday to
// Sunday; a month bucket starts on the 1st.
//
// Everything here is a pure function of its arguments: no clock, no data, no time zone. Which
// day is today and how a window becomes a span of instants is the callers' business. Every
// error made here has the code invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/schema/error.h"
#include "core/tools/lists/number_series.h"

namespace tw::tools {

using Day = pure::CivilDate;

// Both ends inclusive; every window made here has first <= last.
struct DayWindow {
  Day first;
  Day last;
  bool operator==(const DayWindow&) const = default;
};

inline constexpr int kEarliestWindowYear = 1900;
inline constexpr int kLatestWindowYear = 2200;
inline constexpr size_t kMaxWindowBuckets = 5000;
inline constexpr uint32_t kLeastCustomDays = 2;
inline constexpr uint32_t kMostCustomDays = 366;
inline constexpr uint32_t kDefaultCustomDays = 7;

// A dashboard period's step; a custom step carries its day count (2 to 366), the others 0.
struct PeriodStep {
  enum class Kind : uint8_t { Day, Week, Month, Custom };
  Kind kind = Kind::Day;
  uint32_t days = 0;
  bool operator==(const PeriodStep&) const = default;
};

// "day", "week", "month" or "custom" (exact case); a custom count is clamped into 2..366, and is
// 7 when none is given. Nothing for any other text.
std::optional<PeriodStep> parse_period_step(std::string_view text, std::optional<uint32_t> days);
// "day", "week", "month" or "custom".
std::string_view period_step_name(const PeriodStep& step);
// The period holding the anchor: the day, its Monday-to-Sunday week, its month, or the custom
// run of days ending on it. Nothing when a day falls outside the calendar.
std::optional<DayWindow> period_window(const PeriodStep& step, Day anchor);

// True for the nine preset names ("period", "today", "this_week", "this_month", "last_7d",
// "last_30d", "last_90d", "last_6mo", "last_12mo").
bool is_range_preset(std::string_view name);
// How many days a "last_..." preset reaches back before its last day (6, 29, 89, 182, 364).
std::optional<int64_t> preset_day_count(std::string_view name);
// The preset's window. Its reference day is the period's last day when the range follows the
// period, else today; "this_week" and "this_month" run to date when not following. "period"
// is the period window as given. Nothing for an unknown name.
std::optional<DayWindow> range_preset_window(std::string_view preset, bool follows, const DayWindow& period,
                                             Day today);

// "day", "week", "month".
std::string_view bucket_size_name(BucketSize size);

// The day itself, the Monday of its week, or the 1st of its month.
Day bucket_start(BucketSize size, Day day);
// One day, seven days or one month later; nothing past the calendar's last year (9999).
std::optional<Day> next_bucket_start(BucketSize size, Day day);
// The bucket start days over the window, ascending; the first may lie before the window's
// first day. More than 5000 buckets is an error.
Result<std::vector<Day>> bucket_starts(BucketSize size, const DayWindow& window);

// Days and months later (or earlier, when negative); a month keeps its day, clamped to the
// target month's length. Nothing outside the years -9999 to 9999.
std::optional<Day> add_days(Day day, int64_t days);
// The day n days, weeks or months earlier; nothing when the step overflows or leaves the
// calendar.
std::optional<Day> shift_back(BucketSize size, Day day, int64_t n);
std::optional<Day> add_months(Day day, int64_t months);
// Both ends counted: a one-day window counts 1.
int64_t window_day_count(const DayWindow& window);

// The window unchanged when both ends lie in 1900 to 2200; otherwise (or without a window) the
// window error.
Result<DayWindow> check_window_years(const std::optional<DayWindow>& window);
EngineError window_years_error();
// "{label} {day} is outside the years 1900 to 2200." unless the day is inside them.
Result<Day> check_day_years(Day day, std::string_view label);
// Exactly "YYYY-MM-DD" with four-digit year, naming a real day; nothing otherwise.
std::optional<Day> plain_day_text(std::string_view text);
// A "YYYY-MM-DD" text (white space around allowed), within the years.
Result<Day> parse_day_arg(std::string_view text, std::string_view label);
// The window from-to, each end checked under "{label} from" / "{label} to"; to before from fails.
Result<DayWindow> from_to_window(Day from, Day to, std::string_view label);

}  // namespace tw::tools
