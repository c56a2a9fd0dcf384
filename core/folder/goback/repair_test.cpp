// The repair from the newest sound backup, on real data folders made by an engine and backups
// copied from them: which backup is chosen, what moves aside and under which name, when a repair
// may run at all, the locked file's copy, and a repair killed half-way and run again.
#include "core/folder/goback/repair.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/folder/goback/backups.h"
#include "core/platform/file_lock.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locked/locked_database.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/data_copy.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/testing/child_process.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"
#include "core/testing/test_clock.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The parent test passes "<data folder>|<app folder>" in this variable. Where it is unset, as in
// an ordinary run of the test program, the child test skips itself.
constexpr std::string_view kRepairKillEnv = "TWK_TEST_REPAIR_KILL";
// Must spell the suite and test name of the child TEST below exactly, since the kill test starts
// the child by this name.
constexpr std::string_view kRepairKillChild = "BackupRepairChild.IsKilledAfterTheDamagedFileMovedAside";
// 2026-12-19 10:11:12 UTC.
const system_clock::time_point kRepairNow = sys_days{year{2026} / 12 / 19} + hours{10} + minutes{11} + seconds{12};
// What repair_stamp gives for kRepairNow. The expected kept names in these tests are built from
// it, so the two constants have to change together.
constexpr std::string_view kRepairStamp = "20261219-101112";

// Overwrites `count` bytes at `offset` with a pattern that is no valid page content.
void overwrite_bytes(const fs::path& path, std::streamoff offset, size_t count) {
  // Opening with both in and out keeps the existing bytes and the file's length. With out alone
  // the stream would truncate the file, and the damage would no longer be limited to the chosen
  // range.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  const std::string junk(count, '\xA7');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// Every file name in the folder with its bytes (sub-folders as "<name>/").
std::map<std::string, std::string> repair_folder_state(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(e.path(), folder).string();
    // The slash keeps an empty folder visible in the map and makes a folder differ from an empty
    // file of the same name, so a stray folder made by a repair also breaks the comparison.
    out[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : tw::testing::read_file(e.path());
  }
  return out;
}

// The listing's time for a backup follows this file time: 1'700'000'000 seconds here is expected
// back as 1'700'000'000'000 ms in RepairResult::at.
void set_backup_time(const fs::path& path, int64_t unix_seconds) {
  fs::last_write_time(path, file_clock::from_sys(sys_seconds{seconds{unix_seconds}}));
}

// A data folder with an account in it and the app data folder (here its own) for the backups.
class BackupRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening creates the account's files. The engine is closed again before a test body runs,
    // because the tests overwrite main.sqlite directly and count the sessions that are still open.
    auto engine = core::Engine::open_at({data_, std::string("device-repair")});
    ASSERT_TRUE(engine) << engine.error().text();
    engine->close();
  }

  // Copies the account into `backups/<name>` with the given file time.
  fs::path make_backup(std::string_view name, int64_t unix_seconds) {
    fs::create_directories(backups_folder(app_));
    const fs::path path = backups_folder(app_) / name;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function has to return a path.
    auto copied = core::copy_main_database(data_, path);
    EXPECT_TRUE(copied) << copied.error().text();
    // Set after the copy, since writing the file would replace the time with the present one.
    set_backup_time(path, unix_seconds);
    return path;
  }

  // Gives the repair the fixed clock and a secret store inside the temporary folder; with a null
  // store, restore_backup would open the current user's own. Both members are mutable because this
  // const method hands out non-const pointers to them.
  RepairHooks hooks() const {
    RepairHooks h;
    h.clock = &repair_clock_;
    h.store = &store_;
    return h;
  }

  fs::path main() const { return data_ / "main.sqlite"; }
  // The suffix goes after ".sqlite", so kept("-wal") is "main.broken-20261219-101112.sqlite-wal",
  // the name SQLite would look for beside the kept file.
  fs::path kept(std::string_view suffix = "") const {
    return data_ / fmt::format("main.broken-{}.sqlite{}", kRepairStamp, suffix);
  }

  // Declared first because the paths and the store below are initialised from it. Members are
  // destroyed in reverse order, so the folder also outlives the store.
  tw::testing::TempDir dir_;
  fs::path data_ = dir_ / "data";
  fs::path app_ = dir_ / "app";
  mutable platform::SecretStore store_{dir_ / "credentials"};
  // Milliseconds, the unit in which restore_backup reads the clock through now_ms(). The time
  // stands still unless a test moves it, so repeated repairs in one test get the same stamp.
  mutable tw::testing::TestClock repair_clock_{
      std::chrono::duration_cast<milliseconds>(kRepairNow.time_since_epoch()).count()};
};

