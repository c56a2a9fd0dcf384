// How one automation is shown when automations are listed, for the person or an AI: what it is,
// whether it is on, what starts it, what is wrong with it, when it runs next, what its last runs
// did and why it was switched off; and, for an automation with agent steps, which model each
// named agent uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/automations/clash.h"
#include "core/tarnwick-core/automations/run_records.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::automations {

struct Automation;

inline constexpr std::string_view kUnknownTriggerProblem = "This build does not know this automation's trigger.";
inline constexpr std::string_view kNoRunnableScheduleProblem = "This schedule has no time it can run at.";

// Why the runner switched an automation off, as shown.
struct SummarySwitchedOff {
  uint32_t failures = 0;  // the stored count, or 5 when it is 0
  std::string last_error;
  int64_t at = 0;
  std::string message;  // "Switched off after {} failed runs"
  bool operator==(const SummarySwitchedOff&) const = default;
};

struct AutomationSummary {
  std::string key;
  std::string id;
  std::string name;
  bool enabled = false;
  bool made_by_you = false;
  std::string trigger;  // "schedule", "changed", "created" or "unknown"
  std::optional<std::string> problem;
  std::optional<std::string> collection_id;
  std::string timezone;
  std::optional<int64_t> next_run_at;
  std::optional<AutomationRun> last_run;  // the newest run
  std::vector<AutomationRun> runs;        // newest first
  std::vector<AutomationClash> clashes;   // as the caller found them
  std::optional<SummarySwitchedOff> switched_off;
  bool operator==(const AutomationSummary&) const = default;
};

// Builds the summary; `now_ms` is the listing's time. Never fails.
AutomationSummary summarize_automation(const Automation& automation, const State& state, int64_t now_ms,
                                       std::vector<AutomationClash> clashes);

// The summary as a JSON object value: members that are absent are left out, never null;
// "runs" always (possibly []), "clashes" only when not empty.
json::Value automation_summary_value(const AutomationSummary& summary);

// One agent step whose agent was found and may be read.
struct AgentModelItem {
  std::string agent;     // the key as the step wrote it
  std::string agent_id;  // the agent entry
  std::string model;
  bool own = false;
  std::string line;  // "{name}: Model: {model} (its own|the default)"
  bool operator==(const AgentModelItem&) const = default;
};

// The agent steps of a stored automation document (exactly "runAgent", at any depth of cases
// and else), each with the model its agent uses, as far as `actor` may read the agent entry.
// Steps whose agent is missing or unreadable are passed over; storage errors end the walk.
Result<std::vector<AgentModelItem>> agent_models(Connection& conn, const Actor& actor, const json::Value& document);

// {"agent", "agentId", "line", "model", "own"}.
json::Value agent_model_item_value(const AgentModelItem& item);

}  // namespace tw::core::automations
