/*
 * Pins how automation runs, agent jobs and the run state are read, written and recorded. The first
 * half works on text alone: it compares the written JSON byte for byte and the reader's errors
 * down to the column. The second half drives record_automation_run and set_automation_run_status
 * through a test engine. There, records live in two kinds of `meta` rows, one state row per
 * automation id and one job queue shared by all automations, so a recorded run may touch both.
 * Tests compare the raw row text where "nothing changed" is the point, because the loading
 * functions read damaged text as empty.
 */
#include "core/tarnwick-core/automations/run_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/run_state.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/storage/main_database.h"

namespace tw::core::automations {
namespace {

// The run has neither day, note, error nor group, and `manual` keeps its default of false. Tests
// that record into the database pass kNow as `ran_at`: with the default of 2 the run would lie far
// outside the 40 days that pruning keeps.
AutomationRun plain_run(std::string id, std::string status = "created", int64_t ran_at = 2) {
  AutomationRun r;
  r.id = std::move(id);
  r.scheduled_for = 1;
  r.ran_at = ran_at;
  r.status = std::move(status);
  return r;
}

// `instructions`, `notify`, `minutes` and the two claim members keep their defaults, so the job
// counts as waiting. Recording tests must set `automation_id` to the id of their automation, since
// "a" is fixed here.
AgentJob plain_job(std::string run_id, std::string key) {
  AgentJob j;
  j.run_id = std::move(run_id);
  j.key = std::move(key);
  j.automation_id = "a";
  j.name = "Coach";
  j.agent = "coach";
  j.timezone = "UTC";
  j.scheduled_for = 5;
  j.queued_at = 6;
  j.message = "m";
  return j;
}

// ---- the JSON forms ----

TEST(RunRecordJson, RunIsWrittenInItsOrderLeavingOutWhatIsAbsent) {
  // `manual` is written even when it is false, while day, note, error and group disappear
  // altogether when they hold nothing.
  EXPECT_EQ(write_automation_run(plain_run("r")), R"({"id":"r","scheduledFor":1,"ranAt":2,"status":"created","manual":false})");
  AutomationRun full = plain_run("r", "failed");
  full.day = "2024-05-01";
  full.note = "n";
  full.error = "e";
  full.group = "g";
  full.manual = true;
  // With every member set the text shows the fixed order, in which `day` stands between the two
  // times and `manual` comes last.
  const std::string text = write_automation_run(full);
  EXPECT_EQ(text,
            R"({"id":"r","scheduledFor":1,"day":"2024-05-01","ranAt":2,"status":"failed","note":"n","error":"e","group":"g","manual":true})");
  auto back = read_automation_run(text);
  ASSERT_TRUE(back) << back.error().text();
  // Reading the text back must give an equal run, so no member may be lost or swapped between
  // writer and reader.
  EXPECT_EQ(*back, full);
  // The value form holds the same members, written in key order.
  EXPECT_EQ(json::to_text(automation_run_value(full)),
            R"({"day":"2024-05-01","error":"e","group":"g","id":"r","manual":true,"note":"n","ranAt":2,"scheduledFor":1,"status":"failed"})");
}

TEST(RunRecordJson, RunReadingRules) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
  };
  // Optional members may be missing or null, but a null `manual` is refused although a missing one
  // means false. A missing member is reported at the closing brace, a repeated one at the end of
  // its second key. The array form takes members by position. With two elements the absent third,
  // `day`, counts as none, so the first real gap is index 3 (`ranAt`) and the text says "invalid
  // length 3", just as it does for three elements. Five elements are enough, and a tenth is
  // trailing text.
  const Case cases[] = {
      {R"({"id":"r","scheduledFor":1,"ranAt":2,"status":"s"})", ""},
      {R"({"id":"r","scheduledFor":1,"ranAt":2,"status":"s","day":null,"note":null,"error":null,"group":null})", ""},
      {R"({"id":"r","scheduledFor":1,"ranAt":2,"status":"s","manual":null})",
       "invalid type: null, expected a boolean at line 1 column 63"},
      {R"({"id":"r","scheduledFor":1,"status":"s"})", "missing field `ranAt` at line 1 column 40"},
      {R"({"id":"r","id":"q","scheduledFor":1,"ranAt":2,"status":"s"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"r","scheduledFor":1.0,"ranAt":2,"status":"s"})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 28"},
      {R"(["r",1,null,2,"s"])", ""},
      {R"(["r",1])", "invalid length 3, expected struct AutomationRun with 9 elements at line 1 column 7"},
      {R"(["r",1,null])", "invalid length 3, expected struct AutomationRun with 9 elements at line 1 column 12"},
      {R"(["r",1,null,2])", "invalid length 4, expected struct AutomationRun with 9 elements at line 1 column 14"},
      {R"(["r",1,null,2,"s",null,null,null,false,1])", "trailing characters at line 1 column 40"},
  };
  for (const Case& c : cases) {
    auto r = read_automation_run(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      // None of the accepted texts sets `manual`, so each must come back with the default.
      EXPECT_FALSE(r->manual) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
}

// `minutes` is a double, so a stored 20 reads as 20.0 and is written back as "20.0". Comparing
// stored text with rewritten text therefore fails for whole minutes, even though the job is the
// same.
TEST(RunRecordJson, JobMinutesKeepTheirFloatForm) {
  const std::string stored =
      R"({"runId":"r","key":"Automations/a","automationId":"a","name":"n","agent":"coach","instructions":"i","notify":true,"minutes":20,"timezone":"UTC","scheduledFor":5,"queuedAt":6,"message":"m"})";
  auto job = read_agent_job(stored);
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->minutes, std::optional<double>(20.0));
  EXPECT_EQ(write_agent_job(*job),
            R"({"runId":"r","key":"Automations/a","automationId":"a","name":"n","agent":"coach","instructions":"i","notify":true,"minutes":20.0,"timezone":"UTC","scheduledFor":5,"queuedAt":6,"message":"m"})");

  AgentJob j = plain_job("r", "k");
  // No minutes means no member at all, unlike the NaN case below, which keeps the member.
  EXPECT_EQ(write_agent_job(j).find("minutes"), std::string::npos);
  j.minutes = 2.5;
  // The claim members appear once they are set, between `queuedAt` and `message`.
  j.claimed_at = 9;
  j.claimed_by = "app";
  EXPECT_EQ(write_agent_job(j),
            R"({"runId":"r","key":"k","automationId":"a","name":"Coach","agent":"coach","instructions":"","notify":false,"minutes":2.5,"timezone":"UTC","scheduledFor":5,"queuedAt":6,"claimedAt":9,"claimedBy":"app","message":"m"})");
  // JSON has no way to write NaN, so the member is kept with null as its value.
  j.minutes = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(write_agent_job(j).find(R"("minutes":null,)"), std::string::npos);
}

TEST(RunRecordJson, JobReadingRules) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The array form again reports the first gap that may not be empty. With seven elements index 7
  // (`minutes`) may be absent, so index 8 (`timezone`) is named. With eleven, both claim members
  // may be absent, and index 13 (`message`) is named. In the object form `notify` has no default,
  // unlike `manual` of a run, and a number in quotes is not taken for `minutes`.
  const Case cases[] = {
      {R"(["r","k","a","n","g","i",false,null,"UTC",5,6,null,null,"m"])", ""},
      {R"(["r","k","a","n","g","i",false])", "invalid length 8, expected struct AgentJob with 14 elements at line 1 column 31"},
      {R"(["r","k","a","n","g","i",false,1])", "invalid length 8, expected struct AgentJob with 14 elements at line 1 column 33"},
      {R"(["r","k","a","n","g","i",false,1,"UTC",5,6])",
       "invalid length 13, expected struct AgentJob with 14 elements at line 1 column 43"},
      {R"({"runId":"r","key":"k","automationId":"a","name":"n","agent":"g","instructions":"i","timezone":"UTC","scheduledFor":5,"queuedAt":6,"message":"m"})",
       "missing field `notify` at line 1 column 145"},
      {R"({"runId":"r","key":"k","automationId":"a","name":"n","agent":"g","instructions":"i","notify":false,"minutes":"5","timezone":"UTC","scheduledFor":5,"queuedAt":6,"message":"m"})",
       "invalid type: string \"5\", expected f64 at line 1 column 112"},
  };
  for (const Case& c : cases) {
    auto r = read_agent_job(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
  // An empty queue is a valid list and is written as "[]", not as an empty text.
  auto none = read_agent_jobs("[]");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(write_agent_jobs(*none), "[]");
}

TEST(RunRecordJson, StateIsWrittenWhole) {
  // Every member of the state has a default, so an empty object and an empty array both read as
  // the empty state.
  auto empty = read_automation_state("{}");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, State{});
  // Unlike a run, the state leaves nothing out: all eight members are written, with null for an
  // unset `nextRunAt`.
  const std::string all_eight =
      R"({"armed":false,"everArmed":false,"armedSig":"","nextRunAt":null,"resumedFromV1":false,"done":[],"runs":[],"failStreak":0})";
  EXPECT_EQ(write_automation_state(*empty), all_eight);
  auto from_array = read_automation_state("[]");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, State{});

