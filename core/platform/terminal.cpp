/*
 * Asks questions and reads hidden input on a terminal. can_ask tells from the standard descriptors
 * and CI whether a question makes sense, but ask_yes_no does not consult it, so that check is left
 * to the caller. read_secret_line switches echo off, reads byte by byte and puts the settings
 * back. It shares them through g_restore with a signal handler, and as there is one such record
 * per process, two secret reads must not overlap.
 */
#include "core/platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <iterator>

#include "core/platform/atomic_file.h"
#include "core/platform/environment.h"
#include "core/platform/utf8.h"

namespace tw::platform {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

void strip_line_breaks(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

// The settings a signal handler puts back while a secret is being read.
struct EchoRestore {
  // A negative value means no settings are held, and the handler then leaves the terminal alone.
  std::atomic<int> fd{-1};
  termios saved{};
};
EchoRestore g_restore;

// The default action is put back before the signal is raised again, so the process ends by that
// signal and its parent sees so in the wait status. The signal is blocked while its handler runs,
// so the raised one takes effect on return.
extern "C" void restore_echo_and_end(int sig) {
  const int fd = g_restore.fd.load();
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_restore.saved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool can_ask() {
  if (!is_terminal(STDIN_FILENO) || !is_terminal(STDERR_FILENO)) return false;
  const std::optional<std::string> ci = env_var("CI");
  // A CI value that is not valid UTF-8 counts as if it were unset.
  if (!ci || ci->empty() || !is_valid_utf8(*ci)) return true;
  const std::string v = lower_ascii(*ci);
  return v == "0" || v == "false";
}

bool ask_yes_no(std::FILE* in, std::FILE* err, std::string_view prompt, bool default_yes) {
  std::string shown(prompt);
  if (!default_yes) {
    for (size_t pos = 0; (pos = shown.find("[Y/n]", pos)) != std::string::npos; pos += 5) shown.replace(pos, 5, "[y/N]");
  }
  const char* hint = default_yes ? "yes" : "no";
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::fputs(shown.c_str(), err);
    std::fflush(err);
    std::string line;
    int c = 0;
    bool got = false;
    while ((c = std::fgetc(in)) != EOF) {
      got = true;
      if (c == '\n') break;
      line += static_cast<char>(c);
    }
    // Input ended before a single byte, so no Enter moved the cursor on and the newline is written
    // here. A last line without a newline still counts as an answer.
    if (!got) {
      std::fputs("\n", err);
      return default_yes;
    }
    const std::string answer = lower_ascii(trim_blanks(line));
    if (answer.empty()) return default_yes;
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    std::fprintf(err, "Type y or n, or press Enter for %s.\n", hint);
  }
  return default_yes;
}

std::optional<std::string> read_secret_line(std::string_view prompt, int in_fd, int err_fd) {
  if (!is_terminal(in_fd)) return std::nullopt;
  (void)write_all(err_fd, prompt);
  termios saved{};
  const bool changed = ::tcgetattr(in_fd, &saved) == 0;
  struct sigaction old_int {}, old_term {};
  if (changed) {
    // The settings are stored before the descriptor, and both before the handlers go in and echo
    // goes off, so the handler cannot restore settings that were not yet filled in.
    g_restore.saved = saved;
    g_restore.fd.store(in_fd);
    struct sigaction sa {};
    sa.sa_handler = restore_echo_and_end;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old_int);
    ::sigaction(SIGTERM, &sa, &old_term);
    // TCSAFLUSH also discards input that was typed but not yet read, so keys pressed before echo
    // went off do not become part of the secret.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(in_fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool ok = true;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(in_fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // End of input finishes the line like a newline and returns what was read, even if empty; only
    // a failed read gives none.
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  if (changed) {
    ::tcsetattr(in_fd, TCSANOW, &saved);
    // Cleared only after the settings are back, so a signal arriving before this still restores
    // them.
    g_restore.fd.store(-1);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
  }
  (void)write_all(err_fd, "\n");
  if (!ok) return std::nullopt;
  strip_line_breaks(line);
  return line;
}

std::optional<std::string> read_secret_line(std::string_view prompt) {
  return read_secret_line(prompt, STDIN_FILENO, STDERR_FILENO);
}

std::optional<std::string> read_stdin_answer() {
  std::string line;
  // A final line without a newline is still accepted; none is returned when nothing at all could
  // be read.
  if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
  strip_line_breaks(line);
  return line;
}

}  // namespace tw::platform
