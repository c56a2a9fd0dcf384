// Runs by hand and for a scheduled slot through the engine: what a run writes and records, the
// stable entries of a slot, the slot that already ran, the switch-off after five failed
// scheduled runs, the step texts of a run, and scheduled updates with their limits.
#include "core/tarnwick-core/automations/runner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/tarnwick-core/automations/runs_test_support.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/loading.h"
#include "core/tarnwick-core/write/row_writes.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core::automations {
namespace {


// 2024-05-01 09:30 UTC, a Wednesday.
constexpr int64_t kRunnerMay1 = 1'714'555'800'000;
// One day in milliseconds, added to a slot's time to get the same clock time on a following day.
constexpr int64_t kRunnerDay = 86'400'000;

// Due daily at 07:00, yet the tests run it at 09:30: the runner takes the slot it is handed and
// does not compare it with the schedule. The step leaves out unlessExists, so a second run for the
// same day skips instead of making a duplicate.
constexpr std::string_view kRunnerDailyEntry =
    R"({"when":{"schedule":{"kind":"daily","time":"07:00"}},"then":[{"op":"createEntry","name":"Daily review"}]})";

// Drives the runner two ways: run_by_hand goes through the engine's manual entry point, while
// run_slot builds a scheduled slot itself, since the runner does not decide what is due.
class RunnerTest : public automation_test::AutomationTest {
 public:
  // Reads the stored document anew on each call, so a run sees what an earlier run changed in it.
  // A failed load is reported and gives an empty Automation, which lets the test go on to its own
  // checks.
  Automation loaded(std::string_view id) {
    auto a = engine().read([&](Connection& c) { return load_automation(c, fmt::format("Automations/{}", id)); });
    EXPECT_TRUE(a) << a.error().text();
    return a.value_or(Automation{});
  }
  AutomationRun run_by_hand(std::string_view id, int64_t now = kRunnerMay1) {
    auto run = engine().run_automation_by_hand_at(fmt::format("Automations/{}", id), now);
    EXPECT_TRUE(run) << run.error().text();
    return run.value_or(AutomationRun{});
  }
  // Nullopt means that the slot's key had already run; an error gives nullopt too, but fails the
  // expectation first. The run happens one second after the slot's time, so a test can tell a
  // value taken from the slot from one taken from the clock.
  std::optional<AutomationRun> run_slot(std::string_view id, std::string key, int64_t scheduled_for,
                                        pure::CivilDate day) {
    RunSlot slot{std::move(key), scheduled_for, day, false};
    auto run = run_automation_now(engine(), loaded(id), slot, scheduled_for + 1000);
    EXPECT_TRUE(run) << run.error().text();
    // The outer result holds storage errors and the inner optional holds the slot that already
    // ran, so one dereference passes the optional on.
    return run ? *run : std::nullopt;
  }
  // Counts live entries, so one whose deletion is marked in deleted_at does not count. The title
  // goes into the SQL text as it is and must hold no single quote.
  int64_t entries_titled(std::string_view title) {
    return count(fmt::format("entry WHERE title = '{}' AND deleted_at IS NULL", title));
  }
};

// The record sits outside what undo takes back. Undoing the run's group removes the entry, while
// the state still holds a record equal to the one the run returned, group id included.
TEST_F(RunnerTest, AManualRunThatMakesAnEntryRecordsItsGroupAndUndoKeepsTheRecord) {
  save_automation("daily", "Daily", std::string(kRunnerDailyEntry));
  const AutomationRun run = run_by_hand("daily");
  EXPECT_EQ(run.status, "created");
  EXPECT_EQ(run.note, std::optional<std::string>("created for 2024-05-01"));
  EXPECT_EQ(run.day, std::optional<std::string>("2024-05-01"));
  EXPECT_TRUE(run.manual);
  EXPECT_EQ(run.scheduled_for, kRunnerMay1);
  ASSERT_TRUE(run.group);
  EXPECT_EQ(entries_titled("Daily review"), 1);
  EXPECT_EQ(one<std::string>(fmt::format("SELECT origin FROM log WHERE group_id = '{}' LIMIT 1", *run.group)),
            "automation");
  const json::Value reason = automation_test::automation_json(
      one<std::string>(fmt::format("SELECT reason_json FROM log WHERE group_id = '{}' LIMIT 1", *run.group)));
  EXPECT_EQ(reason.find("note")->as_string(), "Run now for 2024-05-01");

  undo_ok(*run.group);
  EXPECT_EQ(entries_titled("Daily review"), 0);
  const State state = state_of("daily");
  ASSERT_EQ(state.runs.size(), 1u);
  EXPECT_EQ(state.runs[0], run);
}

// The second run comes a minute later on the same day and finds the entry by day and name. With
// nothing written there is no group to undo, but the run still leaves a second record.
TEST_F(RunnerTest, ARunThatWroteNothingIsRecordedWithoutAGroup) {
  save_automation("daily", "Daily", std::string(kRunnerDailyEntry));
  run_by_hand("daily");
  const AutomationRun second = run_by_hand("daily", kRunnerMay1 + 60'000);
  EXPECT_EQ(second.status, "skipped_exists");
  EXPECT_EQ(second.note, std::optional<std::string>("2024-05-01 already has \"Daily review\""));
  EXPECT_EQ(second.group, std::nullopt);
  EXPECT_EQ(state_of("daily").runs.size(), 2u);
  EXPECT_EQ(entries_titled("Daily review"), 1);
}

TEST_F(RunnerTest, RunningAChangeTriggeredAutomationByHandIsRefused) {
  save_automation("on-change", "On change",
                  R"({"when":{"changed":"pStatus"},"then":[{"op":"setValue","key":"pNote","value":"x"}]})");
  save_automation("made", "Made", R"({"when":{"created":true},"then":[]})");
  // The automation "made" has no steps, which on a schedule would give nothing_to_report. Getting
  // Invalid instead shows that the trigger is checked before the steps are looked at. The message
  // uses the automation's name, not its id.
  for (std::string_view id : {"on-change", "made"}) {
    auto run = engine().run_automation_by_hand_at(fmt::format("Automations/{}", id), kRunnerMay1);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code, ErrorCode::Invalid);
    EXPECT_EQ(run.error().message, fmt::format("\"{}\" runs on a change, not on a schedule.", id == "made" ? "Made" : "On change"));
    EXPECT_EQ(run.error().fix, "Make the change it waits for instead.");
  }
  EXPECT_TRUE(state_of("on-change").runs.empty());
}

// Step failures come back as texts in the record, not as errors of the call, so run_by_hand
// succeeds for every row here.
TEST_F(RunnerTest, TheStepsOfARunGiveTheirTexts) {
  struct Case {
    std::string body;
    std::string status;
    std::optional<std::string> note;
    std::optional<std::string> error;
  };
  // A failing step neither stops the steps after it nor undoes them: in the setValue and missing
  // preset rows, then[0] fails, the second step still creates its entry, and the record carries
  // both a note and an error with status failed. A choose without cases counts as no steps,
  // whereas one whose cases all fail to hold reports that no branch matched.
  const Case cases[] = {
      {R"({"trigger":"schedule","then":[]})", "nothing_to_report", "The automation has no steps.", std::nullopt},
      {R"({"trigger":"schedule","then":[{"op":"choose","cases":[]}]})", "nothing_to_report",
       "The automation has no steps.", std::nullopt},
      {R"({"trigger":"schedule","if":"1 == 2","then":[{"op":"createEntry"}]})", "nothing_to_report",
       "The automation's condition did not hold.", std::nullopt},
      {R"({"trigger":"schedule","if":{"all":[{"key":"x","op":"present"}]},"then":[{"op":"choose","cases":[{"if":"1 == 2","then":[{"op":"createEntry"}]}]}]})",
       "nothing_to_report", "No branch matched on 2024-05-01.", std::nullopt},
      {R"({"trigger":"schedule","then":[{"op":"setValue","key":"pNote","value":"x"},{"op":"createEntry","name":"Both"}]})",
       "failed", "created for 2024-05-01", "then[0]: \"setValue\" cannot run on a schedule"},
      {R"({"trigger":"schedule","then":[{"op":"createEntry","preset":"gone"},{"op":"createEntry","name":"Second","unlessExists":false}]})",
       "failed", "created for 2024-05-01", "then[0]: the rule names a preset that no longer exists"},
      {R"({"trigger":"schedule","then":[{"value":1}]})", "failed", std::nullopt, "then[0]: a step without a verb"},
      {R"({"trigger":"schedule","then":[{"op":"runAgent"}]})", "failed", std::nullopt,
       "then[0]: the step names no agent"},
  };
  int n = 0;
  // Each row gets an automation of its own, case0, case1 and so on, so no record or slot state
  // carries over from one row to the next.
  for (const Case& c : cases) {
    const std::string id = fmt::format("case{}", n++);
    save_automation(id, id, c.body);
    const AutomationRun run = run_by_hand(id);
    EXPECT_EQ(run.status, c.status) << c.body;
    EXPECT_EQ(run.note, c.note) << c.body;
    EXPECT_EQ(run.error, c.error) << c.body;
  }
}

// A rule that does not parse ends as a failed record, not as an error of the call. The streak
// stays at 0 because it counts scheduled runs.
TEST_F(RunnerTest, ARuleThatCannotBeParsedFailsAManualRunWithoutMovingTheStreak) {
  save_automation("bad", "Bad", R"({"trigger":"schedule","if":"(1","then":[{"op":"createEntry"}]})");
  const AutomationRun run = run_by_hand("bad");
  EXPECT_EQ(run.status, "failed");
  ASSERT_TRUE(run.error);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the parser's own wording open.
  EXPECT_EQ(run.error->rfind("if: ParseError { error: ", 0), 0u) << *run.error;
  EXPECT_EQ(state_of("bad").fail_streak, 0u);
}

// Two folders that run the same slot must make the same entry, so its id, hlc and creation time
// may depend on the slot but not on the folder or the clock. The runs start 1 second and 5 seconds
// after the slot's time to show this.
TEST_F(RunnerTest, AScheduledSlotMakesTheSameEntryOnTwoDataFolders) {
  save_automation("daily", "Daily", std::string(kRunnerDailyEntry));
  auto first = run_slot("daily", "2024-05-01", kRunnerMay1, {2024, 5, 1});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "created") << first->error.value_or("");
  const std::string sql = "SELECT id || ' ' || hlc || ' ' || created_at FROM entry WHERE title = 'Daily review'";
  const std::string here = one<std::string>(sql);

  // A second fixture gives a second data folder within one test. TestBody is pure virtual in
  // GoogleTest and needs a body, and SetUp is called by hand because the framework calls it only
  // for tests it runs itself.
  struct Other : automation_test::AutomationTest {
    void TestBody() override {}
  } other;
  other.SetUp();
  other.save_automation("daily", "Daily", std::string(kRunnerDailyEntry));
  auto a = other.engine().read([&](Connection& c) { return load_automation(c, "Automations/daily"); });
  ASSERT_TRUE(a);
  auto there_run = run_automation_now(other.engine(), *a, RunSlot{"2024-05-01", kRunnerMay1, pure::CivilDate{2024, 5, 1}, false},
                                      kRunnerMay1 + 5000);
  ASSERT_TRUE(there_run && *there_run);
  EXPECT_EQ(other.one<std::string>(sql), here);
  // The hlc begins with 1714521600000, which is 2024-05-01 00:00 UTC, the start of the slot's day
  // and 34,200,000 ms before its 09:30. Neither folder's run time appears in it.
  EXPECT_NE(here.find("001714521600000:00000000:automation"), std::string::npos) << here;
}

// The key in `done` is what blocks the repeat. The second call adds neither a record nor another
// key.
TEST_F(RunnerTest, ASlotAlreadyDoneGivesNoneAndNoRecord) {
  save_automation("daily", "Daily", std::string(kRunnerDailyEntry));
  ASSERT_TRUE(run_slot("daily", "2024-05-01", kRunnerMay1, {2024, 5, 1}));
  EXPECT_EQ(run_slot("daily", "2024-05-01", kRunnerMay1, {2024, 5, 1}), std::nullopt);
  const State state = state_of("daily");
  EXPECT_EQ(state.runs.size(), 1u);
  EXPECT_EQ(state.done, std::vector<std::string>{"2024-05-01"});
}

// The document carries a field the runner has no use for, "keep", to show that switching off edits
// the stored document and does not rebuild it. The agent's name holds a JSON newline, which the
// error text shows as a space.
TEST_F(RunnerTest, TheFifthFailedScheduledRunInARowSwitchesTheAutomationOff) {
  save_automation("agent", "Agent",
                  R"({"when":{"schedule":{"kind":"daily","time":"07:00"}},"keep":"me",
                      "then":[{"op":"runAgent","agent":"no\none"}]})");
  // Each run needs a new key, because a repeated one would count as already done and leave the
  // streak where it was. Four failures stay one short of the limit.
  for (int i = 0; i < 4; ++i) {
    auto run = run_slot("agent", fmt::format("2024-05-0{}", i + 1), kRunnerMay1 + i * kRunnerDay,
                        {2024, 5, static_cast<uint8_t>(i + 1)});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, "failed");
  }
  EXPECT_EQ(state_of("agent").fail_streak, 4u);
  EXPECT_TRUE(automation_test::automation_json(one<std::string>("SELECT json FROM setting WHERE key = 'Automations/agent'"))
                  .find("enabled")
                  ->as_bool());
  ASSERT_TRUE(run_slot("agent", "2024-05-05", kRunnerMay1 + 4 * kRunnerDay, {2024, 5, 5}));

  const json::Value doc = automation_test::automation_json(one<std::string>("SELECT json FROM setting WHERE key = 'Automations/agent'"));
  EXPECT_FALSE(doc.find("enabled")->as_bool());
  EXPECT_EQ(doc.find("keep")->as_string(), "me");
  const json::Value* off = doc.find("switchedOff");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->find("why")->as_string(), "failed");
  EXPECT_EQ(off->find("failures")->as_number(), 5);
  EXPECT_EQ(off->find("lastError")->as_string(),
            "then[0]: the step names the agent \"no one\", which is not one of your agents (the Agents collection)");
  // The time is that of the fifth run, not of its slot: run_slot adds 1000 ms, which gives
  // 1,714,901,401,000.
  EXPECT_EQ(off->find("at")->as_number(), static_cast<double>(kRunnerMay1 + 4 * kRunnerDay + 1000));
  // The streak is cleared with the switch-off, so an automation that is turned on again starts
  // counting from 0.
  EXPECT_EQ(state_of("agent").fail_streak, 0u);
  // The five failed runs wrote nothing to the log, so the one row of the automation actor is the
  // setSetting that switched it off.
  EXPECT_EQ(count("log WHERE actor_kind = 'automation'"), 1);
  EXPECT_EQ(one<std::string>("SELECT json_extract(op_json, '$.command.op') || ' ' || json_extract(op_json, '$.command.key') FROM log "
                             "WHERE actor_kind = 'automation'"),
            "setSetting Automations/agent");
  const json::Value reason = automation_test::automation_json(one<std::string>("SELECT reason_json FROM log WHERE actor_kind = 'automation'"));
  EXPECT_EQ(reason.find("note")->as_string(), "Switched off after 5 failed runs");
}

