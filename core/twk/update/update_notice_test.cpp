/*
 * Each test writes a state file, runs the notice code against it, and checks the printed text, the
 * started processes, or the state and files left behind. The fixture's base supplies the folders,
 * the fixed time now_, the program file and the list started_ that catches detached starts.
 * Expected texts take 0.1.6 as the running version, so 0.1.7 is newer and 0.1.5 is older. Tests
 * that do not call automatic() run with automatic updates on.
 */
#include "core/twk/update/update_notice.h"

#include <gtest/gtest.h>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/sync-client/update_choice.h"
#include "core/twk/mcp/mcp_server.h"
#include "core/twk/update/update_test_support.h"

namespace tw::update {
namespace {

// Wraps one run of the notice: set the choice and state, call notice_text, then look at its return
// value and at last_.
class UpdateNoticeTest : public UpdateGround {
 protected:
  void automatic(bool on) {
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_TRUE(sync_client::write_update_choice(sync_client::updates_file_path(), on, "twk").has_value());
  }
  void state(const Seen& s) { write_update_state(update_state_path(), s); }
  // Returns what was printed for the person and keeps the notice in last_, which the tests pass on
  // to update_notes_text or put_staged_in_place. Each call replaces last_.
  std::string notice_text(bool is_mcp = false) {
    CapturedStream err;
    last_ = update_notice(is_mcp, err.get());
    return err.text();
  }
  UpdateNotice last_;
};

TEST_F(UpdateNoticeTest, NewerVersionWithAutomaticUpdatesOff) {
  automatic(false);
  Seen s;
  // Checked just now, so no background check is due and the test is about the text alone.
  s.checkedAt = now_;
  s.latest = "0.1.7";
  state(s);
  EXPECT_EQ(notice_text(), "twk 0.1.7 is out. Run: twk update\n");
  EXPECT_EQ(update_notes_text(last_), "A newer twk (0.1.7) is available; the person can run `twk update`.");
  // A skip of that version silences it; a newer one brings it back.
  s.skip = "0.1.7";
  state(s);
  EXPECT_EQ(notice_text(), "");
  // The skip still names 0.1.7. It silences that exact version, so 0.1.8 is announced.
  s.latest = "0.1.8";
  state(s);
  EXPECT_EQ(notice_text(), "twk 0.1.8 is out. Run: twk update\n");
}

TEST_F(UpdateNoticeTest, EnvironmentSwitchesTheCheckOff) {
  automatic(false);
  Seen s;
  s.latest = "0.1.7";
  state(s);
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool quiet;
  } cases[] = {
      {"TWK_NO_UPDATE_CHECK", "1", true},   {"TWK_NO_UPDATE_CHECK", "yes", true},
      {"TWK_NO_UPDATE_CHECK", "FALSE", false}, {"TWK_NO_UPDATE_CHECK", "0", false},
      {"TWK_NO_UPDATE_CHECK", "", false},   {"CI", "1", true},
      {"CI", "false", false},
  };
  for (const Case& c : cases) {
    // The variable is set for one pass of the loop, so one case does not leak into the next.
    platform::ScopedEnvVar var(c.name, c.value);
    started_.clear();
    const std::string text = notice_text();
    // The same switch silences the text and the background check, so both are compared with quiet.
    EXPECT_EQ(text.empty(), c.quiet) << c.name << "=" << c.value.value_or("");
    // checkedAt 0 makes the check due at once, unless the check is off.
    EXPECT_EQ(started_.empty(), c.quiet) << c.name << "=" << c.value.value_or("");
  }
}

TEST_F(UpdateNoticeTest, BackgroundCheckOnceADay) {
  struct Case {
    uint64_t checked_ago;
    // The first two rows sit on either side of the one-day limit; the last is a check made this
    // very second.
    bool starts;
  } cases[] = {{86'399, false}, {86'400, true}, {0, false}};
  for (const Case& c : cases) {
    Seen s;
    s.checkedAt = now_ - c.checked_ago;
    state(s);
    started_.clear();
    notice_text();
    ASSERT_EQ(started_.size(), c.starts ? 1u : 0u) << c.checked_ago;
    if (c.starts) {
      // The recorded start begins with the program's own path, followed by the two arguments.
      EXPECT_EQ(started_[0], (std::vector<std::string>{program_.string(), "self-update", "--background"}));
    }
  }
  // A checkedAt in the future is never due.
  Seen future;
  // Without the guard on future times, the unsigned difference would wrap around and the check
  // would start.
  future.checkedAt = now_ + 100'000;
  state(future);
  started_.clear();
  notice_text();
  EXPECT_TRUE(started_.empty());
}

// Shows which message wins. With 0.1.9 out and 0.1.7 as the minimum, 0.1.6 gets the too-old line
// alone; once the minimum is gone, the fetch failure comes through.
TEST_F(UpdateNoticeTest, TooOldAndFetchFailures) {
  Seen s;
  s.checkedAt = now_;
  s.latest = "0.1.9";
  s.minSupported = "0.1.7";
  state(s);
  EXPECT_EQ(notice_text(), "This twk (0.1.6) is too old to sync safely. Run: twk update\n");
  s.minSupported.reset();
  // The error text is nothing but a terminal escape sequence, which is stripped to nothing. That
  // leaves two spaces in a row in the expected line.
  s.failed = "\x1b[1m";
  state(s);
  EXPECT_EQ(notice_text(), "twk 0.1.9 is out, but it could not be fetched:  Run: twk update\n");
}

// Follows a good download through both halves of a run: the notice decides, and the call at the
// end replaces the program.
TEST_F(UpdateNoticeTest, StagedDownloadIsPutInPlaceWhenTheCommandEnds) {
  const std::string bytes = "program 0.1.7";
  const auto path = staging_folder() / "twk-0.1.7";
  write_file_text(path, bytes);
  Seen s;
  s.checkedAt = now_;
  s.latest = "0.1.7";
  // The entry is signed over the same bytes that were written to the staged file, so the checks on
  // it pass.
  s.staged = Staged{"0.1.7", signed_entry("0.1.7", bytes, "https://127.0.0.1:9/x"), path.string(), "Faster."};
  state(s);
  // Version 0.1.7 is newer, but automatic updates are on and nothing failed, so there is no line
  // before the command.
  EXPECT_EQ(notice_text(), "");
  EXPECT_TRUE(last_.put_in_place);
  CapturedStream err;
  put_staged_in_place(last_, false, err.get());
  EXPECT_EQ(err.text(), "twk was updated to 0.1.7. What's new: Faster. (hide this: twk update --dismiss)\n");
  // The program file now holds the staged bytes, and the staged file itself is gone.
  EXPECT_EQ(read_file_text(program_), bytes);
  EXPECT_FALSE(std::filesystem::exists(path));
  const Seen after = read_update_state(update_state_path());
  EXPECT_FALSE(after.staged);
  // The record carries the notes and the time of the update, which later runs of the new program
  // use for their notice.
  EXPECT_EQ(after.updated, (Updated{"0.1.7", "Faster.", now_}));
  // At most once per run.
  CapturedStream again;
  put_staged_in_place(last_, false, again.get());
  EXPECT_EQ(again.text(), "");
}

// The file holds the 8 bytes of "tampered" while the entry describes the 13 bytes of "program
// 0.1.7", so the size check fails. The old program must survive, and the reason must be saved.
TEST_F(UpdateNoticeTest, StagedDownloadThatFailsItsChecksIsRecorded) {
  const auto path = staging_folder() / "twk-0.1.7";
  write_file_text(path, "tampered");
  Seen s;
  s.checkedAt = now_;
  s.staged = Staged{"0.1.7", signed_entry("0.1.7", "program 0.1.7", "https://127.0.0.1:9/x"), path.string(), std::nullopt};
  state(s);
  notice_text(true);  // twk mcp puts it in place at once
  const Seen after = read_update_state(update_state_path());
  EXPECT_FALSE(after.staged);
  ASSERT_TRUE(after.failed);
  EXPECT_TRUE(after.failed->starts_with("The download has 8 bytes")) << *after.failed;
  EXPECT_EQ(read_file_text(program_), "old program");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// With automatic updates off, a staged 0.1.7 is dropped although it is newer, and a record of an
// update to 0.1.5 does not match the running 0.1.6.
TEST_F(UpdateNoticeTest, RecordsThatNoLongerApplyAreDropped) {
  automatic(false);
  const auto path = staging_folder() / "twk-0.1.7";
  write_file_text(path, "x");
  Seen s;
  s.checkedAt = now_;
  // An empty file entry is enough, since dropping a download uses just its path.
  s.staged = Staged{"0.1.7", FileRef{}, path.string(), std::nullopt};
  s.updated = Updated{"0.1.5", std::nullopt, 1};
  state(s);
  EXPECT_EQ(notice_text(), "");
  const Seen after = read_update_state(update_state_path());
  EXPECT_FALSE(after.staged);
  EXPECT_FALSE(after.updated);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The record of this very version is shown until dismissed.
  Seen updated;
  updated.checkedAt = now_;
  updated.updated = Updated{"0.1.6", std::string(300, 'n'), 1};
  state(updated);
  // The limit is 280 characters including the ellipsis, so 279 of the 300 letters remain.
  EXPECT_EQ(notice_text(), "twk was updated to 0.1.6. What's new: " + std::string(279, 'n') +
                               "… (hide this: twk update --dismiss)\n");
}

TEST_F(UpdateNoticeTest, CopyKinds) {
  write_file_text(dir_ / "app" / "Tarnwick.exe", "");
  // This folder has the app program but no uninstaller, which is why the table expects Itself for
  // it.
  write_file_text(dir_ / "half" / "Tarnwick.exe", "");
  write_file_text(dir_ / "app" / "uninstall.exe", "");
  struct Case {
    std::filesystem::path program;
    CopyKind kind;
  } cases[] = {
      {dir_ / "target" / "release" / "twk", CopyKind::Source},
      {dir_ / "target" / "debug" / "twk", CopyKind::Source},
      {dir_ / ".tarnwick-v2" / "bin" / "twk", CopyKind::Source},
      {dir_ / "build" / "test" / "bin" / "twk", CopyKind::Source},
      {dir_ / "app" / "twk", CopyKind::DesktopApp},
      {dir_ / "half" / "twk", CopyKind::Itself},
      {dir_ / "Tarnwick.APP" / "Contents" / "MacOS" / "twk", CopyKind::DesktopApp},
      {dir_ / "Target" / "release" / "twk", CopyKind::Itself},
      {"twk", CopyKind::Itself},
  };
  // The program files in the table are not created; the kind comes from the folder names and the
  // files placed beside them.
  for (const Case& c : cases) EXPECT_EQ(find_desktop_app(c.program), c.kind) << c.program;
}

TEST_F(UpdateNoticeTest, StatusObject) {
  Seen s;
  s.checkedAt = 42;
  s.latest = "0.1.7";
  // A skip of another version is reported as it stands and does not hide 0.1.7 from the newer
  // field.
  s.skip = "0.2.0";
  state(s);
  const json::Value v = updates_resource_text();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  // The order of the keys is checked too, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"automatic", "chosen", "lastCheck", "line", "minSupported", "newer", "ready",
                                            "skipped", "updatedBy", "version"}));
  EXPECT_EQ(json::to_text(v),
            R"({"automatic":true,"chosen":false,"lastCheck":42,"line":"Automatic updates: on. twk gets a new version )"
            R"(by itself and tells you each time. twk 0.1.7 is out. Run: twk update","minSupported":null,"newer":"0.1.7",)"
            R"("ready":null,"skipped":"0.2.0","updatedBy":"itself","version":"0.1.6"})");
  // Built whatever the environment says; a build from source says so.
  platform::ScopedEnvVar ci("CI", "1");
  // Moving the program's path is enough to change its kind, because the path is asked for on each
  // call.
  program_ = dir_ / "target" / "release" / "twk";
  EXPECT_EQ(updates_resource_text().find("line")->as_string(), "This copy does not update itself (a build from source).");
}

// Goes through the server's line handler to check that the resource carries the same status object
// as text.
TEST_F(UpdateNoticeTest, McpResourceReadGivesTheStatus) {
  cli::McpServer server = cli::McpServer::make(nullptr, "device", true);
  auto answer =
      cli::mcp_handle_line(server, R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"twk://updates"}})");
  ASSERT_TRUE(answer.has_value());
  const json::Value* contents = answer->find("result") ? answer->find("result")->find("contents") : nullptr;
  ASSERT_NE(contents, nullptr) << json::to_text(*answer);
  const std::string text = contents->as_array()[0].find("text")->as_string();
  auto tree = json::Tree::parse(text);
  ASSERT_TRUE(tree.has_value()) << text;
  const json::Value status = tree->to_value(tree->root());
  std::vector<std::string> keys;
  for (const auto& [k, _] : status.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"automatic", "chosen", "lastCheck", "line", "minSupported", "newer", "ready",
                                            "skipped", "updatedBy", "version"}));
  // The resource text is indented by two spaces, unlike the compact form compared in StatusObject.
  EXPECT_TRUE(text.starts_with("{\n  \"automatic\": true,\n")) << text;
}

}  // namespace
}  // namespace tw::update