  // The scheduling marks are carried through as they were read.
  const std::string marked =
      R"({"armed":true,"everArmed":true,"armedSig":"Some(Daily { h: 7, m: 5 })|Europe/Vilnius","nextRunAt":1714543500000,"resumedFromV1":true,"done":["2024-05-01"],"runs":[{"id":"r","scheduledFor":1,"ranAt":2,"status":"queued","manual":false}],"failStreak":3})";
  auto state = read_automation_state(marked);
  ASSERT_TRUE(state) << state.error().text();
  // Byte equality shows that neither member order nor number form changes on a read and write,
  // including the nested run.
  EXPECT_EQ(write_automation_state(*state), marked);
}

TEST(RunRecordJson, StateRefusals) {
  // `failStreak` is an unsigned 32-bit number: -1 lies below its range and 4294967296 is one past
  // its largest value, 4294967295. Both are refused rather than clamped. A fault inside a nested
  // run refuses the whole state, and its column is that of the inner closing brace.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"failStreak":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {R"({"failStreak":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
      {R"({"armed":true,"armed":false})", "duplicate field `armed` at line 1 column 21"},
      {R"({"runs":[{"id":"r"}]})", "missing field `scheduledFor` at line 1 column 19"},
      {R"({"armed":null})", "invalid type: null, expected a boolean at line 1 column 13"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_automation_state(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), error) << text;
  }
  // An unknown member does not stop reading; it is lost at the next write.
  auto kept = read_automation_state(R"({"later":{"x":1},"failStreak":2})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->fail_streak, 2u);
  EXPECT_EQ(write_automation_state(*kept).find("later"), std::string::npos);
}

