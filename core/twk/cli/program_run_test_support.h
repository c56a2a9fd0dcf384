// The built twk program run as a child process by the tests of the command line: to the end of
// one command (its standard output, standard error and exit code), or in the background until
// the test stops it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tw::cli {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The variables of a twk run that sees nothing of this machine's own account: its home under
// `home_root`, the data and visible folders given, every other place the program looks emptied.
inline std::map<std::string, std::string> isolated_twk_env(const std::filesystem::path& home_root,
                                                           const std::filesystem::path& data,
                                                           const std::filesystem::path& folder) {
  return {{"HOME", (home_root / "home").string()}, {"XDG_DATA_HOME", (home_root / "xdg").string()},
          {"TW_DATA_DIR", data.string()},          {"TW_FOLDER", folder.string()},
          {"TW_LOCATION_FILE", ""},                {"APPDATA", ""},
          {"LOCALAPPDATA", ""},                    {"USERPROFILE", ""},
          {"TWK_TOKEN", ""},                       {"OneDrive", ""},
          {"CI", "1"}};
}

// The environment of this process changed by `env` (an empty value removes the variable).
inline std::vector<std::string> child_environment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    const size_t eq = kv.find('=');
    if (eq != std::string_view::npos) vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      vars.erase(k);
    } else {
      vars[k] = v;
    }
  }
  std::vector<std::string> texts;
  for (const auto& [k, v] : vars) texts.push_back(k + "=" + v);
  return texts;
}

// How the child is started besides its arguments and environment.
struct ChildSetup {
  std::optional<std::filesystem::path> stdin_path;  // opened as standard input instead of the input
  // Run as the unprivileged user "nobody" when this process is root, so that permissions hold
  // for the child as they would for a person.
  bool unprivileged = false;
  // No file may grow (writes that extend a file fail as on a full disk; making an empty one works).
  bool no_file_growth = false;
  std::optional<std::filesystem::path> cwd;  // the folder the child runs in
  std::optional<std::filesystem::path> program;  // another copy of twk to run instead of the built one
};

inline ChildSetup stdin_from(std::optional<std::filesystem::path> path) {
  ChildSetup setup;
  setup.stdin_path = std::move(path);
  return setup;
}
// A child that runs as "nobody" (when this process is root) and starts `program`, a copy of twk
// that user can reach (see ProgramForAnotherUser).
inline ChildSetup unprivileged_child(const std::filesystem::path& program) {
  ChildSetup setup;
  setup.unprivileged = true;
  setup.program = program;
  return setup;
}
inline ChildSetup child_on_a_full_disk() {
  ChildSetup setup;
  setup.no_file_growth = true;
  return setup;
}

// Whether the user "nobody" may use `path` as `mode` (the bits of access(2)) by the kernel's own
// check, asked from a child that gives up root as an unprivileged twk child does. Always true
// when this process is not root, since then no child changes user.
inline bool unprivileged_user_may(const std::filesystem::path& path, int mode) {
  if (geteuid() != 0) return true;
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  if (pid < 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The built program as a child running as "nobody" can start it. A checkout in a folder that
// only its owner may enter (a home of mode 0700, or any `mktemp -d`) hides the built program
// from that user, so when this process is root the program and the vector extension it loads
// from beside itself are linked (or, on another file system or without read and run rights for
// all, copied) into a fresh folder of mode 0755 under /tmp, which goes with the value. The
// program links no library of the build tree: the rest it loads are the system's own.
// `folders_used` are the folders the child must also enter (where the test's files lie); when
// any of them, or the copy, stays out of that user's reach, `path()` is empty and `why()` says
// what is in the way.
class ProgramForAnotherUser {
 public:
  explicit ProgramForAnotherUser(const std::vector<std::filesystem::path>& folders_used = {}) {
    namespace fs = std::filesystem;
    for (const fs::path& folder : folders_used) {
      if (!unprivileged_user_may(folder, X_OK)) {
        why_ = "the user nobody cannot enter " + folder.string() +
               ", where this test keeps its files; point TMPDIR at a folder every user may enter";
        return;
      }
    }
    const fs::path built = TWK_PROGRAM;
    if (geteuid() != 0) {
      program_ = built;
      return;
    }
    std::string pattern = "/tmp/twk-program-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      why_ = "no folder could be made under /tmp for a copy of the program the user nobody can run";
      return;
    }
    folder_ = pattern;
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, ec);
    const std::pair<fs::path, fs::perms> files[] = {{built, fs::perms(0755)},
                                                    {built.parent_path() / "vec0.so", fs::perms(0644)}};
    for (const auto& [from, perms] : files) {
      if (!place_for_all(from, folder_ / from.filename(), perms)) {
        why_ = "the program's file " + from.string() + " could not be copied into " + folder_.string();
        return;
      }
    }
    if (!unprivileged_user_may(folder_ / built.filename(), X_OK) || !unprivileged_user_may(folder_ / "vec0.so", R_OK)) {
      why_ = "the user nobody cannot run the copy of the program in " + folder_.string();
      return;
    }
    program_ = folder_ / built.filename();
  }
  ~ProgramForAnotherUser() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  ProgramForAnotherUser(const ProgramForAnotherUser&) = delete;
  ProgramForAnotherUser& operator=(const ProgramForAnotherUser&) = delete;

  const std::filesystem::path& path() const { return program_; }
  const std::string& why() const { return why_; }

 private:
  // A link keeps the built file's own rights, so it serves only when every user may already
  // read (and, for the program, run) it; a copy gets `perms`.
  static bool place_for_all(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::filesystem::perms perms) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::perms have = fs::status(from, ec).permissions();
    if (ec) return false;
    const fs::perms for_all = perms & (fs::perms::others_read | fs::perms::others_exec);
    if ((have & for_all) == for_all) {
      fs::create_hard_link(from, to, ec);
      if (!ec) return true;
    }
    ec.clear();
    fs::copy_file(from, to, ec);
    if (ec) return false;
    fs::permissions(to, perms, ec);
    return !ec;
  }

  std::filesystem::path folder_;
  std::filesystem::path program_;
  std::string why_;
};

