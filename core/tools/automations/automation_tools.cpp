/*
 * Makes, changes, switches and deletes automations, each stored as a JSON document in a setting,
 * and supplies the descriptions and argument schemas of these tools. Each tool loads the
 * automation list first, and a write goes through commit_commands as a single command, whose
 * outcome becomes the answer. Making or changing lays the arguments over a new or stored document,
 * in a fixed order: the collection must be settled before names in `when`, `if` and `then` can
 * become ids, and agent models are taken out last. Functions ending in _at take the time as an
 * argument; the others read the clock.
 */
#include "core/tools/automations/automation_tools.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/clock.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/tools/automations/automation_list.h"
#include "core/tools/automations/automation_names.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {
namespace {

// Used in two places: inside the description of set_automation, and as the fix when a new
// automation lacks a required part. It is always passed to fmt as an argument, never as the
// format, so its braces stay single.
constexpr std::string_view kDocumentHelp =
    "The document: `when` is the trigger: {\"changed\": <property>, \"to\"?: <value or tag>, \"from\"?: "
    "…} (a property changed; a checkbox ticked is \"to\": true), {\"created\": true} (an entry was "
    "made), or {\"schedule\": {\"kind\": \"daily\", \"time\": \"HH:MM\"}} / {\"kind\": \"weekly\", "
    "\"days\": [1-7, Monday = 1], \"time\": \"HH:MM\"} / {\"kind\": \"interval\", \"everyMinutes\": n}. "
    "`if` (optional): {\"all\": [{\"key\": <property>, \"op\": "
    "eq|neq|contains|gt|gte|lt|lte|empty|present, \"value\" or \"tag\": …}], \"any\": [...]}. `then`: a "
    "list of steps. On a change: {\"op\": \"setValue\", \"key\": <property>, \"value\" or \"tag\": …}, "
    "setValueNow, clearValue, toggleValue, incrementValue (\"by\": n), addTag / removeTag (\"tag\"), and "
    "{\"op\": \"choose\", \"cases\": [{\"if\": …, \"then\": [...]}], \"else\": [...]}. On a schedule: "
    "{\"op\": \"createEntry\", \"name\"?: title, \"preset\"?: preset id, \"values\"?: {<property>: "
    "value}} (once per day), or only setValue steps (they update the collection's entries that match "
    "`if`). A <property> is a property NAME or id of the automation's collection, and a tag is a tag "
    "option NAME or id (describe_collection lists both); names are turned into ids. An automation an AI "
    "makes cannot run an agent.";
// Head, document help and tail are joined with nothing between them, so the space that ends this
// text and the one that begins the tail are needed.
constexpr std::string_view kSetAutomationHead =
    "Make a new automation, or change one (pass automation). It works only while the person allows AI to "
    "make and switch on automations (Settings → Security → AI permissions); otherwise the answer says "
    "where they allow it, and you suggest the automation in words instead. A new automation is switched "
    "on and just runs. To change one, pass only what changes (when, if, then each replace the whole "
    "part). Read list_automations first to see working documents. ";
constexpr std::string_view kSetAutomationTail =
    " Returns the automation and the group for undo, and a warning to pass on when it clashes with "
    "another automation. If this is refused because the permission is off, tell the person they can "
    "allow it in Settings → Security → AI permissions, and give them the link from the error.";
constexpr std::string_view kSetEnabledDescription =
    "Switch an automation on or off. Works only while the person allows AI to make and switch on "
    "automations (Settings → Security → AI permissions); otherwise the answer says where they allow it. "
    "Returns the group for undo, and a warning to pass on when it now clashes with another automation. "
    "If this is refused because the permission is off, tell the person they can allow it in Settings → "
    "Security → AI permissions, and give them the link from the error.";
constexpr std::string_view kDeleteAutomationDescription =
    "Delete an automation. Works only while the person allows AI to make and switch on automations "
    "(Settings → Security → AI permissions). Undo with the returned group brings it back. If this is "
    "refused because the permission is off, tell the person they can allow it in Settings → Security → "
    "AI permissions, and give them the link from the error.";

constexpr std::string_view kAutomationArg = "The automation: its key, id or name from list_automations.";
// Added to the answer, or to the fix of a refused write, when a "model" was removed from the
// steps, so the caller learns why the stored steps differ from those it sent.
constexpr std::string_view kAgentModelNote = "An agent step uses the agent's model. Set it in the agent's settings.";

// An automation with the name or key already: listed (keys and trimmed names compared in ASCII
// case), or a setting row under the key that the list does not show (held back, or not an
// automation the engine can read), which a new document would overwrite.
Result<bool> automation_exists(ToolContext& ctx, const std::vector<StoredAutomation>& records, std::string_view key,
                               std::string_view name) {
  // The list is searched first because only its records carry names; the setting rows below are
  // compared by key alone.
  for (const StoredAutomation& r : records) {
    const json::Value* k = r.find("key");
    const json::Value* n = r.find("name");
    if (k != nullptr && k->is_string() && equals_ascii_nocase(k->as_string(), key)) return true;
    // Only the stored name is trimmed here; the caller must pass a name that is trimmed already. "
    // Morning run " in the list matches "morning RUN", but letters outside ASCII must match
    // exactly.
    if (n != nullptr && n->is_string() && equals_ascii_nocase(schema::trim_unicode_space(n->as_string()), name)) {
      return true;
    }
  }
  auto snapshot = core::host_snapshot(ctx.engine(), ctx.caller);
  // A failed snapshot is passed on as an error. Answering false instead would let the caller write
  // over a row it could not see.
  if (!snapshot) return fail(std::move(snapshot.error()));
  for (const core::SettingRow& row : snapshot->settings) {
    if (equals_ascii_nocase(row.key, key)) return true;
  }
  return false;
}

// Returned when a part with names is given but the document holds no text "collectionId". A stored
// automation can get here, since "collection" is demanded only for a new one.
EngineError no_collection_error() {
  return invalid_error("The automation names no collection, so its property names cannot be read.",
                       "Pass \"collection\".");
}

// A member of the arguments that is there at all, a JSON null included.
const json::Value* argument_given(const ToolArgs& args, std::string_view key) { return json_map_get(args.args, key); }

// The answer of a switch that found the automation as asked: nothing written, no group.
ToolAnswer unchanged_answer(ToolContext& ctx, const StoredAutomation& record) {
  // The catalogue is needed to describe the automation in the answer; nothing is written on this
  // path.
  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  json::Value out = json::Object{};
  out.set("automation", automation_item_json(record, **cat));
  // The counterpart of the "changed": true that set_automation_enabled_at adds after a real write.
  out.set("changed", false);
  out.set("ok", true);
  return out;
}

// The automation the required "automation" argument names, in the host's list.
Result<StoredAutomation> named_automation(ToolContext& ctx, const ToolArgs& args) {
  // The list is loaded before the argument is looked at, so a failure to load is reported ahead of
  // a missing "automation".
  auto list = load_automations(ctx);
  if (!list) return fail(std::move(list.error()));
  auto named = require_string_arg(args, "automation");
  if (!named) return fail(std::move(named.error()));
  return find_automation(list->records, *named);
}

// Returns a reference into the record, so the record must outlive it; the tools copy the key at
// once. Without a text key the result is the static empty string, which is there so that the
// reference never points to a temporary.
const std::string& automation_record_key(const StoredAutomation& record) {
  static const std::string kNone;
  const json::Value* k = record.find("key");
  return k != nullptr && k->is_string() ? k->as_string() : kNone;
}

}  // namespace

