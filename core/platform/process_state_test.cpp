#include "core/platform/process_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tw::platform {
namespace {

// A stat line of process 4242 with `name` as its command name, `state` as field 3 and `start`
// as field 22; fields 4 to 21 are small numbers and two more follow the start.
std::string stat_line_with(std::string_view name, std::string_view state, std::string_view start) {
  std::string line = "4242 (" + std::string(name) + ") " + std::string(state);
  for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field);
  line += " " + std::string(start) + " 3133440 362\n";
  return line;
}

TEST(ProcessStatLine, FieldsAreCountedFromTheLastParenthesis) {
  struct Case {
    std::string line;
    std::optional<StatLine> want;
  } cases[] = {
      {stat_line_with("bash", "S", "2599088"), StatLine{'S', 2599088}},
      // A command name may hold blanks, parentheses and digits that look like fields.
      {stat_line_with("a) R 1 2 (b", "R", "77"), StatLine{'R', 77}},
      {stat_line_with(") ) )", "Z", "0"), StatLine{'Z', 0}},
      {stat_line_with("", "S", "5"), StatLine{'S', 5}},
      {stat_line_with("line\nbreak", "D", "9223372036854775807"), StatLine{'D', 9223372036854775807}},
      // Not a stat line.
      {"", std::nullopt},
      {"4242 bash S 1 2 3", std::nullopt},
      {"x" + stat_line_with("bash", "S", "1").substr(1), std::nullopt},
      {stat_line_with("bash", "SS", "1"), std::nullopt},
      {stat_line_with("bash", "S", "-1"), std::nullopt},
      {stat_line_with("bash", "S", "12a"), std::nullopt},
      {stat_line_with("bash", "S", "9223372036854775808"), std::nullopt},  // past a signed 64-bit start
      {"4242 (bash) S 4 5 6 7 8", std::nullopt},                           // cut short before field 22
      {"4242 (bash)", std::nullopt},
      {"4242 (bash", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stat_line(c.line), c.want) << c.line;
}

TEST(ProcessState, ThisProcessRunsWithAStartTime) {
  ProcessState self = process_state(static_cast<uint32_t>(getpid()));
  EXPECT_EQ(self.run, ProcessRun::RunningSince);
  EXPECT_GT(self.start, 0);
  // The same answer every time: it is what tells a reused process id from the holder.
  EXPECT_EQ(process_state(static_cast<uint32_t>(getpid())), self);
}

TEST(ProcessState, AnEndedChildIsGoneBeforeAndAfterItIsReaped) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Wait until it has ended but leave it unreaped: the id is still in use, as a zombie.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(process_state(static_cast<uint32_t>(child)).run, ProcessRun::Gone);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(process_state(static_cast<uint32_t>(child)).run, ProcessRun::Gone);
}

TEST(ProcessState, IdsThatNameNoProcess) {
  EXPECT_EQ(process_state(0), ProcessState{});
  EXPECT_EQ(process_state(0).run, ProcessRun::Unknown);
  // As a pid_t these would be -1 and a negative group id, which kill() takes for "every process"
  // and a process group.
  EXPECT_EQ(process_state(0xFFFFFFFFu).run, ProcessRun::Gone);
  EXPECT_EQ(process_state(0x80000001u).run, ProcessRun::Gone);
}

TEST(ProcessState, AProcessThatMayNotBeAskedRunsWithoutAStartTime) {
  // Ask about a process of another user: as root, from a child that gives up root first.
  const pid_t asker = fork();
  ASSERT_GE(asker, 0);
  if (asker == 0) {
    const pid_t target = getuid() == 0 ? getppid() : 1;
    if (getuid() == 0 && setuid(65534) != 0) _exit(3);
    ProcessState s = process_state(static_cast<uint32_t>(target));
    _exit(s.run == ProcessRun::Running && s.start == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(asker, &status, 0), asker);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tw::platform
