// Runs by hand and for a scheduled slot, their records and the switch-off after failed runs,
// with the engine's automation operations built on them.
#include "core/tarnwick-core/automations/runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/time_texts.h"
#include "core/platform/clock.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/actions.h"
#include "core/tarnwick-core/automations/agent_prompt.h"
#include "core/tarnwick-core/automations/agents.h"
#include "core/tarnwick-core/automations/clash.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/automations/loading.h"
#include "core/tarnwick-core/automations/presets.h"
#include "core/tarnwick-core/automations/rule.h"
#include "core/tarnwick-core/automations/run_state.h"
#include "core/tarnwick-core/automations/scheduled_update.h"
#include "core/tarnwick-core/automations/stable_entries.h"
#include "core/tarnwick-core/automations/step_commands.h"
#include "core/tarnwick-core/automations/summary.h"
#include "core/tarnwick-core/automations/trigger.h"
#include "core/tarnwick-core/automations/walks.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core::automations {
namespace {

// Doubles as the marker that is_nothing_written compares with, so no other error may carry this
// text.
constexpr std::string_view kNothingWritten = "automation: nothing written";
constexpr std::string_view kNoAgentForAutomation = "an automation you did not make never runs an agent.";
// Used for the check before the write, the check inside it, the recorded count and the reset, so
// these agree on one number.
constexpr uint32_t kSwitchOffAfter = 5;

// What one createEntry step came to.
struct CreateStepResult {
  // Set for a created entry and also when the step found one already there, so a note alone does
  // not mean that something was written.
  std::optional<std::string> note;
  std::optional<std::string> error;  // a step failure: its message
  bool created = false;
};

std::string semicolon_joined(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, "; ")); }

// Keeps an empty list apart from an empty text, so a run without notes is stored without the
// member.
std::optional<std::string> semicolon_joined_or_none(const std::vector<std::string>& parts) {
  if (parts.empty()) return std::nullopt;
  return semicolon_joined(parts);
}

// A value that is not a string is treated as absent, so a step whose `preset` is a number goes on
// without a preset instead of failing.
const json::Value* step_text_member(const json::Value& step, std::string_view camel, std::string_view snake) {
  const json::Value* v = get_either_key(step, camel, snake);
  return v && v->is_string() ? v : nullptr;
}

// The labels of a value that the day check looks for in a tags property.
std::vector<std::string> day_check_labels(const json::Value& value) {
  // Null gives no labels, a string gives one, and an array gives one for each element. Any other
  // value counts as its text.
  if (value.is_null()) return {};
  if (value.is_string()) return {value.as_string()};
  if (value.is_array()) {
    std::vector<std::string> out;
    for (const json::Value& e : value.as_array()) out.push_back(value_text(e));
    return out;
  }
  return {value_text(value)};
}

// Turns the values about to be written into conditions for the day check. Keys that match no Tags
// property are passed over, so two entries that differ in other values still count as the same for
// the day.
Result<std::vector<MemberCondition>> day_check_conditions(Connection& conn, const std::vector<PropertyRow>& properties,
                                                          const ValueMap& values) {
  std::vector<MemberCondition> out;
  for (const auto& [key, value] : values) {
    const PropertyRow* property = nullptr;
    for (const PropertyRow& p : properties) {
      if (p.id == key && p.kind == PropertyKind::Tags) property = &p;
    }
    if (!property) continue;
    MemberCondition condition{property->id, {}};
    for (const std::string& label : day_check_labels(value)) {
      auto tag = find_property_tag(conn, property->id, label);
      if (!tag) return std::unexpected(std::move(tag.error()));
      // A label without a tag gets a made-up member id, such as "label:Run". Leaving it out could
      // empty the condition, which would then be dropped, and the check would look at the day's
      // entries whatever their tags.
      condition.member_ids.push_back(*tag ? **tag : fmt::format("label:{}", label));
    }
    // A null value or an empty array gives no members, and such a property does not narrow the
    // check.
    if (!condition.member_ids.empty()) out.push_back(std::move(condition));
  }
  return out;
}

