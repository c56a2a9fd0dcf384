#include "core/folder/goback/repair.h"

#include <sqlite3.h>

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "core/folder/goback/backups.h"
#include "core/platform/atomic_file.h"  // flush_folder
#include "core/platform/clock.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/locations/relocation.h"  // count_open_sessions
#include "core/tarnwick-core/locked/locked_database.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMainFileName = "main.sqlite";
constexpr std::string_view kLockedName = "locked.sqlite";
constexpr std::string_view kRestoringSuffix = ".restoring";
constexpr std::array<std::string_view, 2> kSideSuffixes = {"-wal", "-shm"};

// What SQLite's quick check made of a file.
enum class QuickCheck { Sound, Damaged, Unknown };

bool is_damage_code(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

QuickCheck damage_or_unknown(const core::SqliteError& e) {
  return e.kind == core::SqliteErrorKind::Sqlite && is_damage_code(e.code) ? QuickCheck::Damaged : QuickCheck::Unknown;
}

// "PRAGMA quick_check" on an open connection: sound only when its first row is exactly "ok".
QuickCheck run_quick_check(core::Connection& conn) {
  auto st = core::prepare_sql(conn, "PRAGMA quick_check");
  if (!st) return damage_or_unknown(st.error());
  auto row = core::sqlite_rows_next(*st);
  if (!row) return damage_or_unknown(row.error());
  if (!*row) return QuickCheck::Damaged;
  const unsigned char* text = sqlite3_column_text(st->raw(), 0);
  return text != nullptr && std::string_view(reinterpret_cast<const char*>(text)) == "ok" ? QuickCheck::Sound
                                                                                          : QuickCheck::Damaged;
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

// Renames over a file of the target's name.
std::error_code rename_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Copies `source` to `target` through "<target>.restoring" (a leftover of that name is replaced),
// on the disk before it is renamed into place. Empty on success, else the platform's error.
std::error_code copy_into_place(const fs::path& source, const fs::path& target, const RepairHooks& hooks,
                                bool report_steps) {
  fs::path restoring = target;
  restoring += kRestoringSuffix;
  std::error_code ec;
  fs::remove(restoring, ec);
  if (ec) return ec;
  if (auto copied = copy_into_new_file(source, restoring); !copied) return copied.error();
  if (report_steps && hooks.after_step) hooks.after_step(6);
  if (auto moved = rename_over(restoring, target)) return moved;
  // After a crash the folder shows either the kept file or the restored one, never neither.
  platform::flush_folder(target.parent_path());
  if (report_steps && hooks.after_step) hooks.after_step(7);
  return {};
}

// The first sound backup of the listing.
std::optional<BackupInfo> newest_sound_backup(const fs::path& app_data) {
  for (const BackupInfo& row : list_backups(app_data)) {
    if (passes_quick_check(backups_folder(app_data) / row.name)) return row;
  }
  return std::nullopt;
}

// The backup's copy of locked.sqlite when it passes its quick check under the account's locked
// key (found from the sound backup's own key id, the usual ways); nothing otherwise.
std::optional<fs::path> sound_locked_backup(const fs::path& data_folder, const fs::path& app_data,
                                            const BackupInfo& backup, platform::SecretStore& store) {
  auto path = find_locked_backup(app_data, backup.name);
  if (!path) return std::nullopt;
  auto main_copy = core::Connection::open((backups_folder(app_data) / backup.name).string(), SQLITE_OPEN_READONLY);
  if (!main_copy) return std::nullopt;
  auto check = core::check_locked_key(*main_copy, data_folder, store);
  if (!check || !check->found) return std::nullopt;
  auto conn = core::Connection::open(path->string(), SQLITE_OPEN_READONLY);
  if (!conn) return std::nullopt;
  if (!core::apply_locked_key_pragma(*conn, check->found->key)) return std::nullopt;
  if (run_quick_check(*conn) != QuickCheck::Sound) return std::nullopt;
  return path;
}

// Moves `<folder>/<name>` (when there) and its "-wal" and "-shm" to `kept`; a failed move of
// the file itself is returned, those of its log and index are not.
std::error_code move_aside(const fs::path& file, const fs::path& kept, const RepairHooks& hooks, bool report_steps) {
  if (exists_no_follow(file)) {
    if (auto ec = rename_over(file, kept)) return ec;
  }
  if (report_steps && hooks.after_step) hooks.after_step(4);
  for (std::string_view suffix : kSideSuffixes) {
    fs::path side = file;
    side += suffix;
    if (!exists_no_follow(side)) continue;
    fs::path kept_side = kept;
    kept_side += suffix;
    (void)rename_over(side, kept_side);
  }
  if (report_steps && hooks.after_step) hooks.after_step(5);
  return {};
}

// Puts the checked copy of locked.sqlite back after main.sqlite is in place, keeping the current
// one. Staged first so that a failure leaves the current locked.sqlite where it was.
std::optional<std::string> put_back_locked(const fs::path& data_folder, const fs::path& source,
                                           std::string_view stamp) {
  const fs::path target = data_folder / kLockedName;
  fs::path restoring = target;
  restoring += kRestoringSuffix;
  std::error_code ec;
  fs::remove(restoring, ec);
  if (ec || !copy_into_new_file(source, restoring)) {
    fs::remove(restoring, ec);
    return std::nullopt;
  }
  const fs::path kept = data_folder / free_kept_name(data_folder, "locked", stamp);
  const RepairHooks none;
  if (move_aside(target, kept, none, false)) {
    fs::remove(restoring, ec);
    return std::nullopt;
  }
  if (rename_over(restoring, target)) {
    // The current file goes back, so main.sqlite is at least beside the locked file it had.
    (void)rename_over(kept, target);
    fs::remove(restoring, ec);
    return std::nullopt;
  }
  platform::flush_folder(data_folder);
  return kept.string();
}

}  // namespace

bool passes_quick_check(const fs::path& file) {
  // SQLite reads an empty file as an empty database that passes; as a backup it holds nothing,
  // and putting it in place would start the account over.
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0) return false;
  auto conn = core::Connection::open(file.string(), SQLITE_OPEN_READONLY);
  return conn && run_quick_check(*conn) == QuickCheck::Sound;
}

