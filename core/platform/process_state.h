// What the system says of a process id, standing in for opening the process and asking for its
// exit code and creation time. The folder's ownership lock uses it to tell a running holder
// from a dead one, and the start time to tell a reused process id from the holder.
//
// The start time is only ever compared with another start time read on the same computer (it is
// the kernel's count of clock ticks since boot, not a wall time).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::platform {

enum class ProcessRun : uint8_t {
  RunningSince,  // running, with its start time
  Running,       // running, but its start time cannot be learnt (another user's, say)
  Gone,          // no such process
  Unknown,       // cannot tell (process id 0, or the system gave no clear answer)
};

struct ProcessState {
  ProcessRun run = ProcessRun::Unknown;
  int64_t start = 0;  // set only with RunningSince

  bool operator==(const ProcessState&) const = default;
};

// Asks the system about `pid` now. Never fails: what cannot be learnt is Unknown or Running.
// A process that has ended but is not yet reaped by its parent counts as gone, and so does an
// id that no process can have (above the largest process id the system's type holds).
ProcessState process_state(uint32_t pid);

// The two fields of a /proc/<pid>/stat line that tell whether the process still runs.
struct StatLine {
  char state = 0;     // the 3rd field: 'R', 'S', ..., 'Z' for an ended process not yet reaped
  int64_t start = 0;  // the 22nd field: start time in clock ticks since boot

  bool operator==(const StatLine&) const = default;
};

// Reads a /proc/<pid>/stat line, or nothing when it does not have that form. The command name
// in parentheses may hold blanks, parentheses and any byte, so the fields after it are counted
// from the last ")".
std::optional<StatLine> parse_stat_line(std::string_view line);

}  // namespace tw::platform
