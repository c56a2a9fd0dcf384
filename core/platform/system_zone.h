// Where this computer says its local time zone is. The answer is text only: what the zone
// means (an IANA name or a POSIX rule) is decided by the caller's time library.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

struct SystemZoneSetting {
  // True when the text is the TZ variable's (an IANA name or a POSIX rule); false when it is a
  // zone name taken from the system's zone files.
  bool from_variable = false;
  std::string text;
};

// TZ when it is set (a leading ':' dropped; an empty value means UTC and gives the empty text),
// else the zone name /etc/localtime links to, else the name in /etc/timezone; nothing when none
// of them is there.
std::optional<SystemZoneSetting> system_zone_setting();

}  // namespace tw::platform
