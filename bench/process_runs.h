// Fresh processes for the benchmarks that time a program from the outside: started with a data
// folder of their own in the environment, drained and reaped, their CPU time read from the
// kernel; and the medians those benchmarks report.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tw::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // the child's standard output
};

// Where a child started on `data_dir` keeps its problem-report state, and the state file itself.
inline std::filesystem::path health_dir_of(const std::filesystem::path& data_dir) {
  return std::filesystem::path(data_dir.string() + ".health");
}
inline std::filesystem::path health_state_of(const std::filesystem::path& data_dir) {
  return health_dir_of(data_dir) / "twk-health.json";
}

// Starts `argv` with TW_DATA_DIR set, standard error discarded, and update checks and problem
// reports off. The problem-report state is pointed beside the data folder all the same, not at
// the home folder: what other runs on the machine left there is never read, and a child that kept
// reports on anyway leaves its state where the benchmark can see it.
inline Child spawn(std::vector<std::string> args, const std::string& data_dir) {
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e) {
    const std::string_view text(*e);
    // The child reads the first of two same-named variables: the settings below replace these.
    const bool replaced = text.starts_with("TW_DATA_DIR=") || text.starts_with("TWK_HEALTH_DIR=") ||
                          text.starts_with("TWK_NO_UPDATE_CHECK=") || text.starts_with("TWK_NO_TELEMETRY=");
    if (!replaced) env_texts.emplace_back(*e);
  }
  env_texts.push_back("TW_DATA_DIR=" + data_dir);
  env_texts.push_back("TWK_HEALTH_DIR=" + health_dir_of(data_dir).string());
  env_texts.push_back("TWK_NO_UPDATE_CHECK=1");
  // The child runs as an installed copy, which posts problem reports to the real cloud: a run
  // would queue one and a later run look up the real host and wait for it at exit.
  env_texts.push_back("TWK_NO_TELEMETRY=1");
  std::vector<char*> envp;
  for (std::string& s : env_texts) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  if (pipe(in) || pipe(out)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  Child c;
  if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  c.in = in[1];
  c.out = out[0];
  return c;
}

// Copies `program`, and the vector extension when it sits beside it (twk loads it from there), into
// `folder` (made when missing), as an install leaves a program; gives the copy's path. The file the
// linker wrote runs measurably slower than the same bytes copied (about a seventh more CPU for a
// fresh twk page on this machine, from how the kernel caches that file's pages), and no program a
// person runs is the linker's own output: both sides of a fresh-process pair run from such copies.
inline std::string installed_copy(const std::string& program, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const fs::path from(program);
  const fs::path to = folder / from.filename();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  const fs::path extension = from.parent_path() / "vec0.so";
  if (fs::exists(extension)) fs::copy_file(extension, folder / "vec0.so", fs::copy_options::overwrite_existing);
  return to.string();
}

// Drains and reaps the child; gives the CPU time (user and system) it used, in milliseconds.
inline double finish(Child& c) {
  if (c.in >= 0) close(c.in);
  char buf[65536];
  while (read(c.out, buf, sizeof buf) > 0) {
  }
  close(c.out);
  int status = 0;
  rusage usage{};
  wait4(c.pid, &status, 0, &usage);
  const auto ms_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
}

}  // namespace tw::bench
