/*
 * Checks the storage facts, the integer query, the database path and the stored model name against
 * real SQLite databases. The fixture's helpers insert rows with plain SQL, then a test gathers the
 * facts over the same connection and compares tallies, which hold a number of files and a sum of
 * bytes. Tests that expect the facts to fail call gather_storage_facts directly, because the
 * facts() helper counts an error as a test failure. The last test opens a whole engine, since
 * read_embed_model takes one instead of a connection.
 */
#include "core/tarnwick-core/read/storage_facts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

class StorageFactsTest : public row_test::RowStoreTest {
 protected:
  // The arguments are spliced into the SQL as they are, so a quote inside one would break the
  // statement. Passing "locked" as the side needs attach_locked() first, as the name must already
  // be an attached database.
  void attachment(std::string_view id, std::string_view sha, int64_t size, std::string_view path = "2024-05/f.bin",
                  bool trashed = false, std::string_view side = "main") {
    exec(fmt::format("INSERT INTO {}.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at, "
                     "deleted_at) VALUES ('{}', '{}', 'f.bin', 'application/octet-stream', {}, '{}', 'h', 1, 1, {})",
                     side, id, path, size, sha, trashed ? "5" : "NULL"));
  }
  void collection(std::string_view id, bool trashed = false) {
    exec(fmt::format("INSERT INTO collection (id, name, order_key, hlc, created_at, updated_at, deleted_at) VALUES "
                     "('{}', 'n', 'a0', 'h', 1, 1, {})",
                     id, trashed ? "5" : "NULL"));
  }
  // The mere presence of these tables makes the facts ask for a device-only route; the 'enabled'
  // value decides sync_on separately. Without IF NOT EXISTS a second call in the same test would
  // fail.
  void create_sync_tables(std::string_view enabled) {
    exec("CREATE TABLE main.sync_state (key TEXT PRIMARY KEY, value TEXT)");
    exec("CREATE TABLE main.sync_where (kind TEXT, id TEXT, place TEXT, PRIMARY KEY (kind, id))");
    exec(fmt::format("INSERT INTO main.sync_state VALUES ('enabled', '{}')", enabled));
  }
  // On an error this records the failure and returns empty facts, so the test goes on to its
  // comparisons instead of dereferencing a missing value.
  StorageFacts facts(const std::optional<std::filesystem::path>& app_data = std::nullopt,
                     const std::optional<std::vector<std::string>>& present = std::nullopt,
                     const DeviceOnlyRoute* route = nullptr) {
    auto f = gather_storage_facts(conn_, app_data, present, route);
    EXPECT_TRUE(f) << f.error().text();
    return f.value_or(StorageFacts{});
  }
  // Page count times page size is the expected size of one database file. Asking SQLite keeps the
  // tests independent of how many pages the schema happens to take.
  int64_t page_bytes(std::string_view file) {
    return one<int64_t>(fmt::format("PRAGMA {}.page_count", file)) * one<int64_t>(fmt::format("PRAGMA {}.page_size", file));
  }
};

// The hashes of a1 and a2 become equal once lower-cased, while a3 and a4 have no hash and count
// one by one: 100 + 7 + 8 = 115 bytes in three files. The trashed attachment and collection count
// nowhere.
TEST_F(StorageFactsTest, DistinctFilesWithoutSyncOrFolder) {
  attachment("a1", "ABCDEF", 100);
  attachment("a2", "abcdef", 999);  // the same file: the first row read gives the size
  attachment("a3", "", 7);          // its own file under "id:a3"
  attachment("a4", "", 8);
  attachment("t1", "trashed", 50, "2024-05/t.bin", true);
  collection("c1");
  collection("c2");
  collection("c3", true);

  const StorageFacts f = facts();
  EXPECT_EQ(f.files, (FileTally{3, 115}));
  EXPECT_EQ(f.files_synced, (FileTally{3, 115})) << "without sync every file is synced";
  EXPECT_EQ(f.files_device_only, (FileTally{0, 0}));
  EXPECT_FALSE(f.files_here) << "neither a data folder nor a list";
  EXPECT_FALSE(f.files_not_here);
  EXPECT_EQ(f.places, (PlaceCounts{2, 0, 0}));
  EXPECT_FALSE(f.sync_on);
  EXPECT_EQ(f.database_path, (dir_ / "main.sqlite").string());
  EXPECT_EQ(f.text_bytes, page_bytes("main")) << "the locked file is not attached";
}

TEST_F(StorageFactsTest, LockedFileAddsItsPagesAndItsAttachments) {
  attach_locked();
  attachment("m1", "aa", 10);
  attachment("l1", "bb", 20, "2024-05/l.bin", false, "locked");
  const StorageFacts f = facts();
  EXPECT_EQ(f.files, (FileTally{2, 30}));
  EXPECT_EQ(f.text_bytes, page_bytes("main") + page_bytes("locked"));
}

