// Change-triggered automations. The context is made once per batch and only when some
// automation could run on a change, so batches over data without such automations pay one
// range read of the settings and nothing per command.
#include "core/tarnwick-core/automations/change_runs.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/core-pure/time_texts.h"
#include "core/tarnwick-core/automations/authorship.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/automations/loading.h"
#include "core/tarnwick-core/automations/rule.h"
#include "core/tarnwick-core/automations/runner.h"
#include "core/tarnwick-core/automations/scheduled_update.h"
#include "core/tarnwick-core/automations/trigger.h"
#include "core/tarnwick-core/automations/walks.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core::automations {

// What one batch remembers between its commands and the run at its end. record_entry_before fills
// `touched` and `before` together, so each touched id has a `before` entry;
// run_triggered_automation relies on that. `automations` is keyed by collection id and holds only
// enabled automations with a change or creation trigger.
struct TriggerContext {
  // Entry ids in the order the batch first touched them, which is the order their automations run
  // in.
  std::vector<std::string> touched;
  std::map<std::string, std::vector<Automation>, std::less<>> automations;
  // The facts before the batch's first change to the entry; nullopt marks an entry the batch
  // itself creates.
  std::map<std::string, std::optional<EntryFacts>, std::less<>> before;
  // Properties by collection id, read at first use and kept for the rest of the batch.
  std::map<std::string, std::vector<PropertyRow>, std::less<>> properties;
};

// The delete has to be compiled here, where TriggerContext is a complete type.
void TriggerContextDeleter::operator()(TriggerContext* context) const { delete context; }

namespace {

constexpr std::string_view kChangeRunNote = "Ran on a change";
constexpr std::string_view kFailedFix = "Open More → Automations and fix or switch off the automation.";
constexpr std::string_view kNotYoursFix =
    "Open More → Automations and switch the automation off and on yourself to make it yours, or switch it off.";
// Limits how far automations can set each other off on one entry: the first pass judges the
// batch's own changes, and at most two more judge what the automations' steps changed.
constexpr int kMaxPasses = 3;

// The facts key of a change trigger's property for one candidate.
bool change_trigger_applies(const Automation& automation, bool created, const std::vector<FactChange>& changes,
                     const RuleEnv& env) {
  if (std::holds_alternative<CreatedTrigger>(automation.trigger)) return created;
  const auto* changed = std::get_if<ChangedTrigger>(&automation.trigger);
  // A new entry does not fire change triggers in the first pass. Later passes run with `created`
  // false, so a change made to the new entry by another automation's steps can fire them.
  if (!changed || created) return false;
  const std::string key = resolve_fact_key(env, changed->property);
  for (const FactChange& change : changes) {
    if (change.property_id != key) continue;
    // `to` is tested against the new value and `from` against the old one, and both must hold on
    // the same change. With from "open" and to "done", open to done fires and draft to done does
    // not. A condition left out accepts any value.
    if (changed->to && !trigger_value_matches(change.after, *changed->to)) continue;
    if (changed->from && !trigger_value_matches(change.before, *changed->from)) continue;
    return true;
  }
  return false;
}

Actor change_run_actor(const Automation& automation, const std::string& device_id) {
  Reason reason;
  reason.automation = automation.key;
  reason.note = std::string(kChangeRunNote);
  return Actor::make(schema::ActorKind::Automation, automation.name, device_id).with_reason(std::move(reason));
}

// The keys whose values differ between the two fact maps, in ascending key order.
std::vector<FactChange> fact_changes(const EntryFacts& before, const EntryFacts& after) {
  // Walks both maps side by side, which needs both to iterate in ascending key order. Before {a:1,
  // b:2} and after {b:3, c:4} give a from 1 to nothing, b from 2 to 3, and c from nothing to 4.
  std::vector<FactChange> out;
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      out.push_back(FactChange{b->first, b->second, std::nullopt});
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      out.push_back(FactChange{a->first, std::nullopt, a->second});
      ++a;
    } else {
      if (!(b->second == a->second)) out.push_back(FactChange{b->first, b->second, a->second});
      ++b;
      ++a;
    }
  }
  return out;
}