// Six failures are one more than the limit for scheduled runs, yet the streak does not move and
// the automation stays enabled.
TEST_F(RunnerTest, ManualRunsNeverSwitchOff) {
  save_automation("agent", "Agent", R"({"trigger":"schedule","then":[{"op":"runAgent","agent":"nobody"}]})");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(run_by_hand("agent", kRunnerMay1 + i).status, "failed");
  EXPECT_EQ(state_of("agent").fail_streak, 0u);
  EXPECT_TRUE(automation_test::automation_json(one<std::string>("SELECT json FROM setting WHERE key = 'Automations/agent'")).find("enabled")->as_bool());
}

// The run itself does not carry out the agent's work. It stores a job and ends as queued, and the
// job's run_id ties the two together.
TEST_F(RunnerTest, AnAgentStepQueuesAJobWithTheRunsId) {
  const std::string agents(kAgentsCollectionId);
  // The first three commands go through fmt, so their JSON braces are doubled; the last is used as
  // it stands. The property id must be the same in createProperty and setValue, as the agent's key
  // is stored under it.
  apply_ok({fmt::format(R"({{"op":"createCollection","id":"{}","name":"Agents"}})", agents),
            fmt::format(R"({{"op":"createProperty","id":"e6f6b948-3e64-8e8e-8b31-fe8b3c38e379","collectionId":"{}","name":"Key","kind":"text"}})",
                        agents),
            fmt::format(R"({{"op":"createEntry","id":"ag1","collectionId":"{}","title":"Coach"}})", agents),
            R"({"op":"setValue","entryId":"ag1","propertyId":"e6f6b948-3e64-8e8e-8b31-fe8b3c38e379","value":{"text":"coach"}})"});
  save_automation("ask", "Ask", R"({"trigger":"schedule","then":[{"op":"runAgent","agent":"coach","minutes":2.5}]})");
  const AutomationRun run = run_by_hand("ask");
  EXPECT_EQ(run.status, "queued");
  EXPECT_EQ(run.note, std::optional<std::string>("The agent runs in the app."));
  // The first step runs an agent, so the manual slot carries no date. There is no group either,
  // since the run wrote nothing that could be undone.
  EXPECT_EQ(run.day, std::nullopt);
  EXPECT_EQ(run.group, std::nullopt);
  auto jobs = engine().read([&](Connection& c) { return load_agent_jobs(c); });
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].run_id, run.id);
  EXPECT_EQ((*jobs)[0].agent, "coach");
  EXPECT_EQ((*jobs)[0].minutes, std::optional<double>(2.5));
}