TEST_F(StorageFactsTest, FilesHereFromTheFolderOrFromTheKeptList) {
  const std::filesystem::path app_data = dir_ / "app";
  std::filesystem::create_directories(app_data / "Attachments" / "2024-05");
  std::ofstream(app_data / "Attachments" / "2024-05" / "here.png") << "png";
  std::filesystem::create_directories(app_data / "Attachments" / "2024-05" / "folder.png");
  std::ofstream(dir_ / "outside.png") << "png";
  // Sizes double from row to row, so a sum tells exactly which files went into it. By the folder,
  // aa (1) and bb (4) are here, and cc, dd and id:e1 are not: 8 + 16 + 32 = 56.
  attachment("a1", "AA", 1, "2024-05/here.png");
  attachment("a2", "aa", 2, "2024-05/missing.png");  // same file as a1: a1's path counts
  // A stored path may start with the folder's own name and use backslashes and still finds
  // here.png. It counts apart from a1 because files are told apart by hash, not by path.
  attachment("b1", "bb", 4, "Attachments\\2024-05\\here.png");
  attachment("c1", "cc", 8, "2024-05/folder.png");  // a folder is not the file
  attachment("d1", "dd", 16, "../outside.png");     // leaves the attachments folder
  attachment("e1", "", 32, "2024-05/missing.png");
  attachment("t1", "tt", 64, "2024-05/here.png", true);  // in the Trash, though its file is on disk

  StorageFacts f = facts(app_data);
  EXPECT_EQ(f.files_here, (FileTally{2, 5}));
  EXPECT_EQ(f.files_not_here, (FileTally{3, 56}));

  // The keys "aa" and "id:e1" match, giving 1 + 32 = 33. "zz" belongs to no attachment and adds
  // nothing, and "DD" misses the lower-cased key dd, so 4 + 8 + 16 = 28 bytes are not here.
  f = facts(app_data, std::vector<std::string>{"aa", "id:e1", "zz", "DD"});
  EXPECT_EQ(f.files_here, (FileTally{2, 33})) << "the list wins over the folder; keys are matched as given";
  EXPECT_EQ(f.files_not_here, (FileTally{3, 28}));

  // An empty list is still an answer: nothing is here, so the tally is zero rather than none.
  f = facts(std::nullopt, std::vector<std::string>{});
  EXPECT_EQ(f.files_here, (FileTally{0, 0}));
  EXPECT_EQ(f.files_not_here, f.files);
}

TEST_F(StorageFactsTest, SyncTablesNeedTheDeviceOnlyRoute) {
  attachment("a1", "aa", 1);
  create_sync_tables("1");
  auto f = gather_storage_facts(conn_, std::nullopt, std::nullopt, nullptr);
  ASSERT_FALSE(f) << "which files stay on this device cannot be guessed";
  EXPECT_EQ(f.error().code, ErrorCode::Internal);
  EXPECT_EQ(f.error().message, kNoDeviceOnlyRoute);
}

// File aa is synced because a2 is, and c1 is synced too: 1 + 4 = 5 bytes. Only bb has every row on
// this device, 2 bytes. Among the collections, c3 is in the cloud by its row, c4 because its place
// is unknown, and c6 because its only row is for an entry.
TEST_F(StorageFactsTest, DeviceOnlyFilesAndPlacesWithSync) {
  attachment("a1", "aa", 1);
  attachment("a2", "AA", 1);  // a1 is kept on this device only, a2 synced: the file is synced
  attachment("b1", "bb", 2);
  attachment("b2", "bb", 2);  // both device-only
  attachment("c1", "", 4);
  for (std::string_view c : {"c1", "c2", "c3", "c4", "c5", "c6"}) collection(c);
  collection("gone", true);
  create_sync_tables("1");
  exec("INSERT INTO main.sync_where VALUES ('collection', 'c1', 'e2e'), ('collection', 'c2', 'device'), "
       "('collection', 'c3', 'cloud'), ('collection', 'c4', 'elsewhere'), ('collection', 'c5', 'device'), "
       "('collection', 'gone', 'e2e'), ('entry', 'c6', 'device')");

  // Both are captured by reference and filled while the facts are gathered. The load count must be
  // checked before the later facts() call, which loads the state again.
  int loads = 0;
  std::set<std::string> asked;
  const DeviceOnlyRoute route = [&](Connection&) -> Result<DeviceOnlyLookup> {
    ++loads;
    return DeviceOnlyLookup([&](std::string_view kind, std::string_view id) -> Result<bool> {
      asked.insert(std::string(kind) + ":" + std::string(id));
      return id == "a1" || id == "b1" || id == "b2";
    });
  };
  StorageFacts f = facts(std::nullopt, std::nullopt, &route);
  EXPECT_EQ(loads, 1) << "the end-to-end state is loaded once";
  EXPECT_EQ(asked, (std::set<std::string>{"attachment:a1", "attachment:a2", "attachment:b1", "attachment:b2",
                                          "attachment:c1"}));
  EXPECT_EQ(f.files, (FileTally{3, 7}));
  EXPECT_EQ(f.files_synced, (FileTally{2, 5}));
  EXPECT_EQ(f.files_device_only, (FileTally{1, 2}));
  EXPECT_EQ(f.places, (PlaceCounts{.cloud = 3, .end_to_end = 1, .device = 2}));
  EXPECT_TRUE(f.sync_on);

  exec("UPDATE main.sync_state SET value = 'true' WHERE key = 'enabled'");
  EXPECT_FALSE(facts(std::nullopt, std::nullopt, &route).sync_on) << "only \"1\" is on";

  const DeviceOnlyRoute failing = [](Connection&) -> Result<DeviceOnlyLookup> {
    return fail(EngineError::make(ErrorCode::Storage, "The database failed: e2e.", "fix"));
  };
  auto err = gather_storage_facts(conn_, std::nullopt, std::nullopt, &failing);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "The database failed: e2e.");
}