std::set<std::string, std::less<>> no_ai_property_ids(const std::vector<PropertyRow>& properties) {
  std::set<std::string, std::less<>> out;
  for (const PropertyRow& p : properties) {
    if (p.config.no_ai) out.insert(p.id);
  }
  return out;
}

Result<const std::vector<PropertyRow>*> cached_collection_properties(TriggerContext& context, Connection& conn,
                                                                     const std::string& collection_id) {
  auto it = context.properties.find(collection_id);
  if (it == context.properties.end()) {
    auto read = list_collection_properties(conn, collection_id);
    if (!read) return std::unexpected(std::move(read.error()));
    it = context.properties.emplace(collection_id, std::move(*read)).first;
  }
  // The pointer stays good while properties of other collections are added, since std::map does
  // not move its elements.
  return &it->second;
}

Result<std::optional<EntryFacts>> current_entry_facts(Connection& conn, std::string_view entry_id,
                                                      const std::vector<PropertyRow>& properties) {
  auto entry = read_entry_row(conn, entry_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // A missing entry and one in the Trash look the same to the caller, which stops running
  // automations on it.
  if (!*entry || (*entry)->deleted_at) return std::optional<EntryFacts>();
  auto facts = read_entry_facts(conn, **entry, properties);
  if (!facts) return std::unexpected(std::move(facts.error()));
  return std::optional<EntryFacts>(std::move(*facts));
}

// The entry id a command of the batch is about to change, for the commands that can change a
// fact of it.
const std::string* changed_entry_id(const Command& command) {
  if (const auto* c = std::get_if<UpdateEntry>(&command)) return &c->id;
  if (const auto* c = std::get_if<SetValue>(&command)) return &c->entry_id;
  if (const auto* c = std::get_if<AddMember>(&command)) return &c->entry_id;
  if (const auto* c = std::get_if<RemoveMember>(&command)) return &c->entry_id;
  if (const auto* c = std::get_if<EditDocument>(&command)) return &c->entry_id;
  // Commands of other kinds are passed over by record_entry_before, which handles CreateEntry
  // itself before asking here.
  return nullptr;
}

// The privacy gate on the entry for the write's own caller, judged with an AI's limits; none
// when the automation may go on (also when a row to judge is gone).
Result<std::optional<std::string>> refusal_for_entry(OpenWrite& write, std::string_view entry_id) {
  Connection& conn = write.conn();
  auto entry = read_entry_row(conn, entry_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!*entry) return std::optional<std::string>();
  auto collection = read_collection_row(conn, (*entry)->collection_id);
  if (!collection) return std::unexpected(std::move(collection.error()));
  if (!*collection) return std::optional<std::string>();
  // Must stay alive until check_ai_access has returned: the caller of the write may be the person,
  // and the gate has to judge them with an AI's limits here.
  InAutomationScope limits(true);
  const EntryRow& e = **entry;
  const CollectionRow& c = **collection;
  // The entry's own ai setting replaces the collection's when it has one, while hidden on either
  // of them is enough to hide the entry.
  auto gate = check_ai_access(write.actor(), e.ai.value_or(c.ai), e.hidden || c.hidden, GateItem{c, &e});
  if (gate) return std::optional<std::string>();
  return std::optional<std::string>(gate.error().message);
}

void add_automation_note(OpenWrite& write, std::string code, std::string message, std::string fix, const std::string& entry_id) {
  write.problems.push_back(WriteProblem{std::move(code), std::move(message), std::move(fix), entry_id, 0});
}

// Runs one candidate's steps on the entry in the step savepoint under the automation's actor.
Result<void> run_candidate_steps(OpenWrite& write, CommandCounter& counter, const Automation& automation,
                                 const std::string& entry_id, const std::vector<PropertyRow>& properties,
                                 std::vector<FactChange>& reported) {
  Writer& w = write.writer;
  // The writer's override is set aside for the run and put back below. Failures come back as a
  // value in `r`, so the restore happens after a failed run too and later writes don't carry this
  // automation's actor.
  std::optional<Actor> kept = std::move(w.actor_override);
  w.actor_override = change_run_actor(automation, w.device_id);
  Result<void> r;
  {
    // Limits apply only to an automation the person did not make. The optional lives in its own
    // block so that they cover the whole savepoint and end before the function returns.
    std::optional<InAutomationScope> limits;
    if (!automation.made_by_you) limits.emplace(true);
    r = in_step_savepoint(write, [&]() -> Result<void> {
      return run_change_steps(write, counter, entry_id, properties, automation.then, reported);
    });
  }
  w.actor_override = std::move(kept);
  return r;
}

}  // namespace

