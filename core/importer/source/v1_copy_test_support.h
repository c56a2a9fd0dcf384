// Small v1 database files that the tests build themselves with the SQLite library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::importer::test_support {

// Creates the file at `path` and runs `sql` (statements separated by semicolons) on it.
inline void make_v1_file(const std::filesystem::path& path, std::string_view sql) {
  std::filesystem::create_directories(path.parent_path());
  auto conn = core::Connection::open_read_write(path.string());
  ASSERT_TRUE(conn) << conn.error().text;
  auto run = conn->execute_batch(sql);
  ASSERT_TRUE(run) << run.error().text;
}

// The shape of an older app's database: id/doc tables, one with bytes, and a key/value table.
inline constexpr std::string_view kSmallV1 = R"sql(
  CREATE TABLE meta (k TEXT, v);
  INSERT INTO meta VALUES ('schema_version', '7');
  CREATE TABLE collections (id TEXT, doc TEXT);
  INSERT INTO collections VALUES ('c1', '{"id":"c1","name":"Books","user_id":"u","views":[]}');
  CREATE TABLE tags (id TEXT, doc TEXT);
  INSERT INTO tags VALUES ('t1', '{"id":"t1","name":"red","created_at":"2024-05-01T10:20:30.123Z"}');
  CREATE TABLE attachment_blobs (id TEXT, doc TEXT, data BLOB);
  INSERT INTO attachment_blobs VALUES ('a1', '{"id":"a1","byte_size":3}', x'010203');
  INSERT INTO attachment_blobs VALUES ('a2', '{"id":"a2"}', NULL);
)sql";

}  // namespace tw::importer::test_support
