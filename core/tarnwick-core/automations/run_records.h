// The records an automation's runs leave behind, kept as JSON text in the `meta` table: the
// record of one run (AutomationRun), one agent job queued for an agent outside this program
// (AgentJob), and an automation's run state (State) that holds its recent runs. This is the one
// place where these records are read and written; every answer that shows a run takes its value
// form from here.
//
// Readers follow the shared record rules of the JSON layer (member order free, unknown members
// skipped, a repeated member refused, the array form in declaration order). Writers give the
// compact form in declaration order, leaving out what is absent as noted per field.
//
// Also here: the one operation through which every run is recorded (record_automation_run), and
// the queue of agent jobs under the meta key "automation_agent_jobs". Both run inside the
// caller's open write transaction on the writer connection; nothing here opens a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/json/error.h"
#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::automations {

struct Automation;

// The statuses a run records. "delivered" is written by the app that runs agents, never here.
inline constexpr std::string_view kStatusCreated = "created";
inline constexpr std::string_view kStatusSkippedExists = "skipped_exists";
inline constexpr std::string_view kStatusNothingToReport = "nothing_to_report";
inline constexpr std::string_view kStatusDelivered = "delivered";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusSkipped = "skipped";

// The note of a run whose waiting agent job a newer run of the same automation replaced.
inline constexpr std::string_view kReplacedJobNote = "A newer run of this automation replaced it.";

// The meta key of the shared queue of agent jobs.
inline constexpr std::string_view kAgentJobsMetaKey = "automation_agent_jobs";

// One run of an automation. Written: id, scheduledFor, day (when set), ranAt, status, note,
// error and group (each when set), manual (always). Read: the first four members besides day
// are required; day, note, error and group may be missing or null; manual may be missing
// (false) but not null.
struct AutomationRun {
  std::string id;                    // a new UUIDv7 text
  int64_t scheduled_for = 0;         // UTC ms of the slot the run was for
  std::optional<std::string> day;    // "YYYY-MM-DD" of the slot, when it has a day
  int64_t ran_at = 0;                // UTC ms
  std::string status;
  std::optional<std::string> note;   // for the person
  std::optional<std::string> error;  // why the run failed
  std::optional<std::string> group;  // the undo group of the run's write, when it wrote data
  bool manual = false;
  bool operator==(const AutomationRun&) const = default;
};

// One queued run of an agent. Written in declaration order; minutes, claimed_at and claimed_by
// only when set (a minutes value that is not finite as null; a whole one as "20.0"). Read:
// every member but those three is required.
struct AgentJob {
  std::string run_id;
  std::string key;            // the automation's setting key
  std::string automation_id;
  std::string name;
  std::string agent;          // the agent key as the step wrote it
  std::string instructions;
  bool notify = false;
  std::optional<double> minutes;
  std::string timezone;       // IANA name the message gives its times in
  int64_t scheduled_for = 0;
  int64_t queued_at = 0;
  std::optional<int64_t> claimed_at;  // set by the agent that takes the job, never here
  std::optional<std::string> claimed_by;
  std::string message;        // the whole prompt (agent_prompt.h)
  bool operator==(const AgentJob&) const = default;
  // Taken by an agent: such a job is never replaced.
  bool claimed() const { return claimed_at.has_value(); }
};

// The run state of one automation. Every member may be missing when read (its empty value is
// taken); all eight are always written, next_run_at as null when empty. The five scheduling
// marks are written by the desktop app; this program passes them through unchanged.
struct State {
  bool armed = false;
  bool ever_armed = false;
  std::string armed_sig;
  std::optional<int64_t> next_run_at;
  bool resumed_from_v1 = false;
  std::vector<std::string> done;     // slot keys already run, oldest first
  std::vector<AutomationRun> runs;   // oldest first
  uint32_t fail_streak = 0;
  bool operator==(const State&) const = default;
};

// What a run is for, as the caller of a run gives it.
struct RunSlot {
  // Present for a scheduled slot: a civil date "YYYY-MM-DD" or decimal UTC milliseconds.
  std::optional<std::string> slot_key;
  int64_t scheduled_for = 0;
  std::optional<pure::CivilDate> day;
  bool manual = false;
  bool operator==(const RunSlot&) const = default;
};

// ---- JSON forms ----

json::JsonResult<AutomationRun> read_automation_run(std::string_view text);
json::JsonResult<AutomationRun> automation_run_from_value(const json::Value& value);
std::string write_automation_run(const AutomationRun& run);
// The same members as a JSON object value (keys in ascending order when written), for answers
// that carry a run.
json::Value automation_run_value(const AutomationRun& run);

json::JsonResult<AgentJob> read_agent_job(std::string_view text);
// The whole text is one JSON array of jobs.
json::JsonResult<std::vector<AgentJob>> read_agent_jobs(std::string_view text);
std::string write_agent_job(const AgentJob& job);
// One compact array, in list order; "[]" for none.
std::string write_agent_jobs(const std::vector<AgentJob>& jobs);

json::JsonResult<State> read_automation_state(std::string_view text);
std::string write_automation_state(const State& state);

// ---- the queue of agent jobs ----

// The queue, oldest first. A missing row, or a value that does not read, is the empty queue.
// Errors: only storage errors of the read.
Result<std::vector<AgentJob>> load_agent_jobs(Connection& conn);
Result<void> save_agent_jobs(Connection& conn, const std::vector<AgentJob>& jobs);

// ---- recording ----

// Records one run in the automation's state and queues its jobs, inside the caller's open write:
// a slot key already in `done` gives false and writes nothing; otherwise the key is noted, the
// run appended, the fail streak updated and the state pruned (run_state.h) and saved. When
// `jobs` is not empty, the automation's unclaimed jobs leave the queue, the new ones are
// appended, and each replaced job's run is marked "skipped" with kReplacedJobNote. Gives true.
Result<bool> record_automation_run(Connection& conn, const Automation& automation, const RunSlot& slot,
                                   const AutomationRun& run, const std::vector<AgentJob>& jobs, int64_t now_ms);

// Sets the status, note and error (none removes the old one) of the run that queued `job`, in
// the state of the job's automation, and applies the fail-streak rule; no pruning. A state that
// is missing or does not read is left untouched. The state is written back even when no run
// matches.
Result<void> set_automation_run_status(Connection& conn, const AgentJob& job, std::string_view status,
                                       std::optional<std::string_view> note, std::optional<std::string_view> error);

}  // namespace tw::core::automations
