/*
 * Checks whole-file copies, checkpoints and compaction against real plain and encrypted databases
 * in a temporary directory. The fixture fills a data folder with a main.sqlite of five log rows
 * and an encrypted locked.sqlite of two notes; the tests then call the function under test and
 * judge the result through new connections, raw file bytes, log sizes or captured standard error.
 * Helpers open, key and query these files, and the order inside them matters, since a key has to
 * be set before anything reads an encrypted file.
 */
#include "core/tarnwick-core/storage/data_copy.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/schema/main_schema.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/hex.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// Byte i is seed + 7i modulo 256, so seed 3 gives 3, 10, 17 and so on. Two different seeds differ
// in every byte, which makes the keys of seeds 42 and 99 wrong ones for a file keyed with seed 3.
LockedKey data_copy_key_of(uint8_t seed) {
  LockedKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 7);
  return k;
}

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string.
std::string copy_read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement, before a test hands the path to SQLite.
void copy_write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Connection plain(const fs::path& p) {
  auto c = open_connection(p);
  EXPECT_TRUE(c) << c.error().text();
  EXPECT_TRUE(set_connection_pragmas(*c));
  return std::move(*c);
}

// A connection on an encrypted file, or the failure of the first read (a wrong key).
Result<Connection> copy_keyed(const fs::path& p, const LockedKey& key) {
  auto c = open_connection(p);
  if (!c) return c;
  auto set = c->execute_batch(fmt::format("PRAGMA key = \"x'{}'\"", to_hex(key)));
  EXPECT_TRUE(set);
  if (auto r = set_connection_pragmas(*c); !r) return std::unexpected(r.error());
  return c;
}

// A failed query is reported and yields T{}, so the test runs on to its other expectations.
template <class T>
T copy_value_of(Connection& c, std::string_view sql) {
  auto st = prepare_sql(c, sql);
  EXPECT_TRUE(st) << st.error().text;
  auto v = query_row(*st, {}, column<T>(0));
  EXPECT_TRUE(v) << sql << ": " << v.error().text;
  return v.value_or(T{});
}

// ASSERT_TRUE leaves only this helper, not the calling test: a failed statement marks the test as
// failed but the caller carries on.
void copy_exec(Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().text;
}

