// TimeZone and TimeContext: the zone and the moment that one query, read or formula evaluation
// works in.
//
// A TimeZone is UTC, a zone of the IANA database (found by name), a fixed UTC offset, or a POSIX
// TZ rule. Only UTC (named "UTC") and database zones carry a name. Zones are cheap to copy:
// database zones are loaded once per process and shared. This header is light on purpose; the
// date library stays inside civil_time.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tw::pure {

// The rules behind a database or POSIX zone; opaque outside civil_time.cpp.
struct ZoneRules;

class TimeZone {
 public:
  enum class Kind : uint8_t { Utc, Database, Fixed, Posix };

  // UTC.
  TimeZone() = default;
  static TimeZone utc() { return TimeZone(); }
  // A fixed offset east of UTC in seconds, kept within +-93599.
  static TimeZone fixed(int32_t offset_seconds);
  // "UTC" gives UTC; any other name is looked up in the zone database (the database's own names
  // for UTC, such as "Etc/UTC", without reading it). Nothing when unknown.
  static std::optional<TimeZone> from_name(std::string_view iana_name);
  // A POSIX TZ rule such as "EST5EDT,M3.2.0,M11.1.0". Nothing when it does not parse.
  static std::optional<TimeZone> from_posix(std::string_view rule);

  Kind kind() const { return kind_; }
  // "UTC", the database name, or empty for fixed offsets and POSIX rules.
  std::string_view name() const;
  // The offset of a fixed zone (0 for the others).
  int32_t fixed_offset() const { return offset_; }
  const ZoneRules* rules() const { return rules_.get(); }

 private:
  Kind kind_ = Kind::Utc;
  int32_t offset_ = 0;
  std::shared_ptr<const ZoneRules> rules_;
};

// The moment (UTC milliseconds) and the zone that one computation runs in.
struct TimeContext {
  int64_t now_ms = 0;
  TimeZone zone;
};

}  // namespace tw::pure
