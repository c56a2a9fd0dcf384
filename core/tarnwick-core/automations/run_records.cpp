/*
 * Turns run, job and state records into JSON and back, and updates them in the meta table. The
 * field tables at the top drive the reading and writing, so text and value forms share one list of
 * members. Recording a run saves the automation's state first, then swaps its waiting jobs in the
 * shared queue, then marks the runs of the jobs taken out. These are separate writes on one
 * connection and hold together only through the caller's transaction, which has to be rolled back
 * after an error.
 */
#include "core/tarnwick-core/automations/run_records.h"

#include <tuple>
#include <utility>

#include "core/json/codec.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/run_state.h"
#include "core/tarnwick-core/storage/main_database.h"

// Optional members are also "defaulted": in the array form an optional element that is missing at
// the end is passed over like one with a default, so the first required one names the length.
namespace tw::json {

template <>
struct Record<core::automations::AutomationRun> {
  using R = core::automations::AutomationRun;
  static constexpr std::string_view name = "AutomationRun";
  // The order of the fields is part of the stored form: it sets the order of written members and
  // the positions in the array form, so moving one changes both.
  static constexpr auto fields = std::make_tuple(
      field<&R::id>("id"), field<&R::scheduled_for>("scheduledFor"), field<&R::day>("day").defaulted().when_set(),
      field<&R::ran_at>("ranAt"), field<&R::status>("status"), field<&R::note>("note").defaulted().when_set(),
      field<&R::error>("error").defaulted().when_set(), field<&R::group>("group").defaulted().when_set(),
      field<&R::manual>("manual").defaulted());
};

template <>
struct Record<core::automations::AgentJob> {
  using R = core::automations::AgentJob;
  static constexpr std::string_view name = "AgentJob";
  // claimedAt and claimedBy are not set in this code but must stay listed: the queue is read and
  // written whole, and a claim lost on the way would make the job look unclaimed and open to
  // replacement.
  static constexpr auto fields = std::make_tuple(
      field<&R::run_id>("runId"), field<&R::key>("key"), field<&R::automation_id>("automationId"),
      field<&R::name>("name"), field<&R::agent>("agent"), field<&R::instructions>("instructions"),
      field<&R::notify>("notify"), field<&R::minutes>("minutes").defaulted().when_set(),
      field<&R::timezone>("timezone"), field<&R::scheduled_for>("scheduledFor"), field<&R::queued_at>("queuedAt"),
      field<&R::claimed_at>("claimedAt").defaulted().when_set(),
      field<&R::claimed_by>("claimedBy").defaulted().when_set(), field<&R::message>("message"));
};

template <>
struct Record<core::automations::State> {
  using R = core::automations::State;
  static constexpr std::string_view name = "State";
  // With each field defaulted, {} reads as a new state with no runs and a streak of 0. A member of
  // State that is not listed here would be lost at the next load and save.
  static constexpr auto fields = std::make_tuple(
      field<&R::armed>("armed").defaulted(), field<&R::ever_armed>("everArmed").defaulted(),
      field<&R::armed_sig>("armedSig").defaulted(), field<&R::next_run_at>("nextRunAt").defaulted(),
      field<&R::resumed_from_v1>("resumedFromV1").defaulted(), field<&R::done>("done").defaulted(),
      field<&R::runs>("runs").defaulted(), field<&R::fail_streak>("failStreak").defaulted());
};

}  // namespace tw::json

