// Counts the files and folders a benchmark's program opens while counting is on, to show that a
// pass which should touch nothing opens no file. The program's own open and openat come before
// the C library's, so every open passes through here. Include this header in exactly one source
// of a benchmark program: it defines the two entry points.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace tw::bench {

struct OpenCounts {
  int64_t files = 0;    // opens of anything but a folder
  int64_t folders = 0;  // opens of folders (listings)
};

inline std::atomic<bool> g_open_counting{false};
inline std::atomic<int64_t> g_files_opened{0};
inline std::atomic<int64_t> g_folders_opened{0};

// Runs `work` with counting on and gives what it opened.
template <class Work>
OpenCounts count_opens(Work&& work) {
  g_files_opened = 0;
  g_folders_opened = 0;
  g_open_counting = true;
  work();
  g_open_counting = false;
  return {g_files_opened.load(), g_folders_opened.load()};
}

inline void note_open(int flags) {
  if (!g_open_counting.load(std::memory_order_relaxed)) return;
  auto& counter = (flags & O_DIRECTORY) ? g_folders_opened : g_files_opened;
  counter.fetch_add(1, std::memory_order_relaxed);
}

inline mode_t open_mode(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace tw::bench

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = tw::bench::open_mode(flags, args);
  va_end(args);
  tw::bench::note_open(flags);
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = tw::bench::open_mode(flags, args);
  va_end(args);
  tw::bench::note_open(flags);
  return static_cast<int>(::syscall(SYS_openat, dir, path, flags, mode));
}
