/*
 * Judges an automation document before it is written and reports the first problem found, with the
 * path of the offending part. `check_automation_write` runs `validate_automation` first and goes
 * to storage for the collection and the actor's access once the document itself holds up.
 * Validation goes from the top-level fields to the trigger, the condition and the steps.
 * `check_steps` walks nested lists and gathers the steps that would run into one flat list, and
 * the kind of trigger then decides which ops that list may hold. An empty `Problem` means the
 * check passed.
 */
#include "core/tarnwick-core/automations/guard.h"

#include <fmt/format.h>

#include "core/core-pure/formula/parser.h"
#include "core/core-pure/formula/time_context.h"
#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/automations/rule.h"
#include "core/tarnwick-core/automations/trigger.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"

namespace tw::core::automations {
namespace {

// The ops a change or a creation runs, in the order the messages list them.
constexpr std::string_view kChangeOps[] = {"setValue",    "setValueNow",    "clearValue", "toggleValue",
                                           "incrementValue", "addTag", "removeTag"};
// Repeats `kChangeOps` by hand for the messages. An op added to the array has to be added here and
// to the branches of `check_steps` as well, or the messages and the checks drift apart.
constexpr std::string_view kChangeOpList =
    "setValue, setValueNow, clearValue, toggleValue, incrementValue, addTag, removeTag";
// The message form of `kConditionOps`, also kept in step by hand.
constexpr std::string_view kConditionOpList = "eq, neq, contains, gt, gte, lt, lte, empty, present";

bool is_change_op(std::string_view op) {
  for (std::string_view known : kChangeOps) {
    if (op == known) return true;
  }
  return false;
}

bool is_condition_op(std::string_view op) {
  for (std::string_view known : kConditionOps) {
    if (op == known) return true;
  }
  return false;
}

// A value of another type, such as 5 or null, counts as missing, and so does a text of nothing but
// Unicode spaces.
bool is_blank_or_missing_text(const json::Value* v) {
  return !v || !v->is_string() || schema::trim_unicode_space(v->as_string()).empty();
}

// `part` is "all" or "any" and serves just to build the path, as in "then[0].if.all[2]". An empty
// list passes.
Problem check_condition_list(const json::Value& list, std::string_view path, std::string_view part) {
  if (!list.is_array()) return fmt::format("{}.{} must be a list of conditions", path, part);
  const json::Array& items = list.as_array();
  for (size_t n = 0; n < items.size(); ++n) {
    const std::string at = fmt::format("{}.{}[{}]", path, part, n);
    const json::Value& c = items[n];
    if (is_blank_or_missing_text(c.find("key"))) return fmt::format("{}: a condition needs \"key\", the property id", at);
    const json::Value* op = c.find("op");
    if (!op || !op->is_string() || !is_condition_op(op->as_string())) {
      return fmt::format("{}: \"op\" must be one of {}", at, kConditionOpList);
    }
    // These two ask whether there is a value at all, so they need nothing to compare with.
    if (op->as_string() == "empty" || op->as_string() == "present") continue;
    // Conditions share the lookup of steps, so "tag", "tag_id", "tagId" and "value" are accepted
    // in that order. The first one present counts: with "tag": null and "value": 3 the null is
    // found and the condition is refused.
    const json::Value* value = step_value(c);
    if (!value || value->is_null()) {
      return fmt::format("{}: \"{}\" needs \"value\" (or \"tag\", a tag option id)", at, op->as_string());
    }
  }
  return std::nullopt;
}

Problem check_step_keys(const json::Value& step, std::string_view path, std::string_view op) {
  if (is_blank_or_missing_text(step.find("key"))) {
    return fmt::format("{}: \"{}\" needs \"key\", the property id", path, json::shown_in_message(op));
  }
  return std::nullopt;
}

// Returned as it stands and not through fmt::format, so its braces are single, while the formatted
// messages in this file double theirs.
std::string trigger_problem_unknown() {
  return "\"when\" must be {\"changed\": \"<property id>\", \"to\"?: …, \"from\"?: …}, {\"created\": true} or "
         "{\"schedule\": {\"kind\": \"daily\"|\"weekly\"|\"interval\", …}}";
}

std::string trigger_problem_unrunnable() {
  return "\"when.schedule\" cannot run: use {\"kind\": \"daily\", \"time\": \"HH:MM\"}, {\"kind\": \"weekly\", "
         "\"days\": [1-7, Monday = 1], \"time\": \"HH:MM\"} or {\"kind\": \"interval\", \"everyMinutes\": n ≥ 1}";
}

// A scheduled update: each top-level step a plain setValue with a key and a value.
Problem check_scheduled_update(const json::Array& then) {
  // Runs after every collected op is known to be setValue. A choose is not itself collected, so
  // one holding nothing but setValue steps gets this far and is caught here, by looking at the raw
  // top-level steps again.
  for (size_t i = 0; i < then.size(); ++i) {
    const json::Value& step = then[i];
    const json::Value* key = step.find("key");
    if (is_choose_step(step) || !key || !key->is_string() || !step_value(step)) {
      return fmt::format(
          "then[{}]: a scheduled update is {{\"op\": \"setValue\", \"key\": \"<property id>\", \"value\" or \"tag\": "
          "…}}, with no choose",
          i);
    }
  }
  return std::nullopt;
}

}  // namespace

Problem check_expression(std::string_view text, std::string_view path) {
  if (schema::trim_unicode_space(text).empty()) return fmt::format("{}: the expression is empty", path);
  // Parsing is the whole test: the result is dropped and nothing is evaluated. The parser gets the
  // text alone, so it cannot tell whether a property the expression mentions exists.
  auto parsed = pure::parse_formula(text);
  if (!parsed) return fmt::format("{}: the expression cannot be read ({})", path, parsed.error().debug());
  return std::nullopt;
}

Problem check_condition(const json::Value* value, std::string_view path) {
  // No condition and a stored null both mean that there is nothing to check, which matches how the
  // reader treats a null `if`.
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return check_expression(value->as_string(), path);
  if (!value->is_object()) {
    return fmt::format("{} must be {{\"all\": [conditions]}}, {{\"any\": [...]}} or an expression text", path);
  }
  // Members are held in sorted key order, so the first stranger named is the first in that order.
  for (const auto& [key, member] : value->as_object()) {
    // Unknown members are refused rather than ignored, so a misspelt "al" cannot silently turn
    // into a condition without limits.
    if (key != "all" && key != "any" && key != "when") {
      return fmt::format("{}: \"{}\" is not part of a condition; use all, any or when", path,
                         json::shown_in_message(key));
    }
  }
  // "all" and "any" may stand together, and both are checked. An object with none of the three
  // members passes.
  for (std::string_view part : {"all", "any"}) {
    if (const json::Value* list = value->find(part)) {
      if (Problem p = check_condition_list(*list, path, part)) return p;
    }
  }
  if (const json::Value* when = value->find("when")) {
    // A null "when" is refused here, unlike a null condition as a whole.
    if (!when->is_string()) return fmt::format("{}.when must be an expression text", path);
    return check_expression(when->as_string(), fmt::format("{}.when", path));
  }
  return std::nullopt;
}

// Adds to `collected` in document order, over all nested lists, and does not clear it first. After
// a problem it holds the steps passed so far, so its content is meaningful just when no problem is
// returned.
Problem check_steps(const json::Array& steps, std::string_view path, std::vector<CheckedStep>& collected) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string at = step_path(path, i);
    const json::Value& step = steps[i];
    if (!step.is_object()) {
      return fmt::format("{}: a step must be an object such as {{\"op\": \"setValue\", \"key\": \"<property id>\", "
                         "\"value\": true}}",
                         at);
    }
    // Comes before the op is looked at, so every kind of step, choose included, may carry its own
    // `if` and has it checked.
    if (Problem p = check_condition(step.find("if"), at + ".if")) return p;
    // Old names are already mapped at this point: a step written as "set" is judged, collected and
    // named in later messages as "setValue".
    const std::optional<std::string> op = step_op(step);
    if (!op) return fmt::format("{}: a step needs \"op\"", at);

