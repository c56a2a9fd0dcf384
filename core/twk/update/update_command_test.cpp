/*
 * Pins down which command lines count as update commands, when a fetch lock is stale, and what the
 * actions print and leave on disk. The two table tests call pure functions and need no fixture.
 * The tests on the fixture run whole actions, then read back the state file, the choice file or
 * the lock, so a right message with a wrong file still fails.
 */
#include "core/twk/update/update_command.h"

#include <gtest/gtest.h>

#include "core/sync-client/update_choice.h"
#include "core/twk/update/update_state.h"
#include "core/twk/update/update_test_support.h"

namespace tw::update {
namespace {

// Flattens a parse result into one string so the table can state each outcome in a word or two;
// "parser" stands for no action, meaning the line is left alone.
std::string action_text(const std::optional<UpdateAction>& a) {
  if (!a) return "parser";
  return std::visit(
      [](const auto& x) -> std::string {
        using A = std::decay_t<decltype(x)>;
        // The lambda is instantiated once per alternative, and `if constexpr` drops the branches
        // of the other types, which would not compile for them (`version` exists in one type
        // only). A new alternative in UpdateAction needs its own branch here.
        if constexpr (std::is_same_v<A, UpdateNow>) return std::string("update") + (x.check_only ? " check" : "") + (x.json ? " json" : "");
        if constexpr (std::is_same_v<A, SetAutomatic>) return std::string("auto ") + (x.on ? "on" : "off") + (x.json ? " json" : "");
        if constexpr (std::is_same_v<A, SkipVersion>) return "skip " + x.version + (x.json ? " json" : "");
        if constexpr (std::is_same_v<A, Dismiss>) return std::string("dismiss") + (x.json ? " json" : "");
        if constexpr (std::is_same_v<A, Background>) return "background";
      },
      *a);
}

TEST(UpdateCommandLine, TakesOnlyWholeUpdateLines) {
  // One line yields one action even with several flags: `--check --dismiss` gives dismiss, and of
  // two `--skip` values the last stays. The value of `--auto` may be in any case as a separate
  // word ("ON") but not when joined ("--auto=ON").
  struct Case {
    std::vector<std::string> args;
    std::string action;
  } cases[] = {
      {{}, "parser"},
      {{"update"}, "update"},
      {{"self-update", "--check", "--json"}, "update check json"},
      {{"update", "Morning run", "--set", "Distance=6"}, "parser"},
      {{"--json", "update"}, "parser"},
      {{"update", "--help"}, "parser"},
      {{"update", "--auto", "ON"}, "auto on"},
      {{"update", "--auto=ON"}, "parser"},
      {{"update", "--auto=off"}, "auto off"},
      {{"update", "--auto"}, "parser"},
      {{"update", "--auto", "maybe"}, "parser"},
      {{"self-update", "--skip", "v0.2.0"}, "skip 0.2.0"},
      {{"self-update", "--skip", "vv0.2.0", "--skip", "0.3.0"}, "skip 0.3.0"},
      {{"update", "--skip"}, "parser"},
      {{"update", "--check", "--dismiss"}, "dismiss"},
      {{"update", "--skip", "0.2.0", "--auto", "off"}, "auto off"},
      {{"update", "--background", "--json"}, "background"},
      {{"Update"}, "parser"},
  };
  for (const Case& c : cases) EXPECT_EQ(action_text(parse_update_args(c.args)), c.action) << ::testing::PrintToString(c.args);
}

// The limit itself counts as stale: 1900 - 1000 = 900 is stale, 899 is not. A lock from the future
// ("5000" at 1900) must count as 0 old, since a plain unsigned subtraction would wrap to a huge
// age.
TEST(UpdateCommandLine, FetchLockAge) {
  struct Case {
    std::string text;
    uint64_t now;
    bool stale;
  } cases[] = {
      {"1000", 1899, false}, {"1000", 1900, true}, {" +1000\n", 1900, true}, {"5000", 1900, false},
      {"not a number", 1900, true}, {"", 1900, true}, {"1000", 0, false}, {"-5", 1900, true},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch_lock_stale(c.text, c.now), c.stale) << c.text << " at " << c.now;
}

using UpdateCommand = UpdateGround;

TEST_F(UpdateCommand, SkipAcceptsOnlyPlainVersions) {
  ::testing::internal::CaptureStderr();
  // The parser takes any text after `--skip`; the version is judged when the action runs. Hence
  // exit code 1 and not an empty optional, which would hand the line on.
  EXPECT_EQ(handle_self_update_args({"update", "--skip", "0.2.0-beta"}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: \"0.2.0-beta\" is not a version like 1.2.3.\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(handle_self_update_args({"update", "--skip", "0.2.0-beta", "--json"}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "{\"error\":\"\\\"0.2.0-beta\\\" is not a version like 1.2.3.\"}\n");
  // A refused version must not even create the state file.
  EXPECT_FALSE(std::filesystem::exists(update_state_path()));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(handle_self_update_args({"self-update", "--skip", "v0.2.0"}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "twk 0.2.0 is skipped. twk tells you again when a newer one is out.\n");
  EXPECT_NE(read_file_text(update_state_path()).find("\"skip\": \"0.2.0\""), std::string::npos);
}

TEST_F(UpdateCommand, AutomaticAndDismiss) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(handle_self_update_args({"update", "--auto", "Off", "--json"}), 0);
  const std::string file = (dir_ / "home" / ".tarnwick" / "updates.json").string();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "{\n  \"automatic\": false,\n  \"file\": \"" + file + "\"\n}\n");
  // Read back through the sync client's own reader, which shows that the file twk wrote is one it
  // understands.
  const sync_client::Choice choice = sync_client::read_update_choice();
  EXPECT_FALSE(choice.automatic);
  EXPECT_EQ(choice.chosenBy, "twk");

  // Dismissing needs a recorded update to clear; without this the last check would pass on an
  // empty state.
  change_update_state([](Seen& s) { s.updated = Updated{"0.1.6", std::nullopt, 1}; });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(handle_self_update_args({"update", "--dismiss"}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "OK. twk stops saying it was updated.\n");
  EXPECT_FALSE(read_update_state(update_state_path()).updated);
}

TEST_F(UpdateCommand, CopiesThatDoNotUpdateThemselvesSaySo) {
  program_ = dir_ / "src" / "build" / "test" / "bin" / "twk";
  CapturedStream out, err;
  // Not updating itself is an answer, not an error, so the result holds a value.
  ASSERT_TRUE(run_update(true, false, out.get(), err.get()).has_value());
  EXPECT_EQ(out.text(), "This copy does not update itself: twk 0.1.6 is a build from source (" + program_.string() +
                            "). To update it, run git pull and build the twk program again with bash scripts/build.\n");
  program_ = dir_ / "app" / "twk";
  // These two neighbours make the same program count as part of the desktop app.
  write_file_text(dir_ / "app" / "Tarnwick", "");
  write_file_text(dir_ / "app" / "uninstall.exe", "");
  CapturedStream json_out, json_err;
  ASSERT_TRUE(run_update(false, true, json_out.get(), json_err.get()).has_value());
  EXPECT_EQ(json_out.text(), "{\n  \"updatedBy\": \"desktop-app\",\n  \"version\": \"0.1.6\"\n}\n");
  // Neither call, with or without check_only, went far enough to record a check.
  EXPECT_FALSE(std::filesystem::exists(update_state_path()));
}

TEST_F(UpdateCommand, BackgroundFetchKeepsToItsLock) {
  const auto lock = dir_ / "home" / ".tarnwick" / "twk-fetch.lock";
  // 899 seconds old: another fetch is at work; this one ends without a word.
  write_file_text(lock, std::to_string(now_ - 899));
  EXPECT_EQ(handle_self_update_args({"self-update", "--background"}), 0);
  EXPECT_EQ(read_update_state(update_state_path()).checkedAt, 0u);
  // The lock belongs to the other fetch, so its text must be neither rewritten nor removed.
  EXPECT_EQ(read_file_text(lock), std::to_string(now_ - 899));
  // 900 seconds: taken over; checkedAt is stamped before the feed is tried (the origin answers
  // nothing here), and the lock goes with the fetch.
  write_file_text(lock, std::to_string(now_ - 900));
  EXPECT_EQ(handle_self_update_args({"self-update", "--background"}), 0);
  EXPECT_EQ(read_update_state(update_state_path()).checkedAt, now_);
  EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace
}  // namespace tw::update