// Creates the entry of one createEntry step, or notes why none is needed. The outcome is collected
// in `out` by `body`, which passes through three gates before writing: the collection and preset
// must exist, the day must not hold a matching entry, and the slot's own entry must not have been
// made before. A failure of the step is told in `error`, so that the caller can go on with the
// other steps.
Result<CreateStepResult> create_entry_step(OpenWrite& write, CommandCounter& counter, const Automation& automation,
                                           const RunSlot& slot, const std::string& path, const json::Value& step,
                                           const pure::TimeZone& zone) {
  Connection& conn = write.conn();
  CreateStepResult out;
  // Returns success on purpose: the failure travels in `out.error`, because an error from `body`
  // would lead to `out` being reset below.
  auto fail_step = [&](std::string_view message) -> Result<void> {
    out.error = std::string(message);
    return {};
  };
  auto body = [&]() -> Result<void> {
    if (!automation.collection_id) return fail_step("the rule names no collection to create in");
    auto collection = read_collection_row(conn, *automation.collection_id);
    if (!collection) return std::unexpected(std::move(collection.error()));
    if (!*collection || (*collection)->deleted_at) return fail_step("the rule's collection no longer exists");
    const CollectionRow& c = **collection;
    // Without a day the slot's time decides, in the automation's own zone: 22:30 UTC in a zone
    // three hours ahead already belongs to the next date.
    const pure::CivilDate day = slot.day ? *slot.day : pure::to_civil_date(slot.scheduled_for, zone);
    const std::string day_text = pure::date_text(day);

    std::optional<Preset> preset;
    if (const json::Value* id = step_text_member(step, "preset", "preset_id")) {
      preset = find_preset(c.settings.presets, id->as_string());
      if (!preset) return fail_step("the rule names a preset that no longer exists");
    }
    ValueMap values;
    if (preset) {
      for (const auto& [k, v] : preset->values) values.insert_or_assign(k, v);
    }
    // Applied after the preset's values, so where both name a property the step's own value wins.
    // Anything but an object is ignored.
    if (const json::Value* given = step.find("values"); given && given->is_object()) {
      for (const auto& [k, v] : given->as_object()) values.insert_or_assign(k, v);
    }

    const json::Value* unless = get_either_key(step, "unlessExists", "unless_exists");
    // The check is on unless the step says false outright. A missing member or one that is not a
    // boolean leaves it on.
    const bool day_check = !(unless && unless->is_bool() && !unless->as_bool());
    if (day_check) {
      auto properties = list_collection_properties(conn, c.id);
      if (!properties) return std::unexpected(std::move(properties.error()));
      auto conditions = day_check_conditions(conn, *properties, values);
      if (!conditions) return std::unexpected(std::move(conditions.error()));
      // The day is measured in the automation's zone, so its first and last milliseconds can
      // differ from those of the UTC day.
      const pure::DayBounds bounds = pure::day_bounds(day, zone);
      auto found = find_entry_on_day(conn, c.id, bounds.first_ms, bounds.last_ms, *conditions);
      if (!found) return std::unexpected(std::move(found.error()));
      if (*found) {
        // The title of the entry found is named when the automation is yours. Otherwise, or when
        // the title is empty, the note just says "an entry", so no title from the collection gets
        // into the run record.
        const std::string what = automation.made_by_you && !(*found)->empty() ? fmt::format("\"{}\"", **found)
                                                                               : std::string("an entry");
        out.note = fmt::format("{} already has {}", day_text, what);
        return {};
      }
    }

    std::optional<EntrySeed> seed;
    // Runs by hand get no seed, so they can create an entry for a day that already has the
    // scheduled one. The step's path is part of the seed, which sets apart several createEntry
    // steps of one slot.
    if (slot.slot_key && !slot.manual) {
      seed = stable_entry_id(automation.id, day_text, path, day, zone, slot.scheduled_for);
      const std::string id = seeded_entry_id(*seed);
      // A folder that never synced has no tombstones to look in.
      auto synced = sync::sync_tables_exist(conn);
      if (!synced) return std::unexpected(std::move(synced.error()));
      bool there = false;
      if (*synced) {
        auto tomb = sync::sync_tomb_hlc(conn, "entry", id);
        if (!tomb) return std::unexpected(std::move(tomb.error()));
        // A tombstone counts like a living entry: one created by this slot and since deleted must
        // not come back when the slot runs again.
        there = tomb->has_value();
      }
      // The entry row is looked up when no tombstone was found, and also in a folder where the
      // sync tables do not exist.
      if (!there) {
        auto existing = read_entry_row(conn, id);
        if (!existing) return std::unexpected(std::move(existing.error()));
        there = existing->has_value();
      }
      if (there) {
        out.note = fmt::format("{} already had this entry", day_text);
        return {};
      }
    }

    std::optional<std::string> title;
    if (const json::Value* name = step.find("name"); name && name->is_string()) {
      std::string trimmed(schema::trim_unicode_space(name->as_string()));
      // A name of nothing but white space counts as no name.
      if (!trimmed.empty()) title = std::move(trimmed);
    }
    // Noon in the automation's zone keeps the entry well inside its day, away from both midnights.
    const EntryDate date{pure::local_noon(day, zone), std::nullopt, std::nullopt, false};
    size_t skipped = 0;
    if (preset) {
      auto made = create_from_preset_stamped(write, counter, c, *preset, date, zone, values, title, seed);
      if (!made) return std::unexpected(std::move(made.error()));
      // For a preset the result lists the sub-item collections that no longer exist. They do not
      // fail the step; their count goes into the note.
      skipped = made->size();
    } else {
      auto made = create_from_values_stamped(write, counter, c, values, date, zone, title, seed);
      if (!made) return std::unexpected(std::move(made.error()));
    }
    // Set after the creating call has succeeded, since the caller counts these marks to choose
    // between "created" and "skipped_exists".
    out.created = true;
    out.note = fmt::format("created for {}", day_text);
    // One missing collection gives "(1 missing sub-item collection skipped)", two give
    // "collections".
    if (skipped > 0) {
      *out.note += fmt::format(" ({} missing sub-item collection{} skipped)", skipped, skipped == 1 ? "" : "s");
    }
    return {};
  };
  // The step runs in a savepoint of its own, so that one failing step can end as a message while
  // the writes of earlier steps stay in the open write.
  auto r = in_step_savepoint(write, body);
  if (!r) {
    // Starting afresh drops a note or `created` mark set before the error, so a failed step is not
    // counted as one that created something.
    out = CreateStepResult{};
    out.error = r.error().message;
  }
  return out;
}