TEST_F(BackupRepair, NewestSoundBackupReplacesTheDamagedFileWhichIsKeptWithItsLog) {
  make_backup("hourly-old.sqlite", 1'700'000'000);
  const fs::path newest = make_backup("hourly-new.sqlite", 1'700'003'600);
  // The first 100 bytes are SQLite's file header. Without it the newer backup fails its quick
  // check, and the choice has to fall on the older one.
  overwrite_bytes(newest, 0, 100);  // no longer a database at all
  const std::string backup_bytes = tw::testing::read_file(backups_folder(app_) / "hourly-old.sqlite");
  // Bytes 4096 to 12287 are lost while the header stays intact. The damaged bytes are read only
  // after this, for the comparison with the kept file.
  overwrite_bytes(main(), 4096, 4096 * 2);
  const std::string damaged = tw::testing::read_file(main());
  tw::testing::write_file(data_ / "main.sqlite-wal", "the damaged file's log");
  tw::testing::write_file(data_ / "main.sqlite-shm", "its index");

  const auto repaired = restore_backup(data_, app_, hooks());
  ASSERT_TRUE(repaired) << repaired.error();
  // No locked copy was made among the backups, so the last field stays empty.
  EXPECT_EQ(*repaired, (RepairResult{"hourly-old.sqlite", kept().string(), 1'700'000'000'000, std::nullopt}));
  EXPECT_EQ(tw::testing::read_file(main()), backup_bytes);
  EXPECT_EQ(tw::testing::read_file(kept()), damaged);
  EXPECT_EQ(tw::testing::read_file(kept("-wal")), "the damaged file's log");
  EXPECT_EQ(tw::testing::read_file(kept("-shm")), "its index");
  // A log left under the old name would sit beside the restored file, and SQLite could take it for
  // that file's own.
  EXPECT_FALSE(fs::exists(data_ / "main.sqlite-wal"));
  EXPECT_FALSE(fs::exists(data_ / "main.sqlite-shm"));
  EXPECT_FALSE(fs::exists(data_ / "main.sqlite.restoring"));

  // Comes after the byte comparisons, because an open engine may write to the files they read.
  auto reopened = core::Engine::open_at({data_, std::string("device-repair")});
  EXPECT_TRUE(reopened) << reopened.error().text();
}

TEST_F(BackupRepair, WithoutASoundBackupNothingIsMoved) {
  const fs::path pristine = dir_ / "pristine" / "main-copy.sqlite";
  fs::create_directories(pristine.parent_path());
  struct Case {
    std::string_view what;
    std::function<void()> make;
  };
  // The cases share one backups folder and add to it in turn, so their order matters: the second
  // creates the folder that the later ones write into, and by the last one it also holds two
  // failing backups. The weekly file is a sound database, so it is its name that keeps it out of
  // the listing.
  const Case cases[] = {
      {"no backups folder", [] {}},
      {"an empty backups folder", [&] { fs::create_directories(backups_folder(app_)); }},
      {"a backup that is no database",
       [&] { tw::testing::write_file(backups_folder(app_) / "daily-1.sqlite", "plain text, not SQLite"); }},
      {"a backup with a page overwritten",
       [&] {
         fs::copy_file(pristine, backups_folder(app_) / "hourly-2.sqlite");
         overwrite_bytes(backups_folder(app_) / "hourly-2.sqlite", 4096, 8192);
       }},
      {"only files that are no backups", [&] { fs::copy_file(pristine, backups_folder(app_) / "weekly-1.sqlite"); }},
  };
  // The lambdas above read this copy when the loop calls them, so it has to exist by then and be
  // taken before main.sqlite is damaged on the next line.
  ASSERT_TRUE(core::copy_main_database(data_, pristine));
  overwrite_bytes(main(), 0, 100);
  for (const Case& c : cases) {
    c.make();
    // Taken after the case has made its files and over the whole temporary folder, so a change to
    // the data folder, the backups or the credentials would show.
    const auto before = repair_folder_state(dir_.path());
    const auto repaired = restore_backup(data_, app_, hooks());
    ASSERT_FALSE(repaired) << c.what;
    EXPECT_EQ(repaired.error(), kNoSoundBackupText) << c.what;
    EXPECT_EQ(repair_folder_state(dir_.path()), before) << c.what;
  }
}

TEST_F(BackupRepair, RepairsWithoutADataFileAndOverALeftoverCopy) {
  const fs::path backup = make_backup("daily-1.sqlite", 1'700'000'000);
  fs::remove(main());
  // The staging copy must go into a new file, so copy_into_place removes a leftover of this name
  // first. Its old text must not end up in main.sqlite.
  tw::testing::write_file(data_ / "main.sqlite.restoring", "half a copy from an attempt that failed");
  const auto repaired = restore_backup(data_, app_, hooks());
  ASSERT_TRUE(repaired) << repaired.error();
  // The kept name is worked out before anything moves and is reported even when there was no file
  // to move.
  EXPECT_EQ(repaired->kept_as, kept().string());
  EXPECT_FALSE(fs::exists(kept())) << "nothing was there to keep";
  EXPECT_EQ(tw::testing::read_file(main()), tw::testing::read_file(backup));
  EXPECT_FALSE(fs::exists(data_ / "main.sqlite.restoring"));
}

TEST_F(BackupRepair, AKeptCopyIsNeverOverwritten) {
  make_backup("hourly-1.sqlite", 1'700'000'000);
  overwrite_bytes(main(), 0, 100);
  const std::string first_damage = tw::testing::read_file(main());
  ASSERT_TRUE(restore_backup(data_, app_, hooks()));
  // A second repair within the same second, and a third.
  overwrite_bytes(main(), 0, 50);
  // Fifty junk bytes over the restored file, not a hundred, so that the second damaged file can be
  // told from the first when both are read back at the end.
  const std::string second_damage = tw::testing::read_file(main());
  const auto second = restore_backup(data_, app_, hooks());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->kept_as, (data_ / fmt::format("main.broken-{}-2.sqlite", kRepairStamp)).string());
  // A log alone is enough to make a name taken: the plain name and "-2" belong to kept files and
  // "-3" to this log, so the third repair must use "-4". Otherwise its kept file would be paired
  // with a foreign log.
  tw::testing::write_file(data_ / fmt::format("main.broken-{}-3.sqlite-wal", kRepairStamp), "a log whose file is gone");
  // main.sqlite is sound at this point. restore_backup does not check it and moves it aside all
  // the same; that decision belongs to check_repair_need.
  const auto third = restore_backup(data_, app_, hooks());
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->kept_as, (data_ / fmt::format("main.broken-{}-4.sqlite", kRepairStamp)).string());
  EXPECT_EQ(tw::testing::read_file(kept()), first_damage);
  EXPECT_EQ(tw::testing::read_file(second->kept_as), second_damage);
}

TEST_F(BackupRepair, QuickCheckPassesOnlyAWholeDatabase) {
  const fs::path sound = make_backup("hourly-1.sqlite", 1'700'000'000);
  const fs::path damaged = dir_ / "damaged.sqlite";
  fs::copy_file(sound, damaged);
  overwrite_bytes(damaged, 4096, 8192);
  const fs::path truncated = dir_ / "truncated.sqlite";
  // Cuts the file to 4196 bytes, so the header is whole but the pages it counts are no longer
  // there.
  tw::testing::write_file(truncated, tw::testing::read_file(sound).substr(0, 4096 + 100));
  tw::testing::write_file(dir_ / "empty.sqlite", "");
  // Matches the first 15 bytes of SQLite's 16-byte signature, but has a space where the closing
  // zero byte belongs.
  tw::testing::write_file(dir_ / "text.sqlite", "SQLite format 3 but only words");
  struct Case {
    fs::path file;
    bool passes;
  };
  // The missing file already fails at the size query, before SQLite is asked to open anything.
  for (const Case& c : {Case{sound, true}, Case{damaged, false}, Case{truncated, false},
                        Case{dir_ / "empty.sqlite", false}, Case{dir_ / "text.sqlite", false},
                        Case{dir_ / "missing.sqlite", false}, Case{dir_.path(), false}}) {
    EXPECT_EQ(passes_quick_check(c.file), c.passes) << c.file;
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing.sqlite")) << "the check creates nothing";
}

TEST(BackupRepairNames, StampAndFreeNames) {
  EXPECT_EQ(repair_stamp(kRepairNow), kRepairStamp);
  // The stamp has whole seconds, so 10:11:12.999 still gives "101112". Two repairs within one
  // second therefore share a stamp, and free_kept_name has to tell them apart.
  EXPECT_EQ(repair_stamp(kRepairNow + milliseconds{999}), kRepairStamp);
  tw::testing::TempDir dir;
  EXPECT_EQ(free_kept_name(dir.path(), "locked", "S"), "locked.broken-S.sqlite");
  // An index without its database still reserves the name, so the next call moves on to "-2".
  tw::testing::write_file(dir / "locked.broken-S.sqlite-shm", "");
  EXPECT_EQ(free_kept_name(dir.path(), "locked", "S"), "locked.broken-S-2.sqlite");
}

TEST_F(BackupRepair, OnlyADamagedOrMissingFileMayBeRepaired) {
  int probes = 0;
  std::optional<EngineError> probe_error;
  // Reads probe_error by reference at each call, so setting it later turns the same probe from one
  // that opens the account into one that fails. The counter shows whether the check asked the
  // engine at all.
  const OpenEngineProbe probe = [&]() -> Result<void> {
    ++probes;
    if (probe_error) return std::unexpected(*probe_error);
    return {};
  };

  // Healthy: the engine opens, so there is nothing to repair.
  auto fine = check_repair_need(data_, probe);
  ASSERT_FALSE(fine);
  EXPECT_EQ(fine.error().message, kDataFileFineText);
  EXPECT_EQ(fine.error().fix, kDataFileFineFix);
  EXPECT_EQ(probes, 1);

  // Healthy, but the engine refuses it for another reason (busy, newer schema ...): its error.
  probe_error = EngineError::make(ErrorCode::Storage, "The database is busy: locked.", "Try again.");
  // The file is still sound, so the check asks the probe again and hands its error on instead of
  // saying that the file is fine.
  auto busy = check_repair_need(data_, probe);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "The database is busy: locked.");

  struct Case {
    std::string_view what;
    std::streamoff offset;
    size_t count;
  };
  // One case per way of finding damage: without its header the file is not a database, while with
  // bytes 4096 to 12287 overwritten the header survives and the quick check has to notice. The
  // probe still returns its error here, so calling it would fail the case too.
  for (const Case& c : {Case{"not a database", 0, 100}, Case{"a page overwritten", 4096, 4096 * 2}}) {
    tw::testing::TempDir other;
    auto made = core::Engine::open_at({other / "data", std::string("device-repair")});
    ASSERT_TRUE(made);
    // Assigning an error destroys the engine held in `made`, which lets go of the files and its
    // session before the file is damaged. An open session would turn the expected answer into a
    // refusal.
    made = std::unexpected(EngineError::make(ErrorCode::Internal, "closed", ""));
    overwrite_bytes(other / "data" / "main.sqlite", c.offset, c.count);
    probes = 0;
    auto need = check_repair_need(other / "data", probe);
    ASSERT_TRUE(need) << c.what << ": " << need.error().text();
    EXPECT_EQ(*need, RepairNeed::Damaged) << c.what;
    EXPECT_EQ(probes, 0) << c.what << ": a damaged file is never opened as an account";

    // Another program holds a session: no file is swapped under it.
    fs::create_directories(other / "data" / "sessions");
    // A lock file held in "sessions" is what counts as an open program. `session` has to stay
    // alive until the check has run, since closing the file would release the lock.
    auto session = platform::create_new_read_write(other / "data" / "sessions" / "other.lock");
    ASSERT_TRUE(session);
    ASSERT_EQ(platform::try_lock_exclusive(*session), platform::TryLockResult::Acquired);
    auto held = check_repair_need(other / "data", probe);
    ASSERT_FALSE(held) << c.what;
    EXPECT_EQ(held.error().message, "1 program has the account open, so its data file cannot be replaced now.");
    EXPECT_EQ(held.error().fix, kRepairFailedFix);
  }

  // No data file at all, as an interrupted repair leaves it: the repair goes on, and the check
  // creates nothing.
  fs::remove(main());
  probes = 0;
  auto missing = check_repair_need(data_, probe);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, RepairNeed::Missing);
  EXPECT_EQ(probes, 0);
  EXPECT_FALSE(fs::exists(main()));
  fs::create_directories(data_ / "sessions");
  auto session = platform::create_new_read_write(data_ / "sessions" / "other.lock");
  ASSERT_TRUE(session);
  ASSERT_EQ(platform::try_lock_exclusive(*session), platform::TryLockResult::Acquired);
  // The session count is checked for a missing file as well: another program may still have the
  // account open although main.sqlite is gone.
  auto missing_held = check_repair_need(data_, probe);
  ASSERT_FALSE(missing_held);
  EXPECT_EQ(missing_held.error().code, ErrorCode::Refused);
  EXPECT_FALSE(fs::exists(main()));
}

// A keyed file holding one text, as locked.sqlite and its backups are.
void put_keyed_database(const fs::path& path, const core::LockedKey& key, std::string_view text) {
  // The key is applied before the first statement, so the table is written under it. A failed
  // ASSERT leaves just this helper, and the calling test runs on.
  auto conn = core::Connection::open_read_write(path.string());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(core::apply_locked_key_pragma(*conn, key));
  ASSERT_TRUE(conn->execute_batch(fmt::format("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('{}');", text)));
}

// Failures come back as marker texts rather than assertions, so a failed comparison in the test
// shows which step went wrong. The text is copied into the returned string before the statement
// that owns it is destroyed.
std::string keyed_database_text(const fs::path& path, const core::LockedKey& key) {
  auto conn = core::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!conn || !core::apply_locked_key_pragma(*conn, key)) return "<no open>";
  auto st = core::prepare_sql(*conn, "SELECT x FROM t");
  if (!st) return "<no read>";
  auto row = core::sqlite_rows_next(*st);
  if (!row || !*row) return "<no row>";
  return reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0));
}