    if (*op == "choose") {
      const json::Value* cases = step.find("cases");
      if (!cases || !cases->is_array()) return fmt::format("{}: choose needs \"cases\": [{{\"if\", \"then\"}}]", at);
      // An empty list of cases passes. Paths grow with the depth, so a nested step is reported as,
      // say, "then[1].cases[0].then[2]".
      for (size_t n = 0; n < cases->as_array().size(); ++n) {
        const json::Value& c = cases->as_array()[n];
        const std::string case_path = fmt::format("{}.cases[{}]", at, n);
        if (Problem p = check_condition(c.find("if"), case_path + ".if")) return p;
        const json::Value* then = c.find("then");
        if (!then || !then->is_array()) return fmt::format("{}: a case needs \"then\": [steps]", case_path);
        if (Problem p = check_steps(then->as_array(), case_path + ".then", collected)) return p;
      }
      if (const json::Value* otherwise = step.find("else")) {
        if (!otherwise->is_array()) return fmt::format("{}.else must be a list of steps", at);
        if (Problem p = check_steps(otherwise->as_array(), else_steps_path(at), collected)) return p;
      }
      // The choose itself is not collected, just the steps inside it. A `then` made of a choose
      // with no cases and no `else` therefore leaves `collected` empty, which
      // `validate_automation` refuses.
      continue;
    }

