/*
 * Exercises the engine over real files in a temporary folder: opening, reopening and closing it,
 * session lock files, device ids and keys, the locked file, refused opens, and the choice between
 * its two connections for a read. The fixture's open() works on one folder, so a test reopens it
 * by ending one engine's scope and calling open() again. Two tests start the test program again as
 * child processes, pass the folder in an environment variable and read the files the children
 * leave there. The last group keeps the writer busy, on the test's own thread or through
 * HeldWrite, and watches the reader's flag in the engine's shared state.
 */
#include "core/tarnwick-core/engine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/environment.h"
#include "core/platform/file_lock.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/account_counts.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/child_process.h"
#include "core/testing/temp_dir.h"


namespace tw::core {
namespace {

namespace fs = std::filesystem;

// Because an error code is passed, a missing sessions folder gives an empty list instead of an
// exception. A test that expects no lock files therefore also passes when that folder was not
// made.
std::vector<fs::path> lock_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder / "sessions", ec)) out.push_back(e.path());
  return out;
}

// Failures are recorded without ending the test: when the row cannot be read, T{} comes back, 0
// for a count or an empty string for text, so a caller inside a read lambda can still wrap it in a
// Result.
template <class T>
T engine_value_of(Connection& c, std::string_view sql) {
  auto st = prepare_sql(c, sql);
  EXPECT_TRUE(st) << st.error().text;
  auto v = query_row(*st, {}, column<T>(0));
  EXPECT_TRUE(v) << v.error().text;
  return v.value_or(T{});
}

// A probe that cannot query counts as not attached, so an error in the Result comes from the read
// or write around it. Callers pick the value_or that fails their expectation in that case: false
// where the file should be attached, true where it should not.
Result<bool> attached(Engine& e, std::string_view name, bool on_writer) {
  auto probe = [&](Connection& c) -> Result<bool> {
    auto st = prepare_sql(c, "SELECT count(*) FROM pragma_database_list WHERE name = ?1");
    if (!st) return false;
    return query_row(*st, {name}, column<int64_t>(0)).value_or(0) > 0;
  };
  return on_writer ? e.write(probe) : e.read(probe);
}

class EngineTest : public ::testing::Test {
 protected:
  // Two levels that the fixture does not create, so opening the engine has to make the parent
  // folder too.
  fs::path folder() const { return dir_ / "data" / "nested"; }
  // The nullopt leaves the device id to the folder, which stores one in meta;
  // GivenDeviceIdLeavesMetaAlone passes an id instead.
  Engine open() {
    auto e = Engine::open_at({folder(), std::nullopt});
    EXPECT_TRUE(e) << e.error().text();
    return std::move(*e);
  }
  // Must stay above credentials_, whose initializer reads it. Members are destroyed in reverse
  // order and after a test's local engines, so the folder goes last, when those engines have
  // closed their files.
  tw::testing::TempDir dir_;
  // Keys of the app's own folders go to the credential store: never the person's own.
  platform::ScopedEnvVar credentials_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
};