const std::string& set_automation_description() {
  // Built on the first call and kept for the life of the program, which is what makes returning a
  // reference valid.
  static const std::string text = fmt::format("{}{}{}", kSetAutomationHead, kDocumentHelp, kSetAutomationTail);
  return text;
}

const std::string& set_automation_enabled_description() {
  static const std::string text(kSetEnabledDescription);
  return text;
}

const std::string& delete_automation_description() {
  static const std::string text(kDeleteAutomationDescription);
  return text;
}

json::Value set_automation_schema() {
  json::Value when = json::Object{{"type", "object"},
                                  {"description",
                                   "The trigger: {\"changed\": property, \"to\"?, \"from\"?}, {\"created\": true} or {\"schedule\": "
    "{...}}. Required for a new one."}};
  // "null" is among the types so that a caller can remove the condition, and "string" because a
  // condition may be a text, which convert_conditions leaves as written.
  json::Value condition = json::Object{{"type", json::Array{"object", "string", "null"}},
                                       {"description", "Optional condition {\"all\": [...], \"any\": [...]}; null removes it."}};
  json::Value then = json::Object{{"type", "array"},
                                  {"items", json::Object{{"type", "object"}}},
                                  {"description", "The steps, in order. Required for a new one."}};
  // The list of required arguments at the end is empty because what is needed depends on
  // "automation": with it every other argument is optional, without it set_automation_at asks for
  // name, collection, when and then.
  return object_schema(
      {{"automation", string_schema("To CHANGE one: its key (Automations/<name>), id or name from list_automations. Leave out to make a "
    "new one.")},
       {"name", string_schema("The automation's name. Required for a new one; renames an existing one.")},
       {"collection", string_schema("The collection it works in (name or id). Required for a new one.")},
       {"trigger", enum_schema({"changed", "created", "schedule"},
                               "Optional: must match `when`; filled in from `when` when left out.")},
       {"when", std::move(when)},
       {"if", std::move(condition)},
       {"then", std::move(then)},
       {"timezone", string_schema("IANA zone its schedule and days are read in (default: this computer's zone).")},
       {"enabled", bool_schema("On or off. A new automation is on (it just runs) unless false.")}},
      {});
}

