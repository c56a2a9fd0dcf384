#include "core/tarnwick-core/locations/relocation_apply.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/clock.h"
#include "core/tarnwick-core/locations/data_paths.h"

namespace tw::core {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kMoveDatabaseNames = {"main.sqlite", "locked.sqlite", "vectors.sqlite"};
constexpr std::string_view kKeptUnchangedFix = "Nothing was changed: your data stays where it was.";

// Everything one move holds between its steps, and the roll backs that take its work back.
struct MoveWork {
  MoveWork(const MoveInput& in, const MovePlan& p, MoveReport r) : input(in), plan(p), report(std::move(r)) {}

  const MoveInput& input;
  const MovePlan& plan;
  MoveReport report;
  std::vector<DbLock> locks;
  std::optional<fs::path> staging;
  bool target_was_new = false;
  fs::path destination;
  bool remove_old_key_file = false;
  std::vector<std::string> unmoved;

  const LockedKey* key() const { return plan.locked.found ? &plan.locked.found->key : nullptr; }

  void undo_folder_and_staging() const {
    undo_target_folder(plan.folder_moves, target_was_new, input.target_folder);
    remove_staging_folder(staging);
  }
  void undo_copies() const {
    remove_moving_databases(destination);
    undo_folder_and_staging();
  }
};

// Step 1: each source database that exists, locked and counted, in the fixed order.
std::expected<void, MoveError> lock_source_databases(MoveWork& w) {
  if (w.plan.database_stays) return {};
  for (std::string_view name : kMoveDatabaseNames) {
    std::error_code ec;
    if (!fs::exists(w.input.data_folder / name, ec)) continue;
    const LockedKey* key = name == kLockedFileName ? w.key() : nullptr;
    auto lock = lock_database_for_move(w.input.data_folder, name, key);
    if (!lock) return std::unexpected(std::move(lock.error()));
    w.locks.push_back(std::move(*lock));
  }
  return {};
}

// Step 2: the app data copied into the staging folder beside its new place, and checked.
std::expected<void, MoveError> copy_app_data_to_staging(MoveWork& w) {
  if (w.plan.app_data_stays) return {};
  w.staging = moving_path(w.input.new_app_data_folder);
  // A staging folder left by a move that was cut short holds nothing anyone uses.
  remove_staging_folder(w.staging);
  auto parts = copy_app_data(w.input.app_data_folder, *w.staging);
  if (!parts) {
    remove_staging_folder(w.staging);
    return std::unexpected(std::move(parts.error()));
  }
  w.report.app_parts = std::move(*parts);
  return {};
}

// Step 3: the visible folder copied into the target folder, photos linked where that is safe.
std::expected<void, MoveError> copy_visible_folder(MoveWork& w) {
  if (!w.plan.folder_moves) return {};
  std::error_code ec;
  w.target_was_new = !fs::exists(w.input.target_folder, ec);
  if (!fs::is_directory(w.input.visible_folder, ec)) {
    fs::create_directories(w.input.target_folder, ec);
    return {};
  }
  // A photo may share its bytes with the photo store only while both stay on this computer.
  const bool link = !w.input.outside_because.has_value();
  const fs::path& store = w.staging ? *w.staging : w.input.app_data_folder;
  auto placed = copy_folder_tree(w.input.visible_folder, w.input.target_folder, store, link);
  if (!placed) {
    w.undo_folder_and_staging();
    return std::unexpected(relocate_error(fmt::format("Could not copy your folder to {}: {}.",
                                                      display_path(w.input.target_folder), placed.error().message()),
                                          "Check the place is writable and has room. Nothing was changed."));
  }
  w.report.folder_files = placed->files;
  w.report.photos_linked = placed->photos_linked;
  return {};
}

// Step 4: the databases go to their folder after the move, or travel inside the staging folder
// when that folder is where they are to live.
void choose_destination(MoveWork& w) {
  w.destination = w.plan.database_folder_after;
  if (w.staging && same_place(w.plan.database_folder_after, w.input.new_app_data_folder)) w.destination = *w.staging;
}

// Step 5: each locked database copied to "<name>.moving" in the destination and checked there.
std::expected<void, MoveError> copy_locked_databases(MoveWork& w) {
  if (w.plan.database_stays) return {};
  std::error_code ec;
  fs::create_directories(w.destination, ec);
  if (ec) {
    w.undo_folder_and_staging();
    return std::unexpected(relocate_error(
        fmt::format("Could not make {}: {}.", display_path(w.destination), ec.message()),
        "Check the place is writable. Nothing was changed."));
  }
  // The report names the copies as made, not the sources the dry run looked at.
  w.report.files.clear();
  for (DbLock& lock : w.locks) {
    const LockedKey* key = lock.file == kLockedFileName ? w.key() : nullptr;
    auto check = copy_database_for_move(lock, w.destination, key);
    if (!check) {
      w.undo_copies();
      return std::unexpected(std::move(check.error()));
    }
    w.report.files.push_back(std::move(*check));
  }
  return {};
}

// The key file of the data folder now, else of its parent: where a person-chosen folder keeps it.
std::optional<fs::path> old_key_file(const fs::path& data_folder) {
  const std::array<std::optional<fs::path>, 2> places = {data_folder, parent_folder(data_folder)};
  return find_locked_key(places);
}

// Step 6: the locked key made findable from the new database folder. The credential store keeps
// it wherever the new folder is one the app manages, so no key file is ever carried into a
// `.tarnwick` folder the person's agents can read.
std::expected<void, MoveError> carry_key(MoveWork& w) {
  if (w.plan.database_stays || !w.plan.locked.found) return {};
  DbLock* main = nullptr;
  for (DbLock& lock : w.locks) {
    if (lock.file == kMainDbFileName) main = &lock;
  }
  if (main == nullptr || w.plan.store == nullptr) {
    w.undo_copies();
    return std::unexpected(relocate_unchanged_error("The locked key could not be carried: main.sqlite is not held."));
  }
  auto kept = keep_locked_key_after_move(main->connection, w.plan.locked, w.plan.database_folder_after, *w.plan.store);
  if (!kept) {
    w.undo_copies();
    return std::unexpected(relocate_unchanged_error(std::move(kept.error())));
  }
  if (*kept) {
    w.remove_old_key_file = w.plan.locked.found->source == LockedKeySource::File;
    return {};
  }
  const std::optional<fs::path> file = old_key_file(w.input.data_folder);
  std::string problem = "it is not there";
  if (file) {
    auto copied = carry_locked_key(w.destination, *file);
    if (copied) return {};
    problem = copied.error().message();
  }
  w.undo_copies();
  return std::unexpected(relocate_unchanged_error(fmt::format("Could not carry the locked key file: {}.", problem)));
}

// Step 7: each checked copy renamed to its final name.
std::expected<void, MoveError> place_databases(MoveWork& w) {
  if (w.plan.database_stays) return {};
  for (std::string_view name : kMoveDatabaseNames) {
    const fs::path final_path = w.destination / name;
    fs::path copy = final_path;
    copy += ".moving";
    std::error_code ec;
    if (!fs::exists(copy, ec)) continue;
    fs::rename(copy, final_path, ec);
    if (ec) {
      remove_placed_databases(w.destination);
      w.undo_folder_and_staging();
      return std::unexpected(relocate_error(fmt::format("Could not put {} in place: {}.", name, ec.message()),
                                            std::string(kKeptUnchangedFix)));
    }
  }
  return {};
}

// Step 8: the staging folder renamed to the new app data folder.
std::expected<void, MoveError> place_app_data(MoveWork& w) {
  if (!w.staging) return {};
  std::error_code ec;
  const fs::path& target = w.input.new_app_data_folder;
  if (fs::is_directory(target, ec) && fs::is_empty(target, ec)) fs::remove(target, ec);
  ec.clear();
  fs::rename(*w.staging, target, ec);
  if (ec) {
    if (!w.plan.database_stays && w.destination != *w.staging) remove_placed_databases(w.destination);
    w.undo_folder_and_staging();
    return std::unexpected(relocate_error(fmt::format("Could not put your app data in place at {}: {}.",
                                                      display_path(target), ec.message()),
                                          std::string(kKeptUnchangedFix)));
  }
  return {};
}

// Step 9: the switch. A failure takes back everything placed, so the old pointer still names
// the only places in use.
std::expected<void, MoveError> switch_pointer(MoveWork& w) {
  auto written = write_move_pointer(w.input, w.plan.database_folder_after, w.report);
  if (written) return {};
  if (!w.plan.database_stays) remove_placed_databases(w.plan.database_folder_after);
  remove_folder_when(!w.plan.app_data_stays, w.input.new_app_data_folder);
  undo_target_folder(w.plan.folder_moves, w.target_was_new, w.input.target_folder);
  return std::unexpected(std::move(written.error()));
}

// One old entry moved into its place aside; one that cannot be moved is named in the note.
void move_aside_one(MoveWork& w, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return;
  if (!move_path(from, to)) w.unmoved.push_back(display_path(from));
}

// Step 11, app data: everything of the old app data folder but the account's own state goes
// aside; older before-move folders join the new app data folder at its top.
void move_old_app_data_aside(MoveWork& w, const fs::path& aside) {
  std::error_code ec;
  fs::create_directories(aside, ec);
  std::vector<fs::path> entries;
  fs::directory_iterator it(w.input.app_data_folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    const std::string name = display_path(entry.filename());
    if (name.starts_with("before-move-")) {
      move_aside_one(w, entry, w.input.new_app_data_folder / entry.filename());
    } else if (!is_app_data_private_name(name) || name == "move-result.json") {
      move_aside_one(w, entry, aside / entry.filename());
    }
  }
}

// Step 11, databases: the old files with their logs go aside, the sessions folder goes, and the
// old key file is removed when the credential store now keeps the key.
void move_old_databases_aside(MoveWork& w, const fs::path& aside) {
  std::error_code ec;
  fs::create_directories(aside, ec);
  for (std::string_view name : kMoveDatabaseNames) {
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
      const std::string file = fmt::format("{}{}", name, suffix);
      const fs::path old = w.input.data_folder / file;
      if (!fs::exists(fs::symlink_status(old, ec))) continue;
      move_aside_one(w, old, aside / file);
    }
  }
  const fs::path sessions = w.input.data_folder / "sessions";
  if (fs::is_directory(fs::symlink_status(sessions, ec))) fs::remove_all(sessions, ec);
  const fs::path key_file = w.input.data_folder / kLockedKeyFileName;
  if (!fs::exists(fs::symlink_status(key_file, ec))) return;
  if (w.remove_old_key_file) {
    fs::remove(key_file, ec);
  } else if (!fs::exists(aside / kLockedKeyFileName, ec)) {
    (void)move_path(key_file, aside / kLockedKeyFileName);
  }
}

