// `twk go-back`: lists the backups the app keeps of the database, brings the whole account (or one
// collection) back to how a backup had it as one undoable change group that only adds and
// changes, and with --repair puts the newest sound backup in place of a damaged data file. twk
// only reads backups: the desktop app writes them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/goback/backups.h"
#include "core/folder/goback/compare.h"
#include "core/folder/goback/repair.h"
#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/account_snapshot.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

inline constexpr std::string_view kGoBackHint = "twk go-back --to <name> [--collection C] [--dry-run]";

// What one go-back did (or, on a dry run, would do).
struct GoBackResult {
  std::string backup;                      // the name as the person typed it
  std::optional<std::string> collection{};  // the one collection gone back, none for the whole account
  std::optional<std::string> group{};       // the change group written; none on a dry run or an empty plan
  int64_t at = 0;                          // the backup's time from the listing, 0 when not listed
  folder::GoBackCounts counts{};
  bool dry_run = false;
};

// {"backups": [{"at", "bytes", "kind", "name"}, ...], "hint": kGoBackHint}, and "skipped" with
// the listing's lines on what it had to leave out, only when there are any.
json::Value backup_list_json(const std::vector<folder::BackupInfo>& backups,
                             const std::vector<std::string>& skipped = {});
// {"at", "backup", "collection"?, "counts", "dryRun", "group"?, "undo"?}; "undo" is "twk undo <group>"
// exactly when there is a group.
json::Value go_back_result_json(const GoBackResult& result);
// {"at", "backup", "keptAs"}.
json::Value repair_result_json(const folder::RepairResult& result);

// The id of the first collection of `current` (in its order) whose id is `given` exactly, or whose
// name equals it with blanks trimmed at both ends and ASCII letters compared without case; none
// when no collection matches.
std::optional<std::string> pick_go_back_collection(const core::AccountSnapshot& current, std::string_view given);

// Stages a copy of the backup `name` in a fresh "goback-tmp-" work folder of `app_data` (after
// sweeping the ones earlier runs left), reads it as `reader`, compares it with the data of `host`
// read as `caller` and, unless `dry_run` or nothing differs, applies the plan through `host` as one
// change group. Automation settings are brought back only for the person (kinds user and import).
// The work folder is gone whatever the outcome. A failure is one sentence for the person.
std::expected<GoBackResult, std::string> go_back_worker(core::Engine& host, const core::Actor& caller,
                                                        const std::filesystem::path& app_data, std::string_view name,
                                                        const std::optional<std::string>& collection_id, bool dry_run,
                                                        const core::Actor& reader);

// The command: --repair first (every other option ignored), else go back when --to is given without
// --list, else list. Prints its result with print_result (as JSON under `json`).
Result<void> cmd_go_back(bool list, const std::optional<std::string>& to, const std::optional<std::string>& collection,
                         bool dry_run, bool repair, bool json);

}  // namespace tw::cli
