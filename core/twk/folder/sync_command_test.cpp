// What the folder commands hand a worker (configuration, locked sealer) and the round report's
// JSON, on a real engine in a temporary data folder.
#include "core/twk/folder/sync_command.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "core/json/write.h"
#include "core/platform/environment.h"
#include "core/tarnwick-core/engine.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

// An engine on a data folder of its own, with the variables that pick keys and places pointed
// into the temporary folder.
class FolderCommandEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace_back("HOME", (dir_ / "home").string());
    env_.emplace_back("XDG_DATA_HOME", (dir_ / "xdg").string());
    for (const char* name : {"TW_LOCATION_FILE", "TW_FOLDER", "TW_LOCKED_KEY", "TW_LOCKED_KEYCHAIN"}) {
      env_.emplace_back(name, std::nullopt);
    }
  }
  std::shared_ptr<core::Engine> open_engine(bool locked_off) {
    env_.emplace_back("TW_LOCKED_OFF", locked_off ? std::optional<std::string>("1") : std::nullopt);
    auto engine = core::Engine::open_at({(dir_ / "data").string(), std::nullopt});
    EXPECT_TRUE(engine) << engine.error().text();
    if (!engine) return nullptr;
    return std::make_shared<core::Engine>(std::move(*engine));
  }
  tw::testing::TempDir dir_;
  std::deque<platform::ScopedEnvVar> env_;
};

TEST(RoundReportJson, FourIntegerKeys) {
  EXPECT_EQ(json::to_text(round_report_json(RoundReport{3, 5, 1, -2})),
            R"({"applied":3,"problems":1,"seq":-2,"written":5})");
}

TEST(SyncTimeout, ZeroWaitsOneSecond) {
  for (auto [given, used] : {std::pair<uint64_t, uint64_t>{0, 1}, {1, 1}, {30, 30}, {86'400, 86'400}}) {
    EXPECT_EQ(sync_timeout_seconds(given), used) << given;
  }
}

TEST_F(FolderCommandEngine, ConfigCarriesTheEnginesPlacesAndName) {
  auto engine = open_engine(true);
  ASSERT_TRUE(engine);
  const auto no_drive = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  const folder::FolderConfig local = command_folder_config(dir_ / "Tarnwick", *engine, no_drive);
  EXPECT_EQ(local.folder, dir_ / "Tarnwick");
  EXPECT_EQ(local.data_folder, engine->folder());
  EXPECT_EQ(local.app_data_folder, engine->app_data());
  EXPECT_EQ(local.actor_name, engine->device_id());
  EXPECT_FALSE(local.actor_name.empty());
  EXPECT_EQ(local.owner_kind, folder::OwnerKind::Twk);
  EXPECT_EQ(local.read_only, std::nullopt);  // taken from the folder's settings.json
  EXPECT_FALSE(local.watch);
  EXPECT_FALSE(local.live);
  EXPECT_FALSE(local.sealer.has_value());
  EXPECT_EQ(local.debounce, std::chrono::milliseconds(300));
  EXPECT_EQ(local.full_round_every, std::chrono::milliseconds(30'000));
  EXPECT_EQ(local.settle_delay, std::chrono::milliseconds(1'500));
  EXPECT_EQ(local.copy_every, folder::kLocalCopyEvery);

  // A folder inside a cloud drive's folder copies the database at most once a minute.
  const std::string drive = (dir_ / "OneDrive").string();
  const auto one_drive = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "OneDrive") return drive;
    return std::nullopt;
  };
  const folder::FolderConfig cloud = command_folder_config(dir_ / "OneDrive" / "Tarnwick", *engine, one_drive);
  EXPECT_EQ(cloud.copy_every, folder::kCloudCopyEvery);
  engine->close();
}

TEST_F(FolderCommandEngine, SealerOnlyWhenTheLockedFileIsAvailable) {
  {
    auto off = open_engine(true);
    ASSERT_TRUE(off);
    EXPECT_FALSE(locked_file_sealer(off).has_value());
    off->close();
  }
  env_.pop_back();
  auto engine = open_engine(false);
  ASSERT_TRUE(engine);
  std::optional<folder::FolderSealer> sealer = locked_file_sealer(engine);
  ASSERT_TRUE(sealer.has_value());
  const std::vector<uint8_t> plain{'s', 'e', 'c', 'r', 'e', 't'};
  auto sealed = sealer->seal(plain);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_NE(*sealed, plain);
  auto opened = sealer->open(*sealed);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, plain);
  // The sealer keeps the engine alive on its own.
  std::weak_ptr<core::Engine> watch = engine;
  engine.reset();
  EXPECT_FALSE(watch.expired());
  watch.lock()->close();
}

}  // namespace
}  // namespace tw::cli
