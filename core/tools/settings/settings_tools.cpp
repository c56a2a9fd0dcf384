/*
 * Turns two tool calls into engine work: a read becomes one SettingsQuery, a write becomes one
 * SetSetting or PatchSetting command handed to commit_commands. Both first settle the key and turn
 * away protected ones before the engine is asked anything; the write also sends automation keys
 * elsewhere. Errors from the engine are passed on unchanged, so its own checks answer through the
 * same channel as the ones made here. The schema functions describe the arguments that the two
 * tools then read by name.
 */
#include "core/tools/settings/settings_tools.h"

#include <fmt/format.h>

#include "core/json/message_text.h"
#include "core/schema/settings/setting_keys.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {
namespace {

// The key is text from the caller, so it passes through shown_in_message before it is quoted in
// the error.
EngineError protected_key_error(std::string_view key) {
  return tool_error(ErrorCode::Refused,
                    fmt::format("\"{}\" holds privacy, security, AI or key choices: only the person changes it, in the "
                                "app.",
                                json::shown_in_message(key)),
                    "Leave it out. Tell the person what you would change.");
}

}  // namespace

json::Value get_setting_schema() {
  return object_schema(
      {{"key", string_schema("The document's key, e.g. \"theme\", \"sidebar\", \"Hubs/Home\", \"brief\". Leave out to "
                             "list the keys.")}},
      {});
}

ToolAnswer get_setting_tool(ToolContext& ctx, const ToolArgs& args) {
  auto raw = get_string_arg(args, "key");
  if (!raw) return fail(std::move(raw.error()));
  std::optional<std::string> key;
  // A missing key and a key of nothing but spaces both leave the optional empty, which selects the
  // list of keys further down. Otherwise the trimmed text is used, so " brief " reads brief.
  if (*raw) {
    std::string_view trimmed = schema::trim_unicode_space(**raw);
    if (!trimmed.empty()) key.emplace(trimmed);
  }
  // Checked on the trimmed key, so spaces around a protected name do not get past it. The list
  // form has no key to check and relies on what the engine returns to this caller.
  if (key && schema::is_protected_setting_key(*key)) return fail(protected_key_error(*key));

  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{core::SettingsQuery{key}});
  if (!answer) return fail(std::move(answer.error()));
  auto* settings = std::get_if<core::SettingsAnswer>(&*answer);
  // get_if gives null when the answer variant holds another type; without this test the reads
  // below would go through a null pointer.
  if (settings == nullptr) {
    return fail(tool_error(ErrorCode::Internal, "The settings query answered something else.", std::string(kBugFix)));
  }
  if (key) {
    // No row for the key is not an error: the answer carries a null json. front() may be called
    // only because the empty case is taken first.
    json::Value document = settings->settings.empty() ? json::Value() : std::move(settings->settings.front().json);
    json::Value out = json::Object{};
    out.set("json", std::move(document));
    out.set("key", std::move(*key));
    return out;
  }
  json::Array keys;
  keys.reserve(settings->settings.size());
  // The rows belong to this call's own answer, so their keys can be moved out instead of copied.
  for (auto& row : settings->settings) keys.emplace_back(std::move(row.key));
  json::Value out = json::Object{};
  out.set("keys", std::move(keys));
  return out;
}

json::Value set_setting_schema() {
  // null has to be an allowed type here because it is the request to remove the document.
  json::Value json_arg = json::Object{{"type", json::Array{"object", "null"}},
                                      {"description", "The whole new document (with \"version\": 1), or null to remove it."}};
  json::Value set_arg = json::Object{{"type", "object"},
                                     {"description", "Only these top-level keys change; a null value removes the key."}};
  return object_schema({{"key", string_schema("The document's key, e.g. \"theme\", \"sidebar\", \"Hubs/Home\", \"brief\".")},
                        {"json", std::move(json_arg)},
                        {"set", std::move(set_arg)}},
                       {"key"});
}

ToolAnswer set_setting_tool(ToolContext& ctx, const ToolArgs& args) {
  auto key = require_string_arg(args, "key");
  if (!key) return fail(std::move(key.error()));
  if (schema::is_protected_setting_key(*key)) return fail(protected_key_error(*key));
  if (schema::is_automations_setting_key(*key)) {
    return fail(invalid_error(fmt::format("\"{}\" is an automation.", json::shown_in_message(*key)),
                              "Use list_automations to read it and set_automation, set_automation_enabled or "
                              "delete_automation to change it."));
  }

  // These pointers tell an absent argument (null pointer) from one passed as JSON null (a pointer
  // to a null value). The branches below depend on that: "json":null removes the document, no json
  // at all does not.
  const json::Value* document = json_map_get(args.args, "json");
  const json::Value* set = json_map_get(args.args, "set");
  std::vector<core::Command> commands;
  if (set != nullptr && document == nullptr && set->is_object()) {
    core::PatchSetting patch;
    patch.key = *key;
    // Null values are copied into the patch like any other; they stand for keys to remove, so
    // dropping them here would lose those removals.
    for (const auto& [k, v] : set->as_object()) patch.set.emplace(k, v);
    commands.emplace_back(std::move(patch));
  } else if (set != nullptr || document == nullptr) {
    // Reached with both arguments, with neither, or with a set that is not an object. A null json
    // next to set counts as both. From here on document is not null, which the next branches need
    // before they dereference it.
    return fail(invalid_error("Pass json or set, not both and not neither.",
                              "json replaces the whole document; set changes some top-level keys."));
  } else if (document->is_null()) {
    // nullopt as the document is the removal; a JSON null stored as a value would be something
    // else.
    commands.emplace_back(core::SetSetting{*key, std::nullopt});
  } else if (document->is_object() && document->find("version") == nullptr) {
    // Asked of whole documents alone. A patch may leave version out, since it names just the keys
    // that change.
    return fail(invalid_error("The document has no \"version\".", "Add \"version\": 1 (read it with get_setting first)."));
  } else {
    commands.emplace_back(core::SetSetting{*key, *document});
  }

  // commit_commands is the one place that applies a tool's commands in the caller's name and
  // forgets the names it cached.
  auto outcome = commit_commands(ctx, std::move(commands));
  if (!outcome) return fail(std::move(outcome.error()));
  json::Value out = write_answer_header(*outcome);
  // Answers with the key as it was used, so a caller that sent " theme " sees theme.
  out.set("key", *key);
  return out;
}

}  // namespace tw::tools