// The agent job of a runAgent step, or the step's failure message.
Result<std::variant<AgentJob, std::string>> agent_step_job(OpenWrite& write, const Automation& automation,
                                                           const RunSlot& slot, std::string_view run_id,
                                                           const json::Value& step, int64_t now) {
  using Out = std::variant<AgentJob, std::string>;
  // Refused before the agent is looked up, so an automation you did not make learns nothing about
  // which agents exist.
  if (!automation.made_by_you) return Out(not_made_by_you_text(automation.name, kNoAgentForAutomation));
  const json::Value* key = get_either_key(step, "agent", "agent_key");
  // Trimming serves to spot a blank key; the lookup and the job use the key as it was written.
  if (!key || !key->is_string() || schema::trim_unicode_space(key->as_string()).empty()) {
    return Out(std::string("the step names no agent"));
  }
  auto agent = find_agent(write.conn(), key->as_string());
  if (!agent) return std::unexpected(std::move(agent.error()));
  // An unknown agent is a failure of the step, while a lookup that fails in storage ends the whole
  // run.
  if (!*agent) {
    return Out(fmt::format("the step names the agent \"{}\", which is not one of your agents (the Agents collection)",
                           key->as_string()));
  }
  AgentJob job;
  job.run_id = std::string(run_id);
  job.key = automation.key;
  job.automation_id = automation.id;
  job.name = automation.name;
  job.agent = key->as_string();
  // These three members are optional. One of the wrong type is passed over, and the job keeps its
  // default.
  if (const json::Value* v = step.find("instructions"); v && v->is_string()) job.instructions = v->as_string();
  if (const json::Value* v = step.find("notify"); v && v->is_bool()) job.notify = v->as_bool();
  if (const json::Value* v = step.find("minutes"); v && v->is_number()) job.minutes = v->as_number();
  job.timezone = automation.timezone;
  // The two times differ when a slot is run late: `scheduled_for` is the moment the run stands
  // for, `queued_at` the moment it was really queued.
  job.scheduled_for = slot.scheduled_for;
  job.queued_at = now;
  scheduled_run_prompt(job);
  return Out(std::move(job));
}