bool trigger_value_matches(const std::optional<json::Value>& fact, const json::Value& expected) {
  // A missing fact and a null one are the same here: they match only an expected null, which is
  // how a trigger can ask for "was empty" or "became empty".
  if (!fact || fact->is_null()) return expected.is_null();
  // A fact with a list of values never matches a single expected value.
  if (fact->is_array()) return false;
  return value_text(*fact) == value_text(expected);
}

Result<TriggerContextPtr> prepare_triggered_automations(OpenWrite& write) {
  const schema::ActorKind kind = write.actor().kind;
  // Imports and writes by automations get no context, so nothing is recorded or run for them.
  if (kind == schema::ActorKind::Import || kind == schema::ActorKind::Automation) return TriggerContextPtr();
  Connection& conn = write.conn();
  // Comes before the settings are read, so that the authorship records are current by then;
  // made_by_you decides later which limits a run has.
  if (auto r = refresh_automation_authors(conn); !r) return std::unexpected(std::move(r.error()));
  auto all = read_setting_range(conn);
  if (!all) return std::unexpected(std::move(all.error()));
  TriggerContextPtr context;
  for (Automation& a : *all) {
    if (!a.enabled || !a.collection_id) continue;
    if (!std::holds_alternative<ChangedTrigger>(a.trigger) && !std::holds_alternative<CreatedTrigger>(a.trigger)) {
      continue;
    }
    // Made at the first automation that qualifies. A null pointer tells the caller that no
    // automation can run on this batch.
    if (!context) context.reset(new TriggerContext());
    // Copied first, because the automation that holds the id is moved on the next line.
    std::string collection = *a.collection_id;
    context->automations[collection].push_back(std::move(a));
  }
  return context;
}

Result<void> record_entry_before(TriggerContext& context, OpenWrite& write, const Command& command) {
  if (const auto* create = std::get_if<CreateEntry>(&command)) {
    if (context.automations.contains(create->collection_id) && !context.before.contains(create->id)) {
      // An empty `before` is what later marks the entry as created, and it also keeps later
      // commands of the batch on this entry from recording facts for it.
      context.before.emplace(create->id, std::nullopt);
      context.touched.push_back(create->id);
    }
    return {};
  }
  const std::string* id = changed_entry_id(command);
  // Only the first command on an entry records its facts. If one batch sets a value from 1 to 2
  // and then to 3, the automations see a single change from 1 to 3.
  if (!id || context.before.contains(*id)) return {};
  Connection& conn = write.conn();
  auto entry = read_entry_row(conn, *id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!*entry || (*entry)->deleted_at || !context.automations.contains((*entry)->collection_id)) return {};
  auto properties = cached_collection_properties(context, conn, (*entry)->collection_id);
  if (!properties) return std::unexpected(std::move(properties.error()));
  auto facts = read_entry_facts(conn, **entry, **properties);
  if (!facts) return std::unexpected(std::move(facts.error()));
  context.before.emplace(*id, std::move(*facts));
  context.touched.push_back(*id);
  return {};
}

