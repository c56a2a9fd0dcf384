// The engine's one write path. apply_commands takes a caller, an optional origin and a batch of
// commands and applies the whole batch as one change group in one immediate transaction on the
// writer connection; undo_write takes back one change group the same way. Both are bodies of one
// frame, run_write, which the sync and automation writers reuse with bodies of their own.
//
// The frame, in order: the writer lock, "BEGIN IMMEDIATE", the log lines other processes
// committed taken in, sync's take-up of the log, a Writer, the body, orphans to the top level,
// the search rows, the refusal of a write that logged no line, the locked-side marks, COMMIT;
// then, still under the lock, the moves between main.sqlite and locked.sqlite; then, with the
// lock released, the listeners hear of the lines taken in (on failure too), the released files
// go, and the listeners get the write's own group, once. A failure rolls everything back.
//
// Moves between the two files run after the commit and may fail or be cut off by a crash. The
// commit itself records that they are due ("locked_moving" = "1" for entries, "locked_side" =
// "moving" for chats and file records), so the next write, or the next open, finishes them. A
// write that changes an entry's access while locked.sqlite is not attached marks the entries
// too, so the next open that has the key moves them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {

class Engine;
struct Command;

// One change group as the change feed describes it.
using ChangeGroup = LogChange;

struct ApplyOutcome {
  std::string group;
  ChangeGroup notice;
  std::vector<WriteProblem> problems;
  int64_t first_seq = 0;  // 0 when the write logged no line
  int64_t last_seq = 0;
};

// Applies the batch as one change group. Runs on the caller's thread and returns when the
// listeners have been told.
Result<ApplyOutcome> apply_commands(Engine& engine, const Actor& caller, std::optional<std::string> origin,
                                    std::vector<Command> commands);

// Takes back the change group `group_id` as a new group.
Result<ApplyOutcome> undo_write(Engine& engine, const Actor& caller, const std::string& group_id);

// The body of a write: runs inside the open transaction with the open write.
using WriteBody = std::function<Result<void>(OpenWrite&)>;

// The frame around a body, for a caller already checked. `accepts_no_lines` (or a body that sets
// OpenWrite::accepts_no_lines) lets a write that logged no line commit (the sync and automation
// writers); the command and undo bodies never do.
// A line whose command changed no row counts: such a command succeeds and is logged.
Result<ApplyOutcome> run_write(Engine& engine, const Actor& caller, std::optional<std::string> origin,
                               bool accepts_no_lines, const WriteBody& body);

// The batch loop: for each command in order a new clock, the checked command, its log line. An
// error gets the command's index unless it carries one, and ends the loop.
Result<void> run_batch_commands(OpenWrite& write, const std::vector<Command>& commands);

// Puts every orphan candidate whose parent has no row at all at the top level, with a moveEntry
// line and an "orphanToTopLevel" problem each.
Result<void> orphans_to_top_level(OpenWrite& write);

}  // namespace tw::core
