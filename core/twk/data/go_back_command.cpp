/*
 * Lists the backups, goes back to one of them, or repairs the data file. Repair works from the
 * data location without the account's engine, while listing and going back open that engine and
 * run the sync round first. Going back stages a copy of the backup in a work folder, reads it
 * through a second engine, and compares that snapshot with one of the open account. The
 * differences become commands applied to the account, so the backup file is only ever copied from.
 */
#include "core/twk/data/go_back_command.h"

#include <fmt/format.h>

#include <utility>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/lists/text_lists.h"
#include "core/twk/cli/neighbours.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGoBackListFix = "`twk go-back --list` lists the backups.";

json::Value go_back_counts_json(const folder::GoBackCounts& c) {
  json::Value out;
  out.set("collections", c.collections);
  out.set("entriesBack", c.entries_back);
  out.set("entriesChanged", c.entries_changed);
  out.set("properties", c.properties);
  out.set("settings", c.settings);
  out.set("tags", c.tags);
  return out;
}

// Reads the staged copy in the work folder as `reader`; the engine over it is closed before this
// returns, so the folder may be removed next.
std::expected<core::AccountSnapshot, std::string> read_staged_backup(const fs::path& work, const core::Actor& reader) {
  auto staged = core::Engine::open_at(core::EngineOptions{work, std::nullopt});
  if (!staged) return std::unexpected(staged.error().message);
  auto snapshot = core::host_snapshot(*staged, reader);
  // Closed before the result is looked at, so a failed reading also leaves no engine open on the
  // work folder.
  staged->close();
  if (!snapshot) return std::unexpected(snapshot.error().message);
  return std::move(*snapshot);
}

// Copies the backup (and its locked file when there is one) into the work folder and reads it.
std::expected<core::AccountSnapshot, std::string> stage_and_read_backup(const fs::path& app_data, std::string_view name,
                                                                      const fs::path& backup, const fs::path& work,
                                                                      const core::Actor& reader) {
  // The copy is called main.sqlite whatever the backup's own name is, because the engine is opened
  // on the work folder and not on a file.
  if (auto copied = folder::copy_into_new_file(backup, work / "main.sqlite"); !copied) {
    return std::unexpected(fmt::format("Could not read the backup {}: {}.", core::display_path(backup),
                                       copied.error().message()));
  }
  // A backup without a locked file is no error: the main copy is read alone, and entries that live
  // in the locked file do not come back.
  if (auto locked = folder::find_locked_backup(app_data, name)) {
    if (auto copied = folder::copy_into_new_file(*locked, work / "locked.sqlite"); !copied) {
      return std::unexpected(fmt::format("Could not read the backup {}: {}.", core::display_path(*locked),
                                         copied.error().message()));
    }
  }
  return read_staged_backup(work, reader);
}

// Starts from the location alone, since the account may be unable to open. A location that is not
// ready is refused before the database is probed or replaced.
Result<void> repair(bool json) {
  const core::DataLocation location = core::data_location();
  if (location.state.kind != core::LocationState::Kind::Ready) {
    return fail(EngineError::make(ErrorCode::Invalid,
                                  fmt::format("There is no account to repair ({}).", core::describe_location(location)),
                                  "Run `twk data where`."));
  }
  // Only a damaged (or, after an interrupted repair, missing) file is replaced: a file that
  // opens, or fails to open for another reason, is left as it is.
  auto need = folder::check_repair_need(location.database, [&]() -> Result<void> {
    // The probe is a real open, closed at once so that this engine does not hold the database when
    // restore_backup puts another file in its place.
    auto engine = core::Engine::open_with(core::EngineOptions{location.database, std::nullopt}, location.app_data);
    if (!engine) return fail(std::move(engine.error()));
    engine->close();
    return {};
  });
  if (!need) return fail(std::move(need.error()));
  auto repaired = folder::restore_backup(location.database, location.app_data);
  if (!repaired) {
    return fail(EngineError::make(ErrorCode::Invalid, std::move(repaired.error()), std::string(folder::kRepairFailedFix)));
  }
  print_result(repair_result_json(*repaired), json);
  return {};
}