namespace tw::core::automations {

json::JsonResult<AutomationRun> read_automation_run(std::string_view text) { return json::from_text<AutomationRun>(text); }
json::JsonResult<AutomationRun> automation_run_from_value(const json::Value& value) {
  return json::from_value<AutomationRun>(value);
}
std::string write_automation_run(const AutomationRun& run) { return json::to_json(run); }
json::Value automation_run_value(const AutomationRun& run) { return json::to_value(run); }

json::JsonResult<AgentJob> read_agent_job(std::string_view text) { return json::from_text<AgentJob>(text); }
json::JsonResult<std::vector<AgentJob>> read_agent_jobs(std::string_view text) {
  return json::from_text<std::vector<AgentJob>>(text);
}
std::string write_agent_job(const AgentJob& job) { return json::to_json(job); }
std::string write_agent_jobs(const std::vector<AgentJob>& jobs) { return json::to_json(jobs); }

// A text that does not read comes back as an error for the caller to judge;
// set_automation_run_status, for one, then leaves the stored text alone.
json::JsonResult<State> read_automation_state(std::string_view text) { return json::from_text<State>(text); }
std::string write_automation_state(const State& state) { return json::to_json(state); }

Result<std::vector<AgentJob>> load_agent_jobs(Connection& conn) {
  // Two layers: the result fails on a storage error, and the optional inside it is empty when
  // there is no row.
  auto stored = meta_get(conn, kAgentJobsMetaKey);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::vector<AgentJob>();
  // A damaged queue counts as empty: the next write replaces it.
  auto jobs = read_agent_jobs(**stored);
  if (!jobs) return std::vector<AgentJob>();
  return std::move(*jobs);
}

// Overwrites the queue of all automations at once, so the list has to come from load_agent_jobs in
// the same transaction, or jobs and claims stored in between are lost.
Result<void> save_agent_jobs(Connection& conn, const std::vector<AgentJob>& jobs) {
  return meta_set(conn, kAgentJobsMetaKey, write_agent_jobs(jobs));
}

namespace {

// Takes the automation's unclaimed jobs out of the queue, keeps the others in their order and
// appends the new ones; gives the jobs taken out, in queue order.
std::vector<AgentJob> replace_waiting_jobs(std::vector<AgentJob>& queue, std::string_view automation_key,
                                           const std::vector<AgentJob>& fresh) {
  // For key A, a queue of A1, B1 and the claimed A2 with the new job A3 ends as B1, A2, A3, and A1
  // is given back.
  std::vector<AgentJob> kept, replaced;
  kept.reserve(queue.size() + fresh.size());
  for (AgentJob& job : queue) {
    if (job.key == automation_key && !job.claimed()) {
      replaced.push_back(std::move(job));
    } else {
      kept.push_back(std::move(job));
    }
  }
  kept.insert(kept.end(), fresh.begin(), fresh.end());
  // Until here the queue holds moved-from jobs; this gives it valid contents again.
  queue = std::move(kept);
  return replaced;
}

}  // namespace

Result<bool> record_automation_run(Connection& conn, const Automation& automation, const RunSlot& slot,
                                   const AutomationRun& run, const std::vector<AgentJob>& jobs, int64_t now_ms) {
  auto state = load_automation_state(conn, automation);
  if (!state) return fail(std::move(state.error()));
  // A run without a slot key skips this check and can be recorded repeatedly. A known key returns
  // before anything is saved, so a second try at the same slot adds neither a run nor jobs.
  if (slot.slot_key) {
    for (const std::string& done : state->done) {
      if (done == *slot.slot_key) return false;
    }
    state->done.push_back(*slot.slot_key);
  }
  state->runs.push_back(run);
  update_fail_streak(*state, slot.manual, run.status);
  prune_automation_state(*state, now_ms);
  // Must come before the loop below: set_automation_run_status reads the stored state anew, and
  // saving this older copy after it would undo the skipped marks.
  if (auto r = save_automation_state(conn, automation, *state); !r) return fail(std::move(r.error()));

  // A run that queues nothing leaves the automation's waiting jobs in place.
  if (!jobs.empty()) {
    auto queue = load_agent_jobs(conn);
    if (!queue) return fail(std::move(queue.error()));
    const std::vector<AgentJob> replaced = replace_waiting_jobs(*queue, automation.key, jobs);
    if (auto r = save_agent_jobs(conn, *queue); !r) return fail(std::move(r.error()));
    // Each pass loads and saves the state by itself. A replaced job whose run is no longer in the
    // state changes no run, and that is not an error.
    for (const AgentJob& job : replaced) {
      if (auto r = set_automation_run_status(conn, job, kStatusSkipped, kReplacedJobNote, std::nullopt); !r) {
        return fail(std::move(r.error()));
      }
    }
  }
  return true;
}

Result<void> set_automation_run_status(Connection& conn, const AgentJob& job, std::string_view status,
                                       std::optional<std::string_view> note, std::optional<std::string_view> error) {
  auto stored = meta_get(conn, automation_state_key(job.automation_id));
  if (!stored) return fail(std::move(stored.error()));
  // Without a state there is no run to mark, which counts as success.
  if (!*stored) return {};
  // Unlike loading for a new run, a state that does not read is left as it is.
  auto state = read_automation_state(**stored);
  if (!state) return {};
  for (AutomationRun& run : state->runs) {
    if (run.id != job.run_id) continue;
    run.status = std::string(status);
    run.note = note ? std::optional<std::string>(std::string(*note)) : std::nullopt;
    run.error = error ? std::optional<std::string>(std::string(*error)) : std::nullopt;
    // A job carries no manual flag, so the one stored with its run is used, matching what
    // slot.manual did when the run was recorded.
    update_fail_streak(*state, run.manual, status);
    // Run ids are taken as unique: the first match ends the search.
    break;
  }
  return save_automation_state(conn, job.automation_id, *state);
}

}  // namespace tw::core::automations
