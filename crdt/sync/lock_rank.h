// Lock ranks. The locks of one group (one document's four, one change store's five, one op log's
// history-cache lock) each have a rank, and a thread holding locks of a group takes another lock
// of that group only when its rank is above all of theirs: the order that keeps two threads from
// waiting on each other, and a lock that is never taken twice by one thread. Debug builds check
// every acquisition and fault on one out of rank, before waiting for the lock; release builds
// record nothing. Locks of different groups are not ordered against each other here.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#ifndef NDEBUG
#include <algorithm>
#include <vector>
#endif

#include "crdt/common/fault.h"

namespace vorn {

// The ranks, lowest first. A document: transaction slot, op log, state, diff calculator. A change
// store: the root-name registry (its first question scans the history under it), the key-value
// store, the inner record, the stored version, the damage slot.
enum class LockRank : std::uint8_t {
  Txn = 1,
  OpLog = 2,
  State = 3,
  DiffCalculator = 4,
  HistoryCache = 10,
  StoreNames = 20,
  StoreKv = 21,
  StoreInner = 22,
  StoreVersion = 23,
  StoreError = 24,
};

#ifndef NDEBUG
namespace lock_rank_detail {
struct HeldLock {
  const void* group;
  LockRank rank;
  const char* name;
};
inline std::vector<HeldLock>& held_locks() {
  thread_local std::vector<HeldLock> held;
  return held;
}
}  // namespace lock_rank_detail

// Call before waiting for the lock.
inline void note_lock_taken(const void* group, LockRank rank, const char* name) {
  auto& held = lock_rank_detail::held_locks();
  for (const auto& h : held) {
    if (h.group == group && h.rank >= rank) {
      fault(std::string("the lock ") + name + " is taken while the thread holds " + h.name +
            (h.rank == rank ? " (the same lock)" : ", which ranks above it"));
    }
  }
  held.push_back({group, rank, name});
}

inline void note_lock_released(const void* group, LockRank rank) {
  auto& held = lock_rank_detail::held_locks();
  auto it = std::find_if(held.rbegin(), held.rend(), [&](const auto& h) { return h.group == group && h.rank == rank; });
  if (it != held.rend()) held.erase(std::next(it).base());
}
#else
inline void note_lock_taken(const void*, LockRank, const char*) {}
inline void note_lock_released(const void*, LockRank) {}
#endif

// A std::mutex with a rank in a group, for std::lock_guard and std::unique_lock.
class RankedMutex {
 public:
  RankedMutex(const void* group, LockRank rank, const char* name) : group_(group), rank_(rank), name_(name) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock() {
    note_lock_taken(group_, rank_, name_);
    mutex_.lock();
  }
  void unlock() {
    mutex_.unlock();
    note_lock_released(group_, rank_);
  }

 private:
  const void* group_;
  LockRank rank_;
  const char* name_;
  std::mutex mutex_;
};

}  // namespace vorn
