/*
 * Turns the stored description of what starts an automation into a typed trigger, and a schedule
 * into the text used to recognise it later. Control runs from parse_trigger to read_schedule,
 * which uses the small number and time readers and looks at the steps only when no time text is
 * given. Input that cannot be read ends in an empty optional or an unknown trigger, not an error.
 * There is no shared state, so the functions can be called in any order.
 */
#include "core/tarnwick-core/automations/trigger.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/document.h"

namespace tw::core::automations {
namespace {

// The first present of `keys`; a present null counts as none (the later keys are not looked at).
std::optional<json::Value> first_present(const json::Value& when, std::initializer_list<std::string_view> keys) {
  // The order of the keys is their precedence. With "toTag" null and "to" set to "x", the answer
  // is none, because the null ends the search.
  for (std::string_view key : keys) {
    if (const json::Value* v = when.find(key)) {
      if (v->is_null()) return std::nullopt;
      return *v;
    }
  }
  return std::nullopt;
}

// An optional single sign and one or more digits, -128..127.
std::optional<int> parse_time_part(std::string_view text) {
  const std::optional<int64_t> v = parse_decimal_integer(text);
  if (!v || *v < -128 || *v > 127) return std::nullopt;
  return static_cast<int>(*v);
}

// "HH:MM" after trimming, anything after a second colon ignored.
std::optional<std::pair<int, int>> parse_time_of_day(std::string_view written) {
  const std::string_view text = schema::trim_unicode_space(written);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The colon was found, so colon + 1 is at most the text's length and substr cannot throw; for
  // "12:" the rest is empty and fails as a number.
  const std::string_view rest = text.substr(colon + 1);
  const std::optional<int> h = parse_time_part(text.substr(0, colon));
  const std::optional<int> m = parse_time_part(rest.substr(0, rest.find(':')));
  // The sign is judged by value, not by its presence: "+7:-0" reads as 7:00, while "-1:30" is
  // refused here.
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
  return std::pair{*h, *m};
}

// A JSON integer within signed 64 bits, or a text holding a signed decimal integer.
std::optional<int64_t> whole_number_or_text(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->kind() == json::Value::Kind::Int) return v->as_int();
  if (v->kind() == json::Value::Kind::UInt) {
    // Checked before the cast, since a larger unsigned number would turn negative and could no
    // longer be told from a real negative.
    if (v->as_uint() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v->as_uint());
  }
  if (v->is_string()) return parse_decimal_integer(v->as_string());
  return std::nullopt;
}

// Whether some step, nested ones included, makes an entry. The callback cannot end the visit, so
// `found` has to stay true once set.
bool makes_entries(const json::Array& steps) {
  bool found = false;
  visit_steps(steps, [&](const json::Value& step) {
    const std::optional<std::string> op = step_op(step);
    found = found || (op && *op == "createEntry");
  });
  return found;
}

}  // namespace

std::string_view trigger_name(const Trigger& trigger) {
  constexpr std::string_view kNames[] = {"schedule", "changed", "created", "unknown"};
  // Indexed by the variant's position, so the names must stay in the order of Trigger's
  // alternatives; a new alternative needs its name here, or the index runs past the array.
  return kNames[trigger.index()];
}

std::optional<int64_t> parse_decimal_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Gathered as a negative number, which reaches one further than a positive one.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses a digit before it can overflow. At -922337203685477580 a further 8 still fits and
    // gives exactly the minimum, while for 9 the limit rounds to -922337203685477579 and the digit
    // is refused.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // Without a minus sign the minimum stands for 9223372036854775808, which has no positive
  // counterpart in 64 bits, so negating it would overflow.
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

