// Fixtures for the tests of the locked key and the locked database: a temporary folder with the
// environment every lookup reads pointed into it (so no test touches the person's own
// credential store or pointer file), plain and keyed connections, and small query helpers.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/platform/environment.h"
#include "core/platform/secret_store.h"
#include "core/schema/main_schema.h"
#include "core/tarnwick-core/locked/locked_database.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/vectors.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::core::locked_test {

namespace fs = std::filesystem;

// Sets the variables for the life of the value and puts the earlier values back afterwards.
class LockedSandbox {
 public:
  LockedSandbox() {
    const fs::path home = tmp_ / "home";
    fs::create_directories(home);
    set("HOME", home.string());
    set("XDG_DATA_HOME", (tmp_ / "xdg").string());
    for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "TW_LOCATION_FILE", "TW_DATA_DIR", "TW_FOLDER",
                             "TW_LOCKED_OFF", "TW_LOCKED_KEY", "TW_LOCKED_KEYCHAIN", "TW_TRACE_OPEN"}) {
      set(name, std::nullopt);
    }
  }

  // Put back newest first: a variable set twice must end at its value from before the sandbox,
  // not at the value the second change replaced.
  ~LockedSandbox() {
    while (!env_.empty()) env_.pop_back();
  }
  LockedSandbox(const LockedSandbox&) = delete;
  LockedSandbox& operator=(const LockedSandbox&) = delete;

  // Changes one more variable until the sandbox goes.
  void set(const char* name, std::optional<std::string> value) { env_.emplace_back(name, std::move(value)); }

  const fs::path& dir() const { return tmp_.path(); }
  // A data folder the person chose (its key lives in a key file).
  fs::path chosen_folder() const { return tmp_ / "chosen" / "data"; }
  // The app's own data folder (its key lives in the credential store).
  fs::path app_folder() const { return tmp_ / "xdg" / "Tarnwick"; }
  platform::SecretStore store() const { return platform::SecretStore::for_current_user(); }

 private:
  tw::testing::TempDir tmp_;
  std::deque<platform::ScopedEnvVar> env_;
};

inline LockedKey key_of(uint8_t seed) {
  LockedKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
  return k;
}

inline void exec(Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().text;
}

template <class T>
T value_of(Connection& c, std::string_view sql) {
  auto st = prepare_sql(c, sql);
  EXPECT_TRUE(st) << sql << ": " << st.error().text;
  if (!st) return T{};
  auto v = query_row(*st, {}, column<T>(0));
  EXPECT_TRUE(v) << sql << ": " << v.error().text;
  return v.value_or(T{});
}

// main.sqlite of `folder` at the current schema, with vectors.sqlite attached as an engine has it.
inline Connection main_db(const fs::path& folder) {
  fs::create_directories(folder);
  auto c = open_connection(folder / "main.sqlite");
  EXPECT_TRUE(c) << c.error().text();
  EXPECT_TRUE(set_connection_pragmas(*c));
  if (value_of<int64_t>(*c, "PRAGMA user_version") == 0) exec(*c, schema::main_schema_v1_sql());
  EXPECT_TRUE(attach_vectors(*c, folder));
  return std::move(*c);
}

// main_db with a current locked.sqlite beside it, made with `key` and attached.
inline Connection main_db_with_locked(const fs::path& folder, const LockedKey& key) {
  Connection m = main_db(folder);
  EXPECT_TRUE(migrate_locked(folder, key));
  EXPECT_TRUE(attach_locked(m, folder, key));
  return m;
}

// A connection on an encrypted file with `key`; the failure of the first read for a wrong key.
inline Result<Connection> keyed(const fs::path& path, const LockedKey& key) {
  auto c = open_connection(path);
  if (!c) return c;
  if (auto r = c->execute_batch(fmt::format("PRAGMA key = \"x'{}'\"", locked_key_hex(key))); !r) {
    return std::unexpected(EngineError::make(ErrorCode::Storage, r.error().text, ""));
  }
  if (auto r = set_connection_pragmas(*c); !r) return std::unexpected(r.error());
  return c;
}

using tw::testing::read_file;
using tw::testing::write_file;

}  // namespace tw::core::locked_test
