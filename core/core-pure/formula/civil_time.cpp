#include "core/core-pure/formula/civil_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "core/core-pure/formula/tz_module/tz_module.h"
#include "core/json/value.h"
#include "core/platform/program_module.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {

namespace {

// The wall-clock seconds (since 1970-01-01T00:00 on the zone's clock) of a zoned date-time.
int64_t local_seconds_of(const ZonedDateTime& z) {
  return days_from_civil(z.date.year, z.date.month, z.date.day) * 86400 + z.time.hour * 3600 + z.time.minute * 60 +
         z.time.second;
}

// A POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0", "<+0330>-3:30", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1"),
// with the extensions of TZif footers: hours of transition times from -167 to 167.
struct PosixRule {
  struct When {
    enum class Form : uint8_t { Julian1, Julian0, MonthWeekDay } form = Form::MonthWeekDay;
    int a = 0, b = 0, c = 0;  // Jn: a = n; n: a = n; Mm.w.d: a = m, b = w, c = d
    int32_t time = 7200;      // local seconds after the day's midnight
  };
  int32_t std_offset = 0;  // seconds east of UTC
  int32_t dst_offset = 0;
  bool has_dst = false;
  When start, end;
  // The abbreviations, without the angle brackets of the quoted form ("EST", "+0330").
  std::string std_name, dst_name;

  static std::optional<PosixRule> parse(std::string_view s);
  int32_t offset_at(int64_t epoch_seconds) const;
};

}  // namespace

// A database zone keeps its transitions through the zone file's last one; beyond it the file's
// POSIX footer rule holds. The date library reads only the transitions, so without the footer a
// zone would lose its daylight-saving time after the last listed year (2037 in "fat" files,
// earlier in "slim" ones). A POSIX zone has only the rule.
// GCC's false positive in a unity batch: this file is then not the compiler's main file, so it
// warns as for a class in a header, whose field type could differ between files. This class is
// defined here alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
struct ZoneRules {
  std::string name;
  const void* database = nullptr;  // the time-zone module's handle
  std::optional<PosixRule> rule;
  // Epoch seconds from which `rule` decides the offset.
  int64_t rule_from = std::numeric_limits<int64_t>::min();
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int64_t kMinInstantSeconds = kMinInstantMs / 1000;
constexpr int64_t kMaxInstantSeconds = kMaxInstantMs / 1000;
constexpr int32_t kMaxOffsetSeconds = 93599;
// The zone files the date library reads on this platform.
constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";
// Unknown names are remembered so that repeated look-ups stay cheap, up to this many.
constexpr size_t kMaxRememberedUnknown = 1024;

}  // namespace

// The bytes of the time-zone module this program was built with (compiled in by the build).
std::span<const unsigned char> tz_module_bytes();

namespace {

// The date library's zone database sits in the time-zone module (tz_module/tz_module.h), loaded
// on the first named zone of a process: a command that reads none never maps the library nor the
// shared C++ runtime it needs. Loaded once, thread-safely; null when it cannot be loaded, which
// only a damaged program file or a system refusing the memory file causes, and then every
// database zone is unknown.
const TwkTzModule* tz_module() {
  static const TwkTzModule* const loaded = [] () -> const TwkTzModule* {
    auto entry = platform::module_entry(tz_module_bytes(), "twk-tz.so", "twk_tz_module_v1");
    if (!entry) return nullptr;
    const TwkTzModule* module = reinterpret_cast<const TwkTzModule* (*)()>(*entry)();
    if (module == nullptr || module->locate == nullptr || module->stretch_at == nullptr) return nullptr;
    return module;
  }();
  return loaded;
}

// The stretch of a database zone holding `epoch_seconds`. The zone's transitions were loaded when
// it was located, so the library does not fail here; were it to, the stretch is UTC's.
TwkTzStretch database_stretch(const void* zone, int64_t epoch_seconds) {
  TwkTzStretch stretch{};
  if (tz_module()->stretch_at(zone, epoch_seconds, &stretch) == 0) {
    stretch = TwkTzStretch{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0, "UTC"};
  }
  return stretch;
}

// The POSIX rule at the end of a TZif file (version 2 and later): the text between the last two
// newlines. Empty when the file has none or cannot be read.
std::string zone_file_footer(const std::string& name) {
  std::ifstream in(std::string(kZoneDirectory) + name, std::ios::binary);
  if (!in) return {};
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 6 || data.compare(0, 4, "TZif") != 0 || data[4] < '2' || data.back() != '\n') return {};
  const size_t start = data.rfind('\n', data.size() - 2);
  if (start == std::string::npos) return {};
  return data.substr(start + 1, data.size() - start - 2);
}