std::optional<Schedule> read_schedule(const json::Value& schedule, const json::Array& steps) {
  if (!schedule.is_object() || schedule.as_object().empty()) return std::nullopt;
  const json::Value* kind = schedule.find("kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  if (kind->as_string() == "interval") {
    const std::optional<int64_t> minutes = whole_number_or_text(get_either_key(schedule, "everyMinutes", "every_minutes"));
    if (!minutes || *minutes < 1) return std::nullopt;
    return IntervalSchedule{*minutes};
  }

  std::pair<int, int> at{0, 5};
  // Only a text counts as a time. A text that cannot be read makes the whole schedule unusable,
  // but a missing time or one of another type falls back to 00:05 when the steps make entries.
  if (const json::Value* time = schedule.find("time"); time && time->is_string()) {
    const auto parsed = parse_time_of_day(time->as_string());
    if (!parsed) return std::nullopt;
    at = *parsed;
  } else if (!makes_entries(steps)) {
    return std::nullopt;
  }

  if (kind->as_string() == "daily") return DailySchedule{at.first, at.second};
  if (kind->as_string() != "weekly") return std::nullopt;
  const json::Value* days = schedule.find("days");
  if (!days || !days->is_array()) return std::nullopt;
  std::vector<int> kept;
  for (const json::Value& day : days->as_array()) {
    const std::optional<int64_t> d = whole_number_or_text(&day);
    // Unusable days are dropped without spoiling the rest: [7, "1", 1, 9] keeps 7, 1 and 1, which
    // becomes [1, 7] below.
    if (d && *d >= 1 && *d <= 7) kept.push_back(static_cast<int>(*d));
  }
  // std::unique removes only neighbouring repeats, so the sort must come first. The fixed order
  // also gives equal sets of days the same signature.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  if (kept.empty()) return std::nullopt;
  return WeeklySchedule{std::move(kept), at.first, at.second};
}

// The first match wins, in the order schedule, created, changed. A present `schedule` settles the
// kind even when it cannot be read, giving a schedule trigger that cannot run. If `when` decides
// nothing, only the older text "schedule" still counts.
Trigger parse_trigger(const json::Value* when, std::optional<std::string_view> trigger_text, const json::Array& steps) {
  if (when && when->is_object()) {
    if (const json::Value* schedule = when->find("schedule")) return ScheduleTrigger{read_schedule(*schedule, steps)};
    if (const json::Value* created = when->find("created"); created && created->is_bool() && created->as_bool()) {
      return CreatedTrigger{};
    }
    if (const json::Value* changed = when->find("changed"); changed && changed->is_string()) {
      return ChangedTrigger{changed->as_string(), first_present(*when, {"toTag", "to_tag_id", "toTagId", "to"}),
                            first_present(*when, {"fromTag", "from_tag_id", "fromTagId", "from"})};
    }
  }
  if (trigger_text && *trigger_text == "schedule") return ScheduleTrigger{};
  return UnknownTrigger{};
}

// The exact text matters: it goes into the signature that armed marks are compared with, so a
// change in spacing or wording would make existing marks stop matching. Doubled braces in the
// formats print as single ones.
std::string schedule_debug_text(const std::optional<Schedule>& schedule) {
  if (!schedule) return "None";
  if (const auto* daily = std::get_if<DailySchedule>(&*schedule)) {
    return fmt::format("Some(Daily {{ h: {}, m: {} }})", daily->hour, daily->minute);
  }
  if (const auto* weekly = std::get_if<WeeklySchedule>(&*schedule)) {
    return fmt::format("Some(Weekly {{ days: [{}], h: {}, m: {} }})", fmt::join(weekly->days, ", "), weekly->hour,
                       weekly->minute);
  }
  // Whatever is neither daily nor weekly must be an interval, since std::get throws for any other
  // kind; a new kind needs its own branch above.
  return fmt::format("Some(Interval {{ minutes: {} }})", std::get<IntervalSchedule>(*schedule).minutes);
}

std::string schedule_signature(const std::optional<Schedule>& schedule, std::string_view timezone) {
  return fmt::format("{}|{}", schedule_debug_text(schedule), timezone);
}

}  // namespace tw::core::automations
