// The records of automation runs as JSON, each written, then read back: a run in its text and
// value forms, an automation as the list shows it, an agent job and the queue. Held elsewhere:
// the reading rules of runs and jobs (run_records_test.cpp, RunRecordJson.RunReadingRules and
// RunRecordJson.JobReadingRules), an automation's summary built from its document
// (summary_test.cpp, AutomationSummary.TheValueFormLeavesOutWhatIsAbsent).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/automations/run_records.h"
#include "core/tarnwick-core/automations/summary.h"

namespace tw::core::automations {
namespace {

// The smallest run, with the optional members left unset; the other runs in these tests start from
// it. The two times differ, so a writer or reader that swapped them would be caught.
AutomationRun scheduled_run() {
  AutomationRun r;
  r.id = "r1";
  r.scheduled_for = 1'700'000'000'000;
  r.ran_at = 1'700'000'000'500;
  r.status = std::string(kStatusCreated);
  return r;
}

// Keeps the order in which the object gives its members, so a comparison checks that order as well
// as the names.
std::vector<std::string> member_keys(const json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.as_object()) keys.push_back(k);
  return keys;
}

using Keys = std::vector<std::string>;

// Each run takes three ways back: from its text, from its value, and from the value printed as
// text. The direct text has a fixed order starting with id and scheduledFor, while the value form
// lists its members alphabetically, so the reader must not depend on order.
TEST(AutomationJsonForms, RunsWrittenAndReadBack) {
  AutomationRun manual = scheduled_run();
  manual.manual = true;
  AutomationRun with_day = scheduled_run();
  with_day.day = "2024-05-01";
  AutomationRun failed = scheduled_run();
  failed.status = std::string(kStatusFailed);
  failed.error = "no such property";
  // An empty note is still a note: it is written as `"note":""` and must come back as such,
  // whereas an unset one is left out.
  failed.note = "";
  AutomationRun full = scheduled_run();
  full.day = "2024-05-01";
  // The inner quotes make the writer escape and the reader undo it.
  full.note = "n \"q\"";
  full.error = "e";
  full.group = "g";
  struct Case {
    std::string_view what;
    AutomationRun run;
    std::string_view text;
    // Names only; the values behind them are checked by reading the value form back into an equal
    // run.
    Keys value_keys;
  };
  const Case cases[] = {
      {"a scheduled run with nothing more", scheduled_run(),
       R"({"id":"r1","scheduledFor":1700000000000,"ranAt":1700000000500,"status":"created","manual":false})",
       {"id", "manual", "ranAt", "scheduledFor", "status"}},
      {"a manual run", manual,
       R"({"id":"r1","scheduledFor":1700000000000,"ranAt":1700000000500,"status":"created","manual":true})",
       {"id", "manual", "ranAt", "scheduledFor", "status"}},
      {"a run with its day", with_day,
       R"({"id":"r1","scheduledFor":1700000000000,"day":"2024-05-01","ranAt":1700000000500,"status":"created","manual":false})",
       {"day", "id", "manual", "ranAt", "scheduledFor", "status"}},
      {"a failed run with an empty note", failed,
       R"({"id":"r1","scheduledFor":1700000000000,"ranAt":1700000000500,"status":"failed","note":"","error":"no such property","manual":false})",
       {"error", "id", "manual", "note", "ranAt", "scheduledFor", "status"}},
      {"every member", full,
       R"({"id":"r1","scheduledFor":1700000000000,"day":"2024-05-01","ranAt":1700000000500,"status":"created",)"
       R"("note":"n \"q\"","error":"e","group":"g","manual":false})",
       {"day", "error", "group", "id", "manual", "note", "ranAt", "scheduledFor", "status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = write_automation_run(c.run);
    EXPECT_EQ(text, c.text);
    const json::Value value = automation_run_value(c.run);
    EXPECT_EQ(member_keys(value), c.value_keys);
    auto from_text = read_automation_run(text);
    ASSERT_TRUE(from_text) << from_text.error().text();
    EXPECT_EQ(*from_text, c.run);
    auto from_value = automation_run_from_value(value);
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, c.run);
    // The same reader as for the direct text, now given the alphabetical order, with "manual"
    // before "ranAt" and "scheduledFor".
    auto from_printed = read_automation_run(json::to_text(value));
    ASSERT_TRUE(from_printed) << from_printed.error().text();
    EXPECT_EQ(*from_printed, c.run);
  }
  // A member the reader does not know is skipped wherever it stands.
  auto skipped = read_automation_run(R"({"zz":[1,{"a":null}],"id":"r1","scheduledFor":1700000000000,)"
                                     R"("ranAt":1700000000500,"Manual":true,"status":"created"})");
  ASSERT_TRUE(skipped) << skipped.error().text();
  // "Manual" with a capital is an unknown member, so its true is ignored, and the absent "manual"
  // reads as false. The nested list under "zz" has to be passed over whole for "id" to be found
  // after it.
  EXPECT_EQ(*skipped, scheduled_run());
}