// A missing file gives -1, apart from the 0 of a truncated one, so expecting 0 for a log also
// proves that the log file is still there.
int64_t size_on_disk(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

// += extends the file name itself, giving main.sqlite-wal, where / would name an entry below it.
fs::path wal_of(const fs::path& p) {
  fs::path w = p;
  w += "-wal";
  return w;
}

// n more log lines with bulky bodies, so that deleting them leaves free pages behind.
void add_log_lines(Connection& c, int n) {
  // Ids continue from the present row count: with 5 rows in the table the next are l6, l7 and so
  // on, so repeated calls do not collide while no row is deleted in between. Each body holds 800
  // characters, the hex form of 400 zero bytes.
  copy_exec(c, fmt::format("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {}) "
                           "INSERT INTO log (id, group_id, hlc, actor_kind, device_id, op_json, at) "
                           "SELECT 'l' || (i + (SELECT count(*) FROM log)), 'g', 'h', 'user', 'd', "
                           "json_array(hex(zeroblob(400))), i FROM k",
                           n));
}

class DataCopyTest : public ::testing::Test {
 protected:
  // Both connections close when this returns, so a test starts with no lock held on either file.
  void SetUp() override {
    fs::create_directories(folder());
    Connection m = plain(folder() / "main.sqlite");
    copy_exec(m, schema::main_schema_v1_sql());
    add_log_lines(m, 5);

    auto l = copy_keyed(folder() / "locked.sqlite", key_);
    ASSERT_TRUE(l) << l.error().text();
    copy_exec(*l,
              "CREATE TABLE note (id TEXT PRIMARY KEY, body TEXT NOT NULL) STRICT;"
              "INSERT INTO note VALUES ('a', 'first'), ('b', 'second');"
              "PRAGMA user_version = 2;");
  }

  // The data folder sits one level down, so copies written directly into dir_ land outside it.
  fs::path folder() const { return dir_ / "data"; }

  tw::testing::TempDir dir_;
  LockedKey key_ = data_copy_key_of(3);
};

// The 9 rows are uncommitted while the copy runs, so it holds 5, and the writer counts 5 + 9 = 14
// once it commits. The version 1 arrives with VACUUM INTO, as copy_main_database sets none itself.
TEST_F(DataCopyTest, MainCopyHoldsTheCommittedStateAndPassesIntegrityCheck) {
  // A write in progress on another connection is neither seen nor disturbed.
  Connection writer = plain(folder() / "main.sqlite");
  copy_exec(writer, "BEGIN IMMEDIATE");
  add_log_lines(writer, 9);

  const fs::path dest = dir_ / "out" / "main-copy.sqlite";
  // SQLite creates a database file but not the folders above it.
  fs::create_directories(dest.parent_path());
  auto r = copy_main_database(folder(), dest);
  ASSERT_TRUE(r) << r.error().text();
  copy_exec(writer, "COMMIT");

  Connection copy = plain(dest);
  EXPECT_EQ(copy_value_of<std::string>(copy, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(copy_value_of<int64_t>(copy, "PRAGMA user_version"), 1);
  EXPECT_EQ(copy_value_of<int64_t>(copy, "SELECT count(*) FROM log"), 5);
  EXPECT_EQ(copy_value_of<int64_t>(writer, "SELECT count(*) FROM log"), 14);
}

// VACUUM INTO accepts an existing file only when it is empty, so one case must keep its bytes and
// the other must be filled.
TEST_F(DataCopyTest, MainCopyOntoAnExistingFile) {
  struct Case {
    const char* name;
    std::string content;
    bool copies;
  };
  const Case cases[] = {
      {"a file with content is refused and kept", "keep these bytes", false},
      {"an empty file is filled", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dest = dir_ / "existing.sqlite";
    copy_write_file(dest, c.content);
    auto r = copy_main_database(folder(), dest);
    if (c.copies) {
      ASSERT_TRUE(r) << r.error().text();
      Connection copy = plain(dest);
      EXPECT_EQ(copy_value_of<int64_t>(copy, "SELECT count(*) FROM log"), 5);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, ErrorCode::Storage);
      EXPECT_TRUE(r.error().message.starts_with("The database failed: ")) << r.error().message;
      EXPECT_EQ(copy_read_file(dest), c.content);
    }
    fs::remove(dest);
  }
}

TEST_F(DataCopyTest, LockedCopyReplacesTheDestinationAndOpensWithTheSameKey) {
  const fs::path dest = dir_ / "locked-copy.sqlite";
  copy_write_file(dest, "an older copy");
  copy_write_file(wal_of(dest), "a stale write-ahead log");

  auto r = copy_locked_database(folder(), key_, dest);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(fs::exists(wal_of(dest)));
  // A plain database begins with these 16 bytes. The explicit length keeps the closing NUL, which
  // a string made from the literal alone would drop.
  EXPECT_FALSE(copy_read_file(dest).starts_with(std::string("SQLite format 3\0", 16)));

  auto copy = copy_keyed(dest, key_);
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_EQ(copy_value_of<std::string>(*copy, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(copy_value_of<int64_t>(*copy, "PRAGMA user_version"), 2);
  EXPECT_EQ(copy_value_of<std::string>(*copy, "SELECT group_concat(id || '=' || body, ',') FROM note"),
            "a=first,b=second");

  auto other_key = copy_keyed(dest, data_copy_key_of(99));
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error().message, "The database failed: file is not a database.");
}

TEST_F(DataCopyTest, LockedCopyWithAWrongKeyFailsBeforeAttaching) {
  const fs::path dest = dir_ / "locked-copy.sqlite";
  const LockedKey wrong = data_copy_key_of(42);
  auto r = copy_locked_database(folder(), wrong, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_EQ(r.error().message, "The database failed: file is not a database.");
  EXPECT_EQ(r.error().text().find(to_hex(wrong)), std::string::npos);
  EXPECT_FALSE(fs::exists(dest));
}

// The "." in the last destination spells the path of locked.sqlite differently, so the refusal has
// to come from comparing the files, not the text of their paths.
TEST_F(DataCopyTest, CopiesNeverCreateOrDestroyTheirSource) {
  // A missing source is not made as an empty database in the data folder.
  const fs::path empty_folder = dir_ / "empty";
  fs::create_directories(empty_folder);
  auto main_copy = copy_main_database(empty_folder, dir_ / "m.sqlite");
  ASSERT_FALSE(main_copy);
  EXPECT_EQ(main_copy.error().code, ErrorCode::Storage);
  auto locked_copy = copy_locked_database(empty_folder, key_, dir_ / "l.sqlite");
  ASSERT_FALSE(locked_copy);
  EXPECT_EQ(locked_copy.error().code, ErrorCode::Storage);
  EXPECT_TRUE(fs::is_empty(empty_folder));

  // The locked copy deletes its destination first; locked.sqlite itself is never that.
  auto onto_itself = copy_locked_database(folder(), key_, folder() / "." / "locked.sqlite");
  ASSERT_FALSE(onto_itself);
  EXPECT_EQ(onto_itself.error().code, ErrorCode::Invalid);
  auto still = copy_keyed(folder() / "locked.sqlite", key_);
  ASSERT_TRUE(still) << still.error().text();
  EXPECT_EQ(copy_value_of<int64_t>(*still, "SELECT count(*) FROM note"), 2);
}

// Both rounds use the same files, so vec.t gains one row per round: 1 after the first, 2 after the
// second. An unencrypted side file can stand as locked here because checkpoint_all goes by schema
// name alone.
TEST_F(DataCopyTest, CheckpointAllTruncatesEveryAttachedLog) {
  struct Case {
    const char* name;
    bool locked;
  };
  for (const Case c : {Case{"main and vec, locked not attached", false}, Case{"main, vec and locked", true}}) {
    SCOPED_TRACE(c.name);
    Connection conn = plain(folder() / "main.sqlite");
    const fs::path vec = dir_ / "vectors.sqlite";
    const fs::path side = dir_ / "side.sqlite";
    copy_exec(conn, fmt::format("ATTACH DATABASE '{}' AS vec; PRAGMA vec.journal_mode = WAL;"
                                "CREATE TABLE IF NOT EXISTS vec.t (x); INSERT INTO vec.t VALUES (1);",
                                vec.string()));
    if (c.locked) {
      copy_exec(conn, fmt::format("ATTACH DATABASE '{}' AS locked; PRAGMA locked.journal_mode = WAL;"
                                  "CREATE TABLE IF NOT EXISTS locked.t (x); INSERT INTO locked.t VALUES (1);",
                                  side.string()));
    }
    add_log_lines(conn, 2);
    // The logs must hold something first, or a size of 0 afterwards would prove nothing.
    EXPECT_GT(size_on_disk(wal_of(folder() / "main.sqlite")), 0);
    EXPECT_GT(size_on_disk(wal_of(vec)), 0);
    if (c.locked) {
      EXPECT_GT(size_on_disk(wal_of(side)), 0);
    }

    checkpoint_all(conn);
    EXPECT_EQ(size_on_disk(wal_of(folder() / "main.sqlite")), 0);
    EXPECT_EQ(size_on_disk(wal_of(vec)), 0);
    if (c.locked) {
      EXPECT_EQ(size_on_disk(wal_of(side)), 0);
    }
    EXPECT_EQ(copy_value_of<int64_t>(conn, "SELECT count(*) FROM vec.t"), c.locked ? 2 : 1);
  }
}

// Deleting 300 bulky rows leaves their pages on the free list, and only the rebuild gives them
// back.
TEST_F(DataCopyTest, CompactionWithoutVectorsRebuildsMainOnly) {
  Connection writer = plain(folder() / "main.sqlite");
  add_log_lines(writer, 300);
  copy_exec(writer, "DELETE FROM log");
  copy_exec(writer, "PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_GT(copy_value_of<int64_t>(writer, "PRAGMA freelist_count"), 0);

  ::testing::internal::CaptureStderr();
  compact_after_first_move(writer, folder());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(copy_value_of<int64_t>(writer, "PRAGMA freelist_count"), 0);
  // VACUUM writes the rebuilt pages to the log, so a size of 0 shows that the checkpoint after it
  // ran too.
  EXPECT_EQ(size_on_disk(wal_of(folder() / "main.sqlite")), 0);
  EXPECT_EQ(copy_value_of<std::string>(writer, "PRAGMA integrity_check"), "ok");
  // Opening creates a missing file, so compaction has to test for vectors.sqlite before it
  // rebuilds it.
  EXPECT_FALSE(fs::exists(folder() / "vectors.sqlite"));
}

TEST_F(DataCopyTest, CompactionWarnsAboutMainAndStillRebuildsVectors) {
  const std::string garbage(4096, 'z');
  copy_write_file(folder() / "main.sqlite", garbage);
  fs::remove(wal_of(folder() / "main.sqlite"));
  {
    // The inner scope closes this connection before compaction starts, so it cannot hold up the
    // rebuild of vectors.sqlite.
    Connection vec = plain(folder() / "vectors.sqlite");
    copy_exec(vec,
              "CREATE TABLE t (b BLOB); "
              "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 300) "
              "INSERT INTO t SELECT zeroblob(800) FROM k; DELETE FROM t;");
  }
  // The writer has a new file of its own, as main.sqlite is garbage here. That file lacks
  // search_fts, so merging the word index fails, which compaction ignores.
  Connection writer = plain(dir_ / "writer.sqlite");

  ::testing::internal::CaptureStderr();
  compact_after_first_move(writer, folder());
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(err.starts_with("tarnwick: could not rebuild main.sqlite after the first move to locked.sqlite: "))
      << err;
  EXPECT_TRUE(err.ends_with("\n"));
  EXPECT_EQ(err.find("vectors.sqlite"), std::string::npos) << err;
  EXPECT_EQ(copy_read_file(folder() / "main.sqlite"), garbage);
  Connection vec = plain(folder() / "vectors.sqlite");
  EXPECT_EQ(copy_value_of<int64_t>(vec, "PRAGMA freelist_count"), 0);
}

}  // namespace
}  // namespace tw::core
