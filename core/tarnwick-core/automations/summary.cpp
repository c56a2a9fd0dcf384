/*
 * Works out what a listing shows about one automation and turns it into JSON. summarize_automation
 * fills a plain struct from the automation, its run state and the clashes handed in, without
 * reading the database; automation_summary_value then writes that struct out. agent_models is a
 * separate path that does read the database: it walks the steps of the stored document and looks
 * up the agent and model behind them, within what the actor may read.
 */
#include "core/tarnwick-core/automations/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/core-pure/formula/schedule_times.h"
#include "core/core-pure/time_texts.h"
#include "core/json/object_builder.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/agents.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core::automations {
namespace {

// A stored count of 0 comes from a writer that did not count: the switch-off always follows the
// fifth failure in a row.
constexpr uint32_t kSwitchOffFailures = 5;

// Gives no time for an automation that is off, has another trigger or has no runnable schedule.
// Otherwise the stored mark wins while its signature matches the present schedule and zone; after
// an edit to either, the time is computed afresh.
std::optional<int64_t> next_run_at(const Automation& a, const State& state, int64_t now_ms) {
  const auto* scheduled = std::get_if<ScheduleTrigger>(&a.trigger);
  if (!a.enabled || scheduled == nullptr || !scheduled->schedule) return std::nullopt;
  // The app's own mark holds while it was worked out for this very schedule and zone.
  if (state.armed && state.armed_sig == schedule_signature(scheduled->schedule, a.timezone)) return state.next_run_at;
  // The search starts at the automation's own update time if it was enabled in v1 and has not been
  // armed since. Otherwise it starts at the row's update time, capped at now: with now 1000, a row
  // stamped 1500 starts at 1000 and one stamped 400 at 400. Starting in the past means the time
  // found may already have gone by.
  const int64_t start = a.updated_at && !state.ever_armed && a.enabled_in_v1 ? *a.updated_at
                                                                            : std::min(now_ms, a.row_updated_at);
  return pure::next_run_after(*scheduled->schedule, pure::time_zone_by_name(a.timezone), start);
}

}  // namespace

AutomationSummary summarize_automation(const Automation& automation, const State& state, int64_t now_ms,
                                       std::vector<AutomationClash> clashes) {
  AutomationSummary s;
  s.key = automation.key;
  s.id = automation.id;
  s.name = automation.name;
  s.enabled = automation.enabled;
  s.made_by_you = automation.made_by_you;
  s.trigger = std::string(trigger_name(automation.trigger));
  // The two problems belong to different trigger types, so at most one is set.
  if (std::holds_alternative<UnknownTrigger>(automation.trigger)) {
    s.problem = std::string(kUnknownTriggerProblem);
  } else if (const auto* scheduled = std::get_if<ScheduleTrigger>(&automation.trigger); scheduled && !scheduled->schedule) {
    s.problem = std::string(kNoRunnableScheduleProblem);
  }
  s.collection_id = automation.collection_id;
  s.timezone = automation.timezone;
  s.next_run_at = next_run_at(automation, state, now_ms);
  // The state keeps its runs oldest first, so they are copied in reverse. This has to come before
  // last_run is taken, which relies on the newest run being at the front.
  s.runs.assign(state.runs.rbegin(), state.runs.rend());
  if (!s.runs.empty()) s.last_run = s.runs.front();
  s.clashes = std::move(clashes);
  if (automation.switched_off) {
    const SwitchedOff& off = *automation.switched_off;
    // The same corrected count goes into the field and the message, so a stored 0 reads "Switched
    // off after 5 failed runs" and the two cannot disagree.
    const uint32_t failures = off.failures == 0 ? kSwitchOffFailures : off.failures;
    s.switched_off = SummarySwitchedOff{failures, off.last_error, off.at,
                                        fmt::format("Switched off after {} failed runs", failures)};
  }
  return s;
}

