// The date texts of folder files: how an entry's date, a date value and a creation time are
// written in front matter, and how a day or a moment written there is read back.
//
// A written moment carries its zone's offset at that moment, so it reads back as the same
// instant whatever zone the reader assumes. A zone name the zone database does not know counts
// as UTC but still writes "+00:00", which reads back as the same moment too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::folder {

// A day (all-day: 2026-10-11, from its UTC calendar day) or a moment in the zone
// (2026-10-11T07:00:00+03:00; ".500" only when the milliseconds are not zero; "Z" when no zone
// is named). An empty zone name counts as none. An instant outside the years -9999 to 9999 is
// written as its number of milliseconds.
std::string date_text(int64_t ms, bool all_day, std::optional<std::string_view> zone);

// The same text under the name the folder's other writers and readers use.
inline std::string folder_time_text(int64_t ms, bool date_only, std::optional<std::string_view> zone) {
  return date_text(ms, date_only, zone);
}

struct FolderDate {
  int64_t ms = 0;
  bool all_day = false;
  bool operator==(const FolderDate&) const = default;
};

// Reads one day or one moment written in the folder. The text is trimmed; ten characters
// without a blank or a "T" are a day (all-day, at 00:00 UTC); otherwise a blank may stand for
// the "T", and a date and time with an offset is that moment, one without an offset a wall-clock
// time in `zone` (UTC when none is given or it is unknown). Anything else gives the message
// that shows the person both forms.
std::expected<FolderDate, std::string> parse_folder_date(std::string_view text, std::optional<std::string_view> zone);

// A day or moment, or two of them written "start/end". The first "/" whose left part reads as a
// date splits the text, and then the right part must read too; a text with no such "/" is one
// date without an end. An end before the start gives the message naming the whole text; a part
// that does not read gives its own message.
struct FolderDateRange {
  FolderDate start;
  std::optional<FolderDate> end;
  bool operator==(const FolderDateRange&) const = default;
};
std::expected<FolderDateRange, std::string> parse_folder_date_range(std::string_view text,
                                                                    std::optional<std::string_view> zone);

}  // namespace tw::folder
