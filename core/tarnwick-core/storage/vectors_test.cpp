/*
 * Runs the vector functions on the fixture's SQLite connection, with rows put in by plain SQL so
 * that no embedding model is needed. SetUp attaches `vec` for each test; a test that also needs
 * `locked` calls attach_locked_vectors before it stores anything there. The checks read the tables
 * back directly, beside the values the functions return.
 */
#include "core/tarnwick-core/storage/vectors.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

class VectorsTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    auto r = attach_vectors(conn_, dir_.path());
    ASSERT_TRUE(r) << r.error().text();
  }
  // Vectors of `schema` ("vec" or "locked"): one stored vector and the chunks that use it.
  void store(std::string_view schema, std::string_view model, std::string_view hash, int chunks) {
    // With chunks at 0 this vector is left unused, which makes it one for delete_unused_vectors to
    // remove.
    exec(fmt::format("INSERT INTO {}.vec_store (model, hash, dims, vec) VALUES ('{}', '{}', 1, x'00000000')", schema,
                     model, hash));
    for (int i = 0; i < chunks; ++i) {
      // Every row is chunk 0, so the rowid has to move on each time to keep the key (fts_rowid,
      // chunk) unique.
      exec(fmt::format("INSERT INTO {}.vec_item (fts_rowid, chunk, entry_id, ai_ok, start, len, model, hash) "
                       "VALUES ({}, 0, 'E', 1, 0, 1, '{}', '{}')",
                       schema, next_rowid_++, model, hash));
    }
  }
  void attach_locked_vectors() {
    attach_locked();
    // attach_vectors creates nothing in `locked`, so the two tables that counting and deletion
    // touch are made here.
    exec("CREATE TABLE IF NOT EXISTS locked.vec_store (id INTEGER PRIMARY KEY, model TEXT NOT NULL, hash TEXT NOT "
         "NULL, dims INTEGER NOT NULL, vec BLOB NOT NULL);"
         "CREATE TABLE IF NOT EXISTS locked.vec_item (fts_rowid INTEGER NOT NULL, chunk INTEGER NOT NULL, entry_id "
         "TEXT NOT NULL, ai_ok INTEGER NOT NULL, start INTEGER NOT NULL, len INTEGER NOT NULL, model TEXT NOT NULL, "
         "hash TEXT NOT NULL, PRIMARY KEY (fts_rowid, chunk));");
  }
  int next_rowid_ = 1;
};

TEST_F(VectorsTest, AttachingTwiceKeepsOneSchema) {
  // SetUp attached once already, so this is the second call on the same connection.
  ASSERT_TRUE(attach_vectors(conn_, dir_.path()));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM pragma_database_list WHERE name = 'vec'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM vec.sqlite_master WHERE name IN ('vec_store', 'vec_item', "
                         "'vec_meta', 'vec_store_key', 'vec_item_by_entry', 'vec_item_by_model')"),
            6);
  // SQLite reports 1 for a table made with STRICT and 0 for others; the queue is strict, the
  // vector tables are not.
  EXPECT_EQ(one<int64_t>("SELECT strict FROM pragma_table_list WHERE schema = 'main' AND name = 'vec_queue'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT strict FROM pragma_table_list WHERE schema = 'vec' AND name = 'vec_item'"), 0);
}

TEST_F(VectorsTest, QueueingTwiceKeepsOneRowWithANewDraw) {
  ASSERT_TRUE(queue_for_embedding(conn_, "E"));
  const int64_t first = one<int64_t>("SELECT at FROM vec_queue WHERE entry_id = 'E'");
  ASSERT_TRUE(queue_for_embedding(conn_, "E"));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM vec_queue"), 1);
  // A new draw equal to the old one has a chance of 2^-64.
  EXPECT_NE(one<int64_t>("SELECT at FROM vec_queue WHERE entry_id = 'E'"), first);
}

TEST_F(VectorsTest, CountsAndDeletionsWithoutTheLockedFile) {
  store("vec", "m1", "h1", 2);
  store("vec", "m1", "h2", 0);
  // The two chunks share h1, so the count is 2 although one vector stands behind them. An error
  // would show as -1.
  EXPECT_EQ(count_vector_items(conn_, "m1").value_or(-1), 2);
  EXPECT_EQ(count_vector_items(conn_, "none").value_or(-1), 0);
  // Only h2 goes, as no chunk names it.
  EXPECT_EQ(delete_unused_vectors(conn_).value_or(-1), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM vec.vec_store"), 1);
}

TEST_F(VectorsTest, ChunksAndVectorsMatchWithinOneSchema) {
  attach_locked_vectors();
  store("vec", "m1", "h1", 1);
  store("locked", "m1", "h1", 1);
  // A locked vector that only a chunk of `vec` would use goes.
  store("locked", "m1", "h-only-vec", 0);
  // Rowid 900 keeps clear of the numbers store hands out from 1.
  exec("INSERT INTO vec.vec_item (fts_rowid, chunk, entry_id, ai_ok, start, len, model, hash) "
       "VALUES (900, 0, 'E', 1, 0, 1, 'm1', 'h-only-vec')");
  // One chunk of h1 in each schema and the one just added make 3; the count does not ask whether
  // `vec` holds the vector that chunk names.
  EXPECT_EQ(count_vector_items(conn_, "m1").value_or(-1), 3);
  // Each h1 is kept by the chunk in its own schema. The chunk in `vec` does not keep the locked
  // h-only-vec, so exactly one vector goes.
  EXPECT_EQ(delete_unused_vectors(conn_).value_or(-1), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.vec_store WHERE hash = 'h-only-vec'"), 0);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.vec_store"), 1);
}

}  // namespace
}  // namespace tw::core