// A slot with a day is titled by that day; without one the title gives the slot's time in the
// automation's zone. Vilnius is three hours ahead of UTC in May, so 09:30 UTC becomes 12:30.
TEST_F(RunnerTest, RunTitlesNameTheDayOrTheLocalTime) {
  Automation a;
  a.timezone = "Europe/Vilnius";
  EXPECT_EQ(run_title(a, RunSlot{std::nullopt, kRunnerMay1, pure::CivilDate{2024, 5, 1}, true}), "Run now for 2024-05-01");
  EXPECT_EQ(run_title(a, RunSlot{std::nullopt, kRunnerMay1, std::nullopt, true}), "Run now at Wednesday 1 May 2024, 12:30");
  // An unknown zone name falls back to UTC, so the title shows 09:30.
  a.timezone = "Nowhere/Else";
  EXPECT_EQ(run_title(a, RunSlot{"1", kRunnerMay1, std::nullopt, false}), "Scheduled run at Wednesday 1 May 2024, 09:30");
}

// Scheduled updates.

class ScheduledUpdateTest : public RunnerTest {
 public:
  // Gives every entry the same known change time after the base fixture has made them. A scheduled
  // update leaves out entries changed after its slot, so tests pick slot times on either side of
  // 1000.
  void SetUp() override {
    RunnerTest::SetUp();
    exec("UPDATE main.entry SET updated_at = 1000");
  }
  // The slot's time doubles as its key, so two calls for one automation need different times or
  // the second counts as already done. The outcome is rebuilt from the record and so has no jobs.
  RunOutcome update_now(std::string_view id, int64_t scheduled_for) {
    auto run = run_slot(id, std::to_string(scheduled_for), scheduled_for, {2024, 5, 1});
    EXPECT_TRUE(run);
    RunOutcome out;
    if (run) out = new_run_outcome(run->status, run->note, run->error);
    return out;
  }
};

