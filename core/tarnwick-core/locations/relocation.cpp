/*
 * Decides whether an account's database, visible folder and app data can move to new places, and
 * describes the result in sentences. `plan_relocation` first derives the plan from the input, then
 * runs the path checks, the open-session check and the locked key lookup, and stops at the first
 * refusal. A dry run goes on to count rows and sizes and builds its text with `move_report_lines`.
 * A real move is handed to the caller's `apply` function together with the plan and the
 * half-filled report. The only write made directly here is the pointer file.
 */
#include "core/tarnwick-core/locations/relocation.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/platform/environment.h"
#include "core/platform/file_lock.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/locations/pointer_file.h"
#include "core/tarnwick-core/storage/vectors.h"

namespace tw::core {

namespace fs = std::filesystem;

namespace {

// The dry run opens the databases and lists them in the report in this order.
constexpr std::array<std::string_view, 3> kMoveDatabaseFiles = {"main.sqlite", "locked.sqlite", "vectors.sqlite"};
constexpr std::string_view kPickOutsideFix = "Pick a folder outside it. Nothing was changed.";

// The path made absolute without following links, with "." and ".." folded and no empty
// components, so that "/a/b/" and "/a/b" compare as one.
std::vector<fs::path> absolute_components(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  // If the absolute form cannot be worked out, the path is compared as given instead of throwing.
  if (ec) abs = p;
  std::vector<fs::path> out;
  for (const fs::path& part : abs.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// The checks run while nothing is written yet: the first that fails is the answer.
std::optional<MoveError> first_failed_check(const MoveInput& in, const MovePlan& plan) {
  if (!in.target_folder.is_absolute()) {
    return relocate_error(fmt::format("{} is not a full path.", display_path(in.target_folder)),
                          "Give the whole path, such as C:\\Users\\you\\Tarnwick.");
  }
  // The source has to hold main.sqlite; otherwise there is nothing to move and the later steps
  // would have no database to open.
  if (!main_db_in_folder(in.data_folder)) {
    return relocate_unchanged_error(fmt::format("There is no account in {}.", display_path(in.data_folder)));
  }
  // Skipped when the database stays, because the destination is then the source folder, which the
  // check above has just found to hold a database.
  if (!plan.database_stays && main_db_in_folder(plan.database_folder_after)) {
    return relocate_error(
        fmt::format("{} already holds an account's database.", display_path(plan.database_folder_after)),
        "Pick another folder, or open that one instead. Nothing was changed.");
  }
  // Identical paths count as nested in `path_holds_or_inside`, so these checks must run only when
  // the app data really changes place.
  if (!plan.app_data_stays) {
    if (!in.new_app_data_folder.is_absolute()) {
      return relocate_unchanged_error(fmt::format("{} is not a full path.", display_path(in.new_app_data_folder)));
    }
    if (path_holds_or_inside(in.new_app_data_folder, in.app_data_folder)) {
      return relocate_unchanged_error("The new app data folder cannot be inside the old one, or hold it.");
    }
    if (!is_empty_or_missing(in.new_app_data_folder)) {
      return relocate_error(fmt::format("{} is not empty.", display_path(in.new_app_data_folder)),
                            "It may hold another account's app data. Move it away, then try again. "
                            "Nothing was changed.");
    }
  }
  // Guarded like the app data: an unchanged folder would fail both checks. With the old folder at
  // /home/me/T, a target of /home/me/T/new or /home/me is refused.
  if (plan.folder_moves) {
    if (path_holds_or_inside(in.target_folder, in.visible_folder)) {
      return relocate_error("The new folder cannot be inside the old one, or hold it.", std::string(kPickOutsideFix));
    }
    if (!is_empty_or_missing(in.target_folder)) {
      return relocate_error(fmt::format("{} is not empty.", display_path(in.target_folder)),
                            "Pick a new or empty folder; to use a Tarnwick folder you already have, open it "
                            "instead. Nothing was changed.");
    }
  }
  // Without the keychain the locked key is kept as a file beside the databases. Inside the
  // visible folder that file would sit where every agent working in the folder can read it,
  // next to the locked file it opens.
  const bool into_visible_folder = !plan.database_stays && !in.outside_because;
  // Only the exact value 0 counts; unset or any other text passes. With `outside_because` set the
  // database goes to the app data folder instead, so this check does not apply.
  if (into_visible_folder && platform::env_var("TW_LOCKED_KEYCHAIN") == "0") {
    return relocate_error(
        fmt::format("TW_LOCKED_KEYCHAIN is 0, so the locked key would be kept as a file in {}, inside your folder, "
                    "where AI agents working in the folder could read it.",
                    display_path(plan.database_folder_after)),
        "Unset TW_LOCKED_KEYCHAIN (or set it to 1) so the key stays in this computer's keychain, then try again. "
        "Nothing was changed.");
  }
  return std::nullopt;
}

// Counts the rows of each database that exists, for the dry run; the key opens locked.sqlite.
// main.sqlite is counted on the connection its key lookup already opened.
std::expected<std::vector<DbFileCheck>, MoveError> check_databases(const fs::path& data_folder, Connection& main_conn,
                                                                   const LockedCheck& locked) {
  std::vector<DbFileCheck> out;
  for (std::string_view name : kMoveDatabaseFiles) {
    const fs::path path = data_folder / name;
    std::error_code ec;
    // A database that does not exist is left out of the report and is not an error.
    if (!fs::exists(path, ec)) continue;
    // The key is passed for locked.sqlite alone. The pointer refers into `locked`, which has to
    // outlive the open call.
    const LockedKey* key = name == kLockedFileName && locked.found ? &locked.found->key : nullptr;
    std::expected<Connection, MoveError> opened;
    // `opened` belongs to one turn of the loop, so each extra connection lasts only while its own
    // file is counted. For main.sqlite it stays unused and the caller's connection is borrowed.
    if (name != kMainDbFileName) {
      opened = open_database_for_move(path, key);
      if (!opened) return std::unexpected(std::move(opened.error()));
    }
    Connection& conn = name == kMainDbFileName ? main_conn : *opened;
    auto counts = count_table_rows(conn);
    if (!counts) {
      return std::unexpected(relocate_unchanged_error(fmt::format("Could not read {}: {}.", name, counts.error().text)));
    }
    out.push_back(db_file_check(std::string(name), database_size_with_wal(path), *counts));
  }
  return out;
}

std::string file_count_text(uint64_t files) { return files == 1 ? std::string("1 file") : fmt::format("{} files", files); }

// Photos and backups are named; whatever else comes in is described by its count alone, such as "1
// other file (0.5 MB)".
std::string app_part_text(const AppPart& part) {
  if (part.part == "photos") return fmt::format("the photo store ({}, {})", file_count_text(part.files), move_size_text(part.bytes));
  if (part.part == "backups") return fmt::format("the backups ({}, {})", file_count_text(part.files), move_size_text(part.bytes));
  return fmt::format("{} other {} ({})", part.files, part.files == 1 ? "file" : "files", move_size_text(part.bytes));
}

}  // namespace

bool is_empty_or_missing(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that could be opened is empty when its first position is already the end.
  if (!ec) return it == fs::directory_iterator();
  std::error_code st;
  // Listing failed, so only a name that truly does not exist passes. The link itself is examined,
  // which means a link to a missing folder counts as taken, as does a folder that may not be
  // listed.
  return fs::symlink_status(folder, st).type() == fs::file_type::not_found;
}

// Compares only as many components as the shorter path has. /a/b and /a/b/c agree on the root, `a`
// and `b`, so they are nested; /a/b and /a/bc differ at the third component and are not, though
// one text begins with the other.
bool path_holds_or_inside(const fs::path& a, const fs::path& b) {
  const std::vector<fs::path> pa = absolute_components(a);
  const std::vector<fs::path> pb = absolute_components(b);
  const size_t n = std::min(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return false;
  }
  return true;
}

uint64_t count_open_sessions(const fs::path& data_folder) {
  uint64_t held = 0;
  std::error_code ec;
  // A missing `sessions` folder sets the error code, so the loop does not run and the count is 0.
  // An error partway ends the loop with the count so far.
  for (fs::directory_iterator it(data_folder / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".lock") continue;
    auto file = platform::open_existing_read_write(p);
    if (!file) continue;
    // A lock we can take belongs to a program that ended without cleaning up; the handle lets it
    // go again when it closes here.
    if (platform::try_lock_exclusive(*file) != platform::TryLockResult::Acquired) ++held;
  }
  return held;
}

// The text stops after the verb because the callers continue it with "your database open".
std::string programs_text(uint64_t count) {
  return count == 1 ? std::string("1 program has") : fmt::format("{} programs have", count);
}

// The unit is chosen before rounding, so values just below a limit can look odd: 9.96 MB becomes
// "10.0 MB" and 1023.6 MB becomes "1024 MB". 1,610,612,736 bytes are 1536 MB and give "1.5 GB".
std::string move_size_text(uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1048576.0;
  if (mb >= 1024.0) return fmt::format("{:.1f} GB", mb / 1024.0);
  if (mb >= 10.0) return fmt::format("{:.0f} MB", mb);
  return fmt::format("{:.1f} MB", mb);
}

std::string app_parts_text(const std::vector<AppPart>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first: " and " before the last, a comma before
    // the others, giving "a, b and c".
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += app_part_text(parts[i]);
  }
  return out;
}

// Builds a fresh list and swaps it in at the end, so calling it again replaces the sentences and
// does not double them. Sentences whose counts or paths are empty are left out, which lets one
// function serve both the dry run and the finished move.
void move_report_lines(MoveReport& r, const MoveInput& in, bool key_found) {
  const std::string_view verb = in.apply ? "Moved" : "Would move";
  std::vector<std::string> lines;
  if (!same_place(in.target_folder, in.visible_folder)) {
    lines.push_back(fmt::format("{} your folder from {} to {}.", verb, r.from_folder, r.folder));
  }
  if (r.from != r.to) lines.push_back(fmt::format("{} your database from {} to {}.", verb, r.from, r.to));
  if (r.outside_because) {
    lines.push_back(fmt::format("Your folder is on {}, so the database stays on this computer, in {}.",
                                *r.outside_because, r.to));
  }
  if (!same_place(in.new_app_data_folder, in.app_data_folder)) {
    const std::string parts = r.app_parts.empty() ? std::string(" (it holds nothing yet)")
                                                  : ": " + app_parts_text(r.app_parts);
    lines.push_back(fmt::format("{} your app data from {} to {}{}.", verb, r.app_from, r.app_to, parts));
    uint64_t bytes = 0, checksums = 0;
    // Bytes are used for the dry run's space estimate, checksums for the finished move's
    // confirmation.
    for (const AppPart& p : r.app_parts) {
      bytes += p.bytes;
      checksums += p.checksums;
    }
    if (!r.app_parts.empty() && in.apply) {
      lines.push_back(fmt::format(
          "Checked the copy: the same files and sizes in every part, and {} checksums match.", checksums));
    } else if (!r.app_parts.empty() && bytes > 0) {
      lines.push_back(fmt::format("About {} is copied, then checked. The disk needs that much free space: the old "
                                  "copy is kept for {} days.",
                                  move_size_text(bytes), 30));
    }
  }
  if (!r.files.empty()) {
    uint64_t rows = 0, tables = 0, bytes = 0;
    // Stays 0 when no database reports a change, and the sentence then says #0.
    int64_t newest = 0;
    for (const DbFileCheck& f : r.files) {
      rows += f.rows;
      tables += f.tables;
      bytes += f.bytes;
      // The newest change is the highest number in any of the databases, while rows, tables and
      // bytes are added up.
      if (f.newest_change && *f.newest_change > newest) newest = *f.newest_change;
    }
    if (in.apply) {
      lines.push_back(fmt::format("Checked the copy: no damage, {} rows in {} tables, newest change #{}{}.", rows,
                                  tables, newest, key_found ? ", and locked items open with your key" : ""));
    } else {
      // The total is written in megabytes with one decimal whatever its size, unlike
      // `move_size_text`: 2 GB appears here as 2048.0 MB.
      lines.push_back(fmt::format("{} files, {:.1f} MB: {} rows in {} tables, newest change #{}.", r.files.size(),
                                  static_cast<double>(bytes) / 1048576.0, rows, tables, newest));
    }
  }
  // This count, the linked photos and `kept_as` are not filled in by `plan_relocation`, so in its
  // own dry run these three sentences do not appear.
  if (r.folder_files > 0) {
    lines.push_back(fmt::format("Copied {} files of your folder. The old folder stays as it was.", r.folder_files));
  }
  if (r.photos_linked > 0) lines.push_back(fmt::format("{} photos are now stored once.", r.photos_linked));
  if (r.kept_as) lines.push_back(fmt::format("The old files are kept in {} for {} days.", *r.kept_as, 30));
  if (!in.apply) {
    lines.emplace_back(
        "Nothing was changed. Close the app, twk and every Claude Code session, then run it again with --apply.");
  }
  // The notes are copied, so they remain available in `notes` as well as at the end of `lines`.
  lines.insert(lines.end(), r.notes.begin(), r.notes.end());
  r.lines = std::move(lines);
}

// Records all the places, including those that did not change, so the file describes the complete
// layout by itself. The error text promises that the data stays where it was, so a caller that has
// already moved something must take it back when this fails.
std::expected<void, MoveError> write_move_pointer(const MoveInput& in, const fs::path& database_folder_after,
                                                  MoveReport& report) {
  const Pointer pointer =
      Pointer::make(in.target_folder, database_folder_after, in.new_app_data_folder, in.outside_because);
  if (auto written = write_pointer_file(in.pointer_file, pointer); !written) {
    return std::unexpected(relocate_error(
        fmt::format("Could not write {}: {}.", display_path(in.pointer_file), written.error().message()),
        "Nothing was changed: your data stays where it was."));
  }
  report.pointer = display_path(in.pointer_file);
  return {};
}

// The order matters: path checks come before any database is opened, and the session check comes
// before the key lookup. An error leaves at once and the partly filled report is dropped.
std::expected<MoveReport, MoveError> plan_relocation(const MoveInput& in, platform::SecretStore& store,
                                                     const ApplyMove& apply) {
  MovePlan plan;
  plan.store = &store;
  // With a reason to stay outside, the database goes directly into the new app data folder;
  // otherwise it goes into the dot folder under the target.
  plan.database_folder_after = in.outside_because ? in.new_app_data_folder : dot_folder_path(in.target_folder);
  plan.database_stays = same_place(plan.database_folder_after, in.data_folder);
  plan.folder_moves = !same_place(in.target_folder, in.visible_folder);
  plan.app_data_stays = same_place(in.new_app_data_folder, in.app_data_folder);

  // The place texts are filled in before the checks because every successful path, including the
  // one through `apply`, needs them.
  MoveReport report;
  report.dry_run = !in.apply;
  report.from = display_path(in.data_folder);
  report.to = display_path(plan.database_folder_after);
  report.from_folder = display_path(in.visible_folder);
  report.folder = display_path(in.target_folder);
  report.outside_because = in.outside_because;
  report.app_from = display_path(in.app_data_folder);
  report.app_to = display_path(in.new_app_data_folder);

  if (auto refused = first_failed_check(in, plan)) return std::unexpected(std::move(*refused));

  const uint64_t sessions = count_open_sessions(in.data_folder);
  // The caller's own locks are among those counted, so they are subtracted: 3 held with 1 of its
  // own leaves 2 others. The comparison guards the unsigned subtraction, since 1 minus 2 would
  // wrap to a huge number.
  const uint64_t others = sessions > in.own_sessions ? sessions - in.own_sessions : 0;
  if (others > 0) {
    // A real move stops here; a dry run only reads, so it records the number and adds a note.
    if (in.apply) {
      return std::unexpected(relocate_in_use_error(
          fmt::format("{} your database open (the app, twk or a Claude Code session).", programs_text(others))));
    }
    report.open_elsewhere = others;
    report.notes.push_back(fmt::format(
        "{} your database open now (twk or a Claude Code session). Close them before the move.", programs_text(others)));
  }

  // Reached only after the session check, so even this case is refused with `apply` set while
  // other programs have the database open.
  if (plan.database_stays && plan.app_data_stays && !plan.folder_moves) {
    report.nothing_to_move = true;
    report.notes.push_back(
        fmt::format("Your database is already in {}. Nothing to move.", display_path(plan.database_folder_after)));
    // The pointer file is still written, which records the current places even if the file was
    // missing or out of date.
    if (in.apply) {
      if (auto written = write_move_pointer(in, plan.database_folder_after, report); !written) {
        return std::unexpected(std::move(written.error()));
      }
    }
    // `move_report_lines` is bypassed, so the result holds just the notes, with any warning about
    // open programs first.
    report.lines = report.notes;
    return report;
  }

  // The same process-wide set-up an engine makes before its first database, so that the
  // vector tables' module is there when vectors.sqlite is read. A failure here shows later, as
  // the failure to read that file.
  (void)register_vector_extension();
  auto main_conn = open_database_for_move(in.data_folder / kMainDbFileName);
  if (!main_conn) return std::unexpected(std::move(main_conn.error()));
  // The lookup reads through the main connection, which is why main.sqlite is opened even when the
  // database itself stays.
  auto locked = check_locked_key(*main_conn, in.data_folder, store);
  if (!locked) return std::unexpected(relocate_unchanged_error(std::move(locked.error())));
  plan.locked = std::move(*locked);

  if (in.apply) {
    // The carrying out takes its own locks: this connection must not stand in their way.
    main_conn = Connection();
    // Calling an empty std::function would throw, so a caller without the carrying-out steps gets
    // an ordinary error, after all the checks have run.
    if (!apply) return std::unexpected(relocate_unchanged_error("Carrying out the move is not part of this twk build yet."));
    // The report passed on has the place texts but no database or app data figures yet; whatever
    // `apply` returns is the final answer.
    return apply(in, plan, std::move(report));
  }

  // A database that stays is not counted, and the empty list makes `move_report_lines` leave out
  // the row totals.
  if (!plan.database_stays) {
    auto files = check_databases(in.data_folder, *main_conn, plan.locked);
    if (!files) return std::unexpected(std::move(files.error()));
    report.files = std::move(*files);
  }
  if (!plan.app_data_stays) report.app_parts = app_data_parts(list_app_data_files(in.app_data_folder));
  move_report_lines(report, in, plan.locked.found.has_value());
  return report;
}

}  // namespace tw::core