TEST_F(EngineTest, NewFolderIsCreatedWithSchemaDeviceIdAndNoCheck) {
  Engine e = open();
  EXPECT_TRUE(fs::is_directory(folder() / "sessions"));
  EXPECT_TRUE(fs::exists(folder() / "main.sqlite"));
  EXPECT_TRUE(fs::exists(folder() / "vectors.sqlite"));
  EXPECT_FALSE(e.checked_at_open());
  EXPECT_TRUE(e.holds_session_lock());
  EXPECT_EQ(e.device_id().size(), 36u);
  EXPECT_EQ(e.app_data(), folder());
  // The lowest bit must be set, which makes the value odd and so rules out zero.
  EXPECT_NE(e.engine_random() & 1, 0u);
  auto stored = e.read([](Connection& c) { return meta_get(c, "device_id"); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value_or(""), e.device_id());
  auto version =
      e.read([](Connection& c) -> Result<int64_t> { return engine_value_of<int64_t>(c, "PRAGMA user_version"); });
  // The fallbacks differ from the expected values so that a failed read cannot pass: 0 against 1
  // here, -1 against 0 on the next check.
  EXPECT_EQ(version.value_or(0), 1);
  EXPECT_EQ(e.read_max_log_seq().value_or(-1), 0);
}

TEST_F(EngineTest, KeysLiveInAMemoryStoreUntilAnotherIsHandedOver) {
  const std::vector<uint8_t> key{1, 2, 3};
  {
    Engine e = open();
    std::shared_ptr<KeyStore> first = e.key_store();
    ASSERT_NE(dynamic_cast<MemoryKeyStore*>(first.get()), nullptr);
    EXPECT_FALSE(first->get("sync").value());
    ASSERT_TRUE(first->set("sync", key));
    EXPECT_EQ(e.key_store()->get("sync").value(), key) << "one store for the engine's life";

    auto other = std::make_shared<MemoryKeyStore>();
    // The test's `first` still keeps the old store alive, so what is checked next is which store
    // the engine answers from, not whether the old one was destroyed.
    e.set_key_store(other);
    EXPECT_EQ(e.key_store(), other);
    EXPECT_FALSE(e.key_store()->get("sync").value()) << "the memory store's keys went with it";
  }
  Engine again = open();
  EXPECT_FALSE(again.key_store()->get("sync").value()) << "memory keys do not outlive the engine";
}

TEST_F(EngineTest, DeviceIdIsKeptAcrossOpens) {
  std::string first;
  {
    // The scope ends the first engine before the second opens, so the id compared below has to
    // come from the folder.
    Engine e = open();
    first = e.device_id();
  }
  Engine e = open();
  EXPECT_EQ(e.device_id(), first);
  EXPECT_FALSE(e.checked_at_open()) << "a clean close needs no check";
}

TEST_F(EngineTest, GivenDeviceIdLeavesMetaAlone) {
  auto e = Engine::open_at({folder(), std::string("restore")});
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->device_id(), "restore");
  auto stored = e->read([](Connection& c) { return meta_get(c, "device_id"); });
  ASSERT_TRUE(stored);
  // There are two layers here: the Result says that the read worked, the optional inside it says
  // whether a device_id row exists. Checking `stored` alone would not notice an id written to
  // meta.
  EXPECT_FALSE(*stored);
}

TEST_F(EngineTest, TwoEnginesWorkSideBySide) {
  Engine a = open();
  const fs::path a_lock = a.session_lock_path();
  Engine b = open();
  EXPECT_FALSE(b.checked_at_open());
  EXPECT_TRUE(fs::exists(a_lock)) << "a running engine's lock is left alone";
  // One lock file for each engine, not for each process: both engines live in this one.
  EXPECT_EQ(lock_files(folder()).size(), 2u);
  ASSERT_TRUE(a.write([](Connection& c) { return meta_set(c, "k", "from a"); }));
  auto seen = b.read([](Connection& c) { return meta_get(c, "k"); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->value_or(""), "from a");
}

TEST_F(EngineTest, DroppingRemovesItsLockFile) {
  fs::path lock;
  {
    // The path is copied out because the engine is gone when the file is looked for. The
    // destructor at the end of the scope runs after both close() calls, so it too has to cope with
    // a closed engine.
    Engine e = open();
    lock = e.session_lock_path();
    EXPECT_TRUE(fs::exists(lock));
    e.close();
    e.close();  // a second close finds nothing to stop
  }
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(lock_files(folder()).empty());
}

TEST_F(EngineTest, StaleLockFileMakesTheNextOpenCheck) {
  { Engine e = open(); }
  // A lock file nobody holds: what an engine killed without closing leaves behind.
  const fs::path stale = folder() / "sessions" / "0b6f7a0e-0000-4000-8000-000000000000.lock";
  // The temporary stream closes at the end of the statement, so the file exists and is held by
  // nobody when the engine opens. The earlier open made the sessions folder, which an ofstream
  // would not create.
  std::ofstream(stale).put('\n');
  Engine e = open();
  EXPECT_TRUE(e.checked_at_open());
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(EngineTest, ReadsAndWritesUseTheirTransactions) {
  Engine e = open();
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "a", "1"); }));
  // A failing write rolls back all it did.
  auto failed = e.write([](Connection& c) -> Result<void> {
    // Set before the error is returned, so that there is something to roll back. The error alone
    // ends the write without a commit, and e.write hands it on with its message intact.
    if (auto r = meta_set(c, "b", "2"); !r) return r;
    return std::unexpected(EngineError::make(ErrorCode::Invalid, "no", "none"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no");
  auto both = e.read([](Connection& c) -> Result<std::pair<std::optional<std::string>, std::optional<std::string>>> {
    auto a = meta_get(c, "a");
    auto b = meta_get(c, "b");
    if (!a || !b) return std::unexpected(EngineError::make(ErrorCode::Internal, "read", ""));
    return std::pair(*a, *b);
  });
  ASSERT_TRUE(both);
  EXPECT_EQ(both->first.value_or(""), "1");
  EXPECT_FALSE(both->second);
  // The writer is free again: a transaction left by the failure would make this fail.
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "c", "3"); }));
}

