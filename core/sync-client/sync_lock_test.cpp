/*
 * Exercises taking, refusing, taking over and releasing the lock file against real files in a
 * temporary folder. Most tests write a lock text, then date the file relative to `kNow`, then call
 * take_sync_lock with a clock fixed at `kNow`, so ages are exact and no test has to sleep. Results
 * are read back from disk as well as from the returned lock: the file's text shows who holds it,
 * and the folder listing shows that no file moved aside was left behind. The races are covered
 * both by the observed variant, which acts at a fixed point of a takeover, and by two real
 * threads.
 */
#include "core/sync-client/sync_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "core/platform/atomic_file.h"
#include "core/platform/whole_file.h"
#include "core/testing/test_clock.h"
#include "core/testing/temp_dir.h"

namespace tw::sync_client {
namespace {

namespace fs = std::filesystem;

// The real time of the run, to the second: a lock naming a live process (process 1 here) must be
// dated after that process started to count as its holder's.
const int64_t kNow = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count() * 1000;
constexpr const char* kDesktopLock = "desktop 1 0123456789abcdef01234567";

// Writes the text as it stands, without a line end, and so gives the file the real time as its
// modification time. A test that needs a certain age must call set_modified_ms after this, not
// before.
void write_lock_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void set_modified_ms(const fs::path& path, int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The fallback is no lock text, so a missing file shows up as a failed comparison instead of an
// exception.
std::string file_text(const fs::path& path) { return platform::read_whole_file(path).value_or("<unreadable>"); }

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  // Directory order is unspecified, so the names are sorted before they are compared with a list.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool is_twk_lock_text(const std::string& text) {
  // The process id does not change during the run, so the pattern is built once. regex_match needs
  // the whole text to fit, so a trailing line end fails too.
  static const std::regex form("twk " + std::to_string(platform::current_process_id()) + " [0-9a-f]{24}");
  return std::regex_match(text, form);
}

TEST(SyncLockStale, OnlyMoreThanSixtySecondsCountsAndTheFutureHasNoAge) {
  struct Case {
    int64_t age_ms;
    bool stale;
  };
  // The limit is strict: 60,000 ms is still fresh and 60,001 ms is stale. A negative age puts the
  // file's time after now, as -5,000 gives `kNow` + 5,000.
  const Case cases[] = {{0, false}, {30'000, false}, {60'000, false}, {60'001, true}, {61'000, true},
                        {-5'000, false}, {-120'000, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(sync_lock_is_stale(kNow - c.age_ms, kNow), c.stale) << c.age_ms;
  }
}

TEST(SyncLockTake, NoFileTakesTheLockOncePerFolderUntilDropped) {
  testing::TempDir dir;
  testing::TestClock clock(kNow);
  const fs::path path = dir / "twk-sync.lock";
  {
    auto lock = take_sync_lock(dir.path(), false, clock);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path(), path);
    EXPECT_TRUE(is_twk_lock_text(file_text(path))) << file_text(path);
    EXPECT_EQ(file_text(path), lock->content());
    EXPECT_TRUE(lock->is_ours());
    // The same process asking again is kept out like any other holder.
    EXPECT_FALSE(take_sync_lock(dir.path(), false, clock));
    auto moved = std::move(*lock);
    EXPECT_TRUE(moved.is_ours());
    // Both objects are alive here, so the move itself must not delete the file; it goes when the
    // block closes.
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  auto desktop = take_sync_lock(dir.path(), true, clock);
  ASSERT_TRUE(desktop);
  // With position 0, rfind can match only at the start, which makes this a prefix check.
  EXPECT_EQ(desktop->content().rfind("desktop ", 0), 0u);
}

TEST(SyncLockTake, AnExistingFileIsTakenOverOnlyWhenStale) {
  struct Case {
    const char* name;
    int64_t modified_offset_ms;  // against the clock's now
    bool taken;
  };
  const Case cases[] = {
      {"fresh desktop lock", 0, false},      {"30 s old", -30'000, false}, {"exactly 60 s old", -60'000, false},
      {"61 s old", -61'000, true},           {"an hour old", -3'600'000, true},
      {"dated in the future", 5'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::TestClock clock(kNow);
    const fs::path path = dir / "twk-sync.lock";
    write_lock_text(path, kDesktopLock);
    set_modified_ms(path, kNow + c.modified_offset_ms);
    auto lock = take_sync_lock(dir.path(), false, clock);
    EXPECT_EQ(lock.has_value(), c.taken);
    if (c.taken) {
      EXPECT_TRUE(is_twk_lock_text(file_text(path))) << file_text(path);
    } else {
      EXPECT_EQ(file_text(path), kDesktopLock);
    }
    // Nothing is left aside under a ".stale" name either way.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"twk-sync.lock"});
  }
}

// A process started now, to play one that was given the id of a dead holder; ended when dropped.
class SleepingProcess {
 public:
  SleepingProcess() {
    char sleep_name[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_name, seconds, nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~SleepingProcess() {
    // No child was started when the id is 0, and kill with 0 would signal this test's whole
    // process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

TEST(SyncLockTake, AFreshFileIsTakenOverAtOnceWhenTheProcessItNamesIsNotItsHolder) {
  // Must stay alive through the loop, since one case depends on its id being in use.
  SleepingProcess newcomer;
  ASSERT_GT(newcomer.pid(), 0);
  const std::string self = std::to_string(platform::current_process_id());
  struct Case {
    std::string text;
    int64_t modified_offset_ms;
    bool taken;
  };
  // The newcomer starts no earlier than `kNow`, so a file dated 30,000 ms before that is well
  // beyond the 2,000 ms slack and cannot be its own. For this process's id the slack matters the
  // other way: `kNow` is cut to whole seconds and can lie up to a second before the process
  // started.
  const Case cases[] = {
      // No process has the id: the holder died.
      {"twk 999999999 0123456789abcdef01234567", 0, true},
      {"desktop 999999999 0123456789abcdef01234567", -1'000, true},
      // The id belongs to a process started after the file was written.
      {"twk " + std::to_string(newcomer.pid()) + " 0123456789abcdef01234567", -30'000, true},
      // A live holder that started before it wrote the file keeps it.
      {"twk " + self + " 0123456789abcdef01234567", 0, false},
      {"desktop 1 0123456789abcdef01234567", -30'000, false},
      // A file of another form names nobody to ask about: only its age frees it.
      {"twk 999999999", 0, false},
      {"app 999999999 0123456789abcdef01234567", 0, false},
      {"twk 999999999 0123456789ABCDEF01234567", 0, false},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::TempDir dir;
    testing::TestClock clock(kNow);
    const fs::path path = dir / "twk-sync.lock";
    write_lock_text(path, c.text);
    set_modified_ms(path, kNow + c.modified_offset_ms);
    auto lock = take_sync_lock(dir.path(), false, clock);
    EXPECT_EQ(lock.has_value(), c.taken);
    EXPECT_EQ(file_text(path), c.taken ? lock->content() : c.text);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"twk-sync.lock"});
  }
}

TEST(SyncLockHolder, IsTheProcessIdOfALockOfEitherKind) {
  EXPECT_EQ(sync_lock_holder_pid("twk 4242 0123456789abcdef01234567"), 4242u);
  EXPECT_EQ(sync_lock_holder_pid(kDesktopLock), 1u);
  // The form is exact: one space between parts, nothing after the digits, and a nonzero id that
  // fits 32 bits, which 99999999999 does not (the largest is 4294967295).
  for (std::string_view text : {"twk 4242", "twk 4242 0123456789abcdef01234567 x", "twk 0 0123456789abcdef01234567",
                                "twk -4 0123456789abcdef01234567", "twk 99999999999 0123456789abcdef01234567",
                                "twk  4242 0123456789abcdef01234567", "other 4242 0123456789abcdef01234567"}) {
    EXPECT_EQ(sync_lock_holder_pid(text), std::nullopt) << text;
  }
}

TEST(SyncLockTake, AFileFromTheFutureIsTakenOnceItsTimeIsMoreThanAMinutePast) {
  testing::TempDir dir;
  testing::TestClock clock(kNow);
  const fs::path path = dir / "twk-sync.lock";
  write_lock_text(path, kDesktopLock);
  set_modified_ms(path, kNow + 10'000);
  EXPECT_FALSE(take_sync_lock(dir.path(), false, clock));
  // The file is dated `kNow` + 10,000, so its age is now exactly 60,000 ms and it stays; one
  // millisecond more frees it.
  clock.set(kNow + 70'000);
  EXPECT_FALSE(take_sync_lock(dir.path(), false, clock));
  clock.set(kNow + 70'001);
  EXPECT_TRUE(take_sync_lock(dir.path(), false, clock));
}

TEST(SyncLockTake, AHolderThatTouchesTheStaleFileMeanwhileKeepsIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& aside)> touch;
    std::string kept_text;
  };
  const std::string renewed = "desktop 1 ffffffffffffffffffffffff";
  // The second case leaves the text alone and changes only the time, so comparing texts would not
  // notice it; the time has to be read again as well.
  const Case cases[] = {
      {"rewrote its text", [&](const fs::path& aside) { write_lock_text(aside, renewed); }, renewed},
      {"refreshed its time", [](const fs::path& aside) { set_modified_ms(aside, kNow); }, kDesktopLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::TestClock clock(kNow);
    const fs::path path = dir / "twk-sync.lock";
    write_lock_text(path, kDesktopLock);
    set_modified_ms(path, kNow - 61'000);
    int calls = 0;
    auto lock = take_sync_lock_observed(dir.path(), false, clock, [&](const fs::path& aside) {
      ++calls;
      EXPECT_EQ(aside.parent_path(), dir.path());
      EXPECT_TRUE(std::regex_match(aside.filename().string(), std::regex(R"(twk-sync\.lock\.[0-9a-f]{24}\.stale)")));
      c.touch(aside);
    });
    EXPECT_FALSE(lock);
    EXPECT_EQ(calls, 1);
    // The file is back under the lock's name with what the holder last wrote, so that holder still
    // owns it.
    EXPECT_EQ(file_text(path), c.kept_text);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"twk-sync.lock"});
  }
}

TEST(SyncLockTake, PuttingAStaleFileBackNeverReplacesALockTakenMeanwhile) {
  testing::TempDir dir;
  testing::TestClock clock(kNow);
  const fs::path path = dir / "twk-sync.lock";
  write_lock_text(path, kDesktopLock);
  set_modified_ms(path, kNow - 61'000);
  const std::string newcomer = "desktop 2 aaaaaaaaaaaaaaaaaaaaaaaa";
  // The file aside has changed, so the takeover must be given up, but its old name is occupied
  // again. The newcomer's file has to win and the one aside has to disappear, not overwrite it.
  auto lock = take_sync_lock_observed(dir.path(), false, clock, [&](const fs::path& aside) {
    write_lock_text(aside, "desktop 1 rewritten");  // the old holder is alive after all
    write_lock_text(path, newcomer);                 // and a third process took the free name
  });
  EXPECT_FALSE(lock);
  EXPECT_EQ(file_text(path), newcomer);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"twk-sync.lock"});
}

TEST(SyncLockTake, OfTwoTakingTheSameStaleFileExactlyOneGetsIt) {
  // The outcome depends on how the threads interleave, so the race is repeated in a new folder
  // each round.
  for (int round = 0; round < 40; ++round) {
    testing::TempDir dir;
    testing::TestClock clock(kNow);
    const fs::path path = dir / "twk-sync.lock";
    write_lock_text(path, kDesktopLock);
    set_modified_ms(path, kNow - 61'000);
    // Each thread writes its own slot, and the joins come before either is read. Declared after
    // `dir`, the locks are released before the folder goes.
    std::optional<SyncLock> got[2];
    std::thread a([&] { got[0] = take_sync_lock(dir.path(), false, clock); });
    std::thread b([&] { got[1] = take_sync_lock(dir.path(), false, clock); });
    a.join();
    b.join();
    // Stops the test when neither got the lock, as the next line would then dereference an empty
    // optional.
    ASSERT_EQ(got[0].has_value() + got[1].has_value(), 1) << "round " << round;
    const SyncLock& winner = got[0] ? *got[0] : *got[1];
    EXPECT_EQ(file_text(path), winner.content());
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"twk-sync.lock"});
  }
}

TEST(SyncLockRelease, AFileOfAnotherHolderStays) {
  testing::TempDir dir;
  const fs::path path = dir / "twk-sync.lock";
  {
    auto lock = take_sync_lock(dir.path(), false);
    ASSERT_TRUE(lock);
    // Replaces the text under a held lock; dropping the lock must compare texts and leave this
    // file alone.
    write_lock_text(path, kDesktopLock);
    EXPECT_FALSE(lock->is_ours());
  }
  EXPECT_EQ(file_text(path), kDesktopLock);
  {
    // A folder that does not exist gives no lock rather than an exception.
    auto lock = take_sync_lock(dir / "no-such-folder", false);
    EXPECT_FALSE(lock);
  }
}

TEST(SyncLockToken, IsTwentyFourLowerCaseHexDigitsAndFresh) {
  const std::string a = sync_lock_token();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{24}"))) << a;
  // Two tokens of 96 random bits are practically never equal, so a match means the bytes are not
  // fresh.
  EXPECT_NE(a, sync_lock_token());
}

}  // namespace
}  // namespace tw::sync_client