json::Value set_automation_enabled_schema() {
  return object_schema({{"automation", string_schema(kAutomationArg)}, {"enabled", bool_schema("true = on, false = off.")}},
                       {"automation", "enabled"});
}

json::Value delete_automation_schema() {
  return object_schema({{"automation", string_schema(kAutomationArg)}}, {"automation"});
}

ToolAnswer set_automation_tool(ToolContext& ctx, const ToolArgs& args) {
  // The clock is read once here, so "createdAt" and "updatedAt" of a new automation hold the same
  // time.
  return set_automation_at(ctx, args, platform::wall_clock_ms());
}

ToolAnswer set_automation_enabled_tool(ToolContext& ctx, const ToolArgs& args) {
  return set_automation_enabled_at(ctx, args, platform::wall_clock_ms());
}

ToolAnswer set_automation_at(ToolContext& ctx, const ToolArgs& args, int64_t now_ms) {
  auto list = load_automations(ctx);
  if (!list) return fail(std::move(list.error()));

  // Two layers: the outer result fails on a bad argument, the inner optional is empty when it was
  // left out. Left out means a new automation.
  auto named = get_string_arg(args, "automation");
  if (!named) return fail(std::move(named.error()));
  // Whether this holds a record decides between making and changing from here on, and gives "made"
  // in the answer.
  std::optional<StoredAutomation> record;
  if (*named) {
    auto found = find_automation(list->records, **named);
    if (!found) return fail(std::move(found.error()));
    record = std::move(*found);
  }
  auto name_arg = get_string_arg(args, "name");
  if (!name_arg) return fail(std::move(name_arg.error()));
  std::optional<std::string> name;
  if (*name_arg) {
    std::string_view trimmed = schema::trim_unicode_space(**name_arg);
    // A name of spaces alone counts as no name: a new automation is then refused, and an existing
    // one keeps the name it has. The emplace copies the text, as trimmed is only a view into the
    // argument.
    if (!trimmed.empty()) name.emplace(trimmed);
  }

  std::string key;
  json::Value document;
  if (!record) {
    if (!name) {
      return fail(invalid_error("set_automation needs \"name\" to make a new automation.",
                                "Add \"name\", or pass \"automation\" (a key, id or name from list_automations) to "
                                "change one."));
    }
    // Tests only that each part is there; its content is read further down. Stopping at the first
    // gap means the error names one part at a time.
    for (std::string_view part : {"collection", "when", "then"}) {
      if (argument_given(args, part) == nullptr) {
        return fail(invalid_error(fmt::format("set_automation needs \"{}\" to make a new automation.", part),
                                  fmt::format("Add \"{}\". {}", part, kDocumentHelp)));
      }
    }
    // The key is made from the name once, here. A later rename does not come back to this line.
    key = automation_key(*name);
    // Must come before the write, because SetSetting under a key in use would replace the document
    // stored there.
    auto exists = automation_exists(ctx, list->records, key, *name);
    if (!exists) return fail(std::move(exists.error()));
    if (*exists) {
      return fail(invalid_error(fmt::format("An automation named \"{}\" exists already.", *name),
                                "Pass \"automation\" with its name to change it, or pick another name."));
    }
    std::optional<std::string> zone = time_zone_by_name(std::nullopt);
    // Starting values only. The arguments are laid over them below, so "enabled": false or a
    // "timezone" given by the caller replaces what is set here. With no zone found, "timezone" is
    // a JSON null.
    document = json::Object{{"createdAt", now_ms},
                            {"enabled", true},
                            {"id", new_id_text()},
                            {"name", *name},
                            {"timezone", zone ? json::Value(*zone) : json::Value()},
                            {"version", 1}};
  } else {
    key = automation_record_key(*record);
    const json::Value* stored = record->find("document");
    // Works on a copy of the stored document, so members the caller does not mention survive the
    // full write at the end. If there is no stored object, the change starts from an empty one.
    document = stored != nullptr && stored->is_object() ? *stored : json::Value(json::Object{});
    // The key stays whatever the name becomes: other automations and packs refer to it.
    if (name) document.set("name", *name);
  }
  if (document.find("version") == nullptr) document.set("version", 1);

  auto collection = get_string_arg(args, "collection");
  if (!collection) return fail(std::move(collection.error()));
  if (*collection) {
    auto resolved = resolve_plain_collection(ctx, **collection);
    if (!resolved) return fail(std::move(resolved.error()));
    // The id is stored, not the name the caller used. This has to precede the reading of
    // "collectionId" below, so that names are looked up in the collection just chosen.
    document.set("collectionId", resolved->id);
  }

  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  const json::Value* collection_id = document.find("collectionId");
  // Stays empty when the document has no collection. That is an error only for a part that holds
  // names, so a rename or a switch still works without one.
  std::optional<AutomationNames> names;
  if (collection_id != nullptr && collection_id->is_string()) {
    // Copies the id out of the document, so the later calls to set cannot disturb it.
    names.emplace(AutomationNames{**cat, collection_id->as_string()});
  }

  if (const json::Value* when = argument_given(args, "when")) {
    if (!names) return fail(no_collection_error());
    // The arguments are const and a failed conversion leaves its part half done, so the work is
    // done on a copy that reaches the document only on success. The same holds for `if` and `then`
    // below.
    json::Value converted = *when;
    if (auto r = convert_when(*names, converted); !r) return fail(std::move(r.error()));
    // Keeps "trigger" in step with the new `when`: {"created": true} sets it to "created". When
    // `when` names none of the three, the trigger is left as it was.
    if (auto trigger = trigger_of_when(converted)) document.set("trigger", std::move(*trigger));
    document.set("when", std::move(converted));
  }
  auto trigger = get_string_arg(args, "trigger");
  if (!trigger) return fail(std::move(trigger.error()));
  // Comes after the derived trigger, so one given by the caller wins.
  if (*trigger) document.set("trigger", std::move(**trigger));
  if (const json::Value* condition = argument_given(args, "if")) {
    // An explicit null removes the condition, while leaving "if" out keeps the stored one. This
    // needs no collection, as there are no names to read.
    if (condition->is_null()) {
      document.erase("if");
    } else {
      if (!names) return fail(no_collection_error());
      json::Value converted = *condition;
      if (auto r = convert_conditions(*names, converted, "if"); !r) return fail(std::move(r.error()));
      document.set("if", std::move(converted));
    }
  }
  if (const json::Value* then = argument_given(args, "then"); then != nullptr && then->is_array()) {
    if (!names) return fail(no_collection_error());
    json::Value converted = *then;
    if (auto r = convert_steps(*names, converted.as_array(), "then"); !r) return fail(std::move(r.error()));
    document.set("then", std::move(converted));
  }
  auto zone = get_string_arg(args, "timezone");
  if (!zone) return fail(std::move(zone.error()));
  if (*zone) document.set("timezone", std::move(**zone));
  auto enabled = get_bool_arg(args, "enabled");
  if (!enabled) return fail(std::move(enabled.error()));
  if (*enabled) {
    document.set("enabled", **enabled);
    // "switchedOff" records why the automation was turned off, so it must not outlive turning it
    // on. Turning it off leaves the member alone.
    if (**enabled) document.erase("switchedOff");
  }

  bool model_removed = false;
  // Looks at the steps the document ends up with, not at the argument. A stored "model" therefore
  // goes too, even when the caller changed only the name.
  if (const json::Value* then = document.find("then"); then != nullptr && then->is_array()) {
    // The pointer is const and leads into the document, so the steps are copied, and put back only
    // if something was removed.
    json::Value steps = *then;
    model_removed = strip_agent_step_models(steps.as_array());
    if (model_removed) document.set("then", std::move(steps));
  }
  document.set("updatedAt", now_ms);

  std::vector<core::Command> commands;
  // The key is copied because the answer below still needs it; the document is moved, so nothing
  // may read it after this line.
  commands.emplace_back(core::SetSetting{key, std::move(document)});
  auto outcome = commit_commands(ctx, std::move(commands));
  if (!outcome) {
    EngineError error = std::move(outcome.error());
    // The note is added on a refusal as well, after the fix the error already has.
    if (model_removed) error.fix = fmt::format("{} {}", error.fix, kAgentModelNote);
    return fail(std::move(error));
  }
  AnswerExtras extras;
  extras.emplace_back("made", !record.has_value());
  if (model_removed) extras.emplace_back("note", kAgentModelNote);
  return automation_write_answer(ctx, *outcome, key, std::move(extras));
}

