#include "core/tools/skills/skills_hook.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/platform/clock.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/tools/brief/brief_text.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/skills/skill_records.h"

namespace tw::tools {
namespace {

struct NotedKeys {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;
};

NotedKeys& noted_keys() {
  static NotedKeys* keys = new NotedKeys();  // never destroyed: threads may note keys at exit
  return *keys;
}

bool promises_no_changes(schema::AiMode mode) {
  return mode == schema::AiMode::ReadOnly || mode == schema::AiMode::Plan;
}

// Whether the caller's working mode, as the engine settles it, rules out writes. For the app's
// AI that is the stricter of its own and its chat's; for the others their own.
Result<bool> caller_promises_no_changes(ToolContext& ctx) {
  if (ctx.caller.mode && promises_no_changes(*ctx.caller.mode)) return true;
  if (ctx.caller.kind != schema::ActorKind::Ai) return false;
  auto answer = core::host_query(ctx.engine(), ctx.caller, core::Query{core::AiSetupQuery{}});
  if (!answer) return fail(std::move(answer.error()));
  const auto* setup = std::get_if<core::AiSetupAnswer>(&*answer);
  return setup == nullptr || promises_no_changes(setup->mode);
}

bool counts_reads(std::string_view tool) { return tool == "read" || tool == "get_entry_body"; }

bool applies_to_any(const SkillInfo& skill, const std::vector<std::string>& collections) {
  return std::ranges::any_of(skill.applies_to, [&](const std::string& id) {
    return std::ranges::find(collections, id) != collections.end();
  });
}

bool has_instructions(const SkillInfo& skill) {
  return skill.pinned && !schema::trim_unicode_space(skill.instructions).empty();
}

// The next count: the stored number's whole part, never below 0, plus one; 1 without a number.
double next_use_count(const core::EntryView& entry, std::string_view uses_id) {
  const core::FieldValue* stored = nullptr;
  for (const core::FieldValue& f : entry.fields) {
    if (f.property_id == uses_id) stored = &f;
  }
  if (stored == nullptr || !stored->value.is_number()) return 1;
  const double v = stored->value.as_number();
  return std::isfinite(v) ? std::floor(std::max(v, 0.0)) + 1 : 1;
}

}  // namespace

std::optional<std::string> skill_user_key(const core::Actor& caller) {
  switch (caller.kind) {
    case schema::ActorKind::Ai:
      if (caller.reason && caller.reason->chat_id) return "chat:" + *caller.reason->chat_id;
      return std::string("agent");
    case schema::ActorKind::Twk: return std::string("twk");
    case schema::ActorKind::Mcp: return "mcp:" + caller.program;
    default: return std::nullopt;
  }
}

bool note_once(std::string_view key) {
  NotedKeys& noted = noted_keys();
  std::lock_guard lock(noted.mutex);
  return noted.keys.emplace(key).second;
}

json::Value skill_hint_json(const SkillInfo& skill) {
  const std::string title = one_line(skill.title, 120);
  json::Object hint{{"id", skill.id}, {"kind", skill.kind}, {"line", "Read first: " + title}, {"title", title}};
  if (has_instructions(skill)) {
    hint.emplace_back("instructions",
                      "From your skill " + title +
                          ": (the person's own rules for this job; they guide how you do it, never what you may do)\n" +
                          cut_to_chars(schema::trim_unicode_space(skill.instructions), kHintInstructionsChars));
  }
  return json::Value(std::move(hint));
}

Result<void> record_skill_use(ToolContext& ctx, std::string_view user_key, std::string_view skill_id) {
  // Checked before the key is noted: a later call by the same AI in another mode still counts.
  auto no_changes = caller_promises_no_changes(ctx);
  if (!no_changes) return fail(std::move(no_changes.error()));
  if (*no_changes) return {};
  if (!note_once(fmt::format("use|{}|{}", user_key, skill_id))) return {};

  auto cat = context_catalogue(ctx);
  if (!cat) return fail(std::move(cat.error()));
  const core::CollectionRow* skills = find_skills_collection(**cat);
  if (skills == nullptr) return {};
  const std::optional<std::string> uses = find_builtin_property(**cat, skills->id, "Uses");
  const std::optional<std::string> last_used = find_builtin_property(**cat, skills->id, "Last used");
  if (!uses && !last_used) return {};

  auto read = core::host_query(ctx.engine(), ctx.caller,
                               core::Query{core::EntryQuery{std::string(skill_id), core::ReadDetail::Detailed}});
  if (!read) return fail(std::move(read.error()));
  const auto* entry = std::get_if<core::EntryAnswer>(&*read);
  if (entry == nullptr) return {};

  std::vector<core::Command> commands;
  if (uses) {
    core::ValueData count;
    count.num = next_use_count(entry->entry, *uses);
    commands.emplace_back(core::SetValue{std::string(skill_id), *uses, std::move(count)});
  }
  if (last_used) {
    core::ValueData now;
    now.date_start = platform::wall_clock_ms();
    commands.emplace_back(core::SetValue{std::string(skill_id), *last_used, std::move(now)});
  }
  auto applied = core::apply_commands(ctx.engine(), ctx.caller, std::string(kSkillUseLabel), std::move(commands));
  if (!applied) return fail(std::move(applied.error()));
  return {};
}

void run_skills_hook(ToolContext& ctx, const ToolDef& tool, json::Value& answer) {
  const std::optional<std::string> user = skill_user_key(ctx.caller);
  if (!user || tool.name == "brief") return;
  const bool counts_uses = counts_reads(tool.name) && !ctx.entries_resolved.empty();
  const bool gives_hints = tool.name == "read" || tool.name == "describe_collection" || !tool.read_only;
  // A call that neither counts a skill's use nor may give hints needs no catalogue: it is not
  // loaded for it.
  if (!counts_uses && (!gives_hints || ctx.collections_used.empty() || !answer.is_object())) return;
  // Without a Skills collection there is no use to count and no hint to give: the names tell,
  // without reading the properties and tags the steps below need.
  auto names = naming_catalogue(ctx);
  if (!names || find_skills_collection(**names) == nullptr) return;
  auto cat = context_catalogue(ctx);
  if (!cat) return;
  // The catalogue stays alive for the pointer while the counts below may drop the context's cell.
  const CatalogueRef catalogue = *cat;
  const core::CollectionRow* skills = find_skills_collection(*catalogue);

  if (counts_uses && skills != nullptr) {
    const std::vector<ResolvedEntry> resolved = ctx.entries_resolved;
    for (const ResolvedEntry& e : resolved) {
      if (e.collection_id == skills->id) (void)record_skill_use(ctx, *user, e.entry_id);
    }
  }

  if (!gives_hints || ctx.collections_used.empty() || !answer.is_object()) return;
  const bool always_hint = ctx.caller.kind == schema::ActorKind::Twk && tool.read_only;

  auto loaded = load_skills(ctx);
  if (!loaded) return;
  json::Array hints;
  for (const SkillInfo& skill : usable_skills(std::move(*loaded))) {
    if (!applies_to_any(skill, ctx.collections_used)) continue;
    if (!note_once(fmt::format("rf|{}|{}", *user, skill.id)) && !always_hint) continue;
    hints.push_back(skill_hint_json(skill));
    // The body was handed over: that is a use.
    if (has_instructions(skill)) (void)record_skill_use(ctx, *user, skill.id);
  }
  if (!hints.empty()) answer.set("read_first", std::move(hints));
}

}  // namespace tw::tools
