/*
 * Checks that mutexes ranked Cache, Store and Folders can be locked in that order, and that in
 * builds without NDEBUG a lock taken out of order ends the process. E2eState is held to the same
 * rule by way of key_cache().
 */
#include "core/tarnwick-core/locked/e2e_state.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tw::core {
namespace {

TEST(E2eLockOrder, LocksTakenInRankOrderPass) {
  RankedMutex cache(E2eLockRank::Cache);
  RankedMutex store(E2eLockRank::Store);
  RankedMutex folders(E2eLockRank::Folders);
  {
    std::lock_guard first(cache);
    std::lock_guard second(store);
    std::lock_guard third(folders);
  }
  // Once let go, a lower rank may be taken again.
  std::lock_guard again(cache);
  SUCCEED();
}

TEST(E2eLockOrder, TheStateLooksUpItsRootThroughTheCacheThenTheStore) {
  E2eState state;
  auto cache = state.key_cache();
  EXPECT_NE(state.key_store(), nullptr);
  EXPECT_TRUE(state.folders().empty());
}

#ifndef NDEBUG
TEST(E2eLockOrderDeathTest, ALockOutOfOrderStopsTheProgramBeforeItWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RankedMutex cache(E2eLockRank::Cache);
        RankedMutex store(E2eLockRank::Store);
        std::lock_guard first(store);
        std::lock_guard second(cache);
      },
      "lock of rank 1 taken while holding");
  // The lock that dies here is taken inside key_cache(), so a caller holding a mutex of Store rank
  // must let go of it before calling.
  EXPECT_DEATH(
      {
        E2eState state;
        RankedMutex store(E2eLockRank::Store);
        std::lock_guard held(store);
        auto cache = state.key_cache();
      },
      "lock of rank 1");
}
#endif

}  // namespace
}  // namespace tw::core
