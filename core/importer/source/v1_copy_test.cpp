/*
 * Checks read_v1_copy and its helpers against databases built on the spot. Each test but the last
 * works in a TempDir: it writes a file there and loads it, with make_v1_file doing the writing
 * except where damaged bytes are needed. Some tests compare the loaded tables and pairs with exact
 * values. Others expect failure, for bad cells, refused paths, forged schema rows and damaged
 * files, and the last of these also checks that the original file is unchanged.
 */
#include "core/importer/source/v1_copy.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/importer/source/v1_copy_test_support.h"
#include "core/importer/source/work_copy.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::importer {
namespace {

using test_support::make_v1_file;
namespace fs = std::filesystem;

std::vector<std::string> ids_of(const std::vector<V1Row>& rows) {
  std::vector<std::string> out;
  for (const V1Row& r : rows) out.push_back(r.id);
  return out;
}

// kSmallV1 supplies the ordinary tables; the SQL added here covers a name with a quote in it and
// the mixes of columns that decide a table's shape.
TEST(V1SourceReader, LoadsEveryTableByShape) {
  tw::testing::TempDir dir;
  const fs::path file = dir / "v1.sqlite";
  make_v1_file(file, std::string(test_support::kSmallV1) + R"sql(
    CREATE TABLE "we""ird" (id TEXT, doc TEXT);
    INSERT INTO "we""ird" VALUES ('a', '[1, "x"]'), ('9', '"bare"'), ('10', ' {"b":2.0,"a":1,"a":-3} ');
    CREATE TABLE mixed (id TEXT, k TEXT, v TEXT, doc TEXT);
    INSERT INTO mixed VALUES ('m', 'kk', 'vv', '{}');
    CREATE TABLE no_id (k TEXT, v TEXT, doc TEXT);
    INSERT INTO no_id VALUES ('hidden', 'x', '{}');
    CREATE TABLE odd (x INTEGER);
    INSERT INTO odd VALUES (1);
  )sql");
  auto copy = read_v1_copy(file.string());
  ASSERT_TRUE(copy) << copy.error().text();

  std::vector<std::string> names;
  for (const auto& [name, rows] : copy->tables) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"attachment_blobs", "collections", "meta", "mixed", "no_id", "odd",
                                             "tags", "we\"ird"}));
  const auto& weird = copy->rows("we\"ird");
  // Text order, not number order: 10 comes before 9 because the character 1 sorts before 9.
  EXPECT_EQ(ids_of(weird), (std::vector<std::string>{"10", "9", "a"}));
  // The expected numbers are typed to match the parser: uint64_t for 1, int64_t for -3 and double
  // for 2.0.
  EXPECT_EQ(weird[2].doc, json::Value(json::Array{uint64_t{1}, "x"}));
  EXPECT_EQ(weird[1].doc, json::Value("bare"));
  // Keys sorted, the last of a repeated key kept, numbers keeping their kind.
  EXPECT_EQ(weird[0].doc, json::Value(json::Object{{"a", int64_t{-3}}, {"b", 2.0}}));
  EXPECT_FALSE(weird[0].data.has_value());

  EXPECT_EQ(copy->rows("attachment_blobs")[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(copy->rows("attachment_blobs")[1].data.has_value());
  EXPECT_EQ(ids_of(copy->rows("mixed")), (std::vector<std::string>{"m"}));
  // no_id has k and v but also doc, so it fits neither shape: no rows here, and its key hidden is
  // missing from kv below.
  EXPECT_TRUE(copy->rows("no_id").empty());
  EXPECT_TRUE(copy->rows("odd").empty());
  EXPECT_TRUE(copy->rows("meta").empty());
  EXPECT_TRUE(copy->rows("absent").empty());
  EXPECT_EQ(copy->kv, (std::map<std::string, std::string, std::less<>>{{"schema_version", "7"}}));
}

// The v columns have no declared type, so SQLite stores each value in the class it was written in.
// With v TEXT, -5 and 2.0 would arrive as text and the number cases of cell_text would not run.
TEST(V1SourceReader, GivesEachKeyValueCellAsText) {
  tw::testing::TempDir dir;
  const fs::path file = dir / "kv.sqlite";
  make_v1_file(file, R"sql(
    CREATE TABLE a_kv (k TEXT, v);
    INSERT INTO a_kv VALUES ('blob', x'0102'), ('neg', -5), ('null', NULL), ('two', 2.0), ('half', 0.5),
      ('big', 1e20), ('tiny', 1e-7), ('text', 'plain'), ('shared', 'first');
    CREATE TABLE b_kv (k TEXT, v);
    INSERT INTO b_kv VALUES ('shared', 'later table wins');
  )sql");
  auto copy = read_v1_copy(file.string());
  ASSERT_TRUE(copy) << copy.error().text();
  const std::map<std::string, std::string, std::less<>> want = {
      {"big", "100000000000000000000"}, {"blob", "<2 bytes>"}, {"half", "0.5"},   {"neg", "-5"},
      {"null", ""},                      {"shared", "later table wins"}, {"text", "plain"},
      {"tiny", "0.0000001"},             {"two", "2"}};
  EXPECT_EQ(copy->kv, want);
  EXPECT_EQ(v1_real_text(-1.0 / 0.0), "-inf");
  EXPECT_EQ(v1_real_text(1.0 / 0.0), "inf");
}

TEST(V1SourceReader, FailsTheWholeReadOnABadCell) {
  struct Case {
    std::string name;
    std::string sql;
    // Left empty where the failure comes from reading a cell; the test then asks just for some
    // message.
    std::string error;  // the error's message
  };
  // Columns meant to hold an integer in place of text are declared without a type, since TEXT
  // affinity would turn 1 into '1' and the row would load. The deep document is 100000 nested
  // brackets, properly closed, so its depth is what gets it refused. The UTF-8 cases each hold a
  // byte, ff or fe, that UTF-8 never uses.
  const std::vector<Case> cases = {
      {"doc with text after it", "CREATE TABLE t (id TEXT, doc TEXT); INSERT INTO t VALUES ('1', '{\"a\":1} x');",
       "table t, row 1: its doc is not JSON"},
      {"bad doc after a good one",
       "CREATE TABLE t (id TEXT, doc TEXT); INSERT INTO t VALUES ('a', '{}'), ('c2', '{not json'), ('d', '{}');",
       "table t, row c2: its doc is not JSON"},
      {"text in data", "CREATE TABLE t (id TEXT, doc TEXT, data); INSERT INTO t VALUES ('1', '{}', 'text');", ""},
      {"integer id", "CREATE TABLE t (id, doc TEXT); INSERT INTO t VALUES (1, '{}');", ""},
      {"integer k", "CREATE TABLE t (k, v); INSERT INTO t VALUES (1, 'x');", ""},
      {"deep doc", "CREATE TABLE t (id TEXT, doc TEXT); INSERT INTO t VALUES ('1', '" + std::string(100000, '[') +
                       std::string(100000, ']') + "');",
       "table t, row 1: its doc is not JSON"},
      {"bad utf-8 id", "CREATE TABLE t (id TEXT, doc TEXT); INSERT INTO t VALUES (CAST(x'61ff' AS TEXT), '{}');", ""},
      {"bad utf-8 doc",
       "CREATE TABLE t (id TEXT, doc TEXT); INSERT INTO t VALUES ('1', CAST(x'223ffe22' AS TEXT));", ""},
  };
  for (const Case& c : cases) {
    tw::testing::TempDir dir;
    const fs::path file = dir / "bad.sqlite";
    make_v1_file(file, c.sql);
    auto copy = read_v1_copy(file.string());
    ASSERT_FALSE(copy) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(copy.error().message, c.error) << c.name;
      // The cause holds the JSON parser's own text; errors made by sql_error have none.
      EXPECT_TRUE(copy.error().cause.has_value()) << c.name;
    }
    EXPECT_FALSE(copy.error().message.empty()) << c.name;
  }
}