std::shared_ptr<const ZoneRules> load_database_zone(const std::string& name) {
  const TwkTzModule* module = tz_module();
  if (module == nullptr) return nullptr;
  auto rules = std::make_shared<ZoneRules>();
  rules->name = name;
  // Loads the zone's transitions now, so that later look-ups cannot fail.
  rules->database = module->locate(name.data(), name.size());
  if (rules->database == nullptr) return nullptr;
  TwkTzStretch last{};
  if (module->stretch_at(rules->database, kMaxInstantSeconds, &last) == 0) return nullptr;
  const std::string footer = zone_file_footer(name);
  // A footer that does not parse leaves the last transition's offset in force.
  rules->rule = PosixRule::parse(footer);
  rules->rule_from = last.begin;
  return rules;
}

// The zone database's own names for UTC: the zone Etc/UTC and its links. Their files hold no
// transition and the rule "UTC0", so these zones are known without the date library, whose first
// look-up lists every zone file of the system (several hundred file reads on a machine set to
// one of these names, as servers and containers usually are).
constexpr std::string_view kUtcZoneNames[] = {"Etc/UTC", "Etc/UCT", "Etc/Universal", "Etc/Zulu",
                                              "UCT",     "Universal", "Zulu"};

bool names_utc_itself(std::string_view name) {
  return std::find(std::begin(kUtcZoneNames), std::end(kUtcZoneNames), name) != std::end(kUtcZoneNames);
}

// A zone of one of those names: its own name, the rule alone, as its file reads.
std::shared_ptr<const ZoneRules> utc_named_zone(const std::string& name) {
  auto rules = std::make_shared<ZoneRules>();
  rules->name = name;
  rules->rule = PosixRule::parse("UTC0");
  return rules;
}

std::shared_ptr<const ZoneRules> database_zone(std::string_view name) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const ZoneRules>> cache;
  static size_t unknown = 0;
  std::string key(name);
  std::lock_guard lock(mutex);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::shared_ptr<const ZoneRules> rules = names_utc_itself(key) ? utc_named_zone(key) : load_database_zone(key);
  if (rules || unknown < kMaxRememberedUnknown) {
    unknown += rules ? 0 : 1;
    cache.emplace(std::move(key), rules);
  }
  return rules;
}

int32_t clamp_offset(int64_t offset) {
  return static_cast<int32_t>(std::clamp<int64_t>(offset, -kMaxOffsetSeconds, kMaxOffsetSeconds));
}

bool in_range_seconds(int64_t s) { return s >= kMinInstantSeconds && s <= kMaxInstantSeconds; }

CivilTime time_of_day(int64_t second_of_day, uint32_t nanosecond) {
  return CivilTime{static_cast<uint8_t>(second_of_day / 3600), static_cast<uint8_t>(second_of_day / 60 % 60),
                   static_cast<uint8_t>(second_of_day % 60), nanosecond};
}

// Reads an optionally signed decimal integer filling all of `text`.
std::optional<int> signed_field(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  int value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Exactly `n` ASCII digits at `pos`, advancing past them.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    const char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  pos += n;
  return true;
}