// The collection is looked up in the account as it is now and handed on as an id. One that the
// current snapshot does not hold is refused here, even if the backup has it.
Result<void> go_back_to(core::Engine& engine, const std::string& to, const std::optional<std::string>& collection,
                        bool dry_run, bool json) {
  const core::Actor caller = cli_actor(engine);
  std::optional<std::string> collection_id;
  if (collection) {
    auto current = core::host_snapshot(engine, caller);
    if (!current) return fail(std::move(current.error()));
    collection_id = pick_go_back_collection(*current, *collection);
    if (!collection_id) {
      return fail(EngineError::make(ErrorCode::Invalid, fmt::format("There is no collection \"{}\".", *collection),
                                    "`twk collections` lists them; pass its name or id."));
    }
  }
  // The backup is read as the same actor as the account, so that a difference in what two readers
  // may see is not taken for a difference in the data.
  const core::Actor reader = caller;
  auto result = go_back_worker(engine, caller, engine.app_data(), to, collection_id, dry_run, reader);
  // The worker reports its failures as plain text whatever their cause, so they all get the same
  // error code and the same hint.
  if (!result) return fail(EngineError::make(ErrorCode::Invalid, std::move(result.error()), std::string(kGoBackListFix)));
  engine.close();
  print_result(go_back_result_json(*result), json);
  return {};
}

}  // namespace

json::Value backup_list_json(const std::vector<folder::BackupInfo>& backups, const std::vector<std::string>& skipped) {
  json::Array rows;
  rows.reserve(backups.size());
  for (const folder::BackupInfo& b : backups) {
    json::Value row;
    row.set("at", b.at);
    row.set("bytes", b.bytes);
    row.set("kind", b.kind);
    row.set("name", b.name);
    rows.push_back(std::move(row));
  }
  json::Value out;
  out.set("backups", json::Value(std::move(rows)));
  out.set("hint", std::string(kGoBackHint));
  if (!skipped.empty()) {
    json::Array lines(skipped.begin(), skipped.end());
    out.set("skipped", json::Value(std::move(lines)));
  }
  return out;
}

json::Value go_back_result_json(const GoBackResult& result) {
  json::Value out;
  out.set("at", result.at);
  out.set("backup", result.backup);
  if (result.collection) out.set("collection", *result.collection);
  out.set("counts", go_back_counts_json(result.counts));
  out.set("dryRun", result.dry_run);
  // The undo line is built from the group, so group "g-1" gives "twk undo g-1". Without a group
  // nothing was written and both keys are left out.
  if (result.group) {
    out.set("group", *result.group);
    out.set("undo", "twk undo " + *result.group);
  }
  return out;
}

json::Value repair_result_json(const folder::RepairResult& result) {
  json::Value out;
  out.set("at", result.at);
  out.set("backup", result.backup);
  out.set("keptAs", result.kept_as);
  // Left out, not set to null, when the result has no such path.
  if (result.locked_kept_as) out.set("lockedKeptAs", *result.locked_kept_as);
  return out;
}

// Id and name are tested together in one pass, so the earliest collection that matches either way
// wins. With c1 named "Books" and c3 named "books", "  bOOKS\t" gives c1 and "c3" gives c3. The id
// is compared with `given` untrimmed.
std::optional<std::string> pick_go_back_collection(const core::AccountSnapshot& current, std::string_view given) {
  const std::string_view wanted = schema::trim_unicode_space(given);
  for (const core::CollectionRow& c : current.collections) {
    if (c.id == given || tools::equals_ascii_nocase(schema::trim_unicode_space(c.name), wanted)) return c.id;
  }
  return std::nullopt;
}

