// A real engine for the restore's copy steps, on a real temporary folder: the restored data
// (or the folder's own account), the folder being restored and a staging folder beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/environment.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/account_snapshot.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"

namespace tw::folder::restore_test {

inline constexpr std::string_view kRestoreBooks = "01890000-0000-7000-8000-0000000000b1";
inline constexpr std::string_view kRestoreFilms = "01890000-0000-7000-8000-0000000000f1";

// Writes `bytes` at `path`, its folders made first.
inline void put_restore_file(const std::filesystem::path& path, std::string_view bytes) {
  // This overload throws when the folders cannot be made, which ends the test at once.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Opens an engine on `data` under the device name "dev-restore", the same name the helpers below
// act as. A failure is recorded as a non-fatal expectation and gives null, so the caller must
// check the pointer before using it.
inline std::shared_ptr<core::Engine> open_restore_engine(const std::filesystem::path& data) {
  auto e = core::Engine::open_at({data, std::string("dev-restore")});
  EXPECT_TRUE(e) << e.error().text();
  if (!e) return nullptr;
  return std::make_shared<core::Engine>(std::move(*e));
}

// Parses all the texts before anything is applied, so one bad text leaves the engine as it was.
// The ASSERT lines return from this helper only: the calling test goes on unless it checks for a
// fatal failure itself.
inline void apply_restore_texts(core::Engine& engine, const std::vector<std::string>& texts) {
  std::vector<core::Command> commands;
  for (const std::string& t : texts) {
    auto c = core::command_from_text(t);
    ASSERT_TRUE(c) << t << ": " << c.error().text();
    commands.push_back(std::move(*c));
  }
  auto r = core::apply_commands(engine, core::Actor::user("dev-restore"), std::nullopt, std::move(commands));
  ASSERT_TRUE(r) << r.error().text();
}

// On failure the test is marked failed and gets an empty snapshot, so later lookups find nothing
// instead of reading an error.
inline core::AccountSnapshot restore_snapshot(core::Engine& engine) {
  auto s = core::host_snapshot(engine, core::Actor::user("dev-restore"));
  EXPECT_TRUE(s) << s.error().text();
  return s ? std::move(*s) : core::AccountSnapshot{};
}

// The pointer leads into `snapshot.entries`, so the snapshot must outlive it and stay unchanged;
// an unknown id gives null.
inline const core::EntryRow* restore_entry(const core::AccountSnapshot& snapshot, std::string_view id) {
  for (const core::EntryRow& e : snapshot.entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Member order matters: `dir_` comes first because the paths and the variable below are built from
// it, and it goes last, after `xdg_` has been undone.
class RestoreCopyTest : public ::testing::Test {
 protected:
  tw::testing::TempDir dir_;
  std::filesystem::path folder_ = dir_ / "Folder";
  // The prefix and 32 lower-case hex digits make this a name that `is_staging_folder_name`
  // accepts.
  std::filesystem::path staging_ = dir_ / "data" / "restore-tmp-0123456789abcdef0123456789abcdef";
  platform::ScopedEnvVar xdg_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
};

}  // namespace tw::folder::restore_test
