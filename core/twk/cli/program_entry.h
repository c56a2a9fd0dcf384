// The run of `twk` from its arguments to its exit code: parse, fix the global options for the
// run, dispatch, and print a failure as text on standard error or as JSON on standard output.
// Exit codes: 0 after success, help and version; 1 after a failed command; 2 after a usage error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tw::cli {

// `args` without the program's name.
int run_twk(const std::vector<std::string>& args);

// The first-run questions (automatic updates, problem reports), asked at most once per
// computer, only on a terminal, never under --json and never for login, health and mcp.
void first_run_choices(bool may_ask, bool json);
// The questions themselves, on `err` with the answers read from `in`, once no update choice is
// saved and no desktop app manages this copy; saves both answers.
void ask_first_run_choices(std::FILE* in, std::FILE* err);

// Where in argv the value of --token sits (the option's next argument, or after "--token="),
// so that the program can blank it in its own memory once read: process listings show that
// memory. Gives pairs of (argument index, offset of the value in it).
std::vector<std::pair<int, size_t>> token_value_places(int argc, char** argv);

}  // namespace tw::cli