std::expected<GoBackResult, std::string> go_back_worker(core::Engine& host, const core::Actor& caller,
                                                        const fs::path& app_data, std::string_view name,
                                                        const std::optional<std::string>& collection_id, bool dry_run,
                                                        const core::Actor& reader) {
  // The name is settled before anything is swept or made, so one that is no backup ends here with
  // the work folders untouched.
  const std::optional<fs::path> backup = folder::find_backup(app_data, name);
  if (!backup) return std::unexpected(folder::no_such_backup_text(name));
  GoBackResult result;
  result.backup = std::string(name);
  result.collection = collection_id;
  result.dry_run = dry_run;
  // The listing is needed only for the time shown in the answer. A backup that find_backup knows
  // but the listing lacks is still used.
  for (const folder::BackupInfo& b : folder::list_backups(app_data)) {
    if (b.name == name) {
      result.at = b.at;
      break;
    }
  }

  // Swept before this run makes its own work folder, so the sweep cannot meet it.
  folder::remove_leftover_work_folders(app_data);
  // Declared outside the block because the snapshot has to outlive the work folder it was read
  // from.
  std::expected<core::AccountSnapshot, std::string> staged;
  {
    const fs::path work_path = folder::new_work_folder_path(app_data);
    // Leaves before the guard below exists, so the guard only takes charge of a folder that was
    // really made.
    if (auto made = folder::create_work_folder(work_path); !made) {
      return std::unexpected(fmt::format("Could not make a work folder: {}.", made.error().message()));
    }
    // Removed on leaving this block, after the engine over the staged copy has closed.
    const folder::WorkFolder work(work_path);
    staged = stage_and_read_backup(app_data, name, *backup, work.path(), reader);
  }
  if (!staged) return std::unexpected(std::move(staged.error()));

  // Read after the staging, so the comparison uses the account as it is once the backup has been
  // copied.
  auto current = core::host_snapshot(host, caller);
  if (!current) return std::unexpected(current.error().message);
  // A collection made after the backup is in the account but not in the copy. It ends with its own
  // message here, not with a result that has nothing to bring back.
  if (collection_id && !folder::backup_has_collection(*staged, *collection_id)) {
    return std::unexpected(std::string(folder::kCollectionNotInBackup));
  }
  folder::GoBackPlan plan = folder::go_back_compare(*current, *staged, collection_id);
  // Must come before the counts are taken, so that a dry run reports what this caller would really
  // get. When twk goes back and both an automation and the theme differ, the count is one setting,
  // not two.
  folder::drop_automation_settings(plan, caller);
  result.counts = plan.counts;
  // An empty plan stops here as well, so no change group is written for it and `group` stays
  // unset.
  if (dry_run || plan.commands.empty()) return result;

  // The plan's commands are moved away here, so nothing after this may read them.
  auto applied =
      core::apply_commands(host, folder::go_back_actor(caller, name), std::nullopt, std::move(plan.commands));
  if (!applied) return std::unexpected(applied.error().message);
  result.group = std::move(applied->group);
  return result;
}

Result<void> cmd_go_back(bool list, const std::optional<std::string>& to, const std::optional<std::string>& collection,
                         bool dry_run, bool repair_flag, bool json) {
  // Comes before the account is opened: a damaged data file could stop the engine from opening and
  // so block its own repair.
  if (repair_flag) return repair(json);
  auto engine = open_account_engine();
  if (!engine) return fail(std::move(engine.error()));
  // Runs before any snapshot is taken, so whatever the round changes belongs to the current side
  // of the comparison.
  sync_before_command_and_report(*engine);
  queue_health_report(*engine);
  if (to && !list) {
    Result<void> out = go_back_to(*engine, *to, collection, dry_run, json);
    // Needed for the early returns of go_back_to, which leave the engine open. After a success it
    // was already closed there, so this is a second call.
    engine->close();
    return out;
  }
  // The folder's path comes from the engine, so the scan stands before the close.
  const folder::BackupListing listing = folder::scan_backups(engine->app_data());
  engine->close();
  print_result(backup_list_json(listing.backups, listing.skipped), json);
  return {};
}

}  // namespace tw::cli