TEST_F(EngineTest, BothConnectionsHaveVectorsAndTheLockedFile) {
  Engine e = open();
  EXPECT_TRUE(attached(e, "vec", true).value_or(false));
  EXPECT_TRUE(attached(e, "vec", false).value_or(false));
  EXPECT_TRUE(attached(e, "locked", true).value_or(false));
  EXPECT_TRUE(attached(e, "locked", false).value_or(false));
  EXPECT_TRUE(e.locked().ready());
  auto version = e.read(
      [](Connection& c) -> Result<std::string> { return engine_value_of<std::string>(c, "SELECT vec_version()"); });
  EXPECT_TRUE(version.value_or("").starts_with("v")) << "the vector functions are registered";
}

TEST_F(EngineTest, NoLockedKeyOpensWithoutTheLockedFileAndKeepsTheReason) {
  // A locked file with content but no key id for it: the key cannot be found.
  fs::create_directories(folder());
  std::ofstream(folder() / "locked.sqlite") << "content";
  // The engine still opens: a locked file without a key turns off the locked side alone, and the
  // reason is kept in off_state() for callers to show.
  Engine e = open();
  EXPECT_FALSE(attached(e, "locked", true).value_or(true));
  EXPECT_FALSE(attached(e, "locked", false).value_or(true));
  ASSERT_FALSE(e.locked().ready());
  EXPECT_EQ(e.locked().off_state()->reason,
            "locked.sqlite exists but this account has no locked key id. Nothing was changed.");
}

TEST_F(EngineTest, LockedOffSwitchAndOtherFolderReasons) {
  ::setenv("TW_LOCKED_OFF", "1", 1);
  // The variable is set around this call alone and removed before the first assertion, so an early
  // return cannot leave it set for later tests in the process.
  auto off = Engine::open_at({folder(), std::nullopt});
  ::unsetenv("TW_LOCKED_OFF");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->locked().off_state()->reason, "Turned off by TW_LOCKED_OFF=1.");
  off->close();

  // The switch is unset by now, so the reason found below comes from the folder. No device id is
  // passed either: open_path gives "restore" by itself.
  auto restore = Engine::open_path(dir_ / "copy", dir_ / "elsewhere");
  ASSERT_TRUE(restore) << restore.error().text();
  EXPECT_EQ(restore->device_id(), "restore");
  EXPECT_EQ(restore->locked().off_state()->reason, "That folder has no locked items.");
}

TEST_F(EngineTest, NewerFileIsRefusedAndNoLockStays) {
  fs::create_directories(folder());
  {
    // A database with no tables and just a version number, 7 against the 1 a new folder gets, so
    // the refusal rests on that number. The scope closes this connection before the engine opens.
    auto c = Connection::open_read_write((folder() / "main.sqlite").string());
    ASSERT_TRUE(c->execute_batch("PRAGMA user_version = 7;"));
  }
  auto e = Engine::open_at({folder(), std::nullopt});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::VersionMismatch);
  EXPECT_EQ(e.error().message, "This data file has schema version 7; this app knows up to 1.");
  // A lock file left by a refused open would look like that of a killed engine and make the next
  // successful open run its check.
  EXPECT_TRUE(lock_files(folder()).empty());
}

TEST_F(EngineTest, FolderThatCannotBeCreated) {
  // A regular file stands where a parent folder is needed. Creating a folder below it fails for
  // every user, root included, which removing permissions would not ensure.
  std::ofstream(dir_ / "file").put('x');
  auto e = Engine::open_at({dir_ / "file" / "data", std::nullopt});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::Storage);
  // The message goes on after the colon with the cause, so just its start is compared.
  EXPECT_TRUE(e.error().message.starts_with("Could not create the data folder " + (dir_ / "file" / "data").string() + ": "))
      << e.error().message;
  EXPECT_EQ(e.error().fix, "Check the path and its permissions, or set TW_DATA_DIR to another folder.");
}

TEST_F(EngineTest, WriteWaitingPastTheBusyTimeoutIsTheBusyError) {
  Engine e = open();
  auto other = Connection::open_read_write((folder() / "main.sqlite").string());
  ASSERT_TRUE(other);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without any statement that writes. The
  // engine's write below then waits for its whole busy timeout before it fails, which is the time
  // this test takes.
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
  auto w = e.write([](Connection& c) { return meta_set(c, "k", "v"); });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, ErrorCode::Storage);
  EXPECT_EQ(w.error().message, "The database is busy: database is locked.");
  EXPECT_EQ(w.error().fix, "Another process holds the write lock for too long. Try again in a moment.");
  ASSERT_TRUE(other->execute_batch("ROLLBACK"));
  // The same engine must be able to write once the lock is free, so the refused write may not have
  // left its writer held or inside a transaction.
  EXPECT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "v"); }));
}