// Sets TW_LOCKED_KEY for one test.
class LockedKeyEnv {
 public:
  // setenv copies the value, so the temporary hex string may go at the end of the statement. The 1
  // replaces a value that is already set.
  explicit LockedKeyEnv(const core::LockedKey& key) { ::setenv("TW_LOCKED_KEY", core::locked_key_hex(key).c_str(), 1); }
  ~LockedKeyEnv() { ::unsetenv("TW_LOCKED_KEY"); }
  // A copy would unset the variable in its own destructor while the test still needs it.
  LockedKeyEnv(const LockedKeyEnv&) = delete;
  LockedKeyEnv& operator=(const LockedKeyEnv&) = delete;
};

TEST_F(BackupRepair, TheLockedCopyComesBackOnlyWhenItPassesUnderTheKey) {
  core::LockedKey key{};
  core::LockedKey other_key{};
  for (size_t i = 0; i < key.size(); ++i) {
    // The keys differ in every byte: i + 1 equals 200 - i only for 2i = 199, which no whole i
    // satisfies. The first bytes are 1 and 200.
    key[i] = static_cast<uint8_t>(i + 1);
    other_key[i] = static_cast<uint8_t>(200 - i);
  }
  const LockedKeyEnv env(key);
  struct Case {
    std::string_view what;
    std::optional<core::LockedKey> backup_key;  // none: no locked copy in the backup
    bool put_back;
  };
  // All three repairs must succeed for main.sqlite; the locked copy just decides whether
  // locked.sqlite changes too. A copy under another key is turned down by sound_locked_backup
  // before a file is moved.
  for (const Case& c : {Case{"a sound copy under the key", key, true},
                        Case{"a copy under another key", other_key, false}, Case{"no copy", std::nullopt, false}}) {
    tw::testing::TempDir run;
    const fs::path data = run / "data";
    const fs::path app = run / "app";
    {
      // The inner scope destroys the engine before the files are copied, replaced and damaged
      // below.
      auto engine = core::Engine::open_at({data, std::string("device-repair")});
      ASSERT_TRUE(engine) << engine.error().text();
    }
    fs::create_directories(backups_folder(app));
    ASSERT_TRUE(core::copy_main_database(data, backups_folder(app) / "hourly-1.sqlite"));
    // The helper creates its table in a fresh file, so whatever the engine left under this name
    // has to go first. Removing a file that is not there is no error.
    fs::remove(data / "locked.sqlite");
    put_keyed_database(data / "locked.sqlite", key, "current");
    if (c.backup_key) {
      fs::create_directories(locked_backups_folder(app));
      // The locked copy has the same file name as the main backup, in its own folder; that name is
      // how the repair finds the pair.
      put_keyed_database(locked_backups_folder(app) / "hourly-1.sqlite", *c.backup_key, "backup");
    }
    overwrite_bytes(data / "main.sqlite", 0, 100);
    RepairHooks h = hooks();
    const auto repaired = restore_backup(data, app, h);
    ASSERT_TRUE(repaired) << c.what << ": " << repaired.error();
    const fs::path kept_locked = data / fmt::format("locked.broken-{}.sqlite", kRepairStamp);
    if (c.put_back) {
      EXPECT_EQ(repaired->locked_kept_as, kept_locked.string()) << c.what;
      // The stored texts tell the files apart: "backup" has to be in place now, and "current"
      // under the kept name.
      EXPECT_EQ(keyed_database_text(data / "locked.sqlite", key), "backup") << c.what;
      EXPECT_EQ(keyed_database_text(kept_locked, key), "current") << c.what;
    } else {
      EXPECT_EQ(repaired->locked_kept_as, std::nullopt) << c.what;
      EXPECT_EQ(keyed_database_text(data / "locked.sqlite", key), "current") << c.what;
      EXPECT_FALSE(fs::exists(kept_locked)) << c.what;
    }
    // Holds in all three cases: a copy that is put back is renamed away from this name, and one
    // that is turned down is not staged at all.
    EXPECT_FALSE(fs::exists(data / "locked.sqlite.restoring")) << c.what;
  }
}