// The comparison is strict: with the slot at 1000, e1 changed at exactly 1000 is updated, while e2
// at 1001 keeps its state. The note counts just the entry that was written.
TEST_F(ScheduledUpdateTest, AnEntryChangedAfterTheSlotIsLeftAlone) {
  save_automation("mark", "Mark", R"({"trigger":"schedule","then":[{"op":"setValue","key":"pNote","value":"marked"}]})");
  exec("UPDATE main.entry SET updated_at = 1001 WHERE id = 'e2'");
  const RunOutcome out = update_now("mark", 1000);
  EXPECT_EQ(out.status, "created");
  EXPECT_EQ(out.note, std::optional<std::string>("Updated 1 matching entry; later changes were kept."));
  EXPECT_EQ(text_value("e1", "pNote"), "marked");
  EXPECT_EQ(text_value("e2", "pNote"), std::nullopt);
}

// The condition's key has spaces around it and still finds its property; otherwise the run would
// fail with the text for a missing condition property.
TEST_F(ScheduledUpdateTest, ValuesAlreadyHeldReportNothing) {
  save_automation("mark", "Mark",
                  R"({"trigger":"schedule","if":{"all":[{"key":" status ","op":"empty"}]},"then":[{"op":"setValue","key":"pNote","value":"m"}]})");
  EXPECT_EQ(update_now("mark", 2000).status, "created");
  // Sets the change times back before the slot, so the second run reports 0 because the values are
  // already equal and not because the entries look newly changed.
  exec("UPDATE main.entry SET updated_at = 1000");
  const RunOutcome again = update_now("mark", 3000);
  EXPECT_EQ(again.status, "nothing_to_report");
  EXPECT_EQ(again.note, std::optional<std::string>("Updated 0 matching entries; later changes were kept."));
}