// Opening a folder whose groups are whole, to read it, neither waits for nor takes the write
// lock: while another connection holds it (a long write of another process), the engine opens
// and answers a read at once, and the other connection can still commit afterwards.
TEST_F(EngineTest, OpeningToReadGoesOnWhileAnotherConnectionHoldsTheWriteLock) {
  {
    // The first engine creates the schema and commits while nobody holds the lock. Opening a new
    // folder has to write, so it could not show that an open goes on without the lock.
    Engine e = open();
    ASSERT_TRUE(e.locked().ready());
    ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "before"); }));
  }
  auto other = Connection::open_read_write((folder() / "main.sqlite").string());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO meta (key, value) VALUES ('k2', 'held');"));
  {
    auto e = Engine::open_at({folder(), std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_TRUE(e->locked().ready());
    // Both keys are asked for in order: "before" alone means that the open insert of k2 stayed
    // invisible, while seeing it would give "before,held".
    auto seen = e->read([](Connection& c) -> Result<std::string> {
      return engine_value_of<std::string>(c, "SELECT group_concat(value) FROM (SELECT value FROM meta WHERE key IN "
                                             "('k', 'k2') ORDER BY key)");
    });
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_EQ(*seen, "before") << "the read sees what was committed, not the other connection's open write";
  }
  // The other connection's transaction must outlast the engine's opening, read and closing, and
  // its COMMIT must still go through; the last read then finds k2.
  EXPECT_TRUE(other->in_transaction());
  ASSERT_TRUE(other->execute_batch("COMMIT"));
  Engine e = open();
  EXPECT_EQ(e.read([](Connection& c) -> Result<std::string> {
              return engine_value_of<std::string>(c, "SELECT value FROM meta WHERE key = 'k2'");
            }).value_or(""),
            "held");
}

// Runs inside a child process started by the test below: opens the engine, says so, waits to
// be killed.
TEST(EngineChildProcess, HoldsEngineOpenUntilKilled) {
  // Without the variable, which the parent sets, the test skips itself, so a run of the whole test
  // program does not sleep here for two minutes.
  const char* folder = std::getenv("TWK_TEST_CHILD_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only runs as the child of a kill test";
  auto e = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(e) << e.error().text();
  // Written after the open succeeded, so once the parent sees this file, the child's session lock
  // file is there as well.
  std::ofstream(fs::path(folder) / "child-ready").put('1');
  // Long enough to outlast the parent's 30 seconds of polling, yet bounded, so a child whose
  // parent gave up early ends by itself.
  std::this_thread::sleep_for(std::chrono::minutes(2));
}

TEST_F(EngineTest, OpenAfterKillNineRecovers) {
  { Engine first = open(); }
  const pid_t pid = tw::testing::spawn_test_child("twk_core_tests", "EngineChildProcess.HoldsEngineOpenUntilKilled",
                                                  "TWK_TEST_CHILD_FOLDER=" + folder().string());
  ASSERT_GT(pid, 0);
  // Polls 600 times at 50 ms, at most about 30 seconds, and stops as soon as the file appears.
  for (int i = 0; i < 600 && !fs::exists(folder() / "child-ready"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(folder() / "child-ready")) << "the child never opened the engine";
  // Taken while the child is alive. The first engine removed its own file when it closed, so the
  // one left is the child's, and its path is kept to check later that this very file was cleared
  // away.
  const auto child_locks = lock_files(folder());
  ASSERT_EQ(child_locks.size(), 1u);
  {
    // Closed again before the kill, so that the child's lock file is the one stale file the last
    // open finds.
    Engine beside = open();
    EXPECT_FALSE(beside.checked_at_open()) << "a live engine's lock is not stale";
  }
  // SIGKILL cannot be caught, so no destructor runs in the child and its lock file stays on disk.
  // Waiting for the child makes sure the process has ended, and with it its hold on the file,
  // before the next open judges the lock; WIFSIGNALED shows that it did not end by itself.
  kill(pid, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(tw::testing::wait_for_child(pid)));

  Engine after = open();
  EXPECT_TRUE(after.checked_at_open());
  EXPECT_FALSE(fs::exists(child_locks[0]));
  EXPECT_TRUE(after.write([](Connection& c) { return meta_set(c, "after", "kill"); }));
}

// Runs inside each child of the test below: opens the engine on a folder that may be new, writes
// once, and leaves what it found (its device id and whether the locked side opened) in a file.
TEST(EngineChildProcess, OpensAFolderOthersOpenAtOnce) {
  const char* folder = std::getenv("TWK_TEST_OPEN_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only runs as a child of the many-openers test";
  auto e = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(e) << e.error().text();
  // The process id makes the key unique, so each child adds a row of its own and a lost write
  // shows in the parent's count.
  ASSERT_TRUE(e->write([](Connection& c) { return meta_set(c, fmt::format("opened-{}", getpid()), "yes"); }));
  std::ofstream(fs::path(folder) / fmt::format("child-{}", getpid()))
      << e->device_id() << ' ' << (e->locked().ready() ? "ready" : "off");
}

// Eight processes opening one new data folder at once all open it, and agree on what the first
// open made: one schema, one device id, one locked key.
TEST_F(EngineTest, EightProcessesOpenANewFolderAtOnce) {
  // No engine has been opened on folder() in this test, so the children also race to create the
  // three folder levels data, nested and fresh.
  const fs::path fresh = folder() / "fresh";
  std::vector<pid_t> children;
  // All children are started before the first wait; waiting inside this loop would run them one
  // after another and nothing would be opened at once.
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = tw::testing::spawn_test_child("twk_core_tests", "EngineChildProcess.OpensAFolderOthersOpenAtOnce",
                                                    "TWK_TEST_OPEN_FOLDER=" + fresh.string());
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    const int status = tw::testing::wait_for_child(pid);
    // An expectation rather than an assertion, so that the remaining children are still waited for
    // when one has failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
  }
  // Equal lines collapse, so one element means that the children agree. A child without a file
  // adds an empty line, which makes a second element; if every file were missing, the single empty
  // line would fail the comparison with the device id below.
  std::set<std::string> seen;
  for (pid_t pid : children) {
    std::ifstream in(fresh / fmt::format("child-{}", pid));
    std::string line;
    std::getline(in, line);
    seen.insert(line);
  }
  ASSERT_EQ(seen.size(), 1u) << "every child saw the same device id and locked side";
  Engine e = Engine::open_at({fresh, std::nullopt}).value();
  EXPECT_EQ(*seen.begin(), e.device_id() + " " + (e.locked().ready() ? "ready" : "off"));
  // Joins two scalar queries into one string: schema version 1, a space, then the number of
  // opened- rows, one for each of the 8 children.
  auto versions = e.read([](Connection& c) -> Result<std::string> {
    return engine_value_of<std::string>(
        c, "SELECT (SELECT value FROM meta WHERE key = 'schema_version') || ' ' || "
           "(SELECT count(*) FROM meta WHERE key LIKE 'opened-%')");
  });
  ASSERT_TRUE(versions) << versions.error().text();
  EXPECT_EQ(*versions, "1 8");
}

// ---- which connection a read runs on ----
// The writer while the reader connection is not open and nothing writes, the reader (opened
// then) as soon as a read finds the writer busy. A read never waits for a write, sees only what
// is committed, and sees the same files and views on either connection.

Result<std::string> stored_k(Connection& c) {
  // Keeps three outcomes apart: an error, "(none)" when the key has no row, and the stored text.
  // Callers add value_or(""), so a failed read shows as an empty string and not as a missing key.
  auto v = meta_get(c, "k");
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or("(none)");
}

Result<std::vector<std::string>> texts_of(Connection& c, std::string_view sql) {
  auto st = prepare_sql(c, sql);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  return mapped(query_rows(*st, {}, column<std::string>(0)));
}

// Loads the atomic flag without taking the reader's mutex, so it can be asked while a read is
// still using the reader.
bool reader_open(Engine& e) { return e.shared()->reader.opened.load(); }

// A write held open on a thread of its own until release(): it has set "k" to "uncommitted"
// and ends by rolling back.
class HeldWrite {
 public:
  // The engine must outlive this object, since the thread uses it by reference. The future is
  // taken before the promise moves into the lambda, which has to be mutable to set it. If the
  // write cannot begin, the thread still waits for release() and ok() is false.
  explicit HeldWrite(Engine& e) {
    std::promise<void> started;
    auto begun = started.get_future();
    thread_ = std::thread([this, &e, started = std::move(started)]() mutable {
      // Lives until the lambda returns, past the wait below. Its destruction without a commit
      // rolls back and frees the writer, on the same thread that took it.
      auto tx = e.begin_write();
      ok_ = tx && meta_set(tx->conn(), "k", "uncommitted");
      // Comes after ok_ is stored. The constructor waits for this signal, so the test's thread can
      // read ok() without a lock, and the writer is already held when the constructor returns.
      started.set_value();
      release_.get_future().wait();
    });
    begun.wait();
  }
  // Covers a test that returns early from a failed assertion: destroying a thread that is still
  // joinable would end the whole process.
  ~HeldWrite() { release(); }
  bool ok() const { return ok_; }
  void release() {
    // Makes a second call do nothing. The destructor calls again after a release() by the test,
    // and setting the promise twice would throw.
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
  // Initialized before the constructor's body starts the thread. Starting it in the initializer
  // list would let this default overwrite the thread's result.
  bool ok_ = false;
};

TEST_F(EngineTest, AReadRunsOnTheWriterUntilAReadFindsItBusy) {
  Engine e = open();
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "one"); }));
  EXPECT_FALSE(reader_open(e)) << "opening the engine opens one connection";
  {
    auto tx = e.begin_read();
    ASSERT_TRUE(tx) << tx.error().text();
    EXPECT_TRUE(tx->on_writer());
    EXPECT_TRUE(tx->conn().in_transaction());
    EXPECT_EQ(stored_k(tx->conn()).value_or(""), "one");
  }
  EXPECT_FALSE(e.shared()->writer.conn.in_transaction()) << "the read committed";
  {
    // A read that leaves its own transaction open still gives the writer back outside it.
    auto lease = e.lend_read();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(lease->on_writer());
    // SQLite refuses BEGIN inside a transaction, so its success also shows that lend_read, unlike
    // begin_read, hands out the connection without one.
    ASSERT_TRUE(lease->conn().execute_batch("BEGIN DEFERRED; SELECT count(*) FROM meta;"));
  }
  EXPECT_FALSE(e.shared()->writer.conn.in_transaction());
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "two"); })) << "the writer was given back";
  EXPECT_FALSE(reader_open(e));

  // A read of the thread that holds the writer opens the reader, and every later read runs there.
  {
    auto w = e.begin_write();
    ASSERT_TRUE(w) << w.error().text();
    ASSERT_TRUE(meta_set(w->conn(), "k", "three"));
    // This thread already holds the writer, so the read has to go elsewhere. `inside` is destroyed
    // before `w`, so the read ends first and the write then rolls back "three".
    auto inside = e.begin_read();
    ASSERT_TRUE(inside) << inside.error().text();
    EXPECT_FALSE(inside->on_writer());
    EXPECT_EQ(stored_k(inside->conn()).value_or(""), "two") << "only what is committed";
  }
  EXPECT_TRUE(reader_open(e));
  // The writer is free again by now, yet the read stays on the reader: once open, it takes the
  // reads.
  auto after = e.begin_read();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->on_writer());
  EXPECT_EQ(stored_k(after->conn()).value_or(""), "two") << "the held write rolled back";
}

