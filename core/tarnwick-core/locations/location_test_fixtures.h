// Shared set-up of the location tests (tests only): a clean environment for the variables that
// decide where data lives, restored when the fixture goes, and small builders of files and of
// plain databases that look like a data folder's main.sqlite.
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
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::core::location_testing {

namespace fs = std::filesystem;

using tw::testing::read_file;
using tw::testing::write_file;

// A main.sqlite in `folder` with a meta table (and the device id when given) and, when
// `newest` is given, a log table whose highest seq is that value (0: an empty log).
inline void make_db(const fs::path& folder, std::optional<std::string> device_id, std::optional<int64_t> newest) {
  fs::create_directories(folder);
  auto conn = Connection::open_read_write((folder / "main.sqlite").native());
  ASSERT_TRUE(conn) << conn.error().text;
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)"));
  if (device_id) {
    auto st = prepare_sql(*conn, "INSERT INTO meta (key, value) VALUES ('device_id', ?1)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(run_prepared_statement(*st, {*device_id}));
  }
  if (newest) {
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE log (seq INTEGER PRIMARY KEY AUTOINCREMENT, note TEXT)"));
    if (*newest > 0) {
      auto st = prepare_sql(*conn, "INSERT INTO log (seq, note) VALUES (?1, 'x')");
      ASSERT_TRUE(st);
      ASSERT_TRUE(run_prepared_statement(*st, {*newest}));
    }
  }
}

// Every variable that decides where data lives, unset for the life of the fixture (tests set
// the ones they need with set()), and a temporary folder.
class LocationEnvTest : public ::testing::Test {
 protected:
  LocationEnvTest() {
    for (const char* name : {"USERPROFILE", "HOME", "APPDATA", "LOCALAPPDATA", "XDG_DATA_HOME", "TW_DATA_DIR",
                             "TW_FOLDER", "TW_LOCATION_FILE"}) {
      saved_.push_back(std::make_unique<platform::ScopedEnvVar>(name, std::nullopt));
    }
  }
  ~LocationEnvTest() override {
    // Put the variables back in the reverse order they were taken.
    while (!saved_.empty()) saved_.pop_back();
  }

  static void set(std::string_view name, const fs::path& value) { platform::set_env_var(name, value.native()); }
  static void unset(std::string_view name) { platform::set_env_var(name, std::nullopt); }

  tw::testing::TempDir dir_;

 private:
  std::vector<std::unique_ptr<platform::ScopedEnvVar>> saved_;
};

}  // namespace tw::core::location_testing
