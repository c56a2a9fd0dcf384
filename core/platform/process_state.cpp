// The process query on Linux: kill(pid, 0) says whether the id is in use, and /proc/<pid>/stat
// gives the state and the start time.
#include "core/platform/process_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>

namespace tw::platform {

namespace {

// A stat line is well under a kilobyte (the command name is at most 16 bytes); anything
// longer than this is not one.
constexpr size_t kStatLineLimit = 4096;

// The whole of /proc/<pid>/stat, or nothing when it cannot be read.
std::optional<std::string> read_proc_stat_file(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kStatLineLimit, '\0');
  size_t used = 0;
  bool ok = true;
  while (used < text.size()) {
    ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok || used == text.size()) return std::nullopt;
  text.resize(used);
  return text;
}

bool all_stat_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<StatLine> parse_stat_line(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // "<pid> (<command name>) <state> <ppid> ...": the name may itself hold ") " and digits, so
  // only the last ")" ends it.
  size_t open = line.find(" (");
  size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) return std::nullopt;
  if (!all_stat_digits(line.substr(0, open))) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  // Fields 3 onwards, each after one blank.
  StatLine out;
  int field = 2;
  while (!rest.empty()) {
    if (rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    size_t end = rest.find(' ');
    std::string_view value = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    ++field;
    if (field == 3) {
      if (value.size() != 1) return std::nullopt;
      out.state = value.front();
    } else if (field == 22) {
      if (!all_stat_digits(value)) return std::nullopt;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out.start);
      if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

ProcessState process_state(uint32_t pid) {
  if (pid == 0) return {};
  // A larger id would turn negative as a pid_t, and kill() would then signal a process group
  // (or, for -1, every process this one may signal): such an id names no process.
  if (pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) return {ProcessRun::Gone, 0};
  pid_t id = static_cast<pid_t>(pid);
  if (::kill(id, 0) != 0) {
    if (errno == ESRCH) return {ProcessRun::Gone, 0};
    if (errno == EPERM) return {ProcessRun::Running, 0};
    return {};
  }
  std::optional<std::string> text = read_proc_stat_file(id);
  std::optional<StatLine> stat = text ? parse_stat_line(*text) : std::nullopt;
  if (!stat) return {ProcessRun::Running, 0};
  // Ended, and only waiting for its parent to collect the exit code.
  if (stat->state == 'Z' || stat->state == 'X') return {ProcessRun::Gone, 0};
  return {ProcessRun::RunningSince, stat->start};
}

}  // namespace tw::platform
