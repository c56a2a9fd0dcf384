// The time-zone module: the date library's zone database, its exceptions kept on this side.
#include "core/core-pure/formula/tz_module/tz_module.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

namespace {

using SysSeconds = date::sys_time<std::chrono::duration<int64_t>>;

int32_t fill_stretch(const date::time_zone& zone, int64_t epoch_seconds, TwkTzStretch* out) {
  const date::sys_info info = zone.get_info(SysSeconds(std::chrono::duration<int64_t>(epoch_seconds)));
  out->begin = info.begin.time_since_epoch().count();
  out->end = info.end.time_since_epoch().count();
  out->offset_seconds = info.offset.count();
  const size_t n = std::min(info.abbrev.size(), sizeof out->abbreviation - 1);
  std::memcpy(out->abbreviation, info.abbrev.data(), n);
  out->abbreviation[n] = '\0';
  return 1;
}

const void* locate_zone(const char* name, size_t size) {
  try {
    const date::time_zone* zone = date::locate_zone(std::string_view(name, size));
    // Reading one stretch loads the zone's transitions now, so that later reads cannot fail.
    TwkTzStretch ignored;
    fill_stretch(*zone, 0, &ignored);
    return zone;
  } catch (...) {
    return nullptr;
  }
}

int32_t stretch_at(const void* zone, int64_t epoch_seconds, TwkTzStretch* out) {
  try {
    return fill_stretch(*static_cast<const date::time_zone*>(zone), epoch_seconds, out);
  } catch (...) {
    return 0;
  }
}

constexpr TwkTzModule kTzModule{locate_zone, stretch_at};

}  // namespace

extern "C" const TwkTzModule* twk_tz_module_v1(void) { return &kTzModule; }