// Writes are signed with the automation's name, while the reason carries its key, which still
// points to the automation after a renaming.
Actor runner_actor(const Automation& automation, const std::string& device_id, std::string note) {
  Reason reason;
  reason.automation = automation.key;
  reason.note = std::move(note);
  return Actor::make(schema::ActorKind::Automation, automation.name, device_id).with_reason(std::move(reason));
}

// Records a run that left its write with nothing to keep, in a short transaction of its own.
Result<bool> record_run_alone(Engine& engine, const Automation& automation, const RunSlot& slot, const AutomationRun& run,
                          const std::vector<AgentJob>& jobs, int64_t now) {
  // Gives false when the slot was recorded by another run in the meantime.
  return engine.write_txn(
      [&](Connection& conn) { return record_automation_run(conn, automation, slot, run, jobs, now); });
}

// Joins runs of Unicode white space into one blank and drops them at both ends. The blank is held
// back until a further character comes, so "  a \n b " becomes "a b".
std::string whitespace_collapsed(std::string_view text) {
  std::string out;
  bool space = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view before = rest;
    // Decoding takes the character off the front of `rest`, so `before` is needed to copy its
    // bytes. Where decoding fails, a single byte is copied and skipped, which keeps the loop
    // moving on broken text.
    auto c = schema::decode_utf8(rest);
    if (!c) {
      rest = before.substr(1);
      out.push_back(before[0]);
      space = false;
      continue;
    }
    if (schema::is_unicode_white_space(*c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    // The difference in length between `before` and `rest` is the number of bytes in the
    // character, from one to four.
    out.append(before.substr(0, before.size() - rest.size()));
  }
  return out;
}

}  // namespace

// `refusal` lands in the middle of the text, between two sentences, so it must be a full sentence
// with its own full stop, as kNoAgentForAutomation is.
std::string not_made_by_you_text(std::string_view name, std::string_view refusal) {
  return fmt::format(
      "\"{}\" was not made by you in the app (an AI or another program wrote it), so it runs with the AI's limits: {} "
      "To let it reach that, open it in More → Automations and switch it off and on yourself; then it is yours.",
      name, refusal);
}

RunOutcome new_run_outcome(std::string status, std::optional<std::string> note, std::optional<std::string> error) {
  RunOutcome out;
  out.status = std::move(status);
  out.note = std::move(note);
  out.error = std::move(error);
  return out;
}

// Leaves a write_group callback when there is nothing to keep. It is a signal between functions
// here rather than a failure to show: callers test for it with is_nothing_written before they
// treat an error as real.
EngineError nothing_written_error() {
  return EngineError::make(ErrorCode::Internal, std::string(kNothingWritten), std::string(kBugFix));
}

bool is_nothing_written(const EngineError& error) { return error.message == kNothingWritten; }

