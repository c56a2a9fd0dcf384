/*
 * Runs the terminal functions against pseudo-terminals, pipes and in-memory streams. Pty holds
 * both ends of a terminal: the code under test reads the secondary side, while the test types on
 * the primary side and watches the echo flag. The secret tests wait for echo to go off before they
 * type or send a signal, since that shows the read has installed its handlers. The remaining tests
 * swap standard descriptors or pass in streams, then compare decisions and printed text.
 */
#include "core/platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/platform/environment.h"

namespace tw::platform {
namespace {

// A pseudo-terminal pair; the secondary side is what a program sees as its terminal.
struct Pty {
  int primary = -1;
  int secondary = -1;
  Pty() {
    // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
    primary = posix_openpt(O_RDWR | O_NOCTTY);
    // On failure the secondary side stays at -1, which each test asserts against before going on.
    if (primary < 0 || grantpt(primary) != 0 || unlockpt(primary) != 0) return;
    secondary = open(ptsname(primary), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (secondary >= 0) close(secondary);
    if (primary >= 0) close(primary);
  }
  bool echo_on() const {
    termios t{};
    tcgetattr(secondary, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  bool wait_for_echo(bool on) const {
    // 2000 tries with a pause of 1 ms give up after roughly two seconds at the least, so a read
    // that never starts fails the test instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
      if (echo_on() == on) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // What the terminal has shown (echoed) so far.
  std::string shown() const {
    std::string out;
    // Without O_NONBLOCK the loop below would wait forever once the shown text is used up. The old
    // flags are put back afterwards.
    const int flags = fcntl(primary, F_GETFL);
    fcntl(primary, F_SETFL, flags | O_NONBLOCK);
    char buf[256];
    for (ssize_t n; (n = read(primary, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    fcntl(primary, F_SETFL, flags);
    return out;
  }
};

// Compares the four flag words only, not the control characters or line speeds.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

TEST(Terminal, SecretIsReadWithEchoOffAndEveryFlagRestored) {
  Pty pty;
  ASSERT_GE(pty.secondary, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.secondary, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  std::optional<std::string> got;
  // The read blocks until a line arrives, so it needs its own thread. The result is looked at only
  // after the join.
  std::thread reader([&] { got = read_secret_line("Password: ", pty.secondary, err[1]); });
  ASSERT_TRUE(pty.wait_for_echo(false));
  // The space before the newline must survive, as only line-break characters are stripped.
  const std::string typed = "s3cret word \n";
  ASSERT_EQ(write(pty.primary, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  reader.join();
  EXPECT_EQ(got, "s3cret word ");
  EXPECT_EQ(pty.shown().find("s3cret"), std::string::npos);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.secondary, &after), 0);
  EXPECT_TRUE(same_settings(before, after));
  close(err[1]);
  char buf[64];
  const ssize_t n = read(err[0], buf, sizeof buf);
  close(err[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "Password: \n");
  // Not a terminal: no prompt, nothing read.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  EXPECT_EQ(read_secret_line("Password: ", in[0], in[1]), std::nullopt);
  close(in[0]);
  close(in[1]);
}

TEST(Terminal, InterruptDuringASecretRestoresEcho) {
  Pty pty;
  ASSERT_GE(pty.secondary, 0);
  // The signal ends the process that receives it, so the read runs in a child. The settings belong
  // to the terminal rather than the process, which lets the parent check them afterwards.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)read_secret_line("Words: ", pty.secondary, pty.secondary);
    // Reached only if the read returns; the normal exit status then fails the signal check below.
    // _exit skips the exit handlers and stream flushing inherited from the parent.
    _exit(0);
  }
  ASSERT_TRUE(pty.wait_for_echo(false));
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_TRUE(pty.echo_on());
}

TEST(Terminal, QuestionsOnlyOnATerminalOutsideCi) {
  Pty pty;
  ASSERT_GE(pty.secondary, 0);
  const int saved_in = dup(0);
  const int saved_err = dup(2);
  dup2(pty.secondary, 0);
  dup2(pty.secondary, 2);
  struct Case {
    std::optional<std::string> ci;
    bool ask;
  } cases[] = {{std::nullopt, true}, {"", true},     {"0", true},     {"FALSE", true},
               {"1", false},         {"true", false}, {"yes", false}};
  // Results are collected first and checked once descriptor 2 is back, otherwise failure messages
  // would go to the pseudo-terminal.
  std::vector<bool> got;
  for (const Case& c : cases) {
    ScopedEnvVar ci("CI", c.ci);
    got.push_back(can_ask());
  }
  dup2(saved_in, 0);
  dup2(saved_err, 2);
  close(saved_in);
  close(saved_err);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].ask) << cases[i].ci.value_or("<unset>");
  ScopedEnvVar ci("CI", std::nullopt);
  if (!is_terminal(0)) {
    EXPECT_FALSE(can_ask());
  }
}

// In the last case a, b and c use up the three tries, so the fourth line is never read and true
// comes from the default.
TEST(Terminal, YesNoAnswers) {
  struct Case {
    std::string input;
    bool default_yes;
    bool answer;
    std::string shown;
  } cases[] = {
      {"\n", true, true, "Go? [Y/n]: "},
      {"  NO \n", true, false, "Go? [Y/n]: "},
      {"y\n", false, true, "Go? [y/N]: "},
      {"", false, false, "Go? [y/N]: \n"},
      {"maybe\nyes\n", false, true, "Go? [y/N]: Type y or n, or press Enter for no.\nGo? [y/N]: "},
      {"a\nb\nc\nyes\n", true, true,
       "Go? [Y/n]: Type y or n, or press Enter for yes.\nGo? [Y/n]: Type y or n, or press Enter for yes.\nGo? [Y/n]: "
       "Type y or n, or press Enter for yes.\n"},
  };
  for (const Case& c : cases) {
    std::FILE* in = fmemopen(const_cast<char*>(c.input.data()), c.input.size() + 1, "r");
    // The stream above is one byte longer than the text, so an empty input would still deliver a
    // NUL byte. An empty temporary file ends at once.
    if (c.input.empty()) {
      std::fclose(in);
      in = std::tmpfile();
    }
    char* shown = nullptr;
    size_t size = 0;
    std::FILE* err = open_memstream(&shown, &size);
    EXPECT_EQ(ask_yes_no(in, err, "Go? [Y/n]: ", c.default_yes), c.answer) << c.input;
    // Closing the memory stream brings the buffer and its size up to date; the buffer must then be
    // freed here.
    std::fclose(err);
    std::fclose(in);
    EXPECT_EQ(std::string(shown, size), c.shown) << c.input;
    free(shown);
  }
}

}  // namespace
}  // namespace tw::platform
