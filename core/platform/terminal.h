// The terminal, standing in for the Windows console calls: whether standard input and standard
// error are terminals, questions asked on standard error, and reading a secret with echo off.
//
// Echo is switched off with tcgetattr/tcsetattr on the input descriptor, clearing only ECHO
// and keeping every other flag; the saved settings are put back after the read, and also when
// SIGINT or SIGTERM arrives during it: the handler restores them, then the signal takes its
// default course (the process ends as it would have).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

bool is_terminal(int fd);

// Questions may be asked: standard input and standard error are terminals and CI is unset,
// empty, "0" or "false" (any case).
bool can_ask();

// Asks on `err`, reads answers from `in`: y/yes, n/no, Enter for the default; three tries, then
// the default. The prompt's "[Y/n]" becomes "[y/N]" when the default is no.
bool ask_yes_no(std::FILE* in, std::FILE* err, std::string_view prompt, bool default_yes);

// Writes the prompt on `err_fd`, reads one line from `in_fd` with echo off when it is a terminal
// and gives it without its line-break characters; none when `in_fd` is no terminal or the read
// fails.
std::optional<std::string> read_secret_line(std::string_view prompt, int in_fd, int err_fd);
std::optional<std::string> read_secret_line(std::string_view prompt);

// One line of standard input without its line-break characters; none when reading fails.
std::optional<std::string> read_stdin_answer();

}  // namespace tw::platform
