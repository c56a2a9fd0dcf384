#include "core/platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace tw::platform {

namespace {

// The events that can mean a file's bytes or name changed. Attribute changes (a touch, a chmod)
// are left out: they change no content the folder's readers look at.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

constexpr uint32_t kFileChangeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO;

constexpr size_t kWatchRecordHeader = sizeof(int) + 3 * sizeof(uint32_t);
static_assert(kWatchRecordHeader == sizeof(struct inotify_event));

bool path_is_at_or_below(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto d = dir.begin();
  auto p = path.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

void close_watch_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::vector<RawWatchRecord> split_watch_records(std::span<const std::byte> bytes) {
  std::vector<RawWatchRecord> out;
  size_t at = 0;
  while (bytes.size() - at >= kWatchRecordHeader) {
    struct inotify_event header {};
    std::memcpy(&header, bytes.data() + at, kWatchRecordHeader);
    if (header.len > bytes.size() - at - kWatchRecordHeader) break;  // cut off: never read past the buffer
    RawWatchRecord record{.wd = header.wd, .mask = header.mask, .cookie = header.cookie, .name = {}};
    const char* name = reinterpret_cast<const char*>(bytes.data() + at + kWatchRecordHeader);
    record.name.assign(name, ::strnlen(name, header.len));
    out.push_back(std::move(record));
    at += kWatchRecordHeader + header.len;
  }
  return out;
}

void WatchDecoder::add_directory(int wd, const std::filesystem::path& dir, bool is_root) {
  dirs_[wd] = dir;
  if (is_root) root_wd_ = wd;
}

std::optional<std::filesystem::path> WatchDecoder::directory_of(int wd) const {
  const auto it = dirs_.find(wd);
  if (it == dirs_.end()) return std::nullopt;
  return it->second;
}

void WatchDecoder::forget(int wd) { dirs_.erase(wd); }

void WatchDecoder::forget_below(const std::filesystem::path& dir, std::vector<int>& dropped) {
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (it->first != root_wd_ && path_is_at_or_below(it->second, dir)) {
      dropped.push_back(it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
  std::ranges::sort(dropped);
}

WatchDecoder::Outcome WatchDecoder::decode(const RawWatchRecord& record) {
  Outcome out;
  if ((record.mask & IN_Q_OVERFLOW) != 0) {
    out.overflow = true;
    return out;
  }
  const auto dir = dirs_.find(record.wd);
  if (dir == dirs_.end()) return out;  // a watch already dropped: its late records mean nothing now
  if ((record.mask & IN_IGNORED) != 0) {
    if (record.wd == root_wd_) out.overflow = true;
    dirs_.erase(dir);
    return out;
  }
  if (record.name.empty()) {
    // The directory itself went: its parent's record names it, except for the root, which has
    // no watched parent, so the folder must be looked at whole.
    if (record.wd == root_wd_ && (record.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) out.overflow = true;
    return out;
  }
  std::filesystem::path path = dir->second / record.name;
  if ((record.mask & IN_ISDIR) != 0) {
    if ((record.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      out.watch_new.push_back(path);
      out.changed.push_back(std::move(path));
    } else if ((record.mask & IN_MOVED_FROM) != 0) {
      // Its watches would go on reporting under the old name; they are dropped, and a move
      // within the folder watches the directory again under its new name.
      forget_below(path, out.unwatch);
      out.changed.push_back(std::move(path));
    } else if ((record.mask & IN_DELETE) != 0) {
      out.changed.push_back(std::move(path));
    }
    return out;
  }
  if ((record.mask & kFileChangeMask) != 0) out.changed.push_back(std::move(path));
  return out;
}

WatchDebouncer::WatchDebouncer(std::chrono::milliseconds debounce, std::chrono::milliseconds max_wait, size_t max_paths)
    : debounce_(debounce), max_wait_(std::max(max_wait, debounce)), max_paths_(max_paths) {}

void WatchDebouncer::touch(Clock::time_point now) {
  if (!first_) first_ = now;
  last_ = now;
}

void WatchDebouncer::add(const std::filesystem::path& path, Clock::time_point now) {
  touch(now);
  if (batch_.overflow) return;
  if (seen_.size() >= max_paths_) {
    add_overflow(now);
    return;
  }
  if (seen_.insert(path.native()).second) batch_.paths.push_back(path);
}

void WatchDebouncer::add_overflow(Clock::time_point now) {
  touch(now);
  // The receiver looks at everything, so the paths gathered so far are of no more use.
  batch_.overflow = true;
  batch_.paths.clear();
  seen_.clear();
}

std::optional<WatchDebouncer::Clock::time_point> WatchDebouncer::due_at() const {
  if (!first_) return std::nullopt;
  return std::min(*last_ + debounce_, *first_ + max_wait_);
}

std::optional<WatchBatch> WatchDebouncer::take_due(Clock::time_point now) {
  const auto due = due_at();
  if (!due || now < *due) return std::nullopt;
  WatchBatch out = std::move(batch_);
  batch_ = WatchBatch{};
  seen_.clear();
  first_.reset();
  last_.reset();
  return out;
}

struct FileWatcher::Impl {
  std::filesystem::path root;
  FileWatcherOptions options;
  WatchHandler handler;
  int inotify_fd = -1;
  int wake_fd = -1;
  WatchDecoder decoder;
  WatchDebouncer debouncer;
  std::thread thread;
  bool stopped = false;

  Impl(std::filesystem::path r, FileWatcherOptions o, WatchHandler h)
      : root(std::move(r)),
        options(o),
        handler(std::move(h)),
        debouncer(o.debounce, o.max_wait.count() > 0 ? o.max_wait : 10 * o.debounce) {}

  ~Impl() {
    close_watch_fd(inotify_fd);
    close_watch_fd(wake_fd);
  }

  // Adds a watch on one directory; false when there is none. A directory that vanished in
  // between is skipped; any other refusal (the per-user watch limit above all) means changes
  // there would be missed, which is an overflow.
  bool add_watch(const std::filesystem::path& dir, WatchDebouncer::Clock::time_point now) {
    const int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) debouncer.add_overflow(now);
      return false;
    }
    decoder.add_directory(wd, dir);
    return true;
  }

  // Watches every directory below `top` (links are not followed). With `report_contents`, what
  // they hold is reported too: anything made there before its watch was in place would
  // otherwise go unseen.
  void watch_below(const std::filesystem::path& top, WatchDebouncer::Clock::time_point now, bool report_contents) {
    std::vector<std::filesystem::path> todo;
    auto list = [&](const std::filesystem::path& dir) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (report_contents) debouncer.add(it->path(), now);
        std::error_code type_ec;
        if (!it->is_symlink(type_ec) && it->is_directory(type_ec)) todo.push_back(it->path());
      }
    };
    list(top);
    while (!todo.empty()) {
      std::filesystem::path dir = std::move(todo.back());
      todo.pop_back();
      if (add_watch(dir, now)) list(dir);
    }
  }

  // One read per wake-up, so that a stream of events faster than they are read still lets the
  // loop hand over a batch that is due.
  void read_records() {
    std::array<std::byte, 64 * 1024> buffer;
    ssize_t got = -1;
    do {
      got = ::read(inotify_fd, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return;  // EAGAIN: nothing more for now
    const auto now = WatchDebouncer::Clock::now();
    for (const RawWatchRecord& record : split_watch_records(std::span(buffer.data(), static_cast<size_t>(got)))) {
      WatchDecoder::Outcome outcome = decoder.decode(record);
      for (int wd : outcome.unwatch) ::inotify_rm_watch(inotify_fd, wd);
      if (outcome.overflow) debouncer.add_overflow(now);
      for (const auto& path : outcome.changed) debouncer.add(path, now);
      for (const auto& dir : outcome.watch_new) {
        if (add_watch(dir, now)) watch_below(dir, now, true);
      }
    }
  }

  void run() {
    for (;;) {
      int timeout_ms = -1;
      if (const auto due = debouncer.due_at()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*due - WatchDebouncer::Clock::now()).count();
        timeout_ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
      }
      std::array<pollfd, 2> fds{pollfd{inotify_fd, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
      const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
      if (ready < 0 && errno != EINTR) return;
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      if ((fds[0].revents & POLLIN) != 0) read_records();
      if (auto batch = debouncer.take_due(WatchDebouncer::Clock::now())) {
        if (!batch->empty()) handler(std::move(*batch));
      }
    }
  }
};

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FileWatcher::~FileWatcher() { stop(); }

std::expected<std::unique_ptr<FileWatcher>, std::error_code> FileWatcher::start(const std::filesystem::path& root,
                                                                                FileWatcherOptions options,
                                                                                WatchHandler handler) {
  std::error_code ec;
  const std::filesystem::path absolute_root = std::filesystem::absolute(root, ec).lexically_normal();
  if (ec) return std::unexpected(ec);
  auto impl = std::make_unique<Impl>(absolute_root, options, std::move(handler));
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wake_fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // The root must be watchable itself; below it, a directory that cannot be watched only makes
  // the first batch an overflow. The root may be a link to the folder (paths are still reported
  // under the name given); links below it are never followed.
  const int root_wd = ::inotify_add_watch(impl->inotify_fd, absolute_root.c_str(), kWatchMask & ~IN_DONT_FOLLOW);
  if (root_wd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  impl->decoder.add_directory(root_wd, absolute_root, true);
  impl->watch_below(absolute_root, WatchDebouncer::Clock::now(), false);
  Impl* raw = impl.get();
  raw->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

void FileWatcher::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(impl_->wake_fd, &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace tw::platform
