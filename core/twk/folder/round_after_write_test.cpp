// The folder round after a write, run in this process on a real engine and a real folder.
#include "core/twk/folder/round_after_write.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "core/folder/disk/owner_lock.h"
#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

class RoundAfterWrite : public ::testing::Test {
 protected:
  // The environment is set before the engine opens. TW_DATA_DIR names the same directory that
  // open_at gets, because folder_round_once opens an engine of its own and has to find the entries
  // made here.
  void SetUp() override {
    env_.emplace_back("HOME", (dir_ / "home").string());
    env_.emplace_back("XDG_DATA_HOME", (dir_ / "xdg").string());
    env_.emplace_back("TW_DATA_DIR", (dir_ / "data").string());
    env_.emplace_back("TW_FOLDER", folder().string());
    for (const char* name : {"TW_LOCATION_FILE", "TW_LOCKED_OFF", "OneDrive"}) env_.emplace_back(name, std::nullopt);
    auto engine = core::Engine::open_at({(dir_ / "data").string(), std::nullopt});
    ASSERT_TRUE(engine) << engine.error().text();
    engine_.emplace(std::move(*engine));
    std::vector<core::Command> commands;
    // The order matters: the entry names the collection "books", so the collection is created
    // first.
    for (const char* text : {R"({"op":"createCollection","id":"books","name":"Books"})",
                             R"({"op":"createEntry","id":"dune","collectionId":"books","title":"Dune"})"}) {
      auto command = core::command_from_text(text);
      ASSERT_TRUE(command) << command.error().text();
      commands.push_back(std::move(*command));
    }
    auto made = core::apply_commands(*engine_, core::Actor::user(engine_->device_id()), std::nullopt, std::move(commands));
    ASSERT_TRUE(made) << made.error().text();
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and then there may be no engine to
    // close.
    if (engine_) engine_->close();
  }
  fs::path folder() const { return dir_ / "Tarnwick"; }

  // Members are destroyed in reverse order: the engine goes first, then the environment variables,
  // and the directory they point into last.
  tw::testing::TempDir dir_;
  // A deque does not move its elements when it grows at the end, so each variable's guard stays
  // where it was built.
  std::deque<platform::ScopedEnvVar> env_;
  std::optional<core::Engine> engine_;
};

TEST_F(RoundAfterWrite, NoFolderOnDiskYetCreatesNothing) {
  EXPECT_TRUE(folder_round_once(*engine_, folder()));
  // The folder must not come into being as a side effect of a write.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(RoundAfterWrite, ALiveOwnerIsLeftToRefreshTheFolderItself) {
  folder::OwnerLock live;
  live.owner = folder::OwnerKind::Desktop;
  // The test's own pid belongs to a process that is surely running, and the heartbeat is the
  // current time, so the lock counts as live.
  live.pid = static_cast<uint32_t>(getpid());
  live.token = "0190ffff-0000-7000-8000-000000000001";
  live.heartbeat_at = platform::wall_clock_ms();
  live.started_at = live.heartbeat_at;
  fs::create_directories(folder() / ".tarnwick");
  const std::string lock_text = folder::write_owner_lock_json(live);
  std::ofstream(folder() / ".tarnwick" / "owner.lock", std::ios::binary) << lock_text;
  EXPECT_TRUE(folder_round_once(*engine_, folder()));
  // A round would have written the collections, so their absence shows that none ran. The lock is
  // then compared field by field to show that it was not taken over.
  EXPECT_FALSE(fs::exists(folder() / "Collections"));
  EXPECT_EQ(folder::read_owner_lock_file(folder() / ".tarnwick" / "owner.lock"), live);
}

TEST_F(RoundAfterWrite, AFreeFolderGetsOneRoundAndIsLetGo) {
  // The bare folder without a lock is all it takes for the round to go ahead.
  fs::create_directories(folder());
  EXPECT_TRUE(folder_round_once(*engine_, folder()));
  // The path is made of the names "Books" and "Dune", not of the ids "books" and "dune".
  EXPECT_TRUE(fs::exists(folder() / "Collections" / "Books" / "Dune.md"));
  EXPECT_FALSE(fs::exists(folder() / ".tarnwick" / "owner.lock"));
}

// However long the round takes, the write that asked for it is not failed.
TEST_F(RoundAfterWrite, ARoundLongerThanTheWaitStillSucceeds) {
  fs::create_directories(folder());
  // With a wait of 0 the round may or may not have written its files, so only success and the
  // released lock are checked.
  EXPECT_TRUE(folder_round_once(*engine_, folder(), std::chrono::milliseconds(0)));
  EXPECT_FALSE(fs::exists(folder() / ".tarnwick" / "owner.lock"));
}

}  // namespace
}  // namespace tw::cli
