#include "core/folder/format/entry_dates.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/core-pure/formula/civil_time.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

// Longer than any day or moment the folder reads ("-2026-10-11T07:00:00.123456789+03:00").
constexpr size_t kLongestDateText = 64;

pure::TimeZone zone_for_dates(std::optional<std::string_view> zone) {
  if (!zone || zone->empty()) return pure::TimeZone::utc();
  return pure::TimeZone::from_name(*zone).value_or(pure::TimeZone::utc());
}

}  // namespace

std::string date_text(int64_t ms, bool all_day, std::optional<std::string_view> zone) {
  if (ms < pure::kMinInstantMs || ms > pure::kMaxInstantMs) return std::to_string(ms);
  if (all_day) return pure::date_text(pure::utc_civil_date(ms));
  const bool named = zone && !zone->empty();
  const int32_t offset = pure::to_civil_datetime(ms, zone_for_dates(zone)).offset_seconds;
  // The offset is written without its seconds (local mean times before standard time have
  // them), so the wall clock is shown at the written offset: the text then names the stored
  // moment exactly and reads back as it.
  const int32_t written_offset = offset / 60 * 60;
  const pure::ZonedDateTime z = pure::to_civil_datetime(ms, pure::TimeZone::fixed(written_offset));
  std::string out =
      fmt::format("{}T{:02}:{:02}:{:02}", pure::date_text(z.date), z.time.hour, z.time.minute, z.time.second);
  const uint32_t millis = z.time.nanosecond / 1000000;
  if (millis != 0) out += fmt::format(".{:03}", millis);
  if (!named && offset == 0) {
    out += 'Z';
    return out;
  }
  const int32_t magnitude = std::abs(written_offset);
  out += fmt::format("{}{:02}:{:02}", written_offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return out;
}

std::expected<FolderDate, std::string> parse_folder_date(std::string_view text, std::optional<std::string_view> zone) {
  const std::string_view trimmed = schema::trim_unicode_space(text);
  auto refuse = [&] {
    return std::unexpected(fmt::format(
        "\"{}\" is not a date. Write 2026-10-11 for a day or 2026-10-11T07:00:00+03:00 for a moment.", text));
  };
  if (trimmed.size() == 10 && trimmed.find_first_of(" T") == std::string_view::npos) {
    const std::optional<pure::CivilDate> day = pure::parse_date_only(trimmed);
    if (!day) return refuse();
    return FolderDate{pure::days_from_civil(day->year, day->month, day->day) * 86400000, true};
  }
  std::string moment(trimmed);
  if (const size_t blank = moment.find(' '); blank != std::string::npos) moment[blank] = 'T';
  // A bare day has been handled above: what reads here carries a time.
  if (moment.size() > 10) {
    if (const std::optional<int64_t> at = pure::parse_time_text(moment)) return FolderDate{*at, false};
    // Without an offset the text is a wall-clock time: read it as if it were UTC, then place
    // that wall-clock time in the zone.
    if (const std::optional<int64_t> wall = pure::parse_time_text(moment + "Z")) {
      const int64_t seconds = pure::floor_div(*wall, 1000);
      if (const std::optional<int64_t> at = pure::resolve_local_seconds(seconds, zone_for_dates(zone))) {
        return FolderDate{*at * 1000 + (*wall - seconds * 1000), false};
      }
    }
  }
  return refuse();
}

std::expected<FolderDateRange, std::string> parse_folder_date_range(std::string_view text,
                                                                    std::optional<std::string_view> zone) {
  // The part before a "/" only grows as the "/" moves right, so once it is longer than any date
  // no later "/" can split the text; this keeps a text of many "/" linear.
  const std::string_view trimmed = schema::trim_unicode_space(text);
  for (size_t slash = trimmed.find('/'); slash != std::string_view::npos; slash = trimmed.find('/', slash + 1)) {
    const std::string_view left = schema::trim_unicode_space(trimmed.substr(0, slash));
    if (left.size() > kLongestDateText) break;
    const auto start = parse_folder_date(left, zone);
    if (!start) continue;
    auto end = parse_folder_date(trimmed.substr(slash + 1), zone);
    if (!end) return std::unexpected(std::move(end.error()));
    if (end->ms < start->ms) return std::unexpected(fmt::format("The end of \"{}\" is before its start.", text));
    return FolderDateRange{*start, *end};
  }
  auto single = parse_folder_date(text, zone);
  if (!single) return std::unexpected(std::move(single.error()));
  return FolderDateRange{*single, std::nullopt};
}

}  // namespace tw::folder