// Runs the steps inside the caller's open write and says what came of them; recording the run is
// left to the caller. Rules made up of setValue steps alone are handed to run_scheduled_update,
// and all others are worked through here. An error returned from here means that the run could not
// be carried out, whereas failures of steps come back as an outcome with the status "failed".
Result<RunOutcome> run_automation(OpenWrite& write, const Automation& automation, const RunSlot& slot,
                                  std::string_view run_id, int64_t now) {
  const pure::TimeZone zone = pure::time_zone_by_name(automation.timezone);
  std::vector<std::string> ops;
  visit_steps(automation.then, [&](const json::Value& step) {
    if (is_choose_step(step)) return;
    // A step without a verb is kept as an empty text. It then spoils the setValue check below, and
    // the step is reported by its path later on.
    ops.push_back(step_op(step).value_or(std::string()));
  });
  // Must come before all_of, which is true for an empty list and would send an automation without
  // steps to the scheduled update.
  if (ops.empty()) return new_run_outcome("nothing_to_report", "The automation has no steps.", std::nullopt);
  CommandCounter counter;
  const bool all_set = std::all_of(ops.begin(), ops.end(), [](const std::string& op) { return op == "setValue"; });
  if (all_set) return run_scheduled_update(write, counter, automation, slot, now);

  const EntryFacts no_facts;
  // A scheduled run has no entry of its own, so expressions see empty facts. Their time is that of
  // the slot rather than `now`, so a late run decides as it would have on time.
  const RuleEnv env{no_facts, {}, slot.scheduled_for, zone};
  // The condition may be a plain text or an object with a text under `when`. `place` tells the two
  // apart in an error, as in "if.when: ...". A rule of another shape sets no condition here.
  if (automation.rule) {
    const json::Value& rule = *automation.rule;
    std::optional<std::string> text;
    std::string_view place;
    if (rule.is_string()) {
      text = rule.as_string();
      place = "if";
    } else if (const json::Value* when = rule.find("when"); rule.is_object() && when && when->is_string()) {
      text = when->as_string();
      place = "if.when";
    }
    if (text) {
      auto holds = eval_expression(*text, env);
      // A condition that cannot be evaluated fails the run and so counts towards the switch-off,
      // while one that is false is an ordinary quiet run.
      if (!holds) return new_run_outcome("failed", std::nullopt, fmt::format("{}: {}", place, holds.error()));
      if (!*holds) return new_run_outcome("nothing_to_report", "The automation's condition did not hold.", std::nullopt);
    }
  }

  std::vector<CollectedStep> picked;
  std::vector<std::string> errors;
  collect_scheduled_steps(automation.then, "then", env, picked, errors);
  std::vector<std::string> notes;
  std::vector<AgentJob> jobs;
  size_t created = 0;
  // A failing step does not end the loop, so one run can both create entries and collect errors
  // from several steps.
  for (const CollectedStep& s : picked) {
    const std::optional<std::string> op = step_op(s.step);
    if (!op) {
      errors.push_back(fmt::format("{}: a step without a verb", s.path));
    } else if (*op == "createEntry") {
      auto r = create_entry_step(write, counter, automation, slot, s.path, s.step, zone);
      if (!r) return std::unexpected(std::move(r.error()));
      if (r->error) errors.push_back(fmt::format("{}: {}", s.path, *r->error));
      if (r->note) notes.push_back(std::move(*r->note));
      if (r->created) ++created;
    } else if (*op == "runAgent") {
      auto r = agent_step_job(write, automation, slot, run_id, s.step, now);
      if (!r) return std::unexpected(std::move(r.error()));
      if (auto* job = std::get_if<AgentJob>(&*r)) {
        jobs.push_back(std::move(*job));
      } else {
        errors.push_back(fmt::format("{}: {}", s.path, std::get<std::string>(*r)));
      }
    } else {
      // Reached by setValue too when it stands beside other verbs, because the scheduled update
      // takes rules made up of setValue alone.
      errors.push_back(fmt::format("{}: \"{}\" cannot run on a schedule", s.path, *op));
    }
  }

  RunOutcome out;
  // The order of these cases sets the priority. Any error makes the run "failed", even when other
  // steps created entries, and the notes still tell what was done. For example, one entry created
  // and one unknown agent give "failed" with both the note and the error.
  if (!errors.empty()) {
    out = new_run_outcome("failed", semicolon_joined_or_none(notes), semicolon_joined(errors));
  } else if (picked.empty()) {
    out = new_run_outcome("nothing_to_report",
                          fmt::format("No branch matched on {}.", slot.day ? pure::date_text(*slot.day) : ""),
                          std::nullopt);
  } else if (!jobs.empty() && created == 0) {
    out = new_run_outcome("queued", notes.empty() ? std::string("The agent runs in the app.") : semicolon_joined(notes),
                          std::nullopt);
  } else {
    // With no error and no created entry, the picked steps were all createEntry steps that found
    // their entry already there. A run with both an entry and a job also ends here, as "created".
    out = new_run_outcome(created > 0 ? "created" : "skipped_exists", semicolon_joined_or_none(notes), std::nullopt);
  }
  // Handed over for every status, so the jobs of a run with another failed step are still passed
  // on for recording.
  out.jobs = std::move(jobs);
  return out;
}