bool consume(std::string_view s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// An RFC 3339 / ISO 8601 extended timestamp that must carry "Z" or a UTC offset:
//   date:   YYYY-MM-DD, or a sign and six year digits (+002024-06-01)
//   then    "T", "t" or one space
//   time:   HH[:MM[:SS[(.|,)fraction of 1 to 9 digits]]]; a leap second 60 reads as 59
//   offset: "Z", "z", or +/-HH[[:]MM[[:]SS]] below 26 hours
//   then any number of bracketed annotations ([Europe/Paris], [u-ca=iso8601]), which do not
//   change the instant.
std::optional<int64_t> parse_timestamp(std::string_view s) {
  size_t pos = 0;
  int year = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool negative = s[pos] == '-';
    ++pos;
    if (!digits(s, pos, 6, year)) return std::nullopt;
    if (negative && year == 0) return std::nullopt;
    if (negative) year = -year;
  } else if (!digits(s, pos, 4, year)) {
    return std::nullopt;
  }
  int month = 0, day = 0;
  if (!consume(s, pos, '-') || !digits(s, pos, 2, month) || !consume(s, pos, '-') || !digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  if (!is_valid_date(year, month, day)) return std::nullopt;
  if (!(consume(s, pos, 'T') || consume(s, pos, 't') || consume(s, pos, ' '))) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  if (!digits(s, pos, 2, hour)) return std::nullopt;
  if (consume(s, pos, ':')) {
    if (!digits(s, pos, 2, minute)) return std::nullopt;
    if (consume(s, pos, ':')) {
      if (!digits(s, pos, 2, second)) return std::nullopt;
      if (consume(s, pos, '.') || consume(s, pos, ',')) {
        size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && n < 9) {
          nanos = nanos * 10 + (s[pos] - '0');
          ++pos;
          ++n;
        }
        if (n == 0 || (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) return std::nullopt;
        for (; n < 9; ++n) nanos *= 10;
      }
    }
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (second == 60) second = 59;
  int64_t offset = 0;
  if (consume(s, pos, 'Z') || consume(s, pos, 'z')) {
    offset = 0;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool negative = s[pos] == '-';
    ++pos;
    int oh = 0, om = 0, os = 0;
    if (!digits(s, pos, 2, oh)) return std::nullopt;
    const bool colon = consume(s, pos, ':');
    if (colon || (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) {
      if (!digits(s, pos, 2, om)) return std::nullopt;
      if ((colon ? consume(s, pos, ':') : (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) &&
          !digits(s, pos, 2, os)) {
        return std::nullopt;
      }
    }
    if (oh > 25 || om > 59 || os > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60 + os) * (negative ? -1 : 1);
  } else {
    return std::nullopt;  // a local time without an offset names no instant
  }
  while (pos < s.size()) {
    if (!consume(s, pos, '[')) return std::nullopt;
    const size_t close = s.find(']', pos);
    if (close == std::string_view::npos || close == pos) return std::nullopt;
    for (size_t k = pos; k < close; ++k) {
      if (static_cast<unsigned char>(s[k]) <= ' ' || s[k] == '[') return std::nullopt;
    }
    pos = close + 1;
  }
  const int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  if (!in_range_seconds(seconds)) return std::nullopt;
  return seconds * 1000 + nanos / 1000000;
}

}  // namespace

// ---- POSIX rules

namespace {

// [+|-]hh[:mm[:ss]] with hours up to `max_hours`.
bool posix_time(std::string_view s, size_t& pos, int max_hours, int32_t& out) {
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  int parts[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !consume(s, pos, ':')) break;
    const size_t begin = pos;
    int v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - begin < 3) v = v * 10 + (s[pos++] - '0');
    if (pos == begin) return false;
    parts[k] = v;
  }
  if (parts[0] > max_hours || parts[1] > 59 || parts[2] > 59) return false;
  out = (parts[0] * 3600 + parts[1] * 60 + parts[2]) * (negative ? -1 : 1);
  return true;
}

bool posix_name(std::string_view s, size_t& pos) {
  const size_t begin = pos;
  if (consume(s, pos, '<')) {
    while (pos < s.size() && s[pos] != '>') {
      const char c = s[pos];
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-')) return false;
      ++pos;
    }
    if (!consume(s, pos, '>')) return false;
    return pos - begin >= 5;  // three characters between the brackets
  }
  while (pos < s.size() && std::isalpha(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos - begin >= 3;
}

// The abbreviation a name of a rule stands for: "<+0330>" is "+0330".
std::string posix_name_text(std::string_view name) {
  if (name.size() >= 2 && name.front() == '<' && name.back() == '>') name = name.substr(1, name.size() - 2);
  return std::string(name);
}

bool posix_number(std::string_view s, size_t& pos, int lo, int hi, int& out) {
  const size_t begin = pos;
  int v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - begin < 3) v = v * 10 + (s[pos++] - '0');
  if (pos == begin || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool posix_when(std::string_view s, size_t& pos, PosixRule::When& w) {
  using Form = PosixRule::When::Form;
  if (consume(s, pos, 'J')) {
    w.form = Form::Julian1;
    if (!posix_number(s, pos, 1, 365, w.a)) return false;
  } else if (consume(s, pos, 'M')) {
    w.form = Form::MonthWeekDay;
    if (!posix_number(s, pos, 1, 12, w.a) || !consume(s, pos, '.') || !posix_number(s, pos, 1, 5, w.b) ||
        !consume(s, pos, '.') || !posix_number(s, pos, 0, 6, w.c)) {
      return false;
    }
  } else {
    w.form = Form::Julian0;
    if (!posix_number(s, pos, 0, 365, w.a)) return false;
  }
  w.time = 7200;
  if (consume(s, pos, '/') && !posix_time(s, pos, 167, w.time)) return false;
  return true;
}

// Local seconds (on the clock in force before the change) at which `w` happens in `year`.
int64_t posix_local_seconds(const PosixRule::When& w, int64_t year) {
  using Form = PosixRule::When::Form;
  int64_t day = 0;
  switch (w.form) {
    case Form::Julian1: day = days_from_civil(year, 1, 1) + (w.a - 1) + (is_leap_year(year) && w.a >= 60); break;
    case Form::Julian0: day = days_from_civil(year, 1, 1) + w.a; break;
    case Form::MonthWeekDay: {
      const int64_t first = days_from_civil(year, w.a, 1);
      const int64_t first_weekday = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; Sunday = 0
      int64_t dom = 1 + (w.c - first_weekday + 7) % 7 + 7 * (w.b - 1);
      while (dom > days_in_month(year, w.a)) dom -= 7;
      day = first + dom - 1;
      break;
    }
  }
  return day * 86400 + w.time;
}

}  // namespace

std::optional<PosixRule> PosixRule::parse(std::string_view s) {
  PosixRule r;
  size_t pos = 0;
  int32_t west = 0;
  size_t name_at = pos;
  if (!posix_name(s, pos)) return std::nullopt;
  r.std_name = posix_name_text(s.substr(name_at, pos - name_at));
  if (!posix_time(s, pos, 24, west)) return std::nullopt;
  r.std_offset = -west;
  r.dst_offset = r.std_offset + 3600;
  if (pos == s.size()) return r;
  name_at = pos;
  if (!posix_name(s, pos)) return std::nullopt;
  r.dst_name = posix_name_text(s.substr(name_at, pos - name_at));
  r.has_dst = true;
  if (pos < s.size() && s[pos] != ',') {
    if (!posix_time(s, pos, 24, west)) return std::nullopt;
    r.dst_offset = -west;
  }
  if (pos == s.size()) {
    // No rule given: the customary United States one.
    r.start = When{When::Form::MonthWeekDay, 3, 2, 0, 7200};
    r.end = When{When::Form::MonthWeekDay, 11, 1, 0, 7200};
    return r;
  }
  if (!consume(s, pos, ',') || !posix_when(s, pos, r.start) || !consume(s, pos, ',') || !posix_when(s, pos, r.end) ||
      pos != s.size()) {
    return std::nullopt;
  }
  return r;
}

int32_t PosixRule::offset_at(int64_t epoch_seconds) const {
  if (!has_dst) return std_offset;
  const int64_t year = civil_from_days(floor_div(epoch_seconds, 86400)).year;
  // Daylight time runs from each year's start to its end; where the end comes first in the
  // year (southern hemisphere) standard time runs from the end to the start instead.
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    const int64_t start = posix_local_seconds(this->start, y) - std_offset;
    const int64_t end = posix_local_seconds(this->end, y) - dst_offset;
    if (start < end) {
      if (epoch_seconds >= start && epoch_seconds < end) return dst_offset;
    } else if (epoch_seconds >= end && epoch_seconds < start) {
      return std_offset;
    }
  }
  const int64_t start = posix_local_seconds(this->start, year) - std_offset;
  const int64_t end = posix_local_seconds(this->end, year) - dst_offset;
  return start < end ? std_offset : dst_offset;
}

// ---- TimeZone

TimeZone TimeZone::fixed(int32_t offset_seconds) {
  TimeZone z;
  z.kind_ = Kind::Fixed;
  z.offset_ = clamp_offset(offset_seconds);
  return z;
}

std::optional<TimeZone> TimeZone::from_name(std::string_view iana_name) {
  if (iana_name == "UTC") return TimeZone::utc();
  if (iana_name.empty()) return std::nullopt;
  std::shared_ptr<const ZoneRules> rules = database_zone(iana_name);
  if (!rules) return std::nullopt;
  TimeZone z;
  z.kind_ = Kind::Database;
  z.rules_ = std::move(rules);
  return z;
}

std::optional<TimeZone> TimeZone::from_posix(std::string_view rule) {
  std::optional<PosixRule> parsed = PosixRule::parse(rule);
  if (!parsed) return std::nullopt;
  auto rules = std::make_shared<ZoneRules>();
  rules->rule = std::move(parsed);
  TimeZone z;
  z.kind_ = Kind::Posix;
  z.rules_ = std::move(rules);
  return z;
}

std::string_view TimeZone::name() const {
  switch (kind_) {
    case Kind::Utc: return "UTC";
    case Kind::Database: return rules_->name;
    case Kind::Fixed:
    case Kind::Posix: return {};
  }
  return {};
}

// ---- Offsets and resolution

int32_t utc_offset_at(const TimeZone& zone, int64_t epoch_seconds) {
  switch (zone.kind()) {
    case TimeZone::Kind::Utc: return 0;
    case TimeZone::Kind::Fixed: return zone.fixed_offset();
    case TimeZone::Kind::Database:
    case TimeZone::Kind::Posix: break;
  }
  const ZoneRules& rules = *zone.rules();
  if (rules.rule && (!rules.database || epoch_seconds >= rules.rule_from)) {
    return clamp_offset(rules.rule->offset_at(epoch_seconds));
  }
  return clamp_offset(database_stretch(rules.database, epoch_seconds).offset_seconds);
}

std::string zone_abbreviation(const TimeZone& zone, int64_t epoch_seconds) {
  switch (zone.kind()) {
    case TimeZone::Kind::Utc: return "UTC";
    case TimeZone::Kind::Fixed: {
      const int32_t offset = zone.fixed_offset();
      const int32_t a = offset < 0 ? -offset : offset;
      const char sign = offset < 0 ? '-' : '+';
      if (a % 3600 == 0) return fmt::format("{}{:02}", sign, a / 3600);
      return fmt::format("{}{:02}{:02}", sign, a / 3600, a / 60 % 60);
    }
    case TimeZone::Kind::Database:
    case TimeZone::Kind::Posix: break;
  }
  const ZoneRules& rules = *zone.rules();
  // The same choice between the rule and the transitions as utc_offset_at.
  if (rules.rule && (!rules.database || epoch_seconds >= rules.rule_from)) {
    const PosixRule& rule = *rules.rule;
    const bool daylight = rule.has_dst && rule.dst_offset != rule.std_offset &&
                          rule.offset_at(epoch_seconds) == rule.dst_offset;
    return daylight ? rule.dst_name : rule.std_name;
  }
  return database_stretch(rules.database, epoch_seconds).abbreviation;
}

OffsetStretch offset_stretch(const TimeZone& zone, int64_t epoch_seconds) {
  constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
  switch (zone.kind()) {
    case TimeZone::Kind::Utc: return {-kAll, kAll, 0};
    case TimeZone::Kind::Fixed: return {-kAll, kAll, zone.fixed_offset()};
    case TimeZone::Kind::Database:
    case TimeZone::Kind::Posix: break;
  }
  const ZoneRules& rules = *zone.rules();
  // As utc_offset_at decides which of the rule and the transitions holds.
  if (rules.rule && (!rules.database || epoch_seconds >= rules.rule_from)) {
    if (rules.rule->has_dst) return {epoch_seconds, epoch_seconds + 1, utc_offset_at(zone, epoch_seconds)};
    return {rules.database ? rules.rule_from : -kAll, kAll, clamp_offset(rules.rule->std_offset)};
  }
  const TwkTzStretch info = database_stretch(rules.database, epoch_seconds);
  int64_t end = info.end;
  if (rules.rule) end = std::min(end, rules.rule_from);
  return {info.begin, end, clamp_offset(info.offset_seconds)};
}

std::optional<int64_t> resolve_local_seconds(int64_t local, const TimeZone& zone) {
  // Offsets never reach a day, so the offsets a day before and after bracket at most one
  // transition around the wall-clock time.
  const int32_t before = utc_offset_at(zone, local - 86400);
  const int32_t after = utc_offset_at(zone, local + 86400);
  int64_t result = local - before;
  if (before != after) {
    const int64_t early = local - before, late = local - after;
    const bool early_ok = utc_offset_at(zone, early) == before;
    const bool late_ok = utc_offset_at(zone, late) == after;
    if (early_ok && late_ok) {
      result = std::min(early, late);  // repeated: the earlier instant
    } else if (late_ok) {
      result = late;
    }
    // Otherwise skipped (or only the earlier reading holds): the offset before the jump.
  }
  if (!in_range_seconds(result)) return std::nullopt;
  return result;
}

// ---- Instants to civil dates

ZonedDateTime to_civil_datetime(int64_t instant_ms, const TimeZone& zone) {
  // Beyond the supported range in either direction: the nearest end of it. (Mapping the far
  // future onto the epoch would silently move such dates by thousands of years.)
  const int64_t t = std::clamp(instant_ms, kMinInstantMs, kMaxInstantMs);
  ZonedDateTime z;
  z.seconds = t / 1000;
  z.nanoseconds = static_cast<int32_t>(t % 1000) * 1000000;
  z.offset_seconds = utc_offset_at(zone, floor_div(t, 1000));
  int64_t local = z.seconds + z.offset_seconds;
  int64_t nanos = z.nanoseconds;
  if (nanos < 0) {
    local -= 1;
    nanos += 1000000000;
  }
  const int64_t days = floor_div(local, 86400);
  z.date = civil_from_days(days);
  z.time = time_of_day(local - days * 86400, static_cast<uint32_t>(nanos));
  return z;
}

CivilDate to_civil_date(int64_t instant_ms, const TimeZone& zone) { return to_civil_datetime(instant_ms, zone).date; }

CivilDate utc_civil_date(int64_t instant_ms) { return to_civil_date(instant_ms, TimeZone::utc()); }

int64_t start_of_day_ms(CivilDate date, const TimeZone& zone) {
  const int64_t local = days_from_civil(date.year, date.month, date.day) * 86400;
  if (auto s = resolve_local_seconds(local, zone)) return *s * 1000;
  if (in_range_seconds(local)) return local * 1000;  // the same midnight in UTC
  // Even UTC leaves the range (the first and last days): the nearest supported instant rather
  // than the epoch, so the day keeps its place in time.
  return std::clamp(local, kMinInstantSeconds, kMaxInstantSeconds) * 1000;
}

int64_t local_day_start(int64_t instant_ms, const TimeZone& zone) {
  return start_of_day_ms(to_civil_date(instant_ms, zone), zone);
}

int64_t entry_instant(int64_t start_ms, std::optional<std::string_view> zone_name, bool all_day,
                      const TimeZone& context_zone) {
  if (all_day) return start_of_day_ms(utc_civil_date(start_ms), context_zone);
  if (!zone_name || zone_name->empty()) return start_ms;
  const std::string_view context_name = context_zone.name();
  if (!context_name.empty() && *zone_name == context_name) return start_ms;
  const std::optional<TimeZone> recorded = TimeZone::from_name(*zone_name);
  if (!recorded) return start_ms;
  const ZonedDateTime z = to_civil_datetime(start_ms, *recorded);
  const std::optional<int64_t> s = resolve_local_seconds(local_seconds_of(z), context_zone);
  if (!s) return start_ms;
  return *s * 1000 + z.time.nanosecond / 1000000;
}

// ---- Texts

std::string date_text(CivilDate date) { return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day); }

std::string long_day_text(CivilDate date) {
  static constexpr std::string_view kDayNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                   "Friday", "Saturday", "Sunday"};
  static constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",
                                                     "May",     "June",     "July",      "August",
                                                     "September", "October", "November", "December"};
  // 1970-01-01 was a Thursday (index 3 from Monday).
  const int64_t days = days_from_civil(date.year, date.month, date.day) + 3;
  const int64_t weekday = days - floor_div(days, 7) * 7;
  return fmt::format("{} {} {} {}", kDayNames[weekday], date.day, kMonthNames[date.month - 1], date.year);
}

