// Carrying out a checked move of the data, all or nothing. Everything is first copied to the new
// places and checked there ("<name>.moving" databases, a "<app data>.moving" staging folder), the
// copies are put in place under their final names, and only then is the pointer file rewritten:
// that rewrite is the switch. Until it, every program still uses the old places and a failure
// removes what the move made; after it, the old files are moved aside into "before-move-<stamp>",
// and nothing there can fail the move any more. A process killed at any moment leaves either the
// old places with the old pointer (and `.moving` leftovers the next move removes) or the new ones.
//
// The source databases stay locked in exclusive mode from the first step until the pointer is
// written, so no other program reads or writes them while they are copied and switched.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/platform/clock.h"
#include "core/tarnwick-core/locations/relocation.h"

namespace tw::core {

// The steps of a move in the order they run.
enum class MoveStep : int {
  LockDatabases = 1,   // each existing source database locked, its rows counted
  CopyAppData,         // the app data copied into the staging folder and checked
  CopyFolder,          // the visible folder copied into the target folder
  ChooseDestination,   // where the databases go (the staging folder when they travel with it)
  CopyDatabases,       // each locked database copied to "<name>.moving" and checked
  CarryKey,            // the locked key kept for the new database folder
  PlaceDatabases,      // each "<name>.moving" renamed to "<name>"
  PlaceAppData,        // the staging folder renamed to the new app data folder
  WritePointer,        // the pointer file rewritten: from here on the new places are used
  ReleaseLocks,        // the exclusive connections closed
  MoveAside,           // the old files moved into "before-move-<stamp>"
  LinkPhotos,          // photos of a folder that stays linked to the photo store
  ReportLines,         // the report's sentences made
};
inline constexpr int kMoveStepCount = 13;

// What a caller (a test) may put into a move from outside.
struct MoveApplyHooks {
  // Called after each step has finished without error, with that step; a kill test raises
  // SIGKILL here. Steps that do not apply to this move (nothing to copy) still report.
  std::function<void(MoveStep)> after_step;
  // The clock the before-move stamp is read from; the computer's when null.
  platform::Clock* clock = nullptr;
};

// The local date and time as the before-move folder's stamp, "%Y%m%d-%H%M%S".
std::string move_stamp(std::chrono::system_clock::time_point t);

// Carries out the move `plan_relocation` checked: `report` comes filled with the places and the
// dry run's facts; gives it back as the finished move's report (files, parts, counts, keptAs,
// pointer, lines), or the error after everything the move made is taken back and the old pointer
// and places are as they were.
std::expected<MoveReport, MoveError> apply_relocation(const MoveInput& input, const MovePlan& plan, MoveReport report,
                                                      const MoveApplyHooks& hooks = {});

// `apply_relocation` with the given hooks, in the form `plan_relocation` takes.
ApplyMove relocation_applier(MoveApplyHooks hooks = {});

}  // namespace tw::core
