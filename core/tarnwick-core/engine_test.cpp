#include "core/tarnwick-core/engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/platform/environment.h"
#include "core/platform/file_lock.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/testing/child_process.h"
#include "core/testing/temp_dir.h"


namespace tw::core {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> lock_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder / "sessions", ec)) out.push_back(e.path());
  return out;
}

template <class T>
T engine_value_of(Connection& c, std::string_view sql) {
  auto st = prepare_sql(c, sql);
  EXPECT_TRUE(st) << st.error().text;
  auto v = query_row(*st, {}, column<T>(0));
  EXPECT_TRUE(v) << v.error().text;
  return v.value_or(T{});
}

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
  fs::path folder() const { return dir_ / "data" / "nested"; }
  Engine open() {
    auto e = Engine::open_at({folder(), std::nullopt});
    EXPECT_TRUE(e) << e.error().text();
    return std::move(*e);
  }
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
  EXPECT_NE(e.engine_random() & 1, 0u);
  auto stored = e.read([](Connection& c) { return meta_get(c, "device_id"); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value_or(""), e.device_id());
  auto version =
      e.read([](Connection& c) -> Result<int64_t> { return engine_value_of<int64_t>(c, "PRAGMA user_version"); });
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
  EXPECT_FALSE(*stored);
}

TEST_F(EngineTest, TwoEnginesWorkSideBySide) {
  Engine a = open();
  const fs::path a_lock = a.session_lock_path();
  Engine b = open();
  EXPECT_FALSE(b.checked_at_open());
  EXPECT_TRUE(fs::exists(a_lock)) << "a running engine's lock is left alone";
  EXPECT_EQ(lock_files(folder()).size(), 2u);
  ASSERT_TRUE(a.write([](Connection& c) { return meta_set(c, "k", "from a"); }));
  auto seen = b.read([](Connection& c) { return meta_get(c, "k"); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->value_or(""), "from a");
}

TEST_F(EngineTest, DroppingRemovesItsLockFile) {
  fs::path lock;
  {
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
  Engine e = open();
  EXPECT_FALSE(attached(e, "locked", true).value_or(true));
  EXPECT_FALSE(attached(e, "locked", false).value_or(true));
  ASSERT_FALSE(e.locked().ready());
  EXPECT_EQ(e.locked().off_state()->reason,
            "locked.sqlite exists but this account has no locked key id. Nothing was changed.");
}

TEST_F(EngineTest, LockedOffSwitchAndOtherFolderReasons) {
  ::setenv("TW_LOCKED_OFF", "1", 1);
  auto off = Engine::open_at({folder(), std::nullopt});
  ::unsetenv("TW_LOCKED_OFF");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->locked().off_state()->reason, "Turned off by TW_LOCKED_OFF=1.");
  off->close();

  auto restore = Engine::open_path(dir_ / "copy", dir_ / "elsewhere");
  ASSERT_TRUE(restore) << restore.error().text();
  EXPECT_EQ(restore->device_id(), "restore");
  EXPECT_EQ(restore->locked().off_state()->reason, "That folder has no locked items.");
}

TEST_F(EngineTest, NewerFileIsRefusedAndNoLockStays) {
  fs::create_directories(folder());
  {
    auto c = Connection::open_read_write((folder() / "main.sqlite").string());
    ASSERT_TRUE(c->execute_batch("PRAGMA user_version = 7;"));
  }
  auto e = Engine::open_at({folder(), std::nullopt});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::VersionMismatch);
  EXPECT_EQ(e.error().message, "This data file has schema version 7; this app knows up to 1.");
  EXPECT_TRUE(lock_files(folder()).empty());
}

TEST_F(EngineTest, FolderThatCannotBeCreated) {
  std::ofstream(dir_ / "file").put('x');
  auto e = Engine::open_at({dir_ / "file" / "data", std::nullopt});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::Storage);
  EXPECT_TRUE(e.error().message.starts_with("Could not create the data folder " + (dir_ / "file" / "data").string() + ": "))
      << e.error().message;
  EXPECT_EQ(e.error().fix, "Check the path and its permissions, or set TW_DATA_DIR to another folder.");
}

TEST_F(EngineTest, WriteWaitingPastTheBusyTimeoutIsTheBusyError) {
  Engine e = open();
  auto other = Connection::open_read_write((folder() / "main.sqlite").string());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
  auto w = e.write([](Connection& c) { return meta_set(c, "k", "v"); });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, ErrorCode::Storage);
  EXPECT_EQ(w.error().message, "The database is busy: database is locked.");
  EXPECT_EQ(w.error().fix, "Another process holds the write lock for too long. Try again in a moment.");
  ASSERT_TRUE(other->execute_batch("ROLLBACK"));
  EXPECT_TRUE(e.write([](Connection& c) { return meta_set(c, "k", "v"); }));
}

// Runs inside a child process started by the test below: opens the engine, says so, waits to
// be killed.
TEST(EngineChildProcess, HoldsEngineOpenUntilKilled) {
  const char* folder = std::getenv("TWK_TEST_CHILD_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only runs as the child of a kill test";
  auto e = Engine::open_at({folder, std::nullopt});
  ASSERT_TRUE(e) << e.error().text();
  std::ofstream(fs::path(folder) / "child-ready").put('1');
  std::this_thread::sleep_for(std::chrono::minutes(2));
}

TEST_F(EngineTest, OpenAfterKillNineRecovers) {
  { Engine first = open(); }
  const pid_t pid = tw::testing::spawn_test_child("twk_core_tests", "EngineChildProcess.HoldsEngineOpenUntilKilled",
                                                  "TWK_TEST_CHILD_FOLDER=" + folder().string());
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 600 && !fs::exists(folder() / "child-ready"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(folder() / "child-ready")) << "the child never opened the engine";
  const auto child_locks = lock_files(folder());
  ASSERT_EQ(child_locks.size(), 1u);
  {
    Engine beside = open();
    EXPECT_FALSE(beside.checked_at_open()) << "a live engine's lock is not stale";
  }
  kill(pid, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(tw::testing::wait_for_child(pid)));

  Engine after = open();
  EXPECT_TRUE(after.checked_at_open());
  EXPECT_FALSE(fs::exists(child_locks[0]));
  EXPECT_TRUE(after.write([](Connection& c) { return meta_set(c, "after", "kill"); }));
}

}  // namespace
}  // namespace tw::core