// The argument and environment vectors of one twk child, kept alive until it has started.
struct TwkChildArgs {
  std::vector<std::string> env_texts;
  std::vector<std::string> argv_texts;
  std::vector<char*> envp;
  std::vector<char*> argv;

  TwkChildArgs(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : env_texts(child_environment(env)), argv_texts{TWK_PROGRAM} {
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    for (std::string& s : env_texts) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (std::string& s : argv_texts) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  TwkChildArgs(const TwkChildArgs&) = delete;
  TwkChildArgs& operator=(const TwkChildArgs&) = delete;
};

// Runs the twk program with the environment of this process changed by `env` (an empty value
// removes the variable) and `input` on its standard input.
inline ProgramRun run_twk_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& input = {}, const ChildSetup& setup = {}) {
  TwkChildArgs child_args(args, env);
  if (setup.program) {
    child_args.argv_texts[0] = setup.program->string();
    child_args.argv[0] = child_args.argv_texts[0].data();
  }
  std::vector<char*>& envp = child_args.envp;
  std::vector<char*>& argv = child_args.argv;
  const bool drop_root = setup.unprivileged && geteuid() == 0;

  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  // Only calls that are safe between fork and exec in a process with threads run in the child.
  const pid_t pid = fork();
  if (pid == 0) {
    int stdin_fd = in[0];
    if (setup.stdin_path) stdin_fd = open(setup.stdin_path->c_str(), O_RDONLY);
    if (stdin_fd < 0 || dup2(stdin_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (setup.no_file_growth) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      const rlimit none{0, 0};
      if (sigaction(SIGXFSZ, &ignore, nullptr) != 0 || setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(127);
    }
    if (setup.cwd && chdir(setup.cwd->c_str()) != 0) _exit(127);
    if (drop_root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ProgramRun run;
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return run;
  }
  // The input is small; the child reads it while we wait for its output.
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[8192];
  while (open_fds > 0 && poll(fds, 2, 60000) > 0) {
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        --open_fds;
      } else {
        (p.fd == out[0] ? run.out : run.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A twk run left going in the background (a plain `twk sync`, say), with its standard output and
// error written to `output`; the input is empty. Gives the pid, or -1 when it could not start.
inline pid_t start_twk_in_background(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::filesystem::path& output) {
  TwkChildArgs child_args(args, env);
  std::vector<char*>& envp = child_args.envp;
  std::vector<char*>& argv = child_args.argv;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    // A test run started from a background shell ignores Ctrl+C, and the program would inherit
    // that: the stop below could then never end it.
    signal(SIGINT, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Ends a background run as Ctrl+C would and reaps it. A program that has not ended 30 s after
// the interrupt is killed, and the test fails rather than hangs.
inline void stop_twk_in_background(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGINT);
  int status = 0;
  for (int waited_ms = 0; waited_ms < 30'000; waited_ms += 20) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(20'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "twk (pid " << pid << ") did not end within 30 s of Ctrl+C and was killed";
}


// A twk program left running with its standard input on a pipe the caller holds (closing it
// ends the program) and its output thrown away.
struct RunningTwk {
  pid_t pid = -1;
  int input = -1;
};

inline RunningTwk start_twk_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  int in[2];
  if (pipe(in) != 0) return {};
  TwkChildArgs child_args(args, env);
  std::vector<char*>& envp = child_args.envp;
  std::vector<char*>& argv = child_args.argv;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, in[0]);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (spawned != 0) {
    close(in[1]);
    return {};
  }
  return {pid, in[1]};
}

}  // namespace tw::cli
