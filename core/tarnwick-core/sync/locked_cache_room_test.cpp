#include "core/tarnwick-core/sync/locked_cache_room.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

class LockedCacheRoomTest : public row_test::RowStoreTest {
 protected:
  int64_t size_of(std::string_view schema) {
    return one<int64_t>(std::string("PRAGMA ") + std::string(schema) + ".cache_size");
  }
};

TEST_F(LockedCacheRoomTest, LockedFileGetsMainsRoomAndKeepsItWhileMainIsLeftAlone) {
  // Without the locked file the sync tables live in main, whose size is never touched.
  const int64_t main_size = size_of("main");
  give_locked_cache_room(conn_);
  EXPECT_EQ(size_of("main"), main_size);

  attach_locked();
  ASSERT_NE(size_of("locked"), main_size);
  give_locked_cache_room(conn_);
  EXPECT_EQ(size_of("locked"), main_size);
  EXPECT_EQ(size_of("main"), main_size);

  // The room outlasts the transaction that asked for it, so the next one finds its pages.
  ASSERT_TRUE(conn_.execute_batch("BEGIN IMMEDIATE; CREATE TABLE locked.t (x); COMMIT"));
  EXPECT_EQ(size_of("locked"), main_size);
  give_locked_cache_room(conn_);
  EXPECT_EQ(size_of("locked"), main_size);
  EXPECT_EQ(size_of("main"), main_size);
}

}  // namespace
}  // namespace tw::core::sync