// ---- recording ----

class RunRecordsTest : public case_test::CaseTest {
 protected:
  Automation automation(std::string key, std::string id) {
    Automation a;
    a.key = std::move(key);
    a.id = std::move(id);
    a.name = "Morning";
    return a;
  }
  // A missing row gives an empty optional. A storage error gives the same value but also fails the
  // test, so the two cannot be mistaken for each other.
  std::optional<std::string> meta(std::string_view key) {
    auto v = engine().read([&](Connection& c) { return meta_get(c, key); });
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : std::nullopt;
  }
  // Writes text past the record writers, which is how the tests plant damaged values.
  void put_meta(std::string_view key, std::string_view value) {
    seed([&](Connection& c) { ASSERT_TRUE(meta_set(c, key, value)); });
  }
  // False means that the slot had already been run. A storage error also returns false, but the
  // expectation before it marks the test as failed.
  bool record(const Automation& a, const RunSlot& slot, const AutomationRun& run, const std::vector<AgentJob>& jobs,
              int64_t now) {
    auto r = engine().write([&](Connection& c) { return record_automation_run(c, a, slot, run, jobs, now); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(false);
  }
  // Goes through load_automation_state, so a missing or damaged row shows up here as the empty
  // state. Use meta() to tell these cases apart.
  State state_of(const Automation& a) {
    auto s = engine().read([&](Connection& c) { return load_automation_state(c, a); });
    EXPECT_TRUE(s) << s.error().text();
    return s.value_or(State{});
  }
  std::vector<AgentJob> queue() {
    auto q = engine().read([&](Connection& c) { return load_agent_jobs(c); });
    EXPECT_TRUE(q) << q.error().text();
    return q.value_or(std::vector<AgentJob>{});
  }
};

constexpr int64_t kNow = 1'714'550'000'000;  // 2024-05-01

// The slot key is what makes a run unique: a second run with the same key is turned down, whatever
// its run id.
TEST_F(RunRecordsTest, ASlotKeyIsRunOnce) {
  const Automation a = automation("Automations/a", "a");
  const RunSlot slot{"2024-05-01", kNow, pure::CivilDate{2024, 5, 1}, false};
  AutomationRun run = plain_run("r1", "created", kNow);
  AgentJob job = plain_job("r1", a.key);
  job.automation_id = a.id;
  EXPECT_TRUE(record(a, slot, run, {job}, kNow));
  // The raw texts of both rows are kept so that the refused run can be shown to change neither of
  // them.
  const auto state_text = meta("automation:a");
  const auto queue_text = meta(kAgentJobsMetaKey);
  ASSERT_TRUE(state_text);
  EXPECT_EQ(state_of(a).done, std::vector<std::string>{"2024-05-01"});

  AutomationRun again = plain_run("r2", "created", kNow + 1);
  AgentJob second = plain_job("r2", a.key);
  // The new run brings its own id, a later time and a job, so a partial write would show in the
  // state or in the queue.
  EXPECT_FALSE(record(a, slot, again, {second}, kNow + 1));
  EXPECT_EQ(meta("automation:a"), state_text) << "a slot run already changes nothing";
  EXPECT_EQ(meta(kAgentJobsMetaKey), queue_text);

  // Without a slot key every run is recorded.
  const RunSlot manual{std::nullopt, kNow, std::nullopt, true};
  // Both runs share one slot value and the same time, yet both are recorded because there is no
  // key to compare.
  EXPECT_TRUE(record(a, manual, plain_run("r3", "nothing_to_report", kNow), {}, kNow));
  EXPECT_TRUE(record(a, manual, plain_run("r4", "nothing_to_report", kNow), {}, kNow));
  // The three runs are r1, r3 and r4; r2 was refused above.
  EXPECT_EQ(state_of(a).runs.size(), 3u);
}

// A job still waiting is replaced by a newer job of the same automation, and the run behind it is
// marked as skipped. Claimed jobs and jobs of other automations are outside this rule.
TEST_F(RunRecordsTest, ANewerJobReplacesTheWaitingOnes) {
  const Automation a = automation("Automations/a", "a");
  const Automation other = automation("Automations/b", "b");
  const RunSlot manual{std::nullopt, kNow, std::nullopt, true};
  auto job_of = [](const Automation& au, std::string run_id) {
    AgentJob j = plain_job(std::move(run_id), au.key);
    j.automation_id = au.id;
    return j;
  };
  // `claimed_at` and `claimed_by` mark a job that someone has already taken up, so it must survive
  // the newer one.
  AgentJob claimed = job_of(a, "r0");
  claimed.claimed_at = kNow - 5;
  claimed.claimed_by = "app";
  EXPECT_TRUE(record(a, manual, plain_run("r0", "queued", kNow), {claimed}, kNow));
  EXPECT_TRUE(record(other, manual, plain_run("o1", "queued", kNow), {job_of(other, "o1")}, kNow));
  // Two waiting jobs of the automation, queued by one run each. The second run replaces the first
  // job at once; the test puts both back to look at a replacement of two.
  const AgentJob w1 = job_of(a, "r1"), w2 = job_of(a, "r2");
  EXPECT_TRUE(record(a, manual, plain_run("r1", "queued", kNow), {w1}, kNow));
  EXPECT_TRUE(record(a, manual, plain_run("r2", "queued", kNow), {w2}, kNow));
  // The other automation's job is put between the two waiting ones, so the removal has to pick out
  // entries that are not neighbours and keep the rest in order.
  seed([&](Connection& c) { ASSERT_TRUE(save_agent_jobs(c, {claimed, w1, job_of(other, "o1"), w2})); });
  auto fail_streak_before = state_of(a).fail_streak;

  const AgentJob fresh = job_of(a, "r3");
  EXPECT_TRUE(record(a, manual, plain_run("r3", "queued", kNow), {fresh}, kNow));
  const std::vector<AgentJob> q = queue();
  // Four jobs were queued. Removing r1 and r2 leaves r0 and o1, and the new r3 goes to the end.
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0], claimed) << "a claimed job stays where it was";
  EXPECT_EQ(q[1].run_id, "o1") << "another automation's job stays";
  EXPECT_EQ(q[2], fresh);

