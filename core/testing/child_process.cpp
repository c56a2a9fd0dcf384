/*
 * Runs one test of a sibling test program in a child process: spawn_test_child returns without
 * waiting, and the pid it gives goes to wait_for_child.
 */
#include "core/testing/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "core/platform/file_lock.h"

extern char** environ;

namespace tw::testing {

pid_t spawn_test_child(std::string_view program, std::string_view test_filter, std::string_view extra_env) {
  const std::string exe = (platform::executable_dir() / std::string(program)).string();
  const std::string filter = "--gtest_filter=" + std::string(test_filter);
  const std::string env(extra_env);
  // argv and envp hold bare pointers into exe, filter and env, so these strings must stay alive
  // and unchanged until posix_spawn returns.
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp;
  for (char** p = environ; *p; ++p) envp.push_back(*p);
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

int wait_for_child(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // The raw wait status, not an exit code: read it with WIFEXITED, WEXITSTATUS or WIFSIGNALED.
  return status;
}

}  // namespace tw::testing
