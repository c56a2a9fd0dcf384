/*
 * These tests pin what the listing says about one automation and which agent steps it reports. The
 * summary tests build an automation and a run state by hand, pass them with a fixed current time
 * to summarize_automation, and compare fields or the exact JSON text. No clock is read, so the
 * expected times can be worked out by hand from one base moment. The agent tests seed a small
 * collection of agents and read through the engine, because their answer depends on stored rows
 * and on who is asking.
 */
#include "core/tarnwick-core/automations/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/tarnwick-core/automations/agents.h"
#include "core/tarnwick-core/automations/agents_test_support.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/write/command_checks.h"
#include "core/tarnwick-core/write/write_test_support.h"

namespace tw::core::automations {
namespace {

// Milliseconds in a minute; the times in these tests are epoch milliseconds, so hours and days are
// built up from this, as in 24 * 60 * kMinute for a day.
constexpr int64_t kMinute = 60'000;
// Saturday 30 March 2024, 08:00 in Vilnius (EET); the clocks go forward that night.
constexpr int64_t kBeforeSpring = 1'711'778'400'000;

// An enabled daily automation whose row last changed at kBeforeSpring. That stamp matters to the
// next-run tests, which expect a never-armed schedule to be counted from it unless the listing's
// time is earlier. updated_at is left unset, so a test that needs the document's own time sets it.
Automation daily(uint8_t hour, uint8_t minute, std::string zone = "UTC") {
  Automation a;
  a.key = "Automations/a1";
  a.id = "a1";
  a.name = "Morning";
  a.timezone = std::move(zone);
  a.enabled = true;
  a.trigger = ScheduleTrigger{Schedule{DailySchedule{hour, minute}}};
  a.row_updated_at = kBeforeSpring;
  return a;
}

// Sets the id and status alone; the run's other fields keep their defaults, which is why the JSON
// expected further down shows manual false and both times 0.
AutomationRun run_named(std::string id) {
  AutomationRun r;
  r.id = std::move(id);
  r.status = "created";
  return r;
}

TEST(AutomationSummary, TriggersAndProblems) {
  struct Case {
    Trigger trigger;
    std::string_view name;
    std::optional<std::string_view> problem;
  };
  // A schedule trigger holding no schedule still goes by the name "schedule" but carries a
  // problem, so name and problem have to be checked separately.
  const Case cases[] = {
      {ScheduleTrigger{Schedule{DailySchedule{7, 0}}}, "schedule", std::nullopt},
      {ScheduleTrigger{std::nullopt}, "schedule", kNoRunnableScheduleProblem},
      {ChangedTrigger{"Status", std::nullopt, std::nullopt}, "changed", std::nullopt},
      {CreatedTrigger{}, "created", std::nullopt},
      {UnknownTrigger{}, "unknown", kUnknownTriggerProblem},
  };
  for (const Case& c : cases) {
    Automation a = daily(7, 0);
    a.trigger = c.trigger;
    const AutomationSummary s = summarize_automation(a, State{}, kBeforeSpring, {});
    EXPECT_EQ(s.trigger, c.name);
    EXPECT_EQ(s.problem, c.problem ? std::optional<std::string>(std::string(*c.problem)) : std::nullopt) << c.name;
    // The automation is enabled and has an empty state here, so a next run is expected exactly
    // when there is a schedule that can run.
    EXPECT_EQ(s.next_run_at.has_value(), c.name == "schedule" && !c.problem) << c.name;
  }
  Automation off = daily(7, 0);
  off.enabled = false;
  EXPECT_FALSE(summarize_automation(off, State{}, kBeforeSpring, {}).next_run_at) << "a switched-off one has none";
}

TEST(AutomationSummary, NextRun) {
  // Worked out across the clock change: 07:05 on Sunday is summer time, 04:05 UTC.
  Automation a = daily(7, 5, "Europe/Vilnius");
  // The row changed at 08:00 on Saturday in Vilnius, after that day's 07:05, so the next one is
  // Sunday's. Summer time has begun by then, putting it at 04:05 UTC instead of 05:05.
  EXPECT_EQ(summarize_automation(a, State{}, kBeforeSpring + 10 * kMinute, {}).next_run_at,
            std::optional<int64_t>(1'711'857'900'000));
  // The listing's time counts when it comes before the row's last change.
  EXPECT_EQ(summarize_automation(a, State{}, kBeforeSpring - 24 * 60 * kMinute, {}).next_run_at,
            std::optional<int64_t>(1'711'775'100'000));

  // The mark's signature equals the one the current schedule and zone give, so its stored time is
  // taken over. The time 42 could not come out of the schedule, which proves that it was copied
  // and not worked out.
  State armed;
  armed.armed = true;
  armed.armed_sig = "Some(Daily { h: 7, m: 5 })|Europe/Vilnius";
  armed.next_run_at = 42;
  EXPECT_EQ(summarize_automation(a, armed, kBeforeSpring, {}).next_run_at, std::optional<int64_t>(42));
  armed.next_run_at.reset();
  EXPECT_EQ(summarize_automation(a, armed, kBeforeSpring, {}).next_run_at, std::nullopt)
      << "the app's mark holds even when it has no time";

  // Armed for 07:00 while the document now says 08:00: worked out again.
  Automation later = daily(8, 0);
  // The signature differs from the document's only in the hour, and that is enough for the stored
  // 42 to be dropped. Counting restarts from the row's change at 06:00 UTC, so 08:00 UTC is two
  // hours on.
  State old_mark;
  old_mark.armed = true;
  old_mark.armed_sig = "Some(Daily { h: 7, m: 0 })|UTC";
  old_mark.next_run_at = 42;
  EXPECT_EQ(summarize_automation(later, old_mark, kBeforeSpring, {}).next_run_at,
            std::optional<int64_t>(kBeforeSpring + 2 * 60 * kMinute));  // 08:00 UTC is 10:00 in Vilnius

  // An automation carried over from the older app, never armed here, counts from its document.
  Automation carried = daily(8, 0);
  carried.enabled_in_v1 = true;
  // Three days back at 06:00 UTC, so the next 08:00 UTC is two hours after that and lies well
  // before the current time. A next run in the past is expected here and is not moved forward.
  carried.updated_at = kBeforeSpring - 3 * 24 * 60 * kMinute;
  EXPECT_EQ(summarize_automation(carried, State{}, kBeforeSpring, {}).next_run_at,
            std::optional<int64_t>(*carried.updated_at + 2 * 60 * kMinute));
  // Having been armed at some time, even without a mark now, ends the special counting from the
  // document; the row's change is the start again.
  State ever;
  ever.ever_armed = true;
  EXPECT_EQ(summarize_automation(carried, ever, kBeforeSpring, {}).next_run_at,
            std::optional<int64_t>(kBeforeSpring + 2 * 60 * kMinute));
}

TEST(AutomationSummary, RunsNewestFirstAndTheSwitchOff) {
  Automation a = daily(7, 0);
  a.enabled = false;
  // A stored failure count of 0 is expected to come out as 5, in the number and in the message
  // alike, while the stored 3 further down is kept as it is.
  a.switched_off = SwitchedOff{0, "boom", 77};
  State s;
  // The state holds its runs oldest first; the summary turns them round, so r3 leads the list and
  // is also the last run.
  s.runs = {run_named("r1"), run_named("r2"), run_named("r3")};
  const AutomationSummary summary = summarize_automation(a, s, kBeforeSpring, {});
  ASSERT_EQ(summary.runs.size(), 3u);
  EXPECT_EQ(summary.runs[0].id, "r3");
  EXPECT_EQ(summary.runs[2].id, "r1");
  ASSERT_TRUE(summary.last_run);
  EXPECT_EQ(summary.last_run->id, "r3");
  ASSERT_TRUE(summary.switched_off);
  EXPECT_EQ(*summary.switched_off, (SummarySwitchedOff{5, "boom", 77, "Switched off after 5 failed runs"}));
  a.switched_off->failures = 3;
  EXPECT_EQ(summarize_automation(a, s, kBeforeSpring, {}).switched_off->message, "Switched off after 3 failed runs");
}

TEST(AutomationSummary, TheValueFormLeavesOutWhatIsAbsent) {
  Automation a = daily(7, 0);
  a.trigger = CreatedTrigger{};
  // The text is compared whole, so key order counts too. Absent fields such as lastRun, problem
  // and nextRunAt vanish, but an empty run list and a false madeByYou are still written.
  EXPECT_EQ(json::to_text(automation_summary_value(summarize_automation(a, State{}, kBeforeSpring, {}))),
            R"({"enabled":true,"id":"a1","key":"Automations/a1","madeByYou":false,"name":"Morning","runs":[],"timezone":"UTC","trigger":"created"})");

  // The opposite case, with the optional parts filled in. The automation is switched off, so no
  // nextRunAt appears although its daily schedule could run.
  Automation b = daily(7, 0);
  b.enabled = false;
  b.collection_id = "c1";
  b.switched_off = SwitchedOff{5, "e", 9};
  State s;
  s.runs = {run_named("r1")};
  const std::vector<AutomationClash> clashes = {{"Automations/b", "B", "m"}};
  EXPECT_EQ(json::to_text(automation_summary_value(summarize_automation(b, s, kBeforeSpring, clashes))),
            R"({"clashes":[{"key":"Automations/b","message":"m","name":"B"}],"collectionId":"c1","enabled":false,)"
            R"("id":"a1","key":"Automations/a1","lastRun":{"id":"r1","manual":false,"ranAt":0,"scheduledFor":0,)"
            R"("status":"created"},"madeByYou":false,"name":"Morning","runs":[{"id":"r1","manual":false,"ranAt":0,)"
            R"("scheduledFor":0,"status":"created"}],"switchedOff":{"at":9,"failures":5,"lastError":"e",)"
            R"("message":"Switched off after 5 failed runs"},"timezone":"UTC","trigger":"schedule"})");
}

// Seeds one collection with two agents: one with a model of its own and open to AI, the other
// without a model and closed to AI. Together they cover both the own and default wording and the
// access check.
class AgentModelsTest : public case_test::CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    const std::string c(kAgentsCollectionId);
    seed_collection(case_test::collection_row(c, "Agents"));
    seed_property(case_test::property_row(std::string(kAgentKeyPropertyId), c, "Key", PropertyKind::Text));
    seed_property(case_test::property_row(std::string(kAgentModelPropertyId), c, "Model", PropertyKind::Text));
    // The blanks around the title are deliberate: the expected line begins with "Coach:", so the
    // title has to be trimmed for display.
    seed_entry(case_test::entry_row("e-coach", c, "  Coach "));
    EntryRow quiet = case_test::entry_row("e-quiet", c, "Quiet");
    quiet.ai = AiAccess::None;  // closed to AI
    seed_entry(quiet);
    text("e-coach", kAgentKeyPropertyId, "coach");
    text("e-coach", kAgentModelPropertyId, "gpt-x");
    text("e-quiet", kAgentKeyPropertyId, "quiet-one");
  }
  void text(std::string_view entry, std::string_view property, std::string value) {
    agents_test::seed_text_value(*this, entry, property, std::move(value));
  }
  // Runs agent_models inside an engine read. A failed read is recorded as a test failure and gives
  // an empty list, so the caller's size check stops the test before it indexes anything.
  std::vector<AgentModelItem> models(const Actor& actor, std::string_view document) {
    const json::Value doc = write_test::json_of(document);
    auto r = engine().read([&](Connection& conn) { return agent_models(conn, actor, doc); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::vector<AgentModelItem>{});
  }
};

TEST_F(AgentModelsTest, EveryAgentStepWithItsModel) {
  // Six agent steps that give three items: the second "coach" is folded into the first, "nobody"
  // matches no agent, and the blank key is left out. "Coach" stays apart from "coach" because
  // items go by the key as written, though both name the same agent. The nested step shows that
  // cases are searched as well.
  const std::string doc = R"({"then":[
      {"op":"runAgent","agent":"coach"},
      {"op":"run_agent","agent":"coach"},
      {"op":"choose","cases":[{"then":[{"op":"runAgent","agent_key":"Coach"}]}],"else":[{"op":"runAgent","agent":"nobody"}]},
      {"op":"runAgent","agent":"  "},
      {"op":"runAgent","agent":"quiet-one"}]})";
  const std::vector<AgentModelItem> person = models(actor_, doc);
  ASSERT_EQ(person.size(), 3u);
  EXPECT_EQ(person[0], (AgentModelItem{"coach", "e-coach", "gpt-x", true, "Coach: Model: gpt-x (its own)"}));
  EXPECT_EQ(person[1].agent, "Coach") << "the key as the step wrote it";
  EXPECT_EQ(person[2].agent, "quiet-one");
  EXPECT_FALSE(person[2].own);
  // The default model's name is taken from the item itself, so the test checks the wording without
  // fixing which model is the default.
  EXPECT_EQ(person[2].line, "Quiet: Model: " + person[2].model + " (the default)");
  EXPECT_EQ(json::to_text(agent_model_item_value(person[0])),
            R"x({"agent":"coach","agentId":"e-coach","line":"Coach: Model: gpt-x (its own)","model":"gpt-x","own":true})x");

  // An AI may not read the entry closed to it.
  const Actor ai = Actor::make(schema::ActorKind::Ai, "chat", std::string(case_test::kDevice));
  // The same document read as an AI loses "quiet-one" without an error, leaving the two spellings
  // of the coach.
  const std::vector<AgentModelItem> for_ai = models(ai, doc);
  ASSERT_EQ(for_ai.size(), 2u);
  EXPECT_EQ(for_ai[1].agent, "Coach");
  // A `then` that is not a list, like a missing one, counts as having no steps.
  EXPECT_TRUE(models(actor_, R"({"then":{}})").empty());
  EXPECT_TRUE(models(actor_, R"({})").empty());
}

}  // namespace
}  // namespace tw::core::automations
