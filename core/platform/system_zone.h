// Where this computer says its local time zone is. The answer is text only: what the zone
// means (an IANA name or a POSIX rule) is decided by the caller's time library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

struct SystemZoneSetting {
  // True when the text is the TZ variable's (an IANA name or a POSIX rule); false when it is a
  // zone name taken from the system's zone files.
  bool from_variable = false;
  std::string text;

  bool operator==(const SystemZoneSetting&) const = default;
};

// TZ when it is set (a leading ':' dropped; an empty value means UTC and gives the empty text),
// else the zone name /etc/localtime links to, else the name in /etc/timezone; nothing when none
// of them is there.
//
// Every write asks, so the answer from the files is kept per thread and read again only when a
// file's status (identity, size, times) differs from the last read: one status call instead of
// reading the link.
std::optional<SystemZoneSetting> system_zone_setting();

// The same, with the two files at other paths (tests).
std::optional<SystemZoneSetting> system_zone_setting_from(std::string_view localtime_path,
                                                          std::string_view timezone_path);

}  // namespace tw::platform
