// Repairing a damaged data file from the newest sound backup: the check that decides whether
// there is anything to repair, and the file moves that put the backup in place and keep the
// damaged file (with its write-ahead log and index) beside it under a time-stamped name.
//
// Only a damaged main.sqlite is ever replaced: a busy file, a newer schema or a missing locked
// key is not damage, and replacing a healthy, newer file with an older backup would lose data.
// The repair works on files alone (it opens no engine) and never overwrites a kept copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/clock.h"
#include "core/schema/error.h"

namespace tw::platform {
class SecretStore;
}

namespace tw::folder {

inline constexpr std::string_view kNoSoundBackupText =
    "There is no backup that passes its check. Restore from your folder instead (Settings → Folder).";
inline constexpr std::string_view kDataFileFineText = "The data file is fine, so there is nothing to repair.";
inline constexpr std::string_view kDataFileFineFix = "To undo changes, use twk go-back --to <backup>.";
// The fix of every failure of restore_backup.
inline constexpr std::string_view kRepairFailedFix = "Close every Tarnwick window and twk first.";
// {} is "1 program has" or "{n} programs have".
inline constexpr std::string_view kRepairSessionsOpenText =
    "{} the account open, so its data file cannot be replaced now.";
// The platform's error text.
inline constexpr std::string_view kMoveAsideFailedText =
    "Could not move the damaged file aside: {}. Close every Tarnwick window and twk, then try again.";
// The platform's error text, then the path of the moved-aside file.
inline constexpr std::string_view kPutInPlaceFailedText =
    "Could not put the backup in place: {}. The damaged file is kept as {}.";

// What a repair put in place and where it kept the damaged file.
struct RepairResult {
  std::string backup;   // the backup's file name
  std::string kept_as;  // the data folder joined with the moved-aside name (it may not exist)
  int64_t at = 0;       // the backup's time from the listing, ms since 1970 UTC
  // The kept locked.sqlite, when the backup's copy of locked.sqlite was put back too.
  std::optional<std::string> locked_kept_as;
  bool operator==(const RepairResult&) const = default;
};

// Why a repair may go on.
enum class RepairNeed {
  Damaged,  // main.sqlite is not a database, is corrupt, or fails its quick check
  Missing,  // no main.sqlite, as an interrupted repair leaves it
};

// Opens the account's engine on the data folder and closes it again.
using OpenEngineProbe = std::function<Result<void>()>;

// Decides whether the data folder's main.sqlite may be repaired, without creating any file.
// A sound file is handed to `open_engine`: when it opens, the error is kDataFileFineText with
// kDataFileFineFix (code invalid); when it does not, that error unchanged. A damaged or missing
// file while another program holds a session lock is refused with kRepairSessionsOpenText (code
// refused). The probe must have let the engine go (and its session lock with it) when it returns.
Result<RepairNeed> check_repair_need(const std::filesystem::path& data_folder, const OpenEngineProbe& open_engine);

// The seams a test sets; a default value means the real one.
struct RepairHooks {
  platform::Clock* clock = nullptr;       // the clock of the stamp
  platform::SecretStore* store = nullptr;  // where the locked key may be
  // Called after each numbered step of the repair (4: damaged file moved aside, 5: its log and
  // index, 6: backup copied, 7: copy renamed into place), so a test can stop the process there.
  std::function<void(int step)> after_step;
};

// Whether SQLite's quick check of `file`, opened read-only, answers exactly "ok": how the
// repair tells a sound backup from a damaged one. A file that does not open, is no database or
// is empty (left by a copy that never started) does not pass.
bool passes_quick_check(const std::filesystem::path& file);

// "main.broken-<stamp>.sqlite" for `stem` "main", or "-2", "-3" ... before ".sqlite" until no
// file of that name, nor its "-wal" or "-shm", exists in `folder`.
std::string free_kept_name(const std::filesystem::path& folder, std::string_view stem, std::string_view stamp);

// "%Y%m%d-%H%M%S" of `at` in UTC.
std::string repair_stamp(std::chrono::system_clock::time_point at);

// Puts the newest backup of `<app_data>/backups` that passes SQLite's quick check in place of
// `<data_folder>/main.sqlite`, keeping the old file (and its "-wal" and "-shm") as
// "main.broken-<stamp>.sqlite". When the backup's copy in `backups/locked` passes its quick
// check under the account's locked key, it replaces locked.sqlite too, which is kept as
// "locked.broken-<stamp>.sqlite". The error is a sentence for the person (kNoSoundBackupText,
// kMoveAsideFailedText or kPutInPlaceFailedText, filled in); called again after a failure, it
// goes on from where that one stopped. The caller asks check_repair_need first: this function
// itself replaces whatever main.sqlite holds.
std::expected<RepairResult, std::string> restore_backup(const std::filesystem::path& data_folder,
                                                        const std::filesystem::path& app_data,
                                                        const RepairHooks& hooks = {});

}  // namespace tw::folder
