/*
 * Walks an automation's steps in two ways. After a change, ChangeWalk carries out the value steps
 * on one entry, reading its facts afresh before each step and recording every change it makes. For
 * a schedule, collect_steps writes nothing: it gathers the steps whose rules hold against one
 * fixed environment, with their paths, and notes rules that fail. Both go depth first through
 * choose steps, take the first case that holds or else the `else` list, and stop descending at the
 * same depth limit.
 */
#include "core/tarnwick-core/automations/walks.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/tarnwick-core/automations/actions.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/facts.h"
#include "core/tarnwick-core/automations/rule.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core::automations {
namespace {

// Lives as long as the program, so list_under can return a reference to it and callers may keep
// its address.
const json::Array kNoSteps;

// The list under `key` of a step or case; a missing value or one of another type is no steps.
const json::Array& list_under(const json::Value& object, std::string_view key) {
  const json::Value* list = object.find(key);
  return list != nullptr && list->is_array() ? list->as_array() : kNoSteps;
}

// Whether an `if` holds: a missing rule holds, an error does not.
bool rule_holds(const json::Value& object, const RuleEnv& env) {
  const json::Value* rule = object.find("if");
  if (rule == nullptr) return true;
  auto holds = eval_rule(rule, env);
  return holds && *holds;
}

// Returns a pointer into the caller's vector, valid only while that vector is left unchanged; null
// when the id is not in it.
const PropertyRow* live_property(const std::vector<PropertyRow>& properties, std::string_view id) {
  for (const PropertyRow& p : properties) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

std::optional<json::Value> fact_of(const EntryFacts& facts, std::string_view key) {
  const auto it = facts.find(key);
  if (it == facts.end()) return std::nullopt;
  return it->second;
}

// The value a value step writes from the property's current fact, or none when the step writes
// nothing (an increment by exactly 0, an op that does nothing on a change).
struct StepWrite {
  enum class Action { Set, AddMember, RemoveMember } action = Action::Set;
  json::Value value;
};
std::optional<StepWrite> step_write(std::string_view op, const json::Value& step, const json::Value* fact,
                                    int64_t now_ms) {
  const json::Value* given = step_value(step);
  // A missing value becomes JSON null, so a setValue without one writes the same as clearValue.
  const json::Value value = given != nullptr ? *given : json::Value();
  using A = StepWrite::Action;
  if (op == "addTag") return StepWrite{A::AddMember, value};
  if (op == "removeTag") return StepWrite{A::RemoveMember, value};
  if (op == "setValue") return StepWrite{A::Set, value};
  if (op == "clearValue") return StepWrite{A::Set, json::Value()};
  if (op == "toggleValue") {
    // A missing fact or one that is not a boolean counts as off, so the first toggle writes true.
    const bool on = fact != nullptr && fact->is_bool() && fact->as_bool();
    return StepWrite{A::Set, json::Value(!on)};
  }
  if (op == "setValueNow") return StepWrite{A::Set, json::Value(fact_time_text(now_ms))};
  if (op == "incrementValue") {
    // A fact that is missing, not a number or not finite counts as 0, and a missing or non-numeric
    // `by` counts as 1. A fact of 4 without `by` gives 5; no fact with `by` -2 gives -2.
    const double base = fact != nullptr && fact->is_number() && std::isfinite(fact->as_number()) ? fact->as_number() : 0;
    const json::Value* by = step.find("by");
    const double amount = by != nullptr && by->is_number() ? by->as_number() : 1;
    // Returning none keeps a step of 0 from writing the base, which would turn an empty value into
    // a stored 0.
    if (amount == 0) return std::nullopt;
    const double sum = base + amount;
    // Two finite numbers can still add up to infinity; null is written in that case.
    return StepWrite{A::Set, std::isfinite(sum) ? json::Value(sum) : json::Value()};
  }
  return std::nullopt;
}

// One run over one entry. It holds references and a view into its caller's data, so it must not
// outlive the call that made it. Changes are appended in the order they happen, and those already
// recorded stay in the list if a later step fails.
struct ChangeWalk {
  OpenWrite& write;
  CommandCounter& counter;
  std::string_view entry_id;
  const std::vector<PropertyRow>& properties;
  std::vector<FactChange>& changes;

  // The entry's facts as stored now; none when the entry is gone.
  Result<std::optional<EntryFacts>> facts_now() {
    auto entry = read_entry_row(write.conn(), entry_id);
    if (!entry) return fail(std::move(entry.error()));
    if (!*entry) return std::optional<EntryFacts>();
    auto facts = read_entry_facts(write.conn(), **entry, properties);
    if (!facts) return fail(std::move(facts.error()));
    return std::optional<EntryFacts>(std::move(*facts));
  }

  // Walks one list; false when the entry is gone and the walk ends.
  Result<bool> walk(const json::Array& steps, int depth) {
    // A list nested too deep is passed over without an error, and the walk goes on with the step
    // after it.
    if (depth > kMaxStepDepth) return true;
    for (const json::Value& step : steps) {
      if (!step.is_object()) continue;
      // Read again for every step, so a rule sees what earlier steps wrote: after one step sets a
      // property, the next step's `if` is judged by the new value. This also notices when the
      // entry has gone.
      auto facts = facts_now();
      if (!facts) return fail(std::move(facts.error()));
      if (!*facts) return false;
      const RuleEnv env{**facts, properties, write.writer.at, pure::TimeZone::utc()};
      if (!rule_holds(step, env)) continue;

      if (is_choose_step(step)) {
        // Starts at `else` and is replaced by the first case that holds. A case whose rule gives
        // an error is passed over like one that does not hold. A chosen case without a `then` list
        // runs nothing, and `else` is not used in its place.
        const json::Array* chosen = &list_under(step, "else");
        for (const json::Value& c : list_under(step, "cases")) {
          if (!c.is_object() || !rule_holds(c, env)) continue;
          chosen = &list_under(c, "then");
          break;
        }
        auto went_on = walk(*chosen, depth + 1);
        // A failure or a vanished entry in the inner list has to end the outer lists too, so the
        // result is handed up unchanged.
        if (!went_on || !*went_on) return went_on;
        continue;
      }

      const json::Value* key = step.find("key");
      if (key == nullptr || !key->is_string()) continue;
      const PropertyRow* property = live_property(properties, resolve_fact_key(env, key->as_string()));
      if (property == nullptr) continue;
      const std::optional<std::string> op = step_op(step);
      if (!op) continue;
      const auto fact = (*facts)->find(property->id);
      const json::Value* current = fact == (*facts)->end() ? nullptr : &fact->second;
      const std::optional<StepWrite> what = step_write(*op, step, current, write.writer.at);
      // Covers both an increment of 0 and an op with no value to write, so steps meant for other
      // work are skipped here without an error.
      if (!what) continue;

      Result<bool> changed = what->action == StepWrite::Action::Set
                                 ? set_property_value(write, counter, entry_id, *property, what->value)
                                 : add_or_remove_member(write, counter, entry_id, *property, what->value,
                                                        what->action == StepWrite::Action::AddMember);
      if (!changed) return fail(std::move(changed.error()));
      // A write that reports no change leaves no record, so `changes` lists only real ones.
      if (!*changed) continue;
      std::optional<json::Value> before = current ? std::optional(*current) : std::nullopt;
      // The value after the write is read back from the store and not taken from the step, since
      // adding or removing a member gives only the member, not the whole value. If the entry is
      // gone by now, the record has no value after, and the next step ends the walk.
      auto after = facts_now();
      if (!after) return fail(std::move(after.error()));
      changes.push_back(FactChange{property->id, std::move(before),
                                   *after ? fact_of(**after, property->id) : std::nullopt});
    }
    return true;
  }
};

// Collects in document order. The same env serves every level, because nothing is written that
// could change a rule's outcome between steps.
void collect_steps(const json::Array& steps, std::string_view path, const RuleEnv& env,
                   std::vector<CollectedStep>& out, std::vector<std::string>& problems, int depth) {
  if (depth > kMaxStepDepth) return;
  for (size_t i = 0; i < steps.size(); ++i) {
    const json::Value& step = steps[i];
    if (!step.is_object()) continue;
    // Built from the position in the full list, skipped elements included, so a path always points
    // at the right place in the document.
    const std::string here = step_path(path, i);
    if (const json::Value* rule = step.find("if")) {
      auto holds = eval_rule(rule, env);
      if (!holds) {
        // A failing rule costs only its own step: the problem is noted under the step's path and
        // the following steps are still looked at.
        problems.push_back(fmt::format("{}.if: {}", here, holds.error()));
        continue;
      }
      if (!*holds) continue;
    }
    if (!is_choose_step(step)) {
      out.push_back(CollectedStep{here, step});
      continue;
    }
    const json::Array& cases = list_under(step, "cases");
    bool chosen = false;
    for (size_t n = 0; n < cases.size(); ++n) {
      const json::Value& c = cases[n];
      if (!c.is_object()) continue;
      if (const json::Value* rule = c.find("if")) {
        auto holds = eval_rule(rule, env);
        if (!holds) {
          problems.push_back(fmt::format("{}.cases[{}].if: {}", here, n, holds.error()));
          // A case with a failing rule is noted and the next one tried, so a later case or even
          // `else` may be taken although a problem was reported.
          continue;
        }
        if (!*holds) continue;
      }
      collect_steps(list_under(c, "then"), case_steps_path(here, n), env, out, problems, depth + 1);
      // Set even when the case's list was empty or gave no steps, so that choosing a case always
      // rules out `else`.
      chosen = true;
      break;
    }
    if (!chosen) collect_steps(list_under(step, "else"), else_steps_path(here), env, out, problems, depth + 1);
  }
}

}  // namespace

// Succeeds also when the entry disappears midway: the walk's false only means that it stopped
// early. On failure `changes` may already hold the changes made before it, and undoing the writes
// is not done here.
Result<void> run_change_steps(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                              const std::vector<PropertyRow>& properties, const json::Array& steps,
                              std::vector<FactChange>& changes) {
  ChangeWalk walk{write, counter, entry_id, properties, changes};
  auto r = walk.walk(steps, 0);
  if (!r) return fail(std::move(r.error()));
  return {};
}

// Appends to `out` and `problems` without clearing them, so one pair can gather several lists;
// `path` is the prefix that the reported step paths are built on.
void collect_scheduled_steps(const json::Array& steps, std::string_view path, const RuleEnv& env,
                             std::vector<CollectedStep>& out, std::vector<std::string>& problems) {
  collect_steps(steps, path, env, out, problems, 0);
}

}  // namespace tw::core::automations
