/*
 * Takes a snapshot of the account, lets the importer work out which v1 keys can be replaced, and
 * turns its answer into one JSON report. The report is built the same way for a dry run and for
 * --apply. The two part only when there are updates: a dry run adds a hint and stops, while
 * --apply checks the write mode, sends the updates as one batch and adds the group with its undo
 * command. One actor serves both the snapshot and the write.
 */
#include "core/twk/import/repair_v1_keys_command.h"

#include "core/importer/keys/v1_key_repair.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/settings/reason.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

constexpr std::string_view kRepairHint = "Run twk repair-v1-keys --apply to make these changes as one undoable step.";

core::Actor repair_actor(const core::Engine& engine) {
  core::Reason reason;
  reason.note = std::string(kRepairNote);
  return core::Actor::make(schema::ActorKind::Import, "twk repair-v1-keys", engine.device_id())
      .with_reason(std::move(reason));
}

// Members come as pointers so that the braced list holds no copies of the texts; each pointer must
// be non-null and stay valid for the call.
json::Value text_object(std::initializer_list<std::pair<std::string_view, const std::string*>> members) {
  json::Value out = json::Value(json::Object{});
  for (const auto& [key, text] : members) out.set(std::string(key), json::Value(*text));
  return out;
}

}  // namespace

Result<json::Value> cmd_repair_v1_keys(core::Engine& engine, bool apply) {
  const core::Actor actor = repair_actor(engine);
  auto account = core::host_snapshot(engine, actor);
  if (!account) return fail(std::move(account.error()));
  importer::RepairResult repair = importer::repair_v1_keys(*account);

  json::Array collections, fixes, left;
  for (const importer::RepairFix& fix : repair.fixes) {
    // Compared with the last name only, so neighbouring fixes share one entry: fixes in Books,
    // Books, Films give Books, Films.
    if (collections.empty() || collections.back().as_string() != fix.collection) collections.emplace_back(fix.collection);
    fixes.push_back(text_object({{"collection", &fix.collection},
                                 {"collectionId", &fix.collection_id},
                                 {"from", &fix.from},
                                 {"place", &fix.place},
                                 {"to", &fix.to},
                                 {"what", &fix.what}}));
  }
  for (const importer::RepairLeft& kept : repair.left) {
    left.push_back(
        text_object({{"collection", &kept.collection}, {"key", &kept.key}, {"place", &kept.place}, {"why", &kept.why}}));
  }
  json::Value out;
  out.set("collections", json::Value(std::move(collections)));
  out.set("dryRun", json::Value(!apply));
  out.set("fixes", json::Value(std::move(fixes)));
  out.set("left", json::Value(std::move(left)));
  out.set("v1Record", json::Value(repair.v1_record));
  // Rests on the updates, not on the fixes, and comes before the write mode check, so --apply with
  // nothing to change succeeds even where writes are refused. Keys that were left are still in the
  // report.
  if (repair.updates.empty()) {
    out.set("result", json::Value("Nothing to repair."));
    return out;
  }
  if (!apply) {
    out.set("hint", json::Value(std::string(kRepairHint)));
    return out;
  }
  // The repair writes as its own actor, so the mode is checked as for any twk write.
  if (auto mode = check_cli_write_mode(engine); !mode) return fail(std::move(mode.error()));
  std::vector<core::Command> commands;
  commands.reserve(repair.updates.size());
  for (importer::CollectionUpdate& update : repair.updates) {
    core::UpdateCollection command;
    // Moving the updates out is fine here, as the report was filled from the fixes and the left
    // keys and does not read them again.
    command.id = std::move(update.collection_id);
    command.settings = std::move(update.settings);
    commands.emplace_back(std::move(command));
  }
  auto applied = core::apply_commands(engine, actor, std::nullopt, std::move(commands));
  if (!applied) return fail(std::move(applied.error()));
  out.set("group", json::Value(applied->group));
  out.set("undo", json::Value("twk undo " + applied->group));
  return out;
}

}  // namespace tw::cli
