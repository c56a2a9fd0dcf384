// How the parts of this process learn of every new log line, whichever process wrote it: the
// change feed. Lines above the engine's cursor are read (main.sqlite, then locked.sqlite when
// attached), neighbouring lines of one change group merged into one LogChange, and handed to
// every listener outside all locks. The poll thread "tarnwick-poll" notices commits of other
// processes through SQLite's data version every 250 ms; every write transaction takes in what
// others committed before it writes, and delivers its own group once after it commits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct EngineShared;
struct PollStop;

inline constexpr std::chrono::milliseconds kPollInterval{250};

// One change group as the feed delivers it.
struct LogChange {
  Actor actor;  // from the group's first line: kind, program, device
  std::string group_id;
  std::vector<RowChange> rows;  // the forward changes of every line of the group, in seq order
  std::optional<std::string> origin;
  int64_t first_seq = 0;
  int64_t last_seq = 0;
};

// Called from any thread of the process, the poll thread included, outside all locks. A
// listener that throws is skipped for that change; the others still run.
using ChangeListener = std::function<void(const LogChange&)>;

struct NewLogLines {
  std::vector<LogChange> changes;
  int64_t cursor = 0;  // the largest of the old cursor and every line's seq handed out
  bool held = false;   // lines of a group not yet whole in both files were left for later
};

// The changes of every line with a seq above `cursor`, in seq order, read from one snapshot of
// each file (in a read transaction of its own unless the caller has one open). The lines of a
// group that main.sqlite holds and locked.sqlite does not yet (locked/group_seal.h), and every
// line after them, are left for a later read: its locked lines may still be committing, with
// lower seqs than the main lines already read, and a cursor moved past them would never see
// them. Likewise locked lines above main.sqlite's log counter in main's snapshot (read first)
// are left: their group's main lines are not in that snapshot yet.
Result<NewLogLines> read_new_log_lines(Connection& conn, int64_t cursor);

// Hands each change, in order, to every listener registered now (a copy of the list is taken,
// so a listener may subscribe or unsubscribe).
void notify_change_listeners(EngineShared& shared, std::span<const LogChange> changes);

// One poll under the writer lock; gives the number of changes delivered.
Result<size_t> poll_other_writes(EngineShared& shared);

// Starts "tarnwick-poll". The thread holds the engine's state only weakly: it ends when the
// state is gone or when `stop` is requested.
Result<std::thread> spawn_engine_poll_thread(std::weak_ptr<EngineShared> shared, std::shared_ptr<PollStop> stop);

// Registers a listener; ids start at 1 and are never reused.
uint64_t subscribe_listener(EngineShared& shared, ChangeListener listener);
// Removes every registration with `id`; an unknown id changes nothing.
void unsubscribe_listener(EngineShared& shared, uint64_t id);

// Removes a file a write released, given relative to the data folder. Anything but a plain
// relative path (a root, a drive, a ".." part) is left alone; every failure is ignored.
void remove_data_file(const std::filesystem::path& folder, std::string_view relative);

}  // namespace tw::core