// Every way in which the engine's callers read, while another thread holds a write: each runs at
// once on the reader, opened for it, and sees the last committed state.
TEST_F(EngineTest, ReadsDuringAWriteOfAnotherThreadNeverWaitForIt) {
  // Readers that do not look at "k" return the text "committed" when they succeed, so one
  // comparison in the loop serves all cases. For those, the case shows that the call succeeds and
  // does not wait.
  struct Case {
    const char* name;
    std::function<Result<std::string>(Engine&)> read;
  };
  const Actor person = Actor::user("dev");
  const std::vector<Case> cases = {
      {"begin_read",
       [](Engine& e) -> Result<std::string> {
         auto tx = e.begin_read();
         if (!tx) return std::unexpected(std::move(tx.error()));
         return stored_k(tx->conn());
       }},
      {"lend_read",
       [](Engine& e) -> Result<std::string> {
         auto lease = e.lend_read();
         if (!lease) return std::unexpected(std::move(lease.error()));
         return stored_k(lease->conn());
       }},
      {"read", [](Engine& e) { return e.read(stored_k); }},
      {"host read",
       [&](Engine& e) {
         return host_read<std::string>(e, person, {}, [](Connection& c, const Actor&) { return stored_k(c); });
       }},
      {"whole-account read",
       [&](Engine& e) -> Result<std::string> {
         auto counts = host_account_counts(e, person);
         if (!counts) return std::unexpected(std::move(counts.error()));
         return std::string("committed");
       }},
      {"max log seq",
       [](Engine& e) -> Result<std::string> {
         auto seq = e.read_max_log_seq();
         if (!seq) return std::unexpected(std::move(seq.error()));
         return std::string("committed");
       }},
      {"locked entry count",
       [](Engine& e) -> Result<std::string> {
         auto count = e.locked_entry_count();
         if (!count) return std::unexpected(std::move(count.error()));
         return std::string("committed");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case on the same folder. Whether the reader is open belongs to the
    // engine, so no case can profit from a reader that an earlier one opened.
    Engine e = open();
    ASSERT_TRUE(e.write([](Connection& conn) { return meta_set(conn, "k", "committed"); }));
    HeldWrite held(e);
    ASSERT_TRUE(held.ok());
    // The async policy forces a thread of its own. A deferred task would not start until get(),
    // and wait_for would then report deferred instead of ready.
    auto read = std::async(std::launch::async, [&] { return c.read(e); });
    // The write ends only when the test lets it: a read that waited for it would never be ready.
    const bool ran = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Must not be an assertion. Returning here would destroy `read` before `held`, and the
    // destructor of a future from std::async waits for its task, so a read stuck behind the write
    // would hang the test for good.
    EXPECT_TRUE(ran) << "the read waited for the write";
    held.release();
    auto seen = read.get();
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_EQ(*seen, "committed");
    EXPECT_TRUE(reader_open(e));
  }
}

TEST_F(EngineTest, AReaderOpenedLaterSeesWhatIsCommittedAndTheSameFilesAndViews) {
  Engine e = open();
  ASSERT_TRUE(e.locked().ready());
  ASSERT_TRUE(e.write([](Connection& c) -> Result<void> {
    return mapped(c.execute_batch(
        "INSERT INTO main.chat (id, hlc, created_at, updated_at) VALUES ('plain', 'h', 1, 1);"
        "INSERT INTO locked.chat (id, hlc, created_at, updated_at) VALUES ('kept', 'h', 1, 1);"));
  }));
  // What a read sees of the files: the attached schemas, the views that join main and locked,
  // and the rows through one of them.
  auto look = [](Connection& c) -> Result<std::vector<std::string>> {
    auto schemas = texts_of(c, "SELECT name FROM pragma_database_list ORDER BY name");
    if (!schemas) return schemas;
    // Temporary views belong to one connection, so the reader has to get its own set when it
    // opens; this list shows whether it did.
    auto views = texts_of(c, "SELECT name FROM temp.sqlite_master WHERE type = 'view' ORDER BY name");
    if (!views) return views;
    // SQLite looks for an unqualified name in temp first, so this reads the view over both files,
    // while main.chat further down is the table itself.
    auto chats = texts_of(c, "SELECT id FROM chat ORDER BY id");
    if (!chats) return chats;
    std::vector<std::string> out = std::move(*schemas);
    // The separators keep the three lists apart, so a name that moved from one list to another
    // would still break the comparison.
    out.push_back("|");
    out.insert(out.end(), views->begin(), views->end());
    out.push_back("|");
    out.insert(out.end(), chats->begin(), chats->end());
    return out;
  };
  std::vector<std::string> on_writer;
  {
    auto lease = e.lend_read();
    ASSERT_TRUE(lease);
    // The list taken here is the standard for the reader later, so it has to come from the writer.
    ASSERT_TRUE(lease->on_writer());
    auto seen = look(lease->conn());
    ASSERT_TRUE(seen) << seen.error().text();
    on_writer = std::move(*seen);
  }
  const std::vector<std::string> expected = {"locked", "main", "temp", "vec", "|",    "attachment", "chat",
                                             "chat_message", "document", "entry", "log", "value", "value_member",
                                             "|",      "kept", "plain"};
  EXPECT_EQ(on_writer, expected);

  {
    // Keeps the writer busy so that the lease below opens the reader. The held write touches just
    // "k", which `look` does not read.
    HeldWrite held(e);
    ASSERT_TRUE(held.ok());
    auto lease = e.lend_read();
    ASSERT_TRUE(lease) << lease.error().text();
    ASSERT_FALSE(lease->on_writer());
    auto seen = look(lease->conn());
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_EQ(*seen, on_writer);
  }

  // Commits made after the reader opened, by this engine and by another one on the folder.
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "ours"); }));
  EXPECT_EQ(e.read(stored_k).value_or(""), "ours");
  {
    // Closes at the end of the scope, before the read that looks for its commit. Its write changes
    // main and locked together, and the reader has to see both.
    Engine other = open();
    ASSERT_TRUE(other.write([](Connection& c) -> Result<void> {
      if (auto r = meta_set(c, "k", "theirs"); !r) return r;
      return mapped(c.execute_batch("INSERT INTO locked.chat (id, hlc, created_at, updated_at) VALUES ('more', 'h', 2, 2);"));
    }));
  }
  auto tx = e.begin_read();
  ASSERT_TRUE(tx);
  EXPECT_FALSE(tx->on_writer());
  EXPECT_EQ(stored_k(tx->conn()).value_or(""), "theirs");
  // The 3 are 'plain', 'kept' and 'more' through the view; 'plain' is the one row in main's own
  // table.
  EXPECT_EQ(engine_value_of<int64_t>(tx->conn(), "SELECT count(*) FROM chat"), 3);
  EXPECT_EQ(engine_value_of<int64_t>(tx->conn(), "SELECT count(*) FROM main.chat"), 1);
}

