/*
 * Checks that keys are noted once, that tags are collected between begin and take, and that a
 * second thread starts with empty cells and can't alter the first one's. Cells outlive a test on
 * the same thread, so tests clear what they rely on.
 */
#include "core/tarnwick-core/write/thread_cells.h"

#include <gtest/gtest.h>

#include <thread>

namespace tw::core {
namespace {

TEST(ThreadCells, PermissionKeysAreNotedOnce) {
  clear_permission_keys();
  note_permission_key("always_read");
  note_permission_key("trash_collections");
  note_permission_key("always_read");
  EXPECT_EQ(noted_permission_keys(), (std::vector<std::string>{"always_read", "trash_collections"}));
  clear_permission_keys();
  EXPECT_TRUE(noted_permission_keys().empty());
}

TEST(ThreadCells, CreatedTagsOnlyWhileARunCollects) {
  // No list is open yet, so this id is dropped and doesn't turn up in the list begun next.
  note_created_tag("t0");
  EXPECT_FALSE(created_tags());
  begin_created_tags();
  note_created_tag("t1");
  EXPECT_EQ(created_tags(), std::vector<std::string>{"t1"});
  begin_created_tags();
  EXPECT_EQ(created_tags(), std::vector<std::string>{});
  note_created_tag("t2");
  EXPECT_EQ(take_created_tags(), std::vector<std::string>{"t2"});
  EXPECT_FALSE(created_tags()) << "taking the list closes it";
  EXPECT_FALSE(take_created_tags());
  note_created_tag("t3");
  EXPECT_FALSE(created_tags());
}

TEST(ThreadCells, EachThreadSeesOnlyItsOwnCells) {
  set_thread_grants({ApprovalGrant{"C", "*", std::nullopt, true, schema::ActorKind::Mcp}});
  clear_permission_keys();
  note_permission_key("mine");
  std::thread other([] {
    EXPECT_FALSE(thread_grants());
    EXPECT_TRUE(noted_permission_keys().empty());
    // An empty set still counts as loaded, but for this thread alone; the outer thread keeps its
    // one grant.
    set_thread_grants({});
    note_permission_key("theirs");
  });
  other.join();
  ASSERT_TRUE(thread_grants());
  EXPECT_EQ(thread_grants()->size(), 1u);
  EXPECT_EQ(noted_permission_keys(), std::vector<std::string>{"mine"});
  // Leaves the main thread's cells empty for whichever test runs next.
  clear_thread_grants();
  EXPECT_FALSE(thread_grants());
  clear_permission_keys();
}

}  // namespace
}  // namespace tw::core