    if (*op == "setValue" || *op == "addTag" || *op == "removeTag") {
      if (Problem p = check_step_keys(step, at, *op)) return p;
      // Asks for presence alone, so an explicit null is accepted as the value of a step, where a
      // condition would refuse it.
      if (!step_value(step)) return fmt::format("{}: \"{}\" needs \"value\" (or \"tag\", a tag option id)", at, *op);
    } else if (*op == "setValueNow" || *op == "clearValue" || *op == "toggleValue" || *op == "incrementValue") {
      if (Problem p = check_step_keys(step, at, *op)) return p;
      if (*op == "incrementValue") {
        const json::Value* by = step.find("by");
        // "by" may be left out, but a "by" that is present has to be a number, and a null is not
        // one.
        if (by && !by->is_number()) return fmt::format("{}: \"by\" must be a number", at);
      }
    } else if (*op == "createEntry") {
      // Without "values" the step is still accepted. The members of the object are not checked
      // here.
      const json::Value* values = step.find("values");
      if (values && !values->is_object()) return fmt::format("{}: \"values\" must be an object keyed by property id", at);
    } else if (*op != "runAgent") {
      // runAgent is let through so that `validate_automation` can refuse it with its own
      // explanation. Other names `step_op` knows, such as channelIngest, end up here.
      return fmt::format("{}: \"{}\" is not a step; use one of {}, createEntry or choose", at,
                         json::shown_in_message(*op), kChangeOpList);
    }
    // The path is kept with the op so that the later checks, which see the flat list alone, can
    // still point at the step.
    collected.push_back(CheckedStep{at, *op});
  }
  return std::nullopt;
}