TEST_F(EngineTest, AReaderThatCannotOpenGivesTheErrorOpeningTheEngineGives) {
  Engine e = open();
  ASSERT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "v"); }));
  // vectors.sqlite stops being a file that can be attached; the writer keeps the one it has.
  const fs::path aside = dir_ / "aside";
  fs::create_directories(aside);
  // SQLite finds the -wal and -shm files by the database's name, so the three move together, and a
  // file that does not exist is skipped.
  for (const char* name : {"vectors.sqlite", "vectors.sqlite-wal", "vectors.sqlite-shm"}) {
    if (fs::exists(folder() / name)) fs::rename(folder() / name, aside / name);
  }
  // A folder of that name exists but cannot be opened as a database.
  fs::create_directory(folder() / "vectors.sqlite");

  auto opening = Engine::open_at({folder(), std::nullopt});
  ASSERT_FALSE(opening) << "the engine does not open beside such a file";
  // Refers into `opening`, which has to stay alive as long as this is used. Comparing with a real
  // failed open keeps the test free of fixed error texts.
  const EngineError& expected = opening.error();

  {
    // Held on this thread, so both reads in the scope need the reader and run into the failure to
    // open it.
    auto w = e.begin_write();
    ASSERT_TRUE(w);
    auto tx = e.begin_read();
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().code, expected.code);
    EXPECT_EQ(tx.error().message, expected.message);
    EXPECT_EQ(tx.error().fix, expected.fix);
    auto lease = e.lend_read();
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().message, expected.message);
  }
  // Tries to open the reader even though the writer is free now, and must fail in the same way.
  // The flag stays false, which lets the next read use the writer.
  auto now = e.open_reader();
  ASSERT_FALSE(now);
  EXPECT_EQ(now.error().message, expected.message);
  EXPECT_FALSE(reader_open(e));
  // The writer is free, so reads go on there.
  EXPECT_EQ(e.read(stored_k).value_or(""), "v");

  // Once the file is back, the next read that needs the reader opens it.
  fs::remove(folder() / "vectors.sqlite");
  for (const char* name : {"vectors.sqlite", "vectors.sqlite-wal", "vectors.sqlite-shm"}) {
    if (fs::exists(aside / name)) fs::rename(aside / name, folder() / name);
  }
  HeldWrite held(e);
  ASSERT_TRUE(held.ok());
  // The writer is busy, so this read tries the reader again: the earlier failures must not have
  // been remembered.
  auto read = e.begin_read();
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->on_writer());
  EXPECT_EQ(stored_k(read->conn()).value_or(""), "v");
}

