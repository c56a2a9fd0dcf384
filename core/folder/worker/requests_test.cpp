/*
 * Exercises the requester's side of a folder against real temporary directories: reading the
 * owner's lock, asking for a sync, the request key, and copying and handing over imports. No
 * second process and no real waiting are needed, because FakeRequestClock advances on each sleep
 * and then runs a callback that plays the owner. Tests that need an owner write its lock first,
 * since the request functions refuse when no live lock is found, and then check both the result
 * and what is left on disk.
 */
#include "core/folder/worker/requests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/worker/status_file.h"
#include "core/folder/worker/requests_test_support.h"
#include "core/platform/atomic_file.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/testing/temp_dir.h"
#include "core/testing/test_clock.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using platform::ProcessRun;
using platform::ProcessState;
using namespace test_support;

// put_owner_lock records pid 4242 with start tick 500, and each row varies one thing against that.
// A heartbeat 59,999 ms old still counts and one of 60,000 ms does not. A process running since
// tick 777 has the right pid but the wrong start, so the lock is dead; when the start is unknown
// (Running), the pid alone is enough.
TEST(ReadOwnerLock, OnlyALiveReadableLockCounts) {
  struct Case {
    std::optional<int64_t> age_ms;  // none: no lock file
    std::string_view garbage;       // written instead of a lock when not empty
    ProcessState process;
    bool live;
  } cases[] = {
      {59'999, "", {ProcessRun::RunningSince, 500}, true},
      {60'000, "", {ProcessRun::RunningSince, 500}, false},
      {0, "", {ProcessRun::Gone, 0}, false},
      {0, "", {ProcessRun::RunningSince, 777}, false},  // the pid was given to another process
      {0, "", {ProcessRun::Running, 0}, true},
      {std::nullopt, "", {ProcessRun::RunningSince, 500}, false},
      {0, "{\"owner\":\"twk\"", {ProcessRun::RunningSince, 500}, false},
  };
  for (const auto& c : cases) {
    tw::testing::TempDir dir;
    if (c.age_ms) put_owner_lock(dir.path(), *c.age_ms);
    // Comes after put_owner_lock because it truncates the same file, so a garbage row has a fresh
    // heartbeat and a running process and can fail only on parsing.
    if (!c.garbage.empty()) put_request_file(dir / ".tarnwick" / "owner.lock", c.garbage);
    tw::testing::TestClock clock{kRequestNow};
    RequestWaits waits;
    waits.clock = &clock;
    waits.ask = [&](uint32_t pid) {
      EXPECT_EQ(pid, 4242u);
      return c.process;
    };
    auto lock = read_owner_lock(dir.path(), waits);
    EXPECT_EQ(lock.has_value(), c.live) << "age " << c.age_ms.value_or(-1) << " garbage " << c.garbage;
    if (lock) {
      EXPECT_EQ(lock->token, kOwnerToken);
    }
  }
}

TEST(RequestSync, WithoutALiveOwnerNothingIsAsked) {
  tw::testing::TempDir dir;
  // 60,000 ms is the first age at which a lock no longer counts, so the lock file exists here but
  // has no live owner.
  put_owner_lock(dir.path(), 60'000);
  FakeRequestClock clock;
  auto r = request_sync(dir.path(), std::chrono::seconds(5), clock.waits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FolderErrorKind::NoOwner);
  EXPECT_FALSE(fs::exists(dir / ".tarnwick" / "sync-request"));
}

TEST(RequestSync, GivesTheStatusThatNamesItsRequest) {
  tw::testing::TempDir dir;
  put_owner_lock(dir.path(), 1'000);
  FakeRequestClock clock;
  int polls = 0;
  // The owner first publishes a status answering someone else, then this request.
  clock.owner = [&] {
    // Runs once per sleep. On the second run the request file is read back, which works only
    // because request_sync writes its request before it first sleeps.
    ++polls;
    FolderStatus status;
    status.folder = dir.path().string();
    status.handled_request = polls == 1 ? std::string("another request")
                                        : request_file_text(dir / ".tarnwick" / "sync-request");
    // Both statuses carry 7, so this value alone can't show which one was returned;
    // handled_request and the number of sleeps do.
    status.files = 7;
    put_request_file(dir / ".tarnwick" / "status.json", write_folder_status_json(status));
  };
  auto r = request_sync(dir.path(), std::chrono::seconds(5), clock.waits());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->files, 7u);
  std::string request = request_file_text(dir / ".tarnwick" / "sync-request");
  EXPECT_EQ(r->handled_request, request);
  EXPECT_EQ(request.size(), 36u);
  EXPECT_NE(core::v7_id_time_ms(request), 0) << request;  // a version-7 UUID
  // One sleep led to the status for the other request, which had to be passed over, and the second
  // to the matching one.
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{kRequestPoll, kRequestPoll}));
}

TEST(RequestSync, TimesOutAndLeavesTheRequestForTheOwner) {
  tw::testing::TempDir dir;
  put_owner_lock(dir.path(), 1'000);
  FakeRequestClock clock;
  // clock.owner is not set, so no status is ever written and only the clock can end the wait.
  auto r = request_sync(dir.path(), std::chrono::milliseconds(120), clock.waits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FolderErrorKind::TimedOut);
  EXPECT_EQ(clock.sleeps.size(), 3u);  // looked at 0, 50 and 100 ms; at 150 ms the time was up
  EXPECT_EQ(request_file_text(dir / ".tarnwick" / "sync-request").size(), 36u);
}

TEST(RequestKey, MadeOnceOwnerOnlyAndReadTrimmed) {
  tw::testing::TempDir dir;
  const fs::path keys = dir / "app" / "data";
  // With creation not allowed, a missing key is simply no result.
  EXPECT_FALSE(read_or_create_request_key(keys, false));
  auto made = read_or_create_request_key(keys, true);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 64u);
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos) << *made;
  struct stat st{};
  ASSERT_EQ(::stat((keys / "folder-request.key").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_or_create_request_key(keys, true), made);  // kept, not made again
  EXPECT_EQ(read_or_create_request_key(keys, false), made);
  EXPECT_EQ(std::distance(fs::directory_iterator(keys), fs::directory_iterator()), 1);  // no temporary left

  put_request_file(keys / "folder-request.key", "  " + *made + "\r\n");
  EXPECT_EQ(read_or_create_request_key(keys, false), made);
  // A key cut short counts as none, and a new one replaces it when one may be made.
  put_request_file(keys / "folder-request.key", std::string(31, 'a'));
  // 31 characters are too few to be a key. Without leave to create, the call gives nothing rather
  // than the short text.
  EXPECT_FALSE(read_or_create_request_key(keys, false));
  auto remade = read_or_create_request_key(keys, true);
  ASSERT_TRUE(remade);
  EXPECT_NE(remade, made);
  // Reading again without leave to create proves that the new key reached the disk and was not
  // just returned.
  EXPECT_EQ(read_or_create_request_key(keys, false), remade);
}

TEST(RequestKey, SameKeyComparesLengthThenEveryByte) {
  EXPECT_TRUE(same_request_key("abc", "abc"));
  EXPECT_TRUE(same_request_key("", ""));
  EXPECT_FALSE(same_request_key("abc", "abd"));
  EXPECT_FALSE(same_request_key("xbc", "abc"));
  EXPECT_FALSE(same_request_key("abc", "abcd"));
  // The explicit length keeps the NUL as a third byte. Built from the literal alone, the view
  // would stop at "ab" and the two would be equal.
  EXPECT_FALSE(same_request_key(std::string_view("ab\0", 3), "ab"));
}

// Depth counts from the source folder: a.csv is on the first level and one/b.md on the second. The
// folder one/two is still created, but c.md inside it would be a third level and is left out.
TEST(CopyPathLimited, TwoLevelsOfFilesLinksSkipped) {
  tw::testing::TempDir dir;
  const fs::path src = dir / "drop";
  put_request_file(src / "a.csv", "title\nA\n");
  put_request_file(src / "one" / "b.md", "# B\n");
  put_request_file(src / "one" / "two" / "c.md", "# C\n");
  put_request_file(dir / "secret.txt", "private");
  fs::create_symlink(dir / "secret.txt", src / "link.csv");
  // This link leads back to the directory that holds the source, so following it would copy
  // secret.txt and come round to drop again.
  fs::create_directory_symlink(dir.path(), src / "up");

  ASSERT_TRUE(copy_path_limited(src, dir / "copy", kImportCopyDepth));
  std::vector<std::string> copied;
  for (const auto& e : fs::recursive_directory_iterator(dir / "copy")) {
    // The trailing slash tells an empty directory from a file of the same name in the expected
    // list.
    copied.push_back(e.path().lexically_relative(dir / "copy").generic_string() + (e.is_directory() ? "/" : ""));
  }
  // Directory iteration has no fixed order, so the list is sorted before it is compared.
  std::ranges::sort(copied);
  EXPECT_EQ(copied, (std::vector<std::string>{"a.csv", "one/", "one/b.md", "one/two/"}));
  EXPECT_EQ(request_file_text(dir / "copy" / "one" / "b.md"), "# B\n");
}

TEST(CopyPathLimited, FailsOnWhatCannotBeCopied) {
  tw::testing::TempDir dir;
  EXPECT_FALSE(copy_path_limited(dir / "nope", dir / "copy", 2));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // A pipe is never opened: reading it would wait for a writer that may never come.
  auto r = copy_path_limited(dir / "pipe", dir / "copy", 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::not_supported));
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(InboxSourcePath, OnlyPlainStepsThatStayInsideTheInbox) {
  tw::testing::TempDir dir;
  const fs::path inbox = dir / "_inbox";
  put_request_file(inbox / ".twk" / "id1" / "x.csv", "title\n");
  put_request_file(dir / "outside.csv", "title\n");
  put_request_file(dir / "AGENTS.md", "# hi\n");
  fs::create_symlink(dir / "outside.csv", inbox / ".twk" / "id1" / "out.csv");
  fs::create_directory_symlink(dir.path(), inbox / ".twk" / "up");
  // Points at a good file inside the inbox, and is refused below all the same: a link is not
  // accepted whatever its target.
  fs::create_symlink(inbox / ".twk" / "id1" / "x.csv", inbox / ".twk" / "id1" / "inside-link.csv");

  // The result is the canonical path, so the expected side is made canonical too, in case the
  // temporary directory is itself reached through a link.
  EXPECT_EQ(inbox_source_path(dir.path(), ".twk/id1/x.csv"), fs::canonical(inbox / ".twk" / "id1" / "x.csv"));
  // Several of these would resolve to the existing x.csv, such as ".twk/id1/../id1/x.csv" or the
  // one with a doubled slash. They are refused for their form, not for where they end.
  for (std::string_view bad : {"", "..", "../outside.csv", ".twk/../../outside.csv", ".twk/id1/../id1/x.csv",
                               "./.twk/id1/x.csv", ".twk//id1/x.csv", ".twk/id1/x.csv/", "/etc/passwd",
                               ".twk/id1/out.csv", ".twk/up/AGENTS.md", ".twk/id1/inside-link.csv",
                               ".twk/id1/missing.csv"}) {
    EXPECT_FALSE(inbox_source_path(dir.path(), bad)) << bad;
  }
}

TEST(HandImportToOwner, RefusedBeforeAnythingIsWritten) {
  tw::testing::TempDir dir;
  put_request_file(dir / "Runs.csv", "title\nA\n");
  FakeRequestClock clock;
  auto r = hand_import_to_owner(dir / "v", dir / "app", ImportAsk{dir / "Runs.csv", std::nullopt, false},
                                std::chrono::seconds(5), clock.waits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FolderErrorKind::NoOwner);

  // With a live owner in place the first refusal is past, and the missing key in dir / "app"
  // becomes the next reason to refuse.
  put_owner_lock(dir / "v", 1'000, OwnerKind::Desktop);
  r = hand_import_to_owner(dir / "v", dir / "app", ImportAsk{dir / "Runs.csv", std::nullopt, false},
                           std::chrono::seconds(5), clock.waits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kNoRequestKeyText);
  EXPECT_FALSE(fs::exists(dir / "v" / "_inbox"));
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(HandImportToOwner, TimeOutTakesTheRequestBack) {
  tw::testing::TempDir dir;
  put_request_file(dir / "drop" / "Runs.csv", "title\nA\n");
  put_owner_lock(dir / "v", 1'000);
  // Without a key the call would be refused before its first poll, and the time-out would not be
  // reached.
  ASSERT_TRUE(read_or_create_request_key(dir / "app", true));
  FakeRequestClock clock;
  std::vector<std::string> copied;
  clock.owner = [&] {
    // Only the first poll is recorded; a later one would append the same paths again and spoil the
    // count of four.
    if (!copied.empty()) return;
    for (const auto& e : fs::recursive_directory_iterator(dir / "v" / "_inbox")) {
      copied.push_back(e.path().lexically_relative(dir / "v" / "_inbox").generic_string());
    }
    // Sorting puts each directory before its contents, so the file is the last of the four, at
    // index 3.
    std::ranges::sort(copied);
  };
  auto r = hand_import_to_owner(dir / "v", dir / "app", ImportAsk{dir / "drop", std::nullopt, false},
                                std::chrono::milliseconds(100), clock.waits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FolderErrorKind::TimedOut);
  ASSERT_EQ(copied.size(), 4u);  // .twk, .twk/<id>, .twk/<id>/drop, .twk/<id>/drop/Runs.csv
  EXPECT_TRUE(copied[3].ends_with("/drop/Runs.csv")) << copied[3];
  EXPECT_FALSE(fs::exists(dir / "v" / "_inbox" / ".twk"));
  // Unlike a timed-out sync request, which stays for the owner, a timed-out import must leave
  // neither its copy nor its request file behind.
  for (const auto& e : fs::directory_iterator(dir / "v" / ".tarnwick")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("import-request-")) << e.path();
  }
}

}  // namespace
}  // namespace tw::folder