TEST(V1SourceReader, RefusesTheImportStagingAreaBeforeOpeningAnything) {
  tw::testing::TempDir dir;
  // The match ignores letter case and holds for .local/import further down a path, with files in
  // its subfolders included.
  for (const std::string rel : {".local/import/v1.sqlite", ".LOCAL/Import/v1.sqlite", "x/.Local/IMPORT/y/v1.sqlite"}) {
    const fs::path file = dir / rel;
    // Each file is a readable database, so the refusal can come from nothing but its path.
    make_v1_file(file, test_support::kSmallV1);
    auto copy = read_v1_copy(file.string());
    ASSERT_FALSE(copy) << rel;
    EXPECT_EQ(copy.error().text(), "refusing to open " + file.string() +
                                       " directly: copy it into .local/work/ first (tarnwick_importer::copy_to_work)");
  }
  // Nothing was opened: a missing file there gives the refusal, not an open failure.
  auto missing = read_v1_copy((dir / ".local/import/none.sqlite").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("refusing to open "));

  const fs::path work = dir / ".local/work/v1.sqlite";
  make_v1_file(work, test_support::kSmallV1);
  // The same content under .local/work loads, so the refusal does not cover all of .local.
  EXPECT_TRUE(read_v1_copy(work.string()));
}

TEST(V1SourceReader, ReadsAnEmptyFileAndReportsAMissingOne) {
  tw::testing::TempDir dir;
  make_v1_file(dir / "empty.sqlite", "");
  auto empty = read_v1_copy((dir / "empty.sqlite").string());
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->tables.empty());
  EXPECT_TRUE(empty->kv.empty());

  const std::string missing = (dir / "missing.sqlite").string();
  auto none = read_v1_copy(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "open " + missing + " read-only");
  EXPECT_FALSE(fs::exists(missing));  // never created
}