Problem validate_automation(const json::Value& document) {
  if (!document.is_object()) return std::string("the document must be a JSON object");
  if (is_blank_or_missing_text(document.find("name"))) return std::string("\"name\" must be a non-empty text");
  // Leaving "enabled" out is fine; a null or the text "true" is refused, where the reader would
  // quietly take either as disabled.
  if (const json::Value* enabled = document.find("enabled"); enabled && !enabled->is_bool()) {
    return std::string("\"enabled\" must be true or false");
  }
  // Stricter than the reader, which keeps an unknown zone such as "Mars/Base" as written. The type
  // is tested first because `as_string` needs a text.
  if (const json::Value* zone = document.find("timezone");
      zone && (!zone->is_string() || !pure::TimeZone::from_name(zone->as_string()))) {
    return fmt::format("\"timezone\" {} is not a time zone name such as \"Europe/Vilnius\" or \"UTC\"",
                       json::shown_json_in_message(*zone));
  }
  // Just the camel-case key counts, although the reader also accepts `collection_id`.
  // `check_automation_write` later reads this same key without testing it again.
  if (is_blank_or_missing_text(document.find("collectionId"))) {
    return std::string("\"collectionId\" must name the collection the automation works in");
  }
  const json::Value* then = document.find("then");
  if (!then || !then->is_array() || then->as_array().empty()) {
    return std::string("\"then\" must be a list of one or more steps");
  }
  const json::Array& steps = then->as_array();

  const Trigger trigger = parse_trigger(document.find("when"), std::nullopt, steps);
  if (std::holds_alternative<UnknownTrigger>(trigger)) return trigger_problem_unknown();
  const auto* scheduled = std::get_if<ScheduleTrigger>(&trigger);
  // The trigger was recognised as a schedule but holds none that can run, so the message explains
  // the schedule forms rather than all of `when`.
  if (scheduled && !scheduled->schedule) return trigger_problem_unrunnable();
  const std::string_view name = trigger_name(trigger);
  // "trigger" merely repeats what `when` already says. It may be missing, but when written it must
  // equal the derived name, so that the two cannot disagree in a stored document.
  if (const json::Value* written = document.find("trigger");
      written && !(written->is_string() && written->as_string() == name)) {
    return fmt::format("\"trigger\" is {}, but \"when\" makes it \"{}\"; leave \"trigger\" out or set it to \"{}\"",
                       json::shown_json_in_message(*written), name, name);
  }

  if (Problem p = check_condition(document.find("if"), "if")) return p;
  std::vector<CheckedStep> collected;
  if (Problem p = check_steps(steps, "then", collected)) return p;
  // Reached when `then` has elements but none that would run, for example a single choose with an
  // empty "cases".
  if (collected.empty()) return std::string("\"then\" has no step to run");
  // Placed before the trigger rules, which would refuse runAgent too, but with a message that does
  // not tell who may add such a step.
  if (const CheckedStep* agent = design::find_run_agent_step(collected)) {
    return fmt::format(
        "{}: an automation an AI makes cannot run an agent (runAgent); the person adds agent steps in More → "
        "Automations",
        agent->path);
  }
  // A schedule takes one of two shapes: all setValue, to update entries, or all createEntry. A mix
  // of the two fails both tests and is reported by a step that is not createEntry, so in
  // [setValue, createEntry] the setValue at "then[0]" is named.
  if (scheduled) {
    if (design::all_steps_set_value(collected)) return check_scheduled_update(steps);
    if (const CheckedStep* other = design::find_step_not_create_entry(collected)) {
      return fmt::format(
          "{}: \"{}\" cannot run on a schedule; a schedule runs createEntry steps (or only setValue steps, to update "
          "its entries)",
          other->path, json::shown_in_message(other->op));
    }
    return std::nullopt;
  }
  // What remains are the triggers for a change or a creation. createEntry passed `check_steps` as
  // a valid step but is refused here, since it belongs to schedules.
  for (const CheckedStep& step : collected) {
    if (!is_change_op(step.op)) {
      return fmt::format("{}: \"{}\" cannot run on a change; use one of {}", step.path,
                         json::shown_in_message(step.op), kChangeOpList);
    }
  }
  return std::nullopt;
}

Result<void> check_automation_write(Connection& conn, const Actor& actor, std::string_view key,
                                    const json::Value& document) {
  // Has to come first: the lookups below rely on the document being an object with a text under
  // "collectionId".
  if (Problem p = validate_automation(document)) {
    return fail(EngineError::make(ErrorCode::Invalid, fmt::format("Automation \"{}\": {}.", key, *p),
                                  "Fix that part and send the whole automation again; list_automations shows working "
                                  "ones."));
  }
  const std::string& collection_id = document.find("collectionId")->as_string();
  auto collection = read_collection_row(conn, collection_id);
  // Three outcomes are kept apart: a storage error is passed on as it is, while a missing row and
  // a collection in the Trash give the same answer, that no such collection exists.
  if (!collection) return fail(std::move(collection.error()));
  if (!*collection || (*collection)->deleted_at) {
    return fail(EngineError::make(
        ErrorCode::Invalid,
        fmt::format("Automation \"{}\": \"collectionId\" {} is not a collection that exists.", key,
                    json::shown_in_message(collection_id)),
        "Pass a collection id from list_collections."));
  }
  // Access is judged last because it needs the collection's row, and its result becomes the result
  // of the whole check.
  return check_collection_access(actor, **collection);
}

}  // namespace tw::core::automations
