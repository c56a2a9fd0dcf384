// A watcher of one folder and everything below it, over inotify: one watch per directory,
// directories created or moved in later are watched too (and what they already hold is
// reported), a directory's watch is dropped when the kernel says it is gone. Events are
// gathered on the watcher's own thread and handed over as one batch once the folder has been
// quiet for the debounce time. When events were lost (the kernel's queue overflowed, or a
// directory could not be watched, e.g. at the per-user watch limit) the batch says so, and the
// receiver must look at the whole folder instead.
//
// The parts that decide (splitting the descriptor's bytes into records, turning records into
// paths and watch changes, debouncing against a clock) are plain functions and classes that
// take raw records and times, so recorded event sequences can be replayed without a real folder
// or a real wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tw::platform {

// What one quiet spell of the folder gathered: the absolute paths that changed, each once, in
// the order first seen, and whether events were lost (then the paths are not the whole story).
// A path may name a directory: one created or moved in (what it holds is listed too), or one
// deleted or moved away (the files that were below it are not listed one by one).
struct WatchBatch {
  std::vector<std::filesystem::path> paths;
  bool overflow = false;
  bool empty() const { return paths.empty() && !overflow; }
  bool operator==(const WatchBatch&) const = default;
};

// Called on the watcher's thread with each batch (never an empty one). It must not destroy the
// watcher that calls it.
using WatchHandler = std::function<void(WatchBatch)>;

// One inotify record as the kernel wrote it.
struct RawWatchRecord {
  int wd = -1;
  uint32_t mask = 0;
  uint32_t cookie = 0;
  std::string name;  // the entry's name inside the watched directory; empty for the directory itself
  bool operator==(const RawWatchRecord&) const = default;
};

// Splits bytes read from an inotify descriptor into records. A record cut off at the end of the
// buffer is left out and never read past the buffer; a name stops at its first NUL.
std::vector<RawWatchRecord> split_watch_records(std::span<const std::byte> bytes);

// Turns records into changed paths and into the watches to add and drop, given which directory
// each watch descriptor stands for. It does no system calls itself.
class WatchDecoder {
 public:
  // What one record means.
  struct Outcome {
    std::vector<std::filesystem::path> changed;    // absolute paths to report
    std::vector<std::filesystem::path> watch_new;  // directories now in the tree: watch them (and below)
    std::vector<int> unwatch;                      // descriptors of directories that left the tree
    bool overflow = false;                         // events were lost
  };

  // Records that `wd` watches the directory `dir` (absolute). The root's watch is marked: when
  // the root itself is deleted or moved, what the folder holds is unknown (an overflow).
  void add_directory(int wd, const std::filesystem::path& dir, bool is_root = false);
  // The directory a descriptor watches, if any.
  std::optional<std::filesystem::path> directory_of(int wd) const;
  // Forgets a descriptor (the kernel dropped its watch).
  void forget(int wd);
  // How many directories are watched.
  size_t watched_count() const { return dirs_.size(); }

  Outcome decode(const RawWatchRecord& record);

 private:
  void forget_below(const std::filesystem::path& dir, std::vector<int>& dropped);
  std::unordered_map<int, std::filesystem::path> dirs_;
  int root_wd_ = -1;
};

// Gathers changes and tells when a batch is due: once no change came for `debounce`, or, while
// changes keep coming without a pause, once the oldest waiting change is `max_wait` old (so a
// program that never stops writing cannot hold every other change back). Time is passed in.
class WatchDebouncer {
 public:
  using Clock = std::chrono::steady_clock;
  WatchDebouncer(std::chrono::milliseconds debounce, std::chrono::milliseconds max_wait,
                 size_t max_paths = kDefaultMaxPaths);

  // Beyond this many waiting paths the batch becomes an overflow (the receiver looks at
  // everything anyway), so a flood of events cannot grow memory without bound.
  static constexpr size_t kDefaultMaxPaths = 65536;

  void add(const std::filesystem::path& path, Clock::time_point now);
  void add_overflow(Clock::time_point now);
  bool waiting() const { return first_.has_value(); }
  // When the waiting batch becomes due; nothing when nothing waits.
  std::optional<Clock::time_point> due_at() const;
  // The batch when it is due at `now` (and starts a new one); nothing otherwise.
  std::optional<WatchBatch> take_due(Clock::time_point now);

 private:
  void touch(Clock::time_point now);
  std::chrono::milliseconds debounce_;
  std::chrono::milliseconds max_wait_;
  size_t max_paths_;
  WatchBatch batch_;
  std::unordered_set<std::string> seen_;
  std::optional<Clock::time_point> first_;
  std::optional<Clock::time_point> last_;
};

struct FileWatcherOptions {
  std::chrono::milliseconds debounce{300};
  // The longest a change waits while the folder is never quiet; zero means 10 x debounce.
  std::chrono::milliseconds max_wait{0};
};

// The running watcher. Made by start; stops its thread and closes the descriptor when it goes.
class FileWatcher {
 public:
  // Watches `root` (an existing directory) and everything below it. Fails when inotify cannot be
  // had or the root itself cannot be watched.
  static std::expected<std::unique_ptr<FileWatcher>, std::error_code> start(const std::filesystem::path& root,
                                                                            FileWatcherOptions options,
                                                                            WatchHandler handler);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Stops the thread; no batch is handed over after this returns. Safe to call twice.
  void stop();

  struct Impl;

 private:
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::platform