// sneaky has id and doc columns and would pass for an id/doc table if views were listed. The
// trigger is created after the tags rows, so a row in log could come from nothing but the load
// itself.
TEST(V1SourceReader, ListsOnlyTablesAndRunsNothingTheFileDeclares) {
  tw::testing::TempDir dir;
  const fs::path file = dir / "schema.sqlite";
  make_v1_file(file, std::string(test_support::kSmallV1) + R"sql(
    CREATE TABLE log (id TEXT, doc TEXT);
    CREATE VIEW sneaky AS SELECT id, doc FROM tags;
    CREATE TRIGGER t AFTER INSERT ON tags BEGIN INSERT INTO log VALUES ('x', '{}'); END;
  )sql");
  auto copy = read_v1_copy(file.string());
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_FALSE(copy->tables.contains("sneaky"));
  EXPECT_TRUE(copy->rows("log").empty());
}

TEST(V1SourceReader, FailsOnAVirtualTableOfAnUnknownModule) {
  tw::testing::TempDir dir;
  const fs::path file = dir / "vt.sqlite";
  make_v1_file(file, test_support::kSmallV1);
  {
    // Written straight into the schema, as a hostile file would hold it.
    auto conn = core::Connection::open_read_write(file.string());
    ASSERT_TRUE(conn);
    // writable_schema lets plain SQL insert into sqlite_master. The fields are type, name, table
    // name, root page and SQL; root page 0 is what SQLite itself stores for a virtual table, which
    // has no b-tree of its own.
    ASSERT_TRUE(conn->execute_batch(
        "PRAGMA writable_schema=ON; INSERT INTO sqlite_master VALUES ('table', 'vt', 'vt', 0, "
        "'CREATE VIRTUAL TABLE vt USING nosuchmodule(a, b)')"));
  }
  auto copy = read_v1_copy(file.string());
  ASSERT_FALSE(copy);
  EXPECT_FALSE(copy.error().text().empty());
}

// The row claims type table while its SQL creates a view, so the filter on type alone would let
// the name through. The load has to fail instead of handing over the rows of tags.
TEST(V1SourceReader, FailsOnAViewListedAsATable) {
  tw::testing::TempDir dir;
  const fs::path file = dir / "view.sqlite";
  make_v1_file(file, test_support::kSmallV1);
  {
    auto conn = core::Connection::open_read_write(file.string());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(
        "PRAGMA writable_schema=ON; INSERT INTO sqlite_master VALUES ('table', 'fake', 'fake', 0, "
        "'CREATE VIEW fake AS SELECT id, doc FROM tags')"));
  }
  auto copy = read_v1_copy(file.string());
  ASSERT_FALSE(copy);
  EXPECT_FALSE(copy.error().text().empty());
}

TEST(V1SourceReader, HostileBytesGiveAnErrorAndLeaveTheOriginalAlone) {
  tw::testing::TempDir dir;
  const fs::path good = dir / "good.sqlite";
  std::string values;
  for (int i = 0; i < 400; ++i) values += (i ? "," : "") + ("('" + std::to_string(i) + "', '{\"n\":" + std::to_string(i) + "}')");
  make_v1_file(good, "CREATE TABLE t (id TEXT, doc TEXT); INSERT INTO t VALUES " + values + ";");
  const std::string good_bytes = tw::testing::read_file(good);

  std::mt19937 random(7);
  std::string noise(8192, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // The first 100 bytes are SQLite's file header, so this file looks like a database until its
  // pages are read.
  std::string header_then_noise = good_bytes.substr(0, 100) + noise;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"truncated", good_bytes.substr(0, good_bytes.size() / 3)},
      {"random", noise},
      {"header then noise", header_then_noise},
  };
  for (const auto& [name, bytes] : files) {
    const fs::path original = dir / "originals" / (name + ".sqlite");
    tw::testing::write_file(original, bytes);
    const auto time_before = fs::last_write_time(original);
    // Either copy_to_work refuses the damaged file or the copy it makes must fail to load; the
    // test accepts both.
    auto copied = copy_to_work(original, dir / "work");
    if (copied) {
      auto copy = read_v1_copy(copied->string());
      EXPECT_FALSE(copy) << name;
    } else {
      EXPECT_TRUE(copied.error().message.ends_with("is damaged; close the older app and run import-v1 again."))
          << name << ": " << copied.error().text();
    }
    // The original itself is opened here as well, to show that the reader leaves its bytes and
    // modification time as they were.
    auto direct = read_v1_copy(original.string());
    EXPECT_FALSE(direct) << name;
    EXPECT_EQ(tw::testing::read_file(original), bytes) << name;
    EXPECT_EQ(fs::last_write_time(original), time_before) << name;
  }
}

TEST(V1SourceReader, JsonStringItemsKeepsOnlyTexts) {
  // Skipped items leave no gap in the result: b moves from index 3 to 1.
  const json::Array items = {"a", uint64_t{1}, nullptr, "b"};
  EXPECT_EQ(json_string_items(items), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tw::importer