// These errors carry no "then[0]:" prefix, unlike those of a failing createEntry step, because a
// scheduled update is refused as a whole.
TEST_F(ScheduledUpdateTest, StepsAndConditionsMustNameLiveProperties) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"trigger":"schedule","then":[{"op":"setValue","key":"Note","value":"x"}]})",
       "Property Note no longer exists."},
      {R"({"trigger":"schedule","then":[{"op":"setValue","value":"x"}]})", "A scheduled update names no property."},
      {R"({"trigger":"schedule","then":[{"op":"setValue","key":"pNote"}]})", "A scheduled update needs a value."},
      {R"({"trigger":"schedule","if":{"any":[{"key":"title","op":"present"}]},"then":[{"op":"setValue","key":"pNote","value":1}]})",
       "Condition property title no longer exists."},
      {R"({"trigger":"schedule","collectionId":"gone","then":[{"op":"setValue","key":"pNote","value":1}]})",
       "The automation's collection no longer exists."},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = fmt::format("u{}", n++);
    save_automation(id, id, c.body);
    // The slots lie after the entries' change time of 1000, so the time limit cannot be what keeps
    // the values unwritten.
    const RunOutcome out = update_now(id, 5000 + n);
    EXPECT_EQ(out.status, "failed") << c.body;
    EXPECT_EQ(out.error, std::optional<std::string>(c.error)) << c.body;
  }
  EXPECT_EQ(text_value("e1", "pNote"), std::nullopt);
}