// Runs your own automations directly and puts all others under the limits for AI access. A
// collection closed to AI is refused before any step starts, and the steps then run inside an
// InAutomationScope.
Result<RunOutcome> run_automation_checked(OpenWrite& write, const Automation& automation, const RunSlot& slot,
                                          std::string_view run_id, int64_t now) {
  if (automation.made_by_you) return run_automation(write, automation, slot, run_id, now);
  if (automation.collection_id) {
    auto collection = read_collection_row(write.conn(), *automation.collection_id);
    if (!collection) return std::unexpected(std::move(collection.error()));
    // A collection that no longer exists is not refused here; the createEntry step reports it with
    // a message of its own.
    if (*collection) {
      InAutomationScope limits(true);
      const CollectionRow& c = **collection;
      auto gate = check_ai_access(write.actor(), c.ai, c.hidden, GateItem{c});
      if (!gate) {
        // A refusal is a failed outcome rather than an error, so it is recorded with the run and
        // counts towards the switch-off.
        return new_run_outcome("failed", std::nullopt, not_made_by_you_text(automation.name, gate.error().message));
      }
    }
  }
  // The scope above ended with its block, so the steps need one of their own that lasts until the
  // run returns.
  InAutomationScope limits(true);
  return run_automation(write, automation, slot, run_id, now);
}

// The group is passed in separately because the outcome does not know it: a run recorded in a
// transaction of its own has none.
AutomationRun build_automation_run(std::string_view run_id, const RunSlot& slot, const RunOutcome& outcome,
                                   std::optional<std::string> group, int64_t now) {
  AutomationRun run;
  run.id = std::string(run_id);
  run.scheduled_for = slot.scheduled_for;
  if (slot.day) run.day = pure::date_text(*slot.day);
  run.ran_at = now;
  run.status = outcome.status;
  run.note = outcome.note;
  run.error = outcome.error;
  run.group = std::move(group);
  run.manual = slot.manual;
  return run;
}

// A run by hand has no slot key, so it can be repeated at will and its entries get no stable ids.
RunSlot manual_run_slot(const Automation& automation, int64_t now) {
  RunSlot slot;
  slot.scheduled_for = now;
  slot.manual = true;
  // When the first step is an agent the slot has no day, and the run is titled by its time
  // instead.
  const bool agent_first = !automation.then.empty() && step_op(automation.then.front()) == "runAgent";
  if (!agent_first) slot.day = pure::to_civil_date(now, pure::time_zone_by_name(automation.timezone));
  return slot;
}

// Gives texts such as "Run now for 2024-05-01", or "Scheduled run at" and the time when the slot
// has no day.
std::string run_title(const Automation& automation, const RunSlot& slot) {
  const std::string_view label = slot.manual ? "Run now" : "Scheduled run";
  if (slot.day) return fmt::format("{} for {}", label, pure::date_text(*slot.day));
  return fmt::format("{} at {}", label,
                     pure::long_date_text(slot.scheduled_for, pure::time_zone_by_name(automation.timezone)));
}

