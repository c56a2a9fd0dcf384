/*
 * Checks which pairs of automations find_automation_clashes reports, and the exact text of the
 * warnings. The fixture seeds one Journal collection, and the helpers build enabled, scheduled
 * automations that create entries in it. Most tests send two of them through pair_messages, which
 * runs the search on the pair and returns the message each side received. The tables then vary one
 * thing at a time: the schedule, the create steps, or the collection's name.
 */
#include "core/tarnwick-core/automations/clash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/write/write_test_support.h"

namespace tw::core::automations {
namespace {

// Text that is not a JSON array gives an empty step list instead of stopping the test.
json::Array steps_of(std::string_view text) {
  json::Value v = write_test::json_of(text);
  return v.is_array() ? v.as_array() : json::Array{};
}

// Has no unlessExists key, which leaves the step's day check on, so two automations with this step
// clash when their days meet.
constexpr std::string_view kPlainCreate = R"([{"op":"createEntry"}])";

// The defaults give an automation that clashes with any other built the same way, so a test states
// just the part that matters to it.
Automation scheduled(std::string name, Schedule schedule, std::string_view then = kPlainCreate,
                     std::string collection = "c-journal", std::string zone = "UTC") {
  Automation a;
  // The key and the id copy the name before it is moved into a.name; moving it earlier would leave
  // them with an unspecified text.
  a.key = "Automations/" + name;
  a.id = name;
  a.name = std::move(name);
  a.timezone = std::move(zone);
  a.enabled = true;
  a.collection_id = std::move(collection);
  a.trigger = ScheduleTrigger{std::move(schedule)};
  a.then = steps_of(then);
  return a;
}

Schedule every_day() { return DailySchedule{7, 0}; }
// Days are numbers with 1 for Monday, 3 for Wednesday and 5 for Friday. The time is the same as in
// every_day, so the schedules differ in their days alone.
Schedule weekly_on(std::vector<int> days) { return WeeklySchedule{std::move(days), 7, 0}; }

class ClashTest : public case_test::CaseTest {
 protected:
  // Seeds what the step texts refer to: the preset p-workout, the tags properties p-tags and
  // p-category, and a tag that can be named either by its id t-a or by its label A.
  void SetUp() override {
    CaseTest::SetUp();
    CollectionRow journal = case_test::collection_row("c-journal", "Journal");
    Preset workout;
    workout.id = "p-workout";
    workout.name = "Workout";
    journal.settings.presets.push_back(workout);
    seed_collection(journal);
    seed_property(case_test::property_row("p-tags", "c-journal", "Tags", PropertyKind::Tags));
    seed_property(case_test::property_row("p-category", "c-journal", "Category", PropertyKind::Tags));
    TagRow tag;
    tag.id = "t-a";
    tag.name = "A";
    tag.hlc = "h";
    seed([&](Connection& c) {
      ASSERT_TRUE(store_tag_row(c, tag, "{}"));
      ASSERT_TRUE(store_property_tag_row(c, PropertyTagRow{"p-tags", "t-a", "a0", "h"}));
    });
  }
  // A failed read is reported here and then becomes an empty map, so the caller can go on without
  // touching a missing result.
  ClashMap clashes(const std::vector<Automation>& automations) {
    auto r = engine().read([&](Connection& c) { return find_automation_clashes(c, automations); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(ClashMap{});
  }
  // The one message each side gets, or empty texts when the pair does not clash.
  std::pair<std::string, std::string> pair_messages(const Automation& p, const Automation& q) {
    const ClashMap found = clashes({p, q});
    std::pair<std::string, std::string> out;
    if (auto it = found.find(p.key); it != found.end()) {
      // With two automations in the search there is one possible partner, so a second warning
      // would be a duplicate.
      EXPECT_EQ(it->second.size(), 1u);
      EXPECT_EQ(it->second.at(0).key, q.key);
      out.first = it->second.at(0).message;
    }
    if (auto it = found.find(q.key); it != found.end()) {
      EXPECT_EQ(it->second.at(0).name, p.name);
      out.second = it->second.at(0).message;
    }
    // A clash is mutual: a message on one side without one on the other fails here, for each test
    // that uses this helper.
    EXPECT_EQ(out.first.empty(), out.second.empty());
    return out;
  }
};

TEST_F(ClashTest, TheDaysOfAClash) {
  struct Case {
    Schedule p, q;
    std::string q_zone;
    std::string_view days;  // empty: no clash
  };
  // Days 1,5 and 5,6 share just 5, hence "on Fridays". Monday against Tuesday does not clash
  // within one zone, but does when the zones differ, and the wording then names no weekday. Two
  // daily schedules keep "each day" even across zones.
  const Case cases[] = {
      {every_day(), every_day(), "UTC", "each day"},
      {every_day(), IntervalSchedule{15}, "UTC", "each day"},
      {weekly_on({1, 5}), weekly_on({5, 6}), "UTC", "on Fridays"},
      {weekly_on({1, 3, 5, 7}), weekly_on({1, 3, 5}), "UTC", "on Mondays, Wednesdays and Fridays"},
      {weekly_on({1}), weekly_on({2}), "UTC", ""},
      {weekly_on({1}), weekly_on({2}), "Europe/Vilnius", "on the same days"},
      {every_day(), every_day(), "Europe/Vilnius", "each day"},
  };
  for (const Case& c : cases) {
    const auto [to_p, to_q] = pair_messages(scheduled("Morning", c.p), scheduled("Evening", c.q, kPlainCreate, "c-journal", c.q_zone));
    // Testing one side is enough, because pair_messages has already checked that both sides are
    // empty together.
    if (c.days.empty()) {
      EXPECT_EQ(to_p, "") << to_q;
      continue;
    }
    // The names cross over: the message given to Morning names Evening, and the reverse.
    EXPECT_EQ(to_p, "Clashes with \"Evening\": both make a Journal entry " + std::string(c.days) + "; only one runs.");
    EXPECT_EQ(to_q, "Clashes with \"Morning\": both make a Journal entry " + std::string(c.days) + "; only one runs.");
  }
}

// Both automations run daily in the same collection and zone, so the steps alone decide the
// outcome.
TEST_F(ClashTest, WhatTheDayCheckLooksFor) {
  struct Case {
    std::string_view p_then, q_then;
    bool clash;
  };
  // A pair clashes when the day check of one side would be satisfied by the entry the other side
  // makes. The relation is not symmetric: an entry tagged A and B satisfies a check for A, while
  // one tagged A does not satisfy a check for A and B.
  const Case cases[] = {
      // Neither checks the day: both make their entries.
      {R"([{"op":"createEntry","unlessExists":false}])", R"([{"op":"createEntry","unless_exists":false}])", false},
      // One check is enough; any value but false keeps it on.
      {R"([{"op":"createEntry","unlessExists":false}])", R"([{"op":"createEntry","unlessExists":"no"}])", true},
      // Entries tagged A and B satisfy a check for A.
      {R"([{"op":"createEntry","values":{"p-tags":["A","B"]},"unlessExists":false}])",
       R"([{"op":"createEntry","values":{"p-tags":"t-a"}}])", true},
      // A check for A and B is not satisfied by an entry tagged A alone.
      {R"([{"op":"createEntry","values":{"p-tags":"A"},"unlessExists":false}])",
       R"([{"op":"createEntry","values":{"p-tags":["A","B"]}}])", false},
      // Unknown labels compare trimmed and lower-cased.
      {R"([{"op":"createEntry","values":{"p-tags":" Work "},"unlessExists":false}])",
       R"([{"op":"createEntry","values":{"p-tags":"WORK"}}])", true},
      {R"([{"op":"createEntry","values":{"p-tags":"Work"},"unlessExists":false}])",
       R"([{"op":"createEntry","values":{"p-tags":"Rest"}}])", false},
      // Values of other properties do not count.
      {R"([{"op":"createEntry","values":{"p-other":"x"},"unlessExists":false}])",
       R"([{"op":"createEntry","values":{"p-tags":"x"}}])", false},
      // A preset entry carries its category; a check for it is satisfied.
      {R"([{"op":"createEntry","preset":"p-workout","unlessExists":false}])",
       R"([{"op":"createEntry","values":{"p-category":"workout"}}])", true},
      // A preset that no longer exists leaves its step out.
      {R"([{"op":"createEntry","preset":"p-gone"}])", kPlainCreate, false},
      // Steps inside a choose step count; other ops do not.
      {R"([{"op":"choose","cases":[{"then":[{"op":"create_entry"}]}]}])", kPlainCreate, true},
      {R"([{"op":"setValue","key":"p-tags","value":"A"}])", kPlainCreate, false},
  };
  for (const Case& c : cases) {
    const auto [to_p, to_q] = pair_messages(scheduled("P", every_day(), c.p_then), scheduled("Q", every_day(), c.q_then));
    EXPECT_EQ(!to_p.empty(), c.clash) << c.p_then << " / " << c.q_then;
  }
}

// Each automation in the first search is left out for its own reason: disabled, started by a
// change, without a schedule, or aimed at a collection that was not seeded. That leaves Twice,
// which must not be compared with itself.
TEST_F(ClashTest, WhoTakesPart) {
  Automation off = scheduled("Off", every_day());
  off.enabled = false;
  Automation on_change = scheduled("Change", every_day());
  on_change.trigger = ChangedTrigger{"Status", std::nullopt, std::nullopt};
  Automation unrunnable = scheduled("Never", every_day());
  unrunnable.trigger = ScheduleTrigger{std::nullopt};
  const Automation elsewhere = scheduled("Elsewhere", every_day(), kPlainCreate, "c-missing");
  const Automation twice = scheduled("Twice", every_day(), R"([{"op":"createEntry"},{"op":"createEntry"}])");
  EXPECT_TRUE(clashes({off, on_change, unrunnable, elsewhere, twice}).empty())
      << "two steps of one automation never clash with each other";

  // With two others, one automation gets a warning for each.
  const ClashMap three = clashes({twice, scheduled("B", every_day()), scheduled("C", every_day())});
  // Twice has two create steps but gets one warning for each other automation, so 2 and not 4. The
  // assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(three.at("Automations/Twice").size(), 2u);
  EXPECT_EQ(three.at("Automations/Twice")[0].name, "B");
  EXPECT_EQ(three.at("Automations/Twice")[1].name, "C");
  EXPECT_EQ(three.at("Automations/B").size(), 2u);
  // The first warning C gets is about Twice, as in the input order; sorting by key would have put
  // B first.
  EXPECT_EQ(json::to_text(automation_clash_value(three.at("Automations/C")[0])),
            R"({"key":"Automations/Twice","message":"Clashes with \"Twice\": both make a Journal entry each day; only one runs.","name":"Twice"})");
}

// The article goes by the first character after leading spaces, while the name is printed with its
// spaces kept. Ümlaut takes "a", since Ü is not counted as a vowel, and an empty name leaves two
// spaces before "entry".
TEST_F(ClashTest, TheArticleOfTheCollection) {
  struct Case {
    std::string name;
    std::string_view entry;
  };
  const Case cases[] = {
      {"  apples", "an   apples entry"}, {"Orders", "an Orders entry"}, {"Ümlaut", "a Ümlaut entry"},
      {"9 things", "a 9 things entry"},  {"", "a  entry"},              {"Log", "a Log entry"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new id for each case, c-0 to c-5, keeps the collections apart, and both automations of the
    // pair point to the same one.
    const std::string id = "c-" + std::to_string(n++);
    seed_collection(case_test::collection_row(id, c.name));
    const auto [to_p, to_q] = pair_messages(scheduled("P", every_day(), kPlainCreate, id), scheduled("Q", every_day(), kPlainCreate, id));
    EXPECT_EQ(to_p, "Clashes with \"Q\": both make " + std::string(c.entry) + " each day; only one runs.") << c.name;
  }
}

TEST(ClashTexts, WeekdayPlurals) {
  EXPECT_EQ(weekday_plurals(0), std::vector<std::string>{});
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(weekday_plurals(kAllDays), (std::vector<std::string>{"Mondays", "Tuesdays", "Wednesdays", "Thursdays",
                                                                  "Fridays", "Saturdays", "Sundays"}));
  // Bit 0 is Monday and bit 6 is Sunday, so 0b1000001 gives the two ends of the week.
  EXPECT_EQ(weekday_plurals(0b1000001), (std::vector<std::string>{"Mondays", "Sundays"}));
}

}  // namespace
}  // namespace tw::core::automations