TEST_F(EngineTest, AWriteBegunInsideAReadOnTheWriterIsRefusedNotAWaitWithoutEnd) {
  Engine e = open();
  auto tx = e.begin_read();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->on_writer());
  // This thread already has the writer through `tx`, and waiting for its own read to end would
  // block for good, so the engine has to answer with an error.
  auto w = e.begin_write();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, ErrorCode::Internal);
  EXPECT_EQ(w.error().message, "A write was begun inside a read on the same connection.");
  std::vector<Command> batch;
  auto command = command_from_text(R"({"op":"createCollection","id":"c1","name":"Journal"})");
  ASSERT_TRUE(command) << command.error().text();
  batch.push_back(std::move(*command));
  // apply_commands begins a write of its own and must pass the refusal on. The command parsed
  // without error above, so the message compared is about the write and not about the batch.
  auto applied = apply_commands(e, Actor::user("dev"), std::nullopt, std::move(batch));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "A write was begun inside a read on the same connection.");
  // A read nested in it goes to the reader.
  auto nested = e.read(stored_k);
  // `tx` is still open and keeps the writer busy. "k" was not set in this test, so success is what
  // counts here, not the text.
  ASSERT_TRUE(nested) << nested.error().text();
  EXPECT_TRUE(reader_open(e));
}

}  // namespace
}  // namespace tw::core
