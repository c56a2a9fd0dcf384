/*
 * Checks the account helpers mostly through tables of input and expected text, with the cases
 * chosen at the edges where the answer changes. An in-memory secret store, string streams,
 * temporary folders and scoped environment variables stand in for the real computer, so the tests
 * need no cloud, terminal or credential store. It also covers a few functions the helpers header
 * only passes on or that come from its neighbours, such as the device names and the megabyte text.
 */
#include "core/twk/cloudsync/account_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/platform/environment.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cloudsync/memory_secret_store_test_support.h"
#include "core/twk/cloudsync/cloud_status.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

TEST(AccountHelpers, TimeAgoWordsAtTheirBoundaries) {
  const int64_t now = 1'800'000'000'000;
  struct Case {
    // How long before `now` the stored time lies, in milliseconds. A negative value puts it in the
    // future, and no value means it was never stored.
    std::optional<int64_t> ago;
    const char* text;
  } cases[] = {{std::nullopt, "never"},        {0, "just now"},          {59'999, "just now"},
               {60'000, "1 minute ago"},       {90'000, "1 minute ago"},  {3'599'999, "59 minutes ago"},
               {3'600'000, "1 hour ago"},      {7'200'000, "2 hours ago"},     {86'399'999, "23 hours ago"}, {86'400'000, "1 day ago"},
               {-5'000'000, "just now"},       {40 * 86'400'000LL, "40 days ago"}};
  for (const Case& c : cases) {
    std::optional<int64_t> last;
    // For -5,000,000 this gives a time 5,000 seconds after `now`, which must read "just now".
    if (c.ago) last = now - *c.ago;
    // The number after the text only labels a failing case; -1 marks the one without a time.
    EXPECT_EQ(time_ago_text(last, now), c.text) << (c.ago ? *c.ago : -1);
  }
  // A clock before 1970 counts as 0; a stored time at the far end of the range does not wrap.
  EXPECT_EQ(time_ago_text(int64_t{0}, -10), "just now");
  // The widest distance possible is 2^64 - 1 ms. Divided by 1,000 and then by 86,400 it gives
  // 213,503,982,334 whole days, which signed subtraction could not reach without overflowing.
  EXPECT_EQ(time_ago_text(INT64_MIN, INT64_MAX), "213503982334 days ago");
}

TEST(AccountHelpers, EmailsForDisplayLeaveOutThePlaceholder) {
  ASSERT_EQ(kPlaceholderEmailSuffix.size(), 16u);
  const std::string placeholder(kPlaceholderEmailSuffix);
  struct Case {
    json::Value user;
    std::optional<std::string> shown;
  } cases[] = {
      {json::Value(json::Object{{"email", "ann@example.org"}}), "ann@example.org"},
      {json::Value(json::Object{{"email", "u123" + placeholder}}), std::nullopt},
      // Exactly the suffix is still the placeholder; a 15-byte e-mail is always shown.
      {json::Value(json::Object{{"email", placeholder}}), std::nullopt},
      {json::Value(json::Object{{"email", "abc@example.com"}}), "abc@example.com"},
      {json::Value(json::Object{{"email", ""}}), ""},
      {json::Value(json::Object{{"email", 3}}), std::nullopt},
      {json::Value(json::Object{{"name", "Ann"}}), std::nullopt},
      {json::Value(), std::nullopt},
  };
  // The empty string is expected back as an empty string and not as none: only a missing, non-text
  // or placeholder e-mail is left out.
  for (const Case& c : cases) EXPECT_EQ(account_email_for_display(c.user), c.shown);
}

TEST(AccountHelpers, TheStoredSessionIsGivenUnchangedUnlessBlankOrUnreadable) {
  MemorySecretStore store;
  // Nothing stored yet, so this is the absent case; the next one stores white space only.
  EXPECT_EQ(read_cloud_session(store), std::nullopt);
  store.items[std::string(sync_client::kSessionItemName)] = " \t\n";
  EXPECT_EQ(read_cloud_session(store), std::nullopt);
  store.items[std::string(sync_client::kSessionItemName)] = "  twk_session_token=abc ";
  // The outer spaces must survive, because the session is handed on exactly as stored.
  EXPECT_EQ(read_cloud_session(store), "  twk_session_token=abc ");
  // The good session from the previous step is still in the store, so none can only come from the
  // failed read.
  store.reads_fail = true;
  EXPECT_EQ(read_cloud_session(store), std::nullopt);
}

// Walks one folder through its states: empty, missing, an empty logs folder, a start log, then
// desktop.json. A logs folder alone is no sign of the app; the file inside it is.
TEST(AccountHelpers, DesktopAppDataIsSeenByItsFiles) {
  tw::testing::TempDir dir;
  EXPECT_FALSE(desktop_app_data_here(dir.path()));
  EXPECT_FALSE(desktop_app_data_here(dir.path() / "missing"));
  std::filesystem::create_directories(dir.path() / "logs");
  EXPECT_FALSE(desktop_app_data_here(dir.path()));
  std::ofstream(dir.path() / "logs" / "start.log") << "started";
  EXPECT_TRUE(desktop_app_data_here(dir.path()));
  // The log is removed first, so that desktop.json has to be enough by itself.
  std::filesystem::remove(dir.path() / "logs" / "start.log");
  std::ofstream(dir.path() / "desktop.json") << "{}";
  EXPECT_TRUE(desktop_app_data_here(dir.path()));
}

TEST(AccountHelpers, ANamedDataFolderWithoutAVisibleFolderHasNoDesktopAppRunning) {
  // Takes TW_FOLDER out of the environment, since a value set on the machine running the tests
  // would lead the first check past the early answer.
  platform::ScopedEnvVar no_folder("TW_FOLDER", std::nullopt);
  core::DataLocation location;
  location.found_by = core::FoundBy::DataDirEnv;
  location.folder = "/nonexistent-visible-folder";
  // Both checks expect false but take different paths: this one returns before the lock is read,
  // while the pointer file case below goes on to look for a lock in a folder that does not exist.
  EXPECT_FALSE(desktop_app_running(location));
  location.found_by = core::FoundBy::PointerFile;
  EXPECT_FALSE(desktop_app_running(location));  // no ownership lock at all
}

TEST(AccountHelpers, AskLineAsksOnlyATerminal) {
  std::istringstream in("  yes please \nsecond\n");
  std::ostringstream err;
  // Comes first on purpose: the next call still gets the first line, which proves that this one
  // read nothing from the stream.
  EXPECT_EQ(ask_line_from("Type yes to go on: ", false, in, err), std::nullopt);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(ask_line_from("Type yes to go on: ", true, in, err), "yes please");
  EXPECT_EQ(err.str(), "Type yes to go on: ");
  std::istringstream empty;
  // The terminal flag is true here, so the question is written and the none comes from the read
  // that found no input.
  EXPECT_EQ(ask_line_from("Q? ", true, empty, err), std::nullopt);
}

TEST(AccountHelpers, AccountResultsPrintTheirLineOrTheLoginSummary) {
  struct Case {
    json::Value result;
    std::string text;
  } cases[] = {
      {json::Value(json::Object{{"line", "Signed out. This computer is off your account."}}),
       "Signed out. This computer is off your account.\n"},
      // Without "account" the first line says "you"; without "folder" (or with a null one, as
      // when TW_DATA_DIR names the data folder) there is no folder line.
      {json::Value(json::Object{{"device", "twk on box"}}), "Signed in as you. This computer is \"twk on box\".\n"},
      {json::Value(json::Object{{"device", "twk on box"}, {"folder", json::Value()}}),
       "Signed in as you. This computer is \"twk on box\".\n"},
      // A "line" that is not a text falls through to the summary; only text members are printed.
      {json::Value(json::Object{{"account", "ann@example.org"},
                                {"device", "twk on box"},
                                {"folder", "/home/ann/Tarnwick"},
                                {"leave", "twk logout"},
                                {"line", 3},
                                {"next", "Run twk mcp"},
                                {"sizes", 7},
                                {"syncs", "twk syncs"}}),
       "Signed in as ann@example.org. This computer is \"twk on box\".\nYour folder: /home/ann/Tarnwick\ntwk syncs\n"
       "twk logout\nRun twk mcp\n"},
  };
  // In the full case "leave" stands before "syncs" in the object but is printed after it, and the
  // number under "sizes" leaves no line and no gap.
  for (const Case& c : cases) EXPECT_EQ(account_result_text(c.result, false), c.text);
  // With JSON asked for, the "line" member gets no special treatment: the whole result is written
  // in the common form.
  EXPECT_EQ(account_result_text(cases[0].result, true), result_text(cases[0].result, true));
}

// COMPUTERNAME is used before HOSTNAME whenever it is set, and the chosen name is trimmed. If
// nothing is left after trimming, both functions give their general wording, even though HOSTNAME
// holds a usable name.
TEST(AccountHelpers, TheComputersNamesComeFromItsVariables) {
  struct Case {
    std::optional<std::string> computername;
    std::optional<std::string> hostname;
    const char* twk_name;
    const char* app_name;
  } cases[] = {
      {"  DESK-1 ", "ignored", "twk on DESK-1", "Tarnwick on DESK-1"},
      // Blanks only are taken as they are, so the host name is not looked at.
      {"   ", "host-2", "twk on this computer", "This computer"},
      {std::nullopt, " host-2 ", "twk on host-2", "Tarnwick on host-2"},
  };
  for (const Case& c : cases) {
    // Both variables are set or removed for each case, so neither the real machine's names nor the
    // previous case can show through.
    platform::ScopedEnvVar computer("COMPUTERNAME", c.computername);
    platform::ScopedEnvVar host("HOSTNAME", c.hostname);
    EXPECT_EQ(device_name(), c.twk_name);
    EXPECT_EQ(device_display_name(), c.app_name);
  }
}

// A megabyte is 1,048,576 bytes here: 1,572,864 divided by that is 1.5. The two small values sit
// next to a step: 52,428 bytes is just under 0.05 and reads 0.0, and 104,858 is just over 0.1.
TEST(AccountHelpers, MegabytesHaveOneDecimal) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0.0 MB"}, {1'572'864, "1.5 MB"}, {2'097'152, "2.0 MB"}, {52'428, "0.0 MB"}, {104'858, "0.1 MB"}};
  for (const Case& c : cases) EXPECT_EQ(megabytes_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tw::cli