Result<void> run_triggered_automation(TriggerContext& context, OpenWrite& write, uint32_t batch_size) {
  Connection& conn = write.conn();
  // Starts at the batch's own size and is shared by all runs below, so the commands of the steps
  // are counted on top of those of the batch.
  CommandCounter counter{batch_size};
  const int64_t now = write.writer.at;
  for (const std::string& entry_id : context.touched) {
    auto entry = read_entry_row(conn, entry_id);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry || (*entry)->deleted_at) continue;
    // The automations are those of the collection the entry is in now, after the batch.
    auto group = context.automations.find((*entry)->collection_id);
    if (group == context.automations.end() || group->second.empty()) continue;
    const std::vector<Automation>& candidates = group->second;
    auto props = cached_collection_properties(context, conn, (*entry)->collection_id);
    if (!props) return std::unexpected(std::move(props.error()));
    const std::vector<PropertyRow>& properties = **props;
    auto after = read_entry_facts(conn, **entry, properties);
    if (!after) return std::unexpected(std::move(after.error()));

    const std::optional<EntryFacts>& before = context.before[entry_id];
    bool created = !before.has_value();
    std::vector<FactChange> changes;
    if (!created) changes = fact_changes(*before, *after);
    // A value that ended where it began, such as 1 to 2 and back to 1, leaves no change, so
    // nothing runs for it.
    if (!created && changes.empty()) continue;

    const std::set<std::string, std::less<>> closed = no_ai_property_ids(properties);
    // Ids of the automations whose trigger and rule have held for this entry. It spans all passes,
    // so an automation gets one turn per entry and two that change each other's property can't go
    // round.
    std::set<std::string, std::less<>> done;
    bool entry_gone = false;
    // Pass 0 judges the batch's changes and each later pass only what the steps of the pass before
    // reported. If one automation sets a status and another waits for that status, the second gets
    // its turn in the next pass. The loop ends early when a pass reports no changes.
    for (int pass = 0; pass < kMaxPasses && !entry_gone && (created || !changes.empty()); ++pass) {
      std::vector<FactChange> next_changes;
      for (const Automation& candidate : candidates) {
        if (done.contains(candidate.id)) continue;
        const pure::TimeZone zone = pure::time_zone_by_name(candidate.timezone);
        // Read again for each candidate, because the steps of an earlier one may have changed the
        // entry or put it in the Trash.
        auto facts = current_entry_facts(conn, entry_id, properties);
        if (!facts) return std::unexpected(std::move(facts.error()));
        if (!*facts) {
          // The break leaves only the loop over candidates; the flag also ends the passes.
          entry_gone = true;
          break;
        }
        std::vector<FactChange> seen;
        const std::vector<FactChange>* judged = &changes;
        // For an automation the person did not make, properties marked no_ai are taken out of both
        // the facts and the changes, so such a property can't fire its trigger and its value is
        // not among the facts its rule is given.
        if (!candidate.made_by_you) {
          for (const std::string& id : closed) (*facts)->erase(id);
          for (const FactChange& c : changes) {
            if (!closed.contains(c.property_id)) seen.push_back(c);
          }
          judged = &seen;
        }
        const RuleEnv env{**facts, properties, now, zone};
        if (!change_trigger_applies(candidate, created, *judged, env)) continue;
        const json::Value* rule = candidate.rule ? &*candidate.rule : nullptr;
        auto holds = eval_rule(rule, env);
        // A rule that fails to evaluate counts as one that does not hold. The automation is not
        // marked as done, so a later pass may still test it against new facts.
        if (!holds || !*holds) continue;
        // Marked before the gate and the run, so a refused or failed automation is not tried again
        // in the next pass and leaves one note per entry.
        done.insert(candidate.id);

        if (!candidate.made_by_you) {
          auto refusal = refusal_for_entry(write, entry_id);
          if (!refusal) return std::unexpected(std::move(refusal.error()));
          // A refusal becomes a note on the write, and the next candidate gets its turn. Only a
          // failure to read the rows ends the whole function with an error.
          if (*refusal) {
            add_automation_note(write, "automationFailed", not_made_by_you_text(candidate.name, **refusal),
                     std::string(kNotYoursFix), entry_id);
            continue;
          }
        }

        std::vector<FactChange> reported;
        // A failed run is likewise turned into a note and not returned, so one broken automation
        // does not fail the batch.
        auto ran = run_candidate_steps(write, counter, candidate, entry_id, properties, reported);
        if (ran) {
          // An automation whose steps changed nothing leaves no note and hands nothing to the next
          // pass.
          if (!reported.empty()) {
            add_automation_note(write, "automationRan", fmt::format("\"{}\" ran", candidate.name), std::string(), entry_id);
            for (FactChange& c : reported) next_changes.push_back(std::move(c));
          }
        } else {
          add_automation_note(write, "automationFailed",
                   fmt::format("The automation \"{}\" could not run: {}", candidate.name, ran.error().message),
                   std::string(kFailedFix), entry_id);
        }
      }
      changes = std::move(next_changes);
      // Creation triggers fire in the first pass only; from here on the entry is judged by its
      // changes like an existing one.
      created = false;
    }
  }
  return {};
}

}  // namespace tw::core::automations