// The builder is sized for 14 members, the number written when every optional one is present. A
// new member must be added at its alphabetical place, and the size raised with it.
json::Value automation_summary_value(const AutomationSummary& summary) {
  // Members added in ascending key order, as the object keeps them.
  json::ObjectBuilder out(14);
  if (!summary.clashes.empty()) {
    json::Array clashes;
    clashes.reserve(summary.clashes.size());
    for (const AutomationClash& clash : summary.clashes) clashes.push_back(automation_clash_value(clash));
    out.add("clashes", std::move(clashes));
  }
  if (summary.collection_id) out.add("collectionId", *summary.collection_id);
  out.add("enabled", summary.enabled).add("id", summary.id).add("key", summary.key);
  if (summary.last_run) out.add("lastRun", automation_run_value(*summary.last_run));
  out.add("madeByYou", summary.made_by_you).add("name", summary.name);
  if (summary.next_run_at) out.add("nextRunAt", *summary.next_run_at);
  if (summary.problem) out.add("problem", *summary.problem);
  // Added without a check for emptiness, unlike the clashes, so a reader finds an array even
  // before the first run.
  json::Array runs;
  runs.reserve(summary.runs.size());
  for (const AutomationRun& run : summary.runs) runs.push_back(automation_run_value(run));
  out.add("runs", std::move(runs));
  if (summary.switched_off) {
    const SummarySwitchedOff& off = *summary.switched_off;
    out.add("switchedOff", json::Object{{"at", off.at},
                                        {"failures", static_cast<uint64_t>(off.failures)},
                                        {"lastError", off.last_error},
                                        {"message", off.message}});
  }
  out.add("timezone", summary.timezone).add("trigger", summary.trigger);
  return std::move(out).done();
}

// Steps are handled in the order collected, and two steps naming the same agent give two items. A
// storage error drops the items gathered so far and is returned instead.
Result<std::vector<AgentModelItem>> agent_models(Connection& conn, const Actor& actor, const json::Value& document) {
  std::vector<AgentModelItem> items;
  const json::Value* then = document.find("then");
  if (then == nullptr) return items;
  // These point into `document`, which must stay unchanged during the walk; the items copy the
  // texts they need.
  std::vector<const json::Value*> steps;
  pure::collect_run_agent_actions(*then, steps);
  for (const json::Value* step : steps) {
    const json::Value* key = get_either_key(*step, "agent", "agent_key");
    // Blankness is judged on the trimmed key, but the lookup and the item use the key as written.
    if (key == nullptr || !key->is_string() || schema::trim_unicode_space(key->as_string()).empty()) continue;
    auto agent = find_agent(conn, key->as_string());
    if (!agent) return fail(std::move(agent.error()));
    if (!*agent) continue;
    auto entry = read_entry_row(conn, (*agent)->entry_id);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) continue;
    auto collection = read_collection_row(conn, (*entry)->collection_id);
    if (!collection) return fail(std::move(collection.error()));
    // Access is judged before the model is read, so an agent closed to the actor leaves no item.
    // The caller cannot tell it from a missing one.
    if (!*collection || !may_read_entry(actor, **entry, **collection)) continue;
    auto model = agent_model(conn, (*entry)->id);
    if (!model) return fail(std::move(model.error()));
    if (!*model) continue;
    const std::string_view title = schema::trim_unicode_space((*entry)->title);
    // An agent entry with a blank title is shown by its key, so the line does not begin with an
    // empty name.
    const std::string name = title.empty() ? key->as_string() : std::string(title);
    items.push_back(AgentModelItem{key->as_string(), (*entry)->id, (*model)->model, (*model)->own,
                                   fmt::format("{}: Model: {} ({})", name, (*model)->model,
                                               (*model)->own ? "its own" : "the default")});
  }
  return items;
}

// Keys are listed in ascending order, like the members of the summary object.
json::Value agent_model_item_value(const AgentModelItem& item) {
  return json::Object{{"agent", item.agent}, {"agentId", item.agent_id}, {"line", item.line},
                      {"model", item.model}, {"own", item.own}};
}

}  // namespace tw::core::automations