// The last run, next run and other optional parts stay unset, and the list of runs is empty.
AutomationSummary never_ran() {
  AutomationSummary s;
  s.key = "Automations/a";
  s.id = "a";
  s.name = "Morning";
  s.enabled = true;
  s.trigger = "created";
  s.timezone = "UTC";
  return s;
}

// Summaries are only written here, not read back. Unset optional members are left out, but an
// empty "runs" and a false "madeByYou" are still written.
TEST(AutomationJsonForms, AutomationsAsTheListShowsThem) {
  AutomationSummary scheduled = never_ran();
  scheduled.trigger = "schedule";
  scheduled.next_run_at = 60'000;
  AutomationSummary ran = never_ran();
  ran.runs = {scheduled_run()};
  ran.last_run = scheduled_run();
  AutomationSummary everything = ran;
  everything.problem = "p";
  everything.collection_id = "c";
  // Zero is a set time and has to appear as `"nextRunAt":0`; a writer that tested the number
  // instead of its presence would drop it.
  everything.next_run_at = 0;
  everything.made_by_you = true;
  everything.clashes = {AutomationClash{"Automations/b", "B", "m"}};
  // Filled by position: 5 comes out as "failures" and 9 as "at", so swapping these two members in
  // the struct would go wrong without a compile error.
  everything.switched_off = SummarySwitchedOff{5, "boom", 9, "Switched off after 5 failed runs"};
  struct Case {
    std::string_view what;
    AutomationSummary summary;
    std::string text;
  };
  // Printed from the value form, whose members are alphabetical, because that is how a run appears
  // inside a summary. The direct text of a run would not match here.
  const std::string run_value = json::to_text(automation_run_value(scheduled_run()));
  const Case cases[] = {
      {"never ran, no next run", never_ran(),
       R"({"enabled":true,"id":"a","key":"Automations/a","madeByYou":false,"name":"Morning","runs":[],)"
       R"("timezone":"UTC","trigger":"created"})"},
      {"with a next run", scheduled,
       R"({"enabled":true,"id":"a","key":"Automations/a","madeByYou":false,"name":"Morning","nextRunAt":60000,)"
       R"("runs":[],"timezone":"UTC","trigger":"schedule"})"},
      {"with one run", ran,
       R"({"enabled":true,"id":"a","key":"Automations/a","lastRun":)" + run_value +
           R"(,"madeByYou":false,"name":"Morning","runs":[)" + run_value + R"(],"timezone":"UTC","trigger":"created"})"},
      {"every member", everything,
       R"({"clashes":[{"key":"Automations/b","message":"m","name":"B"}],"collectionId":"c","enabled":true,"id":"a",)"
       R"("key":"Automations/a","lastRun":)" + run_value +
           R"(,"madeByYou":true,"name":"Morning","nextRunAt":0,"problem":"p","runs":[)" + run_value +
           R"(],"switchedOff":{"at":9,"failures":5,"lastError":"boom","message":"Switched off after 5 failed runs"},)"
           R"("timezone":"UTC","trigger":"created"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_text(automation_summary_value(c.summary)), c.text) << c.what;
}

// A job nobody has claimed and without minutes; the variants below change only members that come
// after the instructions.
AgentJob waiting_job() {
  AgentJob j;
  j.run_id = "r1";
  j.key = "Automations/a";
  j.automation_id = "a";
  j.name = "Coach";
  j.agent = "coach";
  j.instructions = "Say hi";
  j.timezone = "Europe/Vilnius";
  j.scheduled_for = 5;
  j.queued_at = 6;
  j.message = "m";
  return j;
}

TEST(AutomationJsonForms, AgentJobsAndTheQueue) {
  AgentJob claimed = waiting_job();
  claimed.notify = true;
  // A whole number of minutes keeps its fraction in the text, as `20.0`.
  claimed.minutes = 20.0;
  claimed.claimed_at = 7;
  claimed.claimed_by = "desktop";
  AgentJob half_minute = waiting_job();
  half_minute.minutes = 0.5;
  // The part that is the same for each job below. It ends in a comma, so a tail has to start with
  // a member.
  constexpr std::string_view kHead =
      R"({"runId":"r1","key":"Automations/a","automationId":"a","name":"Coach","agent":"coach","instructions":"Say hi",)";
  struct Case {
    std::string_view what;
    AgentJob job;
    std::string tail;  // after kHead
  };
  const Case cases[] = {
      {"not yet claimed, without minutes", waiting_job(),
       R"("notify":false,"timezone":"Europe/Vilnius","scheduledFor":5,"queuedAt":6,"message":"m"})"},
      {"claimed, with whole minutes", claimed,
       R"("notify":true,"minutes":20.0,"timezone":"Europe/Vilnius","scheduledFor":5,"queuedAt":6,"claimedAt":7,)"
       R"("claimedBy":"desktop","message":"m"})"},
      {"half a minute", half_minute,
       R"("notify":false,"minutes":0.5,"timezone":"Europe/Vilnius","scheduledFor":5,"queuedAt":6,"message":"m"})"},
  };
  std::vector<AgentJob> queue;
  std::string queue_text = "[";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = write_agent_job(c.job);
    EXPECT_EQ(text, std::string(kHead) + c.tail);
    auto back = read_agent_job(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.job);
    queue.push_back(c.job);
    // The size is read after the push, so the first job sees 1 and gets no comma, the second sees
    // 2 and gets one.
    queue_text += (queue.size() > 1 ? "," : "") + text;
  }
  queue_text += "]";
  EXPECT_EQ(write_agent_jobs({}), "[]");
  auto none = read_agent_jobs("[]");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
  // The queue's text must be exactly the single job texts, joined by bare commas inside brackets.
  EXPECT_EQ(write_agent_jobs(queue), queue_text);
  auto all = read_agent_jobs(queue_text);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(*all, queue);
  // Minutes that are not finite are written as null and read back as none.
  AgentJob endless = waiting_job();
  // JSON has no number for infinity, so the value cannot survive the trip.
  endless.minutes = std::numeric_limits<double>::infinity();
  const std::string endless_text = write_agent_job(endless);
  EXPECT_NE(endless_text.find(R"("minutes":null,)"), std::string::npos) << endless_text;
  auto endless_back = read_agent_job(endless_text);
  ASSERT_TRUE(endless_back) << endless_back.error().text();
  // Compared with the plain job and not with `endless`: apart from the lost minutes, the rest of
  // the job must come back unchanged.
  EXPECT_EQ(*endless_back, waiting_job());
}

}  // namespace
}  // namespace tw::core::automations