// Carries out one run and records it exactly once, in one of two places. A run that wrote rows is
// recorded in the same write group, so the entries and the record stand or fall together. A run
// that wrote none, or whose write failed, is recorded afterwards in its own transaction. An empty
// result means that the slot had already been run. Failed scheduled runs go on to
// switch_off_after_failures.
Result<std::optional<AutomationRun>> run_automation_now(Engine& engine, const Automation& automation,
                                                        const RunSlot& slot, int64_t now) {
  const std::string run_id = new_row_id_text();
  const Actor actor = runner_actor(automation, engine.device_id(), run_title(automation, slot));
  RunOutcome outcome;
  std::optional<std::string> group;
  auto written = engine.write_group(actor, std::string("automation"), [&](OpenWrite& write) -> Result<void> {
    Connection& conn = write.conn();
    // Looked up before the steps run, so a slot already done costs no work. record_automation_run
    // checks again when it saves.
    if (slot.slot_key) {
      auto state = load_automation_state(conn, automation);
      if (!state) return std::unexpected(std::move(state.error()));
      if (std::find(state->done.begin(), state->done.end(), *slot.slot_key) != state->done.end()) {
        outcome.already_done = true;
        // The flag tells this case apart from a run that merely had nothing to write, since both
        // leave with the same error.
        return std::unexpected(nothing_written_error());
      }
    }
    auto ran = run_automation_checked(write, automation, slot, run_id, now);
    if (!ran) return std::unexpected(std::move(ran.error()));
    outcome = std::move(*ran);
    // No sequence number means that no step wrote a row. Leaving now avoids an empty group, and
    // `outcome` is already filled in for the record made below.
    if (!write.writer.first_seq) return std::unexpected(nothing_written_error());
    const AutomationRun run = build_automation_run(run_id, slot, outcome, write.writer.group_id, now);
    auto recorded = record_automation_run(conn, automation, slot, run, outcome.jobs, now);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (!*recorded) {
      outcome.already_done = true;
      return std::unexpected(nothing_written_error());
    }
    // Copied out of the callback because the run is built a second time below and must carry the
    // same group as the recorded one.
    group = write.writer.group_id;
    return {};
  });

  std::optional<AutomationRun> result;
  if (written) {
    result = build_automation_run(run_id, slot, outcome, group, now);
  } else if (is_nothing_written(written.error()) && outcome.already_done) {
    return std::optional<AutomationRun>();
  } else {
    std::vector<AgentJob> jobs;
    if (is_nothing_written(written.error())) {
      // An agent run with no new entry comes this way: it wrote no rows, but its jobs must still
      // reach the queue with the record.
      jobs = std::move(outcome.jobs);
    } else {
      // A real error undid the write, so the earlier outcome no longer holds. It is replaced as a
      // whole, and `jobs` stays empty, so no agent starts for a run that failed.
      outcome = new_run_outcome("failed", std::nullopt, written.error().message);
    }
    AutomationRun run = build_automation_run(run_id, slot, outcome, std::nullopt, now);
    auto recorded = record_run_alone(engine, automation, slot, run, jobs, now);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    // The slot was recorded by another run between the two transactions, so this one is given up
    // without a record.
    if (!*recorded) return std::optional<AutomationRun>();
    result = std::move(run);
  }
  // By now the failure is recorded, which the streak read in switch_off_after_failures depends on.
  if (!result->manual && result->status == "failed") {
    if (auto r = switch_off_after_failures(engine, automation, result->error.value_or(std::string()), now); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return result;
}

// Switches an automation off once its streak reaches the limit and stores in its document why, how
// often, the last error and when. The switch-off and the return of the streak to 0 share one
// write, so that switching it on again starts a fresh count.
Result<void> switch_off_after_failures(Engine& engine, const Automation& automation, std::string_view error_text,
                                       int64_t now) {
  auto streak = engine.read_txn([&](Connection& conn) -> Result<uint32_t> {
    auto state = load_automation_state(conn, automation);
    if (!state) return std::unexpected(std::move(state.error()));
    return state->fail_streak;
  });
  if (!streak) return std::unexpected(std::move(streak.error()));
  // A cheap look in a read transaction; up to the fourth failure in a row no write is opened.
  if (*streak < kSwitchOffAfter) return {};
  const Actor actor =
      runner_actor(automation, engine.device_id(), fmt::format("Switched off after {} failed runs", kSwitchOffAfter));
  auto written = engine.write_group(actor, std::string("automation"), [&](OpenWrite& write) -> Result<void> {
    Connection& conn = write.conn();
    auto state = load_automation_state(conn, automation);
    if (!state) return std::unexpected(std::move(state.error()));
    // Read again inside the write, since another run may have succeeded or switched the automation
    // off since the first look.
    if (state->fail_streak < kSwitchOffAfter) return std::unexpected(nothing_written_error());
    state->fail_streak = 0;
    if (auto r = save_automation_state(conn, automation, *state); !r) return r;
    auto row = read_setting_row(conn, automation.key);
    if (!row) return std::unexpected(std::move(row.error()));
    // The document is gone, or just below it is already off, so there is nothing to switch.
    // Leaving with this error gives up the streak reset made above as well, and the last lines of
    // this function make up for that.
    if (!*row) return std::unexpected(nothing_written_error());
    json::Value document = (*row)->json;
    const json::Value* enabled = document.find("enabled");
    if (!document.is_object() || !enabled || !enabled->is_bool() || !enabled->as_bool()) {
      return std::unexpected(nothing_written_error());
    }
    json::Value switched;
    switched.set("why", json::Value("failed"));
    switched.set("failures", json::Value(static_cast<uint64_t>(kSwitchOffAfter)));
    // An error text can run over several lines; collapsed, it fits on one line.
    switched.set("lastError", json::Value(whitespace_collapsed(error_text)));
    switched.set("at", json::Value(now));
    document.set("enabled", json::Value(false));
    document.set("switchedOff", std::move(switched));
    Writer& w = write.writer;
    // Called before the row is built, because the row takes its `hlc` and `at` from the writer.
    w.next_command();
    // The row gets a copy of the document, as the log entry below still needs it and then moves it
    // away.
    if (auto r = apply_row_changes(w, put_setting_change(SettingRow{automation.key, document, w.hlc, w.at})); !r) {
      return r;
    }
    return write_log_op(w, Command(SetSetting{automation.key, std::move(document)}));
  });
  if (written) return {};
  // The automation needed no switching off, but its streak may still be at the limit. Resetting it
  // in a write of its own keeps each later failure from coming back here at once.
  if (is_nothing_written(written.error())) return reset_fail_streak(engine, automation, kSwitchOffAfter);
  return std::unexpected(std::move(written.error()));
}

}  // namespace tw::core::automations

namespace tw::core {

using automations::Automation;
using automations::AutomationRun;
using automations::AutomationSummary;

// Reads the clock once, so all summaries are made for the same moment. The variant below takes
// that moment as an argument.
Result<std::vector<AutomationSummary>> Engine::automations_overview() {
  return automations_overview_at(platform::wall_clock_ms());
}

Result<std::vector<AutomationSummary>> Engine::automations_overview_at(int64_t now) {
  // One read transaction covers the settings, the clashes and the states, so the summaries all
  // describe the same stored data.
  return read_txn([&](Connection& conn) -> Result<std::vector<AutomationSummary>> {
    auto all = automations::read_setting_range(conn);
    if (!all) return std::unexpected(std::move(all.error()));
    // Clashes lie between automations, so they are found over the whole list before any one is
    // summarized.
    auto clashes = automations::find_automation_clashes(conn, *all);
    if (!clashes) return std::unexpected(std::move(clashes.error()));
    std::vector<AutomationSummary> out;
    out.reserve(all->size());
    for (const Automation& a : *all) {
      auto state = automations::load_automation_state(conn, a);
      if (!state) return std::unexpected(std::move(state.error()));
      auto found = clashes->find(a.key);
      std::vector<automations::AutomationClash> mine;
      // An automation without an entry in the map has no clashes and gets an empty list.
      if (found != clashes->end()) mine = found->second;
      out.push_back(automations::summarize_automation(a, *state, now, std::move(mine)));
    }
    return out;
  });
}

Result<AutomationRun> Engine::run_automation_by_hand(std::string_view key) {
  return run_automation_by_hand_at(key, platform::wall_clock_ms());
}

// Loads the automation, refuses those that are not on a schedule, and runs it with a manual slot.
// A run whose steps failed is still returned as a run, with the status "failed"; an error means
// that it could not be run or recorded at all.
Result<AutomationRun> Engine::run_automation_by_hand_at(std::string_view key, int64_t now) {
  auto automation = read_txn([&](Connection& conn) { return automations::load_automation(conn, key); });
  if (!automation) return std::unexpected(std::move(automation.error()));
  if (!std::holds_alternative<automations::ScheduleTrigger>(automation->trigger)) {
    return std::unexpected(EngineError::make(ErrorCode::Invalid,
                                             fmt::format("\"{}\" runs on a change, not on a schedule.", automation->name),
                                             "Make the change it waits for instead."));
  }
  auto run = automations::run_automation_now(*this, *automation, automations::manual_run_slot(*automation, now), now);
  if (!run) return std::unexpected(std::move(run.error()));
  // An empty result stands for a slot that was already run. A manual slot has no key that could
  // have been run before, so this is reported as an internal error.
  if (!*run) {
    return std::unexpected(
        EngineError::make(ErrorCode::Internal, "The run was not recorded.", std::string(kBugFix)));
  }
  return std::move(**run);
}

Result<automations::State> Engine::read_automation_state(const Automation& automation) {
  return read_txn([&](Connection& conn) { return automations::load_automation_state(conn, automation); });
}

}  // namespace tw::core
