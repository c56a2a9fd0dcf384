// Starting a test program again as a child process that runs one test: the way the tests check
// what several processes see of the same data folder, and what a process killed half-way leaves.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tw::testing {

// Starts `program` (a file beside the running executable) with "--gtest_filter=" and
// `test_filter`, in the parent's environment plus `extra_env` ("NAME=value"). Gives the child's
// pid, or -1 when it could not start.
pid_t spawn_test_child(std::string_view program, std::string_view test_filter, std::string_view extra_env);

// Waits for the child and gives its wait status (-1 when waiting failed).
int wait_for_child(pid_t pid);

}  // namespace tw::testing