// The limit is inclusive: 10,000 matches are all updated, and anything above that fails without a
// partial update.
TEST_F(ScheduledUpdateTest, TenThousandMatchesUpdateAndOneMoreChangesNothing) {
  // Stores the rows directly, with a change time of 1000 that does not lie after the slot. With e1
  // they make 9,999 + 1 = 10,000, as the condition leaves out the entry titled "Write Ben".
  seed([](Connection& c) {
    for (int i = 0; i < 9'999; ++i) {
      EntryRow row = case_test::entry_row(fmt::format("m{:05}", i), "c1", "bulk");
      row.updated_at = 1000;
      ASSERT_TRUE(store_entry_row(c, row, "{}"));
    }
  });
  save_automation("bulk", "Bulk", R"({"trigger":"schedule","if":{"all":[{"key":"@title","op":"neq","value":"Write Ben"}]},
                                      "then":[{"op":"setValue","key":"pPrio","value":7}]})");
  // e1 and the 9,999: exactly 10,000.
  const RunOutcome out = update_now("bulk", 1000);
  EXPECT_EQ(out.status, "created");
  EXPECT_EQ(out.note, std::optional<std::string>("Updated 10000 matching entries; later changes were kept."));

  seed([](Connection& c) {
    EntryRow row = case_test::entry_row("m-extra", "c1", "bulk");
    row.updated_at = 1000;
    ASSERT_TRUE(store_entry_row(c, row, "{}"));
  });
  // The first update touched these entries, so their times are set back; otherwise the slot at
  // 1000 could pass them over and the match count would stay under the limit.
  exec("UPDATE main.entry SET updated_at = 1000");
  // Without a condition, the added row and the entry that the first automation left out both
  // match, which takes the total past 10,000.
  save_automation("bulk2", "Bulk two", R"({"trigger":"schedule","then":[{"op":"setValue","key":"pPrio","value":8}]})");
  exec("UPDATE main.entry SET updated_at = 1000");
  const RunOutcome over = update_now("bulk2", 1000);
  EXPECT_EQ(over.status, "failed");
  EXPECT_EQ(over.error, std::optional<std::string>("The update matches more than 10000 entries; narrow its conditions."));
  // No entry holds the new value 8, so the count was checked before any write was kept.
  EXPECT_EQ(count("value WHERE property_id = 'pPrio' AND num = 8"), 0);
}

}  // namespace
}  // namespace tw::core::automations
