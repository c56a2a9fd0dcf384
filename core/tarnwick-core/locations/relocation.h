// Moving one account's data (the database folder, the visible folder and the app data folder) to
// new places as one operation that completes or leaves every place as it was. `plan_relocation`
// runs every check and, in a dry run, only reads: it counts the databases' rows and sizes the
// app data, and says in sentences what the move would do. With `apply` set it hands the checked
// plan to the steps that carry the move out (relocation_apply.h), which the caller passes in.
//
// The move never goes through an Engine: it opens plain connections of its own, and it refuses
// to carry out anything while another program holds a session lock in the data folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/locations/move_database.h"
#include "core/tarnwick-core/locations/move_trees.h"
#include "core/tarnwick-core/locations/relocation_steps.h"
#include "core/tarnwick-core/locked/locked_key.h"

namespace tw::platform {
class SecretStore;
}

namespace tw::core {

// What the caller knows of the places before the move; the data-location service works these
// out, and the command makes the target absolute against the current folder when it can.
struct MoveInput {
  std::filesystem::path data_folder;          // where main.sqlite lives now
  std::filesystem::path app_data_folder;      // the app data folder now
  std::filesystem::path new_app_data_folder;  // where the app data is to live
  std::filesystem::path visible_folder;       // the visible folder now
  std::filesystem::path target_folder;        // where the visible folder is to live
  std::filesystem::path pointer_file;         // location.json, rewritten by the move
  // Why the database must not live in the target folder (a cloud drive's name, a network drive).
  std::optional<std::string> outside_because;
  uint32_t own_sessions = 0;  // session locks the caller holds itself
  bool apply = false;
};

// The outcome of a move or of its dry run; paths are display texts. The field order is the order
// the JSON form writes.
struct MoveReport {
  bool dry_run = true;
  std::string from;         // the data folder now
  std::string to;           // the database folder after the move
  std::string from_folder;  // the visible folder now
  std::string folder;       // the target folder
  std::optional<std::string> outside_because;
  std::string app_from;
  std::string app_to;
  std::vector<AppPart> app_parts;    // empty when the app data does not move
  std::vector<DbFileCheck> files;    // one per database file checked or copied
  uint64_t folder_files = 0;         // files placed in the target folder, copied or linked
  uint64_t photos_linked = 0;        // photos now stored once
  std::optional<std::string> kept_as;  // the before-move folder holding the old files
  std::optional<std::string> pointer;  // the pointer file written
  std::vector<std::string> lines;      // the sentences for the person, the notes last
  std::vector<std::string> notes;      // gathered on the way, appended to `lines` at the end
  bool nothing_to_move = false;
  uint64_t open_elsewhere = 0;  // other programs with the database open (dry run only)
  bool operator==(const MoveReport&) const = default;
};

// What the checks decided, handed to the steps that carry the move out.
struct MovePlan {
  std::filesystem::path database_folder_after;  // <target>/.tarnwick, or the new app data folder
  bool database_stays = false;
  bool folder_moves = false;
  bool app_data_stays = false;
  // The locked database's key with where it came from; nothing when there is no locked.sqlite.
  LockedCheck locked;
  // The credential store the key is looked up in and carried to; the caller's, never null
  // while the plan is used.
  platform::SecretStore* store = nullptr;
};

// Carries out a checked move and gives the finished report (its lines made by move_report_lines)
// or the error after everything the move made is taken back.
using ApplyMove = std::function<std::expected<MoveReport, MoveError>(const MoveInput& input, const MovePlan& plan,
                                                                     MoveReport report)>;

// Runs the checks in order and stops at the first that fails. Without `input.apply` gives the dry
// run's report and writes nothing; with it, refuses while other programs have the database open,
// then calls `apply` (a move with nothing to move only rewrites the pointer file).
std::expected<MoveReport, MoveError> plan_relocation(const MoveInput& input, platform::SecretStore& store,
                                                     const ApplyMove& apply);

// Writes the pointer file for the places after the move: the target folder, the database folder
// after the move, the new app data folder and why the database is outside. On success the
// report's `pointer` names the file; on failure the old pointer file is as it was.
std::expected<void, MoveError> write_move_pointer(const MoveInput& input,
                                                  const std::filesystem::path& database_folder_after,
                                                  MoveReport& report);

// ---- the pieces the checks are made of ----

// The folder can be listed and holds nothing, or cannot be listed because it does not exist. A
// file in its place is not empty.
bool is_empty_or_missing(const std::filesystem::path& folder);

// One of the two paths lies inside the other, or they are the same, compared whole component by
// component on their absolute forms (no links followed).
bool path_holds_or_inside(const std::filesystem::path& a, const std::filesystem::path& b);

// The `.lock` files in the data folder's `sessions` folder that another process holds locked; a
// stale file nobody holds, or one that cannot be opened, does not count.
uint64_t count_open_sessions(const std::filesystem::path& data_folder);

// "1 program has" or "{n} programs have".
std::string programs_text(uint64_t count);

// ---- the report ----

// A size as the report writes it: "{:.1} GB" from 1024 MB on, "{:.0} MB" from 10 MB on, else
// "{:.1} MB" (a megabyte being 1,048,576 bytes).
std::string move_size_text(uint64_t bytes);

// "the photo store (…), the backups (…) and 2 other files (…)": the parts one by one, the last
// joined by " and ".
std::string app_parts_text(const std::vector<AppPart>& parts);

// Replaces the report's lines by the sentences of the move (a dry run's when the input has no
// apply), followed by its notes in the order they were added. `key_found` tells whether the
// account's locked key was found (a finished move says locked items open with it).
void move_report_lines(MoveReport& report, const MoveInput& input, bool key_found);

}  // namespace tw::core