// Runs only as the child of the kill test: repairs and is killed right after the damaged file
// moved aside.
TEST(BackupRepairChild, IsKilledAfterTheDamagedFileMovedAside) {
  const char* raw = std::getenv(std::string(kRepairKillEnv).c_str());
  if (raw == nullptr) GTEST_SKIP() << "only runs as the child of the repair kill test";
  const std::string_view plan(raw);
  const size_t bar = plan.find('|');
  ASSERT_NE(bar, std::string_view::npos);
  // The data folder's parent is the parent test's temporary folder, so this is the same
  // credentials path as the fixture's store_. The clock is left unset, so the child stamps its
  // kept file with the real time.
  platform::SecretStore store(fs::path(plan.substr(0, bar)).parent_path() / "credentials");
  RepairHooks h;
  h.store = &store;
  h.after_step = [](int step) {
    // Step 4 comes after the rename of main.sqlite and before its log and index are moved. SIGKILL
    // cannot be caught, so no destructor or cleanup runs, much as in a crash.
    if (step == 4) ::raise(SIGKILL);
  };
  (void)restore_backup(fs::path(plan.substr(0, bar)), fs::path(plan.substr(bar + 1)), h);
  FAIL() << "the child was not killed";
}

TEST_F(BackupRepair, AKilledRepairLeavesNoDataFileAndTheNextOneCompletes) {
  const fs::path backup = make_backup("hourly-1.sqlite", 1'700'000'000);
  overwrite_bytes(main(), 0, 100);
  const std::string damaged = tw::testing::read_file(main());
  tw::testing::write_file(data_ / "main.sqlite-wal", "the damaged file's log, still in place when the child dies");
  const pid_t pid = tw::testing::spawn_test_child(
      "twk_folder_tests", kRepairKillChild, fmt::format("{}={}|{}", kRepairKillEnv, data_.string(), app_.string()));
  ASSERT_GT(pid, 0);
  const int status = tw::testing::wait_for_child(pid);
  // A child that skipped, failed or returned would exit normally, and the rest of the test would
  // then prove nothing about an interrupted repair.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with status " << status;
  EXPECT_FALSE(fs::exists(main()));

  const OpenEngineProbe never = []() -> Result<void> {
    ADD_FAILURE() << "a missing data file must not be opened as an account";
    return {};
  };
  auto need = check_repair_need(data_, never);
  ASSERT_TRUE(need);
  EXPECT_EQ(*need, RepairNeed::Missing);
  // There is no main.sqlite to move this time, but move_aside still takes the leftover log to the
  // new kept name before the backup is put in place.
  const auto repaired = restore_backup(data_, app_, hooks());
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(tw::testing::read_file(main()), tw::testing::read_file(backup));
  EXPECT_FALSE(fs::exists(data_ / "main.sqlite-wal")) << "the old log must never meet the restored file";
  // The child's kept copy stays; the damaged bytes are not lost.
  bool kept_damage = false;
  // The child used the real clock, so its kept name is not known here and the folder is searched
  // by prefix. The extension test leaves out kept logs, whose extension is ".sqlite-wal".
  for (const auto& e : fs::directory_iterator(data_)) {
    if (e.path().filename().native().starts_with("main.broken-") && e.path().extension() == ".sqlite") {
      kept_damage = kept_damage || tw::testing::read_file(e.path()) == damaged;
    }
  }
  EXPECT_TRUE(kept_damage);
}

}  // namespace
}  // namespace tw::folder