void move_old_files_aside(MoveWork& w, std::chrono::system_clock::time_point now) {
  const fs::path aside = w.input.new_app_data_folder / fmt::format("before-move-{}", move_stamp(now));
  if (!w.plan.app_data_stays) {
    move_old_app_data_aside(w, aside);
    w.report.kept_as = display_path(aside);
  }
  if (!w.plan.database_stays) {
    move_old_databases_aside(w, aside);
    w.report.kept_as = display_path(aside);
  }
  if (!w.unmoved.empty()) {
    std::string joined;
    for (const std::string& path : w.unmoved) joined += (joined.empty() ? "" : ", ") + path;
    w.report.notes.push_back(fmt::format(
        "These old files could not be moved aside (another program opened them): {}. They are not used any more; "
        "you may delete them.",
        joined));
  }
}

}  // namespace

std::string move_stamp(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 32> text{};
  const size_t n = std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &local);
  return std::string(text.data(), n);
}

std::expected<MoveReport, MoveError> apply_relocation(const MoveInput& input, const MovePlan& plan, MoveReport report,
                                                      const MoveApplyHooks& hooks) {
  MoveWork w(input, plan, std::move(report));
  w.report.dry_run = false;
  const auto done = [&hooks](MoveStep step) {
    if (hooks.after_step) hooks.after_step(step);
  };

  if (auto r = lock_source_databases(w); !r) return std::unexpected(std::move(r.error()));
  done(MoveStep::LockDatabases);
  if (auto r = copy_app_data_to_staging(w); !r) return std::unexpected(std::move(r.error()));
  done(MoveStep::CopyAppData);
  if (auto r = copy_visible_folder(w); !r) return std::unexpected(std::move(r.error()));
  done(MoveStep::CopyFolder);
  choose_destination(w);
  done(MoveStep::ChooseDestination);
  if (auto r = copy_locked_databases(w); !r) return std::unexpected(std::move(r.error()));
  done(MoveStep::CopyDatabases);
  if (auto r = carry_key(w); !r) return std::unexpected(std::move(r.error()));
  done(MoveStep::CarryKey);
  if (auto r = place_databases(w); !r) return std::unexpected(std::move(r.error()));
  done(MoveStep::PlaceDatabases);
  if (auto r = place_app_data(w); !r) return std::unexpected(std::move(r.error()));
  done(MoveStep::PlaceAppData);
  if (auto r = switch_pointer(w); !r) return std::unexpected(std::move(r.error()));
  done(MoveStep::WritePointer);

  w.locks.clear();
  done(MoveStep::ReleaseLocks);
  move_old_files_aside(w, platform::wall_time_point(platform::clock_or_system(hooks.clock).now_ms()));
  done(MoveStep::MoveAside);
  if (!input.outside_because && !plan.folder_moves) {
    w.report.photos_linked += link_photos_in_place(input.new_app_data_folder, input.target_folder);
  }
  done(MoveStep::LinkPhotos);
  move_report_lines(w.report, input, plan.locked.found.has_value());
  done(MoveStep::ReportLines);
  return std::move(w.report);
}

ApplyMove relocation_applier(MoveApplyHooks hooks) {
  return [hooks = std::move(hooks)](const MoveInput& input, const MovePlan& plan, MoveReport report) {
    return apply_relocation(input, plan, std::move(report), hooks);
  };
}

}  // namespace tw::core
