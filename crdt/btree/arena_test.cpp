#include "crdt/btree/arena.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

std::string arena_fault_text(auto&& f) {
  try {
    f();
  } catch (const Fault& e) {
    return e.text();
  }
  return "";
}

TEST(Arena, FreshSlotsThenReuseWithANewGeneration) {
  Arena<int> a;
  Index i0 = a.insert(10);
  Index i1 = a.insert(11);
  EXPECT_EQ(i0, (Index{0, 1}));
  EXPECT_EQ(i1, (Index{1, 1}));
  EXPECT_EQ(a.remove(i0), 10);
  Index again = a.insert(12);
  EXPECT_EQ(again, (Index{0, 2}));
  EXPECT_EQ(a.get(i0), nullptr);
  EXPECT_FALSE(a.contains(i0));
  EXPECT_EQ(*a.get(again), 12);
  // A stale handle removes nothing.
  EXPECT_EQ(a.remove(i0), std::nullopt);
  EXPECT_EQ(a.len(), 2u);
}

// Moving an arena hands over its values and its free slots; the arena moved from finds nothing
// under the old handles and takes new values as a new arena does, by construction and by
// assignment alike.
TEST(Arena, AMovedFromArenaIsEmptyAndTheMovedToKeepsItsFreeSlots) {
  for (const bool by_assignment : {false, true}) {
    SCOPED_TRACE(by_assignment);
    Arena<std::string> a;
    const Index i0 = a.insert("zero");
    const Index i1 = a.insert("one");
    const Index i2 = a.insert("two");
    a.remove(i1);
    Arena<std::string> b;
    if (by_assignment) {
      b.insert("dropped");
      b = std::move(a);
    } else {
      b = Arena<std::string>(std::move(a));
    }
    for (const Index i : {i0, i1, i2}) EXPECT_EQ(a.get(i), nullptr);
    EXPECT_EQ(a.len(), 0u);
    EXPECT_EQ(a.insert("fresh"), (Index{0, 1}));
    EXPECT_EQ(*a.get(Index{0, 1}), "fresh");
    EXPECT_EQ(*b.get(i0), "zero");
    EXPECT_EQ(b.get(i1), nullptr);
    EXPECT_EQ(*b.get(i2), "two");
    EXPECT_EQ(b.insert("reused"), (Index{1, 2}));
    EXPECT_EQ(b.len(), 3u);
  }
}

TEST(Arena, TheSlotFreedLastIsReusedFirst) {
  Arena<int> a;
  Index idx[6];
  for (int i = 0; i < 6; ++i) idx[i] = a.insert(i);
  a.remove(idx[3]);
  a.remove(idx[5]);
  EXPECT_EQ(a.insert(50).slot, 5u);
  EXPECT_EQ(a.insert(30).slot, 3u);
  EXPECT_EQ(a.insert(60).slot, 6u);
}

TEST(Arena, GenerationWrapsToOneNeverZero) {
  Arena<int> a;
  Index i = a.insert(1);
  a.remove(i);
  a.set_generation_for_test(0, 4294967295u);
  EXPECT_EQ(a.insert(2), (Index{0, 1}));
}

TEST(Arena, Get2MutFindsEachSideAndRefusesOneHandleTwice) {
  Arena<int> a;
  Index x = a.insert(1);
  Index y = a.insert(2);
  auto [px, py] = a.get2_mut(x, y);
  ASSERT_TRUE(px && py);
  EXPECT_EQ(*px + *py, 3);
  // Same slot, two generations: only the matching side finds the value.
  auto [p1, p2] = a.get2_mut(x, Index{0, 7});
  EXPECT_NE(p1, nullptr);
  EXPECT_EQ(p2, nullptr);
  // A slot equal to the storage length finds nothing; past it is a fault.
  EXPECT_EQ(a.get2_mut(x, Index{2, 1}).second, nullptr);
  EXPECT_EQ(arena_fault_text([&] { a.get2_mut(x, Index{3, 1}); }), "mid > len");
  EXPECT_EQ(arena_fault_text([&] { a.get2_mut(x, x); }), "Arena::get2_mut is called with two identical indices");
}

}  // namespace
}  // namespace vorn