std::string repair_stamp(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &utc);
  return std::string(buf, n);
}

std::string free_kept_name(const fs::path& folder, std::string_view stem, std::string_view stamp) {
  auto taken = [&](const std::string& name) {
    if (exists_no_follow(folder / name)) return true;
    for (std::string_view suffix : kSideSuffixes) {
      if (exists_no_follow(folder / (name + std::string(suffix)))) return true;
    }
    return false;
  };
  std::string name = fmt::format("{}.broken-{}.sqlite", stem, stamp);
  for (int n = 2; taken(name); ++n) name = fmt::format("{}.broken-{}-{}.sqlite", stem, stamp, n);
  return name;
}

Result<RepairNeed> check_repair_need(const fs::path& data_folder, const OpenEngineProbe& open_engine) {
  const fs::path main = data_folder / kMainFileName;
  const bool missing = !exists_no_follow(main);
  QuickCheck found = QuickCheck::Unknown;
  if (!missing) {
    auto conn = core::Connection::open(core::read_only_uri(main), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    found = conn ? run_quick_check(*conn) : damage_or_unknown(conn.error());
  }
  if (!missing && found != QuickCheck::Damaged) {
    // Sound, or unreadable for a reason that is not damage (busy, no permission): the engine
    // says which, and a file it opens needs no repair.
    if (auto opened = open_engine(); !opened) return std::unexpected(std::move(opened.error()));
    return std::unexpected(
        EngineError::make(ErrorCode::Invalid, std::string(kDataFileFineText), std::string(kDataFileFineFix)));
  }
  if (const uint64_t open = core::count_open_sessions(data_folder); open > 0) {
    return std::unexpected(EngineError::make(
        ErrorCode::Refused, fmt::format(fmt::runtime(kRepairSessionsOpenText), core::programs_text(open)),
        std::string(kRepairFailedFix)));
  }
  return missing ? RepairNeed::Missing : RepairNeed::Damaged;
}

std::expected<RepairResult, std::string> restore_backup(const fs::path& data_folder, const fs::path& app_data,
                                                        const RepairHooks& hooks) {
  auto sound = newest_sound_backup(app_data);
  if (!sound) return std::unexpected(std::string(kNoSoundBackupText));

  std::optional<platform::SecretStore> own_store;
  platform::SecretStore* store = hooks.store;
  if (store == nullptr) store = &own_store.emplace(platform::SecretStore::for_current_user());
  const std::optional<fs::path> locked_source = sound_locked_backup(data_folder, app_data, *sound, *store);

  const std::string stamp = repair_stamp(platform::wall_time_point(platform::clock_or_system(hooks.clock).now_ms()));
  const fs::path kept = data_folder / free_kept_name(data_folder, "main", stamp);
  const fs::path main = data_folder / kMainFileName;
  if (auto ec = move_aside(main, kept, hooks, true)) {
    return std::unexpected(fmt::format(fmt::runtime(kMoveAsideFailedText), error_text(ec)));
  }
  if (auto ec = copy_into_place(backups_folder(app_data) / sound->name, main, hooks, true)) {
    return std::unexpected(fmt::format(fmt::runtime(kPutInPlaceFailedText), error_text(ec), kept.string()));
  }
  RepairResult result{sound->name, kept.string(), sound->at, std::nullopt};
  if (locked_source) result.locked_kept_as = put_back_locked(data_folder, *locked_source, stamp);
  return result;
}

}  // namespace tw::folder