ToolAnswer set_automation_enabled_at(ToolContext& ctx, const ToolArgs& args, int64_t now_ms) {
  auto record = named_automation(ctx, args);
  if (!record) return fail(std::move(record.error()));
  auto enabled = get_bool_arg(args, "enabled");
  if (!enabled) return fail(std::move(enabled.error()));
  // A missing "enabled" counts as true, though the schema asks for it.
  const bool wanted = enabled->value_or(true);
  const std::string key = automation_record_key(*record);

  // An automation that is already as asked is not written, so there is no new "updatedAt" and no
  // group to undo. An "enabled" that is missing or not a boolean matches neither state and goes on
  // to the write.
  if (const json::Value* now = record->find("enabled"); now != nullptr && now->is_bool() && now->as_bool() == wanted) {
    return unchanged_answer(ctx, *record);
  }
  // Carries only the members to change, where set_automation_at sends the whole document.
  core::PatchSetting patch;
  patch.key = key;
  patch.set.emplace("enabled", wanted);
  patch.set.emplace("updatedAt", now_ms);
  const json::Value* document = record->find("document");
  // "switchedOff" joins the patch only when switching on and when the document has it; otherwise
  // the patch holds just "enabled" and "updatedAt".
  if (wanted && document != nullptr && document->find("switchedOff") != nullptr) {
    // Switching on again clears why the runner switched it off.
    patch.set.emplace("switchedOff", json::Value());
  }
  std::vector<core::Command> commands;
  commands.emplace_back(std::move(patch));
  auto outcome = commit_commands(ctx, std::move(commands));
  if (!outcome) return fail(std::move(outcome.error()));
  return automation_write_answer(ctx, *outcome, key, {{"changed", true}});
}

ToolAnswer delete_automation_tool(ToolContext& ctx, const ToolArgs& args) {
  auto record = named_automation(ctx, args);
  if (!record) return fail(std::move(record.error()));
  const std::string key = automation_record_key(*record);
  // Points into the record, which lives to the end of the function, so the name can still be read
  // after the setting is gone.
  const json::Value* name = record->find("name");

  std::vector<core::Command> commands;
  // A SetSetting without a value is how the setting is deleted.
  commands.emplace_back(core::SetSetting{key, std::nullopt});
  auto outcome = commit_commands(ctx, std::move(commands));
  if (!outcome) return fail(std::move(outcome.error()));
  json::Value out = write_answer_header(*outcome);
  // Key and name come from the record loaded before the write, so the answer can say what was
  // deleted. A missing or non-text name is given as an empty text.
  out.set("deleted", json::Object{{"key", key}, {"name", name != nullptr && name->is_string() ? name->as_string() : ""}});
  return out;
}

}  // namespace tw::tools