TEST_F(StorageFactsTest, AnUnreadableRowFailsTheFactsAndTheNextReadStartsAfresh) {
  attachment("a1", "aa", 1);
  attachment("a2", "bb", 2);
  // The byte FF can never occur in valid UTF-8, so reading this path as text fails although the
  // row itself is stored.
  exec("UPDATE attachment SET path = CAST(x'ff' AS TEXT) WHERE id = 'a2'");
  auto f = gather_storage_facts(conn_, std::nullopt, std::nullopt, nullptr);
  ASSERT_FALSE(f) << "no partial facts";
  EXPECT_EQ(f.error().code, ErrorCode::Storage);
  // The repaired row is read over the same connection, so a statement left half-way by the failure
  // would show up here as a wrong tally.
  exec("UPDATE attachment SET path = 'p' WHERE id = 'a2'");
  EXPECT_EQ(facts().files, (FileTally{2, 3}));
}

TEST_F(StorageFactsTest, QueryIntegerReadsNumbersAndDigitTexts) {
  // The edges are the smallest 64-bit value, a text of twenty digits that overflows to 0 instead
  // of being clamped, and x'3132', whose bytes spell "12" but which is a blob and not a text.
  const std::pair<std::string_view, int64_t> cases[] = {
      {"SELECT 42", 42},
      {"SELECT -9223372036854775808", INT64_MIN},
      {"SELECT ' +7 '", 7},
      {"SELECT '\n-3\t'", -3},
      {"SELECT '+'", 0},
      {"SELECT '-'", 0},
      {"SELECT '+-1'", 0},
      {"SELECT '12a'", 0},
      {"SELECT '1 2'", 0},
      {"SELECT '99999999999999999999'", 0},
      {"SELECT ''", 0},
      {"SELECT 1.5", 0},
      {"SELECT NULL", 0},
      {"SELECT x'3132'", 0},
  };
  for (const auto& [sql, want] : cases) {
    auto v = query_integer(conn_, sql);
    ASSERT_TRUE(v) << sql << ": " << v.error().text();
    EXPECT_EQ(*v, want) << sql;
  }
  // No row and a missing table must both be errors, or a caller could not tell them from a real 0.
  for (std::string_view bad : {"SELECT 1 WHERE 0", "SELECT * FROM nowhere"}) {
    auto v = query_integer(conn_, bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().code, ErrorCode::Storage) << bad;
  }
}

// SQLite lists an in-memory database as "main" with an empty file name, which has to come back as
// none and not as an empty path.
TEST_F(StorageFactsTest, InMemoryDatabaseHasNoPath) {
  auto memory = Connection::open_read_write(":memory:");
  ASSERT_TRUE(memory);
  auto path = main_database_path(*memory);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, std::nullopt);
}

TEST(EmbedModelRead, TheEngineReadsTheStoredModelName) {
  // Declared before the engine so that it is destroyed after it, as the engine's files live in
  // this folder.
  tw::testing::TempDir dir;
  auto engine = Engine::open_at({dir / "data", std::string("dev-facts")});
  ASSERT_TRUE(engine) << engine.error().text();
  auto none = read_embed_model(*engine);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(*none, std::nullopt);
  auto stored = engine->write([](Connection& c) -> Result<bool> {
    auto r = c.execute_batch("INSERT OR REPLACE INTO meta (key, value) VALUES ('embed_model', 'small-model-1')");
    if (!r) return fail(map_sqlite_error(std::move(r.error())));
    return true;
  });
  ASSERT_TRUE(stored) << stored.error().text();
  auto model = read_embed_model(*engine);
  ASSERT_TRUE(model) << model.error().text();
  EXPECT_EQ(*model, "small-model-1");
}

}  // namespace
}  // namespace tw::core
