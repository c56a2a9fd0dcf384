/*
 * Checks the writing side of the recovery file: the exact text, the choice of locked copies, and
 * how the file is placed in folders. The placing tests work on real temporary directories and look
 * at contents, modification times and the number of files left behind. The last test starts this
 * test program twice as child processes, which run the WritesUntilDone test against one folder,
 * while the parent keeps reading the file to catch a text that is not whole.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/recovery_file.h"
#include "core/testing/child_process.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

KeysRecord recovery_write_record() {
  KeysRecord record;
  record.ring.root_key_id.fill(0xab);
  record.ways.root_key_id.fill(0xab);
  record.ways_rev = 2;
  record.gone = {"gone-device"};
  return record;
}

// The key id is derived from the root, so two copies for one device with different roots differ in
// two members and a comparison shows which one was kept.
LockedCopy recovery_write_copy(std::string device, std::string root = "r1") {
  return LockedCopy{1, std::move(device), "lk-" + root, std::move(root), "c2VhbGVk"};
}

std::string recovery_copy_text(const LockedCopy& copy) {
  std::string text;
  write_locked_copy_json(text, copy);
  return text;
}

TEST(RecoveryFileWrite, TheTextIsIndentedInMemberOrderWithoutAFinalLineBreak) {
  const KeysRecord record = recovery_write_record();
  std::string record_indented;
  write_keys_record_json_indented(record_indented, record);
  // The record nests one level deeper in the file than on its own.
  std::string nested;
  // Two spaces go after each line break, not before the first line, because that line follows
  // "record": on the same line. A member indented by two spaces in the record's own text therefore
  // stands at four in the file.
  for (char c : record_indented) {
    nested += c;
    if (c == '\n') nested += "  ";
  }

  const std::vector<LockedCopy> two = {recovery_write_copy("dev-a"), recovery_write_copy("dev-b", "r2")};
  const std::string text = recovery_file_text(record, two);
  EXPECT_EQ(text, "{\n  \"v\": 1,\n  \"record\": " + nested +
                      ",\n  \"locked\": [\n"
                      "    {\n      \"v\": 1,\n      \"device\": \"dev-a\",\n      \"keyId\": \"lk-r1\",\n"
                      "      \"root\": \"r1\",\n      \"sealed\": \"c2VhbGVk\"\n    },\n"
                      "    {\n      \"v\": 1,\n      \"device\": \"dev-b\",\n      \"keyId\": \"lk-r2\",\n"
                      "      \"root\": \"r2\",\n      \"sealed\": \"c2VhbGVk\"\n    }\n  ]\n}");
  const auto back = read_recovery_file(platform::as_bytes(text));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (RecoveryFile{1, record, two}));

  // An empty list must stay "[]" on one line, with no break between the brackets.
  const std::string empty = recovery_file_text(record, {});
  EXPECT_TRUE(empty.ends_with(",\n  \"locked\": []\n}")) << empty;
}

TEST(RecoveryFileWrite, TheLockedListHoldsOneCopyPerDeviceWithTheOwnCopyFirst) {
  const LockedCopy own = recovery_write_copy("me", "new-root");
  struct Case {
    const char* name;
    std::optional<LockedCopy> own;
    std::vector<std::string> stored;
    std::vector<LockedCopy> want;
  };
  // In the first case the stored text for "me" has root "old-root" and is dropped, because the own
  // copy is listed before any stored text is looked at. With no own copy, the order of the stored
  // texts decides: root "a" stays and "b" is left out.
  const std::vector<Case> cases = {
      {"the current own copy wins over the stored older one", own,
       {recovery_copy_text(recovery_write_copy("me", "old-root")), recovery_copy_text(recovery_write_copy("peer"))},
       {own, recovery_write_copy("peer")}},
      {"a device stored twice keeps its first copy", std::nullopt,
       {recovery_copy_text(recovery_write_copy("peer", "a")), recovery_copy_text(recovery_write_copy("peer", "b"))},
       {recovery_write_copy("peer", "a")}},
      {"a stored text that does not read is left out", own,
       {"{\"v\":1}", "not json", recovery_copy_text(recovery_write_copy("peer"))},
       {own, recovery_write_copy("peer")}},
      {"no own copy and nothing stored", std::nullopt, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(recovery_locked_list(c.own, c.stored), c.want) << c.name;
}

TEST(RecoveryFileWrite, EachFolderGetsTheTextAndAnUnchangedOneIsLeftAlone) {
  tw::testing::TempDir dir;
  const std::vector<fs::path> folders = {dir / "data", dir / "deeper" / "state"};
  put_recovery_file_in(folders, std::string("first"));
  for (const fs::path& folder : folders) EXPECT_EQ(tw::testing::read_file(folder / kRecoveryFileName), "first");

  // An old time shows whether the file was written again, without waiting for the clock.
  const fs::path file = folders[0] / kRecoveryFileName;
  // Five hours is far more than any file-system time step, so a rewrite cannot be mistaken for the
  // old time.
  const auto old_time = fs::last_write_time(file) - std::chrono::hours(5);
  fs::last_write_time(file, old_time);
  put_recovery_file_in(folders, std::string("first"));
  EXPECT_EQ(fs::last_write_time(file), old_time);

  put_recovery_file_in(folders, std::string("second"));
  EXPECT_EQ(tw::testing::read_file(file), "second");
  EXPECT_NE(fs::last_write_time(file), old_time);
  // Nothing but the file itself is left in each folder: no temporary file stays behind.
  EXPECT_EQ(tw::testing::count_regular_files(dir.path()), 2u);

  // Nothing instead of a text means removal, which must work in both folders; the folders
  // themselves stay.
  put_recovery_file_in(folders, std::nullopt);
  EXPECT_EQ(tw::testing::count_regular_files(dir.path()), 0u);
  put_recovery_file_in(folders, std::nullopt);  // already gone: no error
}

// Two of the three folders fail in different ways: one has a plain file in its path, so it cannot
// be created, and the other exists but refuses new files. The good folder comes last, so its text
// proves that the loop goes on after a failure.
TEST(RecoveryFileWrite, AFolderThatCannotTakeTheFileIsPassedOverQuietly) {
  tw::testing::TempDir dir;
  tw::testing::write_file(dir / "blocker", "a file where a folder should be");
  fs::create_directories(dir / "read-only");
  fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  const std::vector<fs::path> folders = {dir / "blocker" / "data", dir / "read-only", dir / "good"};

  put_recovery_file_in(folders, std::string("text"));
  EXPECT_FALSE(fs::exists(dir / "blocker" / "data"));
  EXPECT_EQ(tw::testing::read_file(dir / "good" / kRecoveryFileName), "text");
  if (::access((dir / "read-only").c_str(), W_OK) != 0) {  // the super-user writes anyway
    EXPECT_FALSE(fs::exists(dir / "read-only" / kRecoveryFileName));
  }
  // Gives write access back to the owner, which deleting anything inside the folder would need.
  fs::permissions(dir / "read-only", fs::perms::owner_all);
}

TEST(RecoveryFileWrite, AnotherWritersTemporaryFileIsNeverTouched) {
  // A writer that is half-way has its text in a temporary file beside the target: the plain
  // "e2e-recovery.json.tmp" of a writer that uses the one shared name, or another process's own.
  tw::testing::TempDir dir;
  // The second name has the shape of recovery_temp_path's names, but that function pads its middle
  // part to sixteen hex digits, so it cannot produce either name by chance.
  const std::vector<fs::path> others = {dir / "e2e-recovery.json.tmp", dir / "e2e-recovery.1-2-0.json.tmp"};
  for (const fs::path& other : others) tw::testing::write_file(other, "another writer's text");
  put_recovery_file_in(std::vector<fs::path>{dir.path()}, std::string("mine"));
  EXPECT_EQ(tw::testing::read_file(dir / kRecoveryFileName), "mine");
  for (const fs::path& other : others) EXPECT_EQ(tw::testing::read_file(other), "another writer's text") << other;
}

// Two texts per writer so that each of its rounds writes (an unchanged file is left alone), long
// enough that a write takes many system calls.
std::string recovery_race_text(char writer, int round) {
  // Gives 262144 copies of the writer's letter and then 0 or 1, so both the writer and the parity
  // of the round can be told from the text, and a cut-off text lacks its last digit.
  return std::string(1 << 18, writer) + std::to_string(round % 2);
}

// The child half of the race test below. The variable holds the writer's letter, a colon and the
// folder, as in "a:/tmp/x": s[0] is the letter and substr(2) the path. In an ordinary run the
// variable is not set and the test skips itself.
TEST(RecoveryFileWriteChild, WritesUntilDone) {
  const char* spec = std::getenv("TWK_TEST_RECOVERY_RACE");
  if (spec == nullptr) GTEST_SKIP() << "only runs as a child of the race test";
  const std::string s(spec);
  const char writer = s[0];
  const std::vector<fs::path> folders = {fs::path(s.substr(2))};
  for (int round = 0; round < 300; ++round) put_recovery_file_in(folders, recovery_race_text(writer, round));
}

TEST(RecoveryFileWrite, TwoProcessesWritingAtOnceNeverLeaveAMixedFile) {
  tw::testing::TempDir dir;
  const fs::path file = dir / kRecoveryFileName;
  // These four texts are the only contents the file may ever show: two writers, each with an even
  // and an odd round.
  const std::vector<std::string> whole = {recovery_race_text('a', 0), recovery_race_text('a', 1),
                                          recovery_race_text('b', 0), recovery_race_text('b', 1)};
  auto is_whole = [&](const std::string& held) {
    return std::find(whole.begin(), whole.end(), held) != whole.end();
  };
  std::vector<pid_t> children;
  for (char writer : {'a', 'b'}) {
    // The test name in this string must match the TEST above, or the child would not run the
    // writer.
    const pid_t pid = tw::testing::spawn_test_child("twk_core_tests", "RecoveryFileWriteChild.WritesUntilDone",
                                                    std::string("TWK_TEST_RECOVERY_RACE=") + writer + ":" +
                                                        dir.path().string());
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  // Mixed reads are counted and judged after the loop, so that both children are waited for first.
  int mixed = 0;
  size_t running = children.size();
  while (running > 0) {
    std::error_code ec;
    if (fs::exists(file, ec)) {
      // The file, once there, always holds a whole text: an empty read is a file caught half-made.
      if (!is_whole(tw::testing::read_file(file))) ++mixed;
    }
    for (pid_t& pid : children) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child still runs, so the parent goes back to
      // reading the file. A finished child's pid becomes -1 and the pid > 0 test then passes over
      // it, since waitpid would take -1 to mean any child.
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        pid = -1;
        --running;
      }
    }
  }
  EXPECT_EQ(mixed, 0);
  // A child that skipped its test would also exit with 0; this line shows that a text was really
  // written.
  EXPECT_TRUE(is_whole(tw::testing::read_file(file)));
  // One file in the folder means that every temporary file was renamed or removed.
  EXPECT_EQ(tw::testing::count_regular_files(dir.path()), 1u);
}

}  // namespace
}  // namespace tw::core
