/*
 * Table-driven tests of the trigger and schedule readers. Each table pairs JSON or plain text with
 * the exact value wanted, with std::nullopt for a schedule that cannot run, and one loop feeds
 * every row through the reader. The rows mostly sit on the edges between accepted and refused
 * input, so a reader made looser or stricter shows up as a changed row. The signature tests
 * compare whole texts, because run states are matched by them.
 */
#include "core/tarnwick-core/automations/trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/automations/automation_test_support.h"

namespace tw::core::automations {
namespace {

// Parses both texts and reads the schedule in one expression, so the temporary step list lives
// until read_schedule returns. With the default empty list no step makes entries, so a schedule
// without a time gives none.
std::optional<Schedule> schedule_text_read(std::string_view schedule, std::string_view steps = "[]") {
  return read_schedule(automation_json(schedule), automation_json(steps).as_array());
}

TEST(AutomationSchedules, TimesOfDay) {
  struct Case {
    std::string_view time;
    std::optional<Schedule> want;
  };
  // Signs, leading zeros, outer blanks and a seconds part are accepted; blanks beside the inner
  // colon and trailing words are not. "24:00" and "12:60" are sound numbers outside the clock's
  // range, whereas "12:" and ":30" fail because one part has no digits.
  const std::vector<Case> cases = {
      {"7:5", DailySchedule{7, 5}},
      {"07:05:59", DailySchedule{7, 5}},
      {" 07:05 ", DailySchedule{7, 5}},
      {"+7:-0", DailySchedule{7, 0}},
      {"0007:05", DailySchedule{7, 5}},
      {"23:59", DailySchedule{23, 59}},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12", std::nullopt},
      {"12:", std::nullopt},
      {":30", std::nullopt},
      {"-1:30", std::nullopt},
      {"+:30", std::nullopt},
      {"128:00", std::nullopt},
      {"7 :05", std::nullopt},
      {"07:05 pm", std::nullopt},
  };
  for (const Case& c : cases) {
    // The time is pasted into the JSON unescaped, so a new row must not contain a quote or a
    // backslash.
    EXPECT_EQ(schedule_text_read(std::string(R"({"kind": "daily", "time": ")") + std::string(c.time) + "\"}"), c.want)
        << c.time;
  }
}

TEST(AutomationSchedules, KindsDaysAndIntervals) {
  struct Case {
    std::string_view schedule;
    std::string_view steps;
    std::optional<Schedule> want;
  };
  // In the first row 7, "1" and 1 survive as days 1 and 7: 9 is out of range, "Mon" is no number,
  // and 3.0 is not a JSON integer. Lists that keep no day give no schedule at all. Kinds are
  // matched by exact case, so "Daily" is refused.
  const std::vector<Case> cases = {
      {R"({"kind": "weekly", "time": "07:30", "days": [7, "1", 1, 9, "Mon", 3.0]})", "[]", WeeklySchedule{{1, 7}, 7, 30}},
      {R"({"kind": "weekly", "time": "07:30", "days": []})", "[]", std::nullopt},
      {R"({"kind": "weekly", "time": "07:30", "days": [0, 8]})", "[]", std::nullopt},
      {R"({"kind": "weekly", "time": "07:30"})", "[]", std::nullopt},
      {R"({"kind": "weekly", "time": "07:30", "days": "1"})", "[]", std::nullopt},
      {R"({"kind": "Daily", "time": "07:30"})", "[]", std::nullopt},
      {R"({"kind": "monthly", "time": "07:30"})", "[]", std::nullopt},
      {R"({"time": "07:30"})", "[]", std::nullopt},
      {R"({})", "[]", std::nullopt},
      // Without a time: 00:05 when a step makes entries, at any depth.
      {R"({"kind": "daily"})", R"([{"op": "create_entry"}])", DailySchedule{0, 5}},
      {R"({"kind": "daily", "time": 7})", R"([{"op": "choose", "cases": [{"then": [{"op": "createEntry"}]}]}])",
       DailySchedule{0, 5}},
      {R"({"kind": "daily"})", R"([{"op": "setValue"}])", std::nullopt},
      {R"({"kind": "daily", "time": "x"})", R"([{"op": "createEntry"}])", std::nullopt},
      {R"({"kind": "interval", "everyMinutes": 15})", "[]", IntervalSchedule{15}},
      {R"({"kind": "interval", "everyMinutes": "15"})", "[]", IntervalSchedule{15}},
      {R"({"kind": "interval", "everyMinutes": "+15"})", "[]", IntervalSchedule{15}},
      {R"({"kind": "interval", "everyMinutes": " 15"})", "[]", std::nullopt},
      {R"({"kind": "interval", "everyMinutes": 15.0})", "[]", std::nullopt},
      {R"({"kind": "interval", "everyMinutes": 0})", "[]", std::nullopt},
      {R"({"kind": "interval", "everyMinutes": -5})", "[]", std::nullopt},
      {R"({"kind": "interval", "everyMinutes": true})", "[]", std::nullopt},
      {R"({"kind": "interval", "every_minutes": 30})", "[]", IntervalSchedule{30}},
      {R"({"kind": "interval", "everyMinutes": 18446744073709551615})", "[]", std::nullopt},
      {R"({"kind": "interval", "everyMinutes": "99999999999999999999"})", "[]", std::nullopt},
  };
  // The steps are printed along with the schedule because several rows share the same schedule
  // text and differ only in their steps.
  for (const Case& c : cases) EXPECT_EQ(schedule_text_read(c.schedule, c.steps), c.want) << c.schedule << c.steps;
}

// The zone is appended unchecked, so an empty zone leaves a bare "|" at the end, and a missing
// schedule still has a signature, "None|UTC".
TEST(AutomationSchedules, Signatures) {
  EXPECT_EQ(schedule_signature(Schedule(DailySchedule{7, 5}), "Europe/Vilnius"), "Some(Daily { h: 7, m: 5 })|Europe/Vilnius");
  EXPECT_EQ(schedule_debug_text(Schedule(WeeklySchedule{{1, 3, 5}, 7, 30})), "Some(Weekly { days: [1, 3, 5], h: 7, m: 30 })");
  EXPECT_EQ(schedule_debug_text(Schedule(IntervalSchedule{15})), "Some(Interval { minutes: 15 })");
  EXPECT_EQ(schedule_signature(std::nullopt, "UTC"), "None|UTC");
  EXPECT_EQ(schedule_signature(Schedule(DailySchedule{0, 0}), ""), "Some(Daily { h: 0, m: 0 })|");
}

TEST(AutomationTriggers, WhenAndTheOlderTriggerText) {
  struct Case {
    std::optional<std::string_view> when;
    std::optional<std::string_view> trigger;
    Trigger want;
  };
  // The rows fix three orders of precedence: `schedule` before `changed`, `when` before the older
  // text, and the tag keys before plain "to" and "from". In the row with a null "toTag", the later
  // "to" must not be used. An empty property name still makes a changed trigger, while a number in
  // its place does not.
  const std::vector<Case> cases = {
      {R"({"schedule": {"kind": "daily", "time": "07:05"}, "changed": "Status"})", std::nullopt,
       ScheduleTrigger{DailySchedule{7, 5}}},
      {R"({"schedule": 5})", std::nullopt, ScheduleTrigger{}},
      {R"({"created": true})", std::nullopt, CreatedTrigger{}},
      {R"({"created": false, "changed": "Status"})", std::nullopt, ChangedTrigger{"Status", {}, {}}},
      {R"({"created": "yes"})", std::nullopt, UnknownTrigger{}},
      {R"({"changed": ""})", std::nullopt, ChangedTrigger{"", {}, {}}},
      {R"({"changed": "S", "to": null})", std::nullopt, ChangedTrigger{"S", {}, {}}},
      {R"({"changed": "S", "toTag": null, "to": "x"})", std::nullopt, ChangedTrigger{"S", {}, {}}},
      {R"({"changed": "S", "to_tag_id": "t", "to": "x", "from": 5})", std::nullopt,
       ChangedTrigger{"S", json::Value("t"), json::Value(5)}},
      {R"({"changed": "S", "toTagId": "t", "fromTag": "f", "from": 5})", std::nullopt,
       ChangedTrigger{"S", json::Value("t"), json::Value("f")}},
      {R"({"changed": 5})", "schedule", ScheduleTrigger{}},
      {R"({"changed": 5})", "changed", UnknownTrigger{}},
      {std::nullopt, "changed", UnknownTrigger{}},
      {std::nullopt, "created", UnknownTrigger{}},
      {std::nullopt, "schedule", ScheduleTrigger{}},
      {"[1]", "schedule", ScheduleTrigger{}},
      {std::nullopt, std::nullopt, UnknownTrigger{}},
  };
  // No row needs the 00:05 default, so an empty step list serves them all.
  const json::Array no_steps;
  for (const Case& c : cases) {
    const json::Value when = c.when ? automation_json(*c.when) : json::Value();
    // An absent `when` is passed as a null pointer, not as a JSON null, which is how parse_trigger
    // is told that the document has none.
    EXPECT_EQ(parse_trigger(c.when ? &when : nullptr, c.trigger, no_steps), c.want) << c.when.value_or("-");
  }
  EXPECT_EQ(trigger_name(ChangedTrigger{}), "changed");
  EXPECT_EQ(trigger_name(UnknownTrigger{}), "unknown");
}

TEST(AutomationTriggers, DecimalIntegers) {
  // The minimum has no positive counterpart, so these three lines together check that the reader
  // reaches both ends of the range and stops one past the upper one.
  EXPECT_EQ(parse_decimal_integer("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parse_decimal_integer("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parse_decimal_integer("9223372036854775808"), std::nullopt);
  // A lone sign, a second sign, a leading blank, a fraction, an exponent and a hex prefix are each
  // refused; no leading part such as the 1 of "1.0" is kept.
  for (std::string_view bad : {"", "+", "-", "1.0", "1e3", " 1", "++1", "0x10"}) {
    EXPECT_EQ(parse_decimal_integer(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tw::core::automations
