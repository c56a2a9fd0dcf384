/*
 * Checks when a lock becomes poisoned, what the next taker sees, and how debug builds refuse a
 * lock taken out of rank. A holder that must fail does so on a second thread, which is joined
 * before the checks, so its guard is gone and the poison flag settled by then. The fault is then
 * provoked on purpose and its text compared, either directly or as the error that guard_entry
 * turns it into.
 */
#include "crdt/sync/named_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "crdt/kv_store/shared_kv.h"

namespace vorn {
namespace {

struct State {
  int value = 0;
};

// Runs `f` on another thread, swallowing what it throws (the thread "panics").
template <class F>
void on_thread_that_throws(F f) {
  // An exception that leaves a thread's function ends the program, so it is caught here. By then
  // unwinding has already destroyed the guard inside `f`, which is what sets the poison.
  std::thread t([&] {
    try {
      f();
    } catch (...) {
    }
  });
  t.join();
}

// Catches Fault only; another exception type would pass through and fail the test.
std::string fault_text(auto&& f) {
  try {
    f();
  } catch (const Fault& e) {
    return e.text();
  }
  return "no fault";
}

TEST(VornMutex, ThrowingWhileHoldingPoisonsAndTheNextLockReportsAndReleases) {
  VornMutex<State> state(std::make_shared<LockGroup>(), LockKind::State);
  on_thread_that_throws([&] {
    auto guard = state.lock_state();
    guard->value = 1;
    throw std::runtime_error("boom");
  });
  EXPECT_TRUE(state.is_poisoned());
  EXPECT_EQ(fault_text([&] { auto g = state.lock_state(); }), "poisoned VornMutex");
  // Released again: another thread meets the same fault instead of waiting forever.
  std::string other;
  std::thread t([&] { other = fault_text([&] { auto g = state.lock_state(); }); });
  t.join();
  EXPECT_EQ(other, "poisoned VornMutex");
}

TEST(VornMutex, ThroughALibraryEntryThePoisonIsAnUnknownError) {
  VornMutex<State> state(std::make_shared<LockGroup>(), LockKind::State);
  on_thread_that_throws([&] {
    auto guard = state.lock_state();
    throw std::runtime_error("boom");
  });
  auto r = guard_entry([&]() -> Result<int> { return state.lock_state()->value; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Unknown Error (poisoned VornMutex)");
}

// One exception is in flight both when the guard is taken and when it is released. The count has
// not grown, so the lock stays usable.
TEST(VornMutex, ALockTakenWhileAlreadyUnwindingDoesNotPoison) {
  VornMutex<State> state(std::make_shared<LockGroup>(), LockKind::State);
  bool panicking_at_lock = false;
  struct CleanUp {
    VornMutex<State>* m;
    bool* panicking;
    ~CleanUp() {
      auto guard = m->lock_state();
      *panicking = guard.panicking_at_lock();
      guard->value = 7;
    }
  };
  try {
    // Destroyed by the throw below, before the handler runs, so its destructor takes the lock
    // during unwinding.
    CleanUp clean_up{&state, &panicking_at_lock};
    throw std::runtime_error("unwinding");
  } catch (...) {
  }
  EXPECT_TRUE(panicking_at_lock);
  EXPECT_FALSE(state.is_poisoned());
  EXPECT_EQ(state.lock_state()->value, 7);
}

TEST(VornMutex, ASecondThreadWaitsForTheHolder) {
  VornMutex<State> txn(std::make_shared<LockGroup>(), LockKind::Txn);
  auto guard = txn.lock_txn();
  std::atomic<bool> got{false};
  std::thread t([&] {
    auto g = txn.lock_txn();
    got = g->value == 1;
  });
  // Gives the thread time to start waiting. If it is late, it still finds the value 1, so the
  // outcome does not depend on the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  guard->value = 1;
  // Must come before the join, or the thread would wait for this guard and this one for the
  // thread.
  guard.release();
  t.join();
  EXPECT_TRUE(got);
}

#ifndef NDEBUG
TEST(LockRanks, ADebugBuildRefusesALockOfTheSameGroupBelowOneHeld) {
  auto group = std::make_shared<LockGroup>();
  VornMutex<State> txn(group, LockKind::Txn);
  VornMutex<State> state(group, LockKind::State);
  VornMutex<State> other_txn(std::make_shared<LockGroup>(), LockKind::Txn);
  {
    // In rank, and another document's locks in any order.
    auto t = txn.lock_txn();
    auto s = state.lock_state();
    // Rank 1 after rank 3 is accepted, because the group differs.
    auto o = other_txn.lock_txn();
  }
  {
    auto s = state.lock_state();
    EXPECT_EQ(fault_text([&] { auto t = txn.lock_txn(); }),
              "the lock VornMutex is taken while the thread holds VornMutex, which ranks above it");
  }
  // The refused lock was never taken, and a released one no longer counts.
  {
    // Would fault or hang if the refused attempt had left a record or a locked mutex behind.
    auto t = txn.lock_txn();
    auto s = state.lock_state();
  }
  // Only its address matters, as the identity of the group.
  const int store = 0;
  RankedMutex first(&store, LockRank::StoreKv, "first");
  std::lock_guard held(first);
  // An equal rank is refused too, and before the mutex is touched, so the thread does not block on
  // itself.
  EXPECT_EQ(fault_text([&] { std::lock_guard again(first); }),
            "the lock first is taken while the thread holds first (the same lock)");
}
#endif

TEST(RwLock, AThrowingReaderLeavesItUsableAWriterPoisonsIt) {
  RwLock<State> lock;
  on_thread_that_throws([&] {
    auto r = lock.read();
    throw std::runtime_error("reader");
  });
  EXPECT_FALSE(lock.is_poisoned());
  // The temporary guard ends with the statement, which lets the read on the next line proceed.
  lock.write()->value = 3;
  EXPECT_EQ(lock.read()->value, 3);

  on_thread_that_throws([&] {
    auto w = lock.write();
    throw std::runtime_error("writer");
  });
  EXPECT_EQ(fault_text([&] { auto r = lock.read(); }), "poisoned rwlock");
  EXPECT_EQ(fault_text([&] { auto w = lock.write(); }), "poisoned rwlock");
}

// The store's lock reports the plain name "mutex", not that of a document lock.
TEST(SharedKv, APoisonedStoreMutexReportsPoisonedMutex) {
  SharedKvStore kv = new_mem_kv();
  locked_kv_set(kv, as_bytes("a"), Bytes::from("1"));
  on_thread_that_throws([&] {
    auto guard = kv->lock();
    throw std::runtime_error("holder failed");
  });
  auto r = guard_entry([&] { return locked_kv_get(kv, as_bytes("a")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Unknown Error (poisoned mutex)");
}

}  // namespace
}  // namespace vorn