  const State s = state_of(a);
  // The state holds r0 to r3. Run r1 was already skipped when r2 was recorded and is skipped again
  // here with the same note, so the repeat does no harm.
  for (const AutomationRun& run : s.runs) {
    if (run.id == "r1" || run.id == "r2") {
      EXPECT_EQ(run.status, "skipped") << run.id;
      EXPECT_EQ(run.note, std::optional<std::string>(std::string(kReplacedJobNote)));
    } else {
      EXPECT_EQ(run.status, "queued") << run.id;
    }
  }
  // "skipped" is neither a success nor a failure for the streak, so replacing jobs must not move
  // it.
  EXPECT_EQ(s.fail_streak, fail_streak_before);
  // The other automation's run is untouched.
  EXPECT_EQ(state_of(other).runs.at(0).status, "queued");
}

// Replacement is tied to a new job, not to a new run: a run that queues nothing must not cancel
// the job still waiting.
TEST_F(RunRecordsTest, ARunWithoutJobsLeavesTheQueue) {
  const Automation a = automation("Automations/a", "a");
  const RunSlot manual{std::nullopt, kNow, std::nullopt, true};
  AgentJob waiting = plain_job("r1", a.key);
  waiting.automation_id = a.id;
  EXPECT_TRUE(record(a, manual, plain_run("r1", "queued", kNow), {waiting}, kNow));
  EXPECT_TRUE(record(a, manual, plain_run("r2", "nothing_to_report", kNow), {}, kNow));
  EXPECT_EQ(queue(), std::vector<AgentJob>{waiting});
}