std::string utc_iso_text(int64_t instant_ms) {
  const ZonedDateTime z = to_civil_datetime(instant_ms, TimeZone::utc());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", z.date.year, z.date.month, z.date.day, z.time.hour,
                     z.time.minute, z.time.second, z.time.nanosecond / 1000000);
}

std::optional<CivilDate> parse_date_only(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::optional<int> year = signed_field(text.substr(0, 4));
  const std::optional<int> month = signed_field(text.substr(5, 2));
  const std::optional<int> day = signed_field(text.substr(8, 2));
  if (!year || !month || !day || !is_valid_date(*year, *month, *day)) return std::nullopt;
  return CivilDate{static_cast<int16_t>(*year), static_cast<uint8_t>(*month), static_cast<uint8_t>(*day)};
}

std::optional<int64_t> parse_time_text(std::string_view text) {
  const std::string_view trimmed = schema::trim_unicode_space(text);
  if (const std::optional<CivilDate> date = parse_date_only(trimmed)) {
    return start_of_day_ms(*date, TimeZone::utc());
  }
  return parse_timestamp(trimmed);
}

std::optional<int64_t> json_time_ms(const tw::json::Value& value) {
  if (value.is_string()) return parse_time_text(value.as_string());
  if (!value.is_number()) return std::nullopt;
  const double x = value.as_number();
  if (!std::isfinite(x)) return std::nullopt;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (x >= kLimit) return std::numeric_limits<int64_t>::max();
  if (x <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// ---- Calendar

bool is_leap_year(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool is_valid_date(int64_t year, int month, int day) {
  return year >= -9999 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

int64_t days_from_civil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = floor_div(year, 400);
  const int64_t yoe = year - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = floor_div(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2);
  return CivilDate{static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
}

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace tw::pure