// Text that does not read must not stop later runs. Both rows are damaged, both load as empty, and
// the next recorded run replaces the state text with a readable one.
TEST_F(RunRecordsTest, DamagedRecordsCountAsEmpty) {
  const Automation a = automation("Automations/a", "a");
  put_meta("automation:a", "not json");
  put_meta(kAgentJobsMetaKey, "[{");
  EXPECT_EQ(state_of(a), State{});
  EXPECT_TRUE(queue().empty());
  const RunSlot manual{std::nullopt, kNow, std::nullopt, true};
  EXPECT_TRUE(record(a, manual, plain_run("r1", "created", kNow), {}, kNow));
  // The slot has no key, so `done` stays empty and the single run is the whole difference from an
  // empty state. The run is stored as handed in: its `manual` stays false although the slot is
  // manual.
  State expected;
  expected.runs.push_back(plain_run("r1", "created", kNow));
  EXPECT_EQ(meta("automation:a"), write_automation_state(expected));
}

// A job finds its run by `automation_id` and `run_id`, so the status can be set although this job
// was never put in the queue.
TEST_F(RunRecordsTest, StatusOfAJobRun) {
  const Automation a = automation("Automations/a", "a");
  // A slot key of milliseconds is the second form that pruning accepts, next to the date keys.
  const RunSlot scheduled{"1714550000000", kNow, std::nullopt, false};
  EXPECT_TRUE(record(a, scheduled, plain_run("r1", "queued", kNow), {}, kNow));
  AgentJob job = plain_job("r1", a.key);
  job.automation_id = a.id;

  auto set = [&](const AgentJob& j, std::string_view status, std::optional<std::string_view> note,
                 std::optional<std::string_view> error) {
    // Note and error are replaced along with the status; an empty optional clears what was there.
    auto r = engine().write([&](Connection& c) { return set_automation_run_status(c, j, status, note, error); });
    ASSERT_TRUE(r) << r.error().text();
  };
  set(job, "failed", "n", "e");
  State s = state_of(a);
  EXPECT_EQ(s.runs.at(0).status, "failed");
  EXPECT_EQ(s.runs.at(0).note, std::optional<std::string>("n"));
  // The run was recorded as "queued", which leaves the streak at 0, so this one failure brings it
  // to 1.
  EXPECT_EQ(s.fail_streak, 1u) << "a scheduled run that fails counts";
  set(job, "delivered", std::nullopt, std::nullopt);
  s = state_of(a);
  EXPECT_EQ(s.runs.at(0).note, std::nullopt) << "none removes the old note";
  EXPECT_EQ(s.runs.at(0).error, std::nullopt);
  // A delivered run counts as a success and ends the streak.
  EXPECT_EQ(s.fail_streak, 0u);

  // A job whose run was pruned changes no run.
  AgentJob gone = job;
  gone.run_id = "pruned";
  // The raw text is compared, since the streak as well as the runs must stay as they were.
  const auto before = meta("automation:a");
  set(gone, "skipped", kReplacedJobNote, std::nullopt);
  EXPECT_EQ(meta("automation:a"), before);

  // An unreadable state is left exactly as it is.
  put_meta("automation:a", "{broken");
  set(job, "skipped", kReplacedJobNote, std::nullopt);
  // Loading would read this text as the empty state, and saving that would wipe out the damaged
  // record, so the status change must write nothing.
  EXPECT_EQ(meta("automation:a"), std::optional<std::string>("{broken"));
  // A missing state stays missing.
  AgentJob stranger = job;
  stranger.automation_id = "nobody";
  set(stranger, "skipped", std::nullopt, std::nullopt);
  // Setting a status must not create a state row for an automation that has none.
  EXPECT_EQ(meta("automation:nobody"), std::nullopt);
}

}  // namespace
}  // namespace tw::core::automations
