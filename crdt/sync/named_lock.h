// The engine's named locks: a mutex (`NamedMutex`), a document lock (`VornMutex`, a NamedMutex
// with a lock kind and the document's lock group) and a read-write lock (`RwLock`), each holding
// its value and reached only through a guard.
//
// Poisoning: a guard records `std::uncaught_exceptions()` when it is taken; if the count has
// grown when it is released, the thread is unwinding an exception it raised while holding the
// lock, and the lock is marked poisoned for good. Read guards never poison. Taking a poisoned
// lock releases it again at once and raises the fault "poisoned " + the lock's name ("VornMutex",
// "mutex" or "rwlock"). Underneath are std::mutex and std::shared_mutex: one atomic exchange
// when uncontended, sleeping waiters otherwise. The locks are not re-entrant.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "crdt/common/fault.h"
#include "crdt/sync/lock_rank.h"

namespace vorn {

// The kinds of a document's four locks, in the order a thread must take them (their ranks).
enum class LockKind : std::uint8_t { Txn = 1, OpLog = 2, State = 3, DiffCalculator = 4 };

// Shared by a document's four locks: the group their ranks order.
struct LockGroup {};

template <class T>
class NamedMutex;

template <class T>
class [[nodiscard]] MutexGuard {
 public:
  MutexGuard(MutexGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
  MutexGuard& operator=(MutexGuard&&) = delete;
  ~MutexGuard() { release(); }

  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }
  // Whether the thread was already unwinding when it took the lock.
  bool panicking_at_lock() const { return exceptions_at_lock_ > 0; }
  // Releases early; the guard then holds nothing.
  void release() noexcept {
    if (!owner_) return;
    if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true, std::memory_order_release);
    owner_->held_.store(false, std::memory_order_release);
    owner_->mutex_.unlock();
    if (owner_->rank_group_) note_lock_released(owner_->rank_group_, owner_->rank_);
    owner_ = nullptr;
  }

 private:
  friend class NamedMutex<T>;
  MutexGuard(NamedMutex<T>* owner, int exceptions) : owner_(owner), exceptions_at_lock_(exceptions) {}
  NamedMutex<T>* owner_;
  int exceptions_at_lock_;
};

template <class T>
class NamedMutex {
 public:
  explicit NamedMutex(const char* name = "mutex") : name_(name) {}
  template <class... A>
  explicit NamedMutex(const char* name, std::in_place_t, A&&... args) : name_(name), value_(std::forward<A>(args)...) {}

  MutexGuard<T> lock() {
    if (rank_group_) note_lock_taken(rank_group_, rank_, name_);
    mutex_.lock();
    const int exceptions = std::uncaught_exceptions();
    if (poisoned_.load(std::memory_order_acquire)) {
      mutex_.unlock();
      if (rank_group_) note_lock_released(rank_group_, rank_);
      fault(std::string("poisoned ") + name_);
    }
    held_.store(true, std::memory_order_release);
    return MutexGuard<T>(this, exceptions);
  }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  // Whether some thread holds the lock at this moment (an answer that may be stale at once
  // unless the caller is the holder).
  bool is_held() const { return held_.load(std::memory_order_acquire); }
  const char* name() const { return name_; }
  // Ranks the lock within `group` (see lock_rank.h); set before the lock is first taken.
  void set_rank(const void* group, LockRank rank) {
    rank_group_ = group;
    rank_ = rank;
  }

 private:
  friend class MutexGuard<T>;
  const char* name_;
  const void* rank_group_ = nullptr;
  LockRank rank_{};
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::atomic<bool> held_{false};
  T value_{};
};

// One of a document's four locks. `lock_txn`, `lock_oplog`, `lock_state` and `lock_diff` differ
// only in what the caller expects to find inside; all report "poisoned VornMutex".
template <class T>
class VornMutex {
 public:
  VornMutex(std::shared_ptr<LockGroup> group, LockKind kind) : group_(std::move(group)), kind_(kind) {
    mutex_.set_rank(group_.get(), static_cast<LockRank>(kind_));
  }
  template <class... A>
  VornMutex(std::shared_ptr<LockGroup> group, LockKind kind, std::in_place_t, A&&... args)
      : group_(std::move(group)), kind_(kind), mutex_("VornMutex", std::in_place, std::forward<A>(args)...) {
    mutex_.set_rank(group_.get(), static_cast<LockRank>(kind_));
  }

  MutexGuard<T> lock() { return mutex_.lock(); }
  MutexGuard<T> lock_txn() { return mutex_.lock(); }
  MutexGuard<T> lock_oplog() { return mutex_.lock(); }
  MutexGuard<T> lock_state() { return mutex_.lock(); }
  MutexGuard<T> lock_diff() { return mutex_.lock(); }
  LockKind kind() const { return kind_; }
  bool is_poisoned() const { return mutex_.is_poisoned(); }
  bool is_held() const { return mutex_.is_held(); }

 private:
  std::shared_ptr<LockGroup> group_;
  LockKind kind_;
  NamedMutex<T> mutex_{"VornMutex"};
};

template <class T>
class RwLock;

template <class T>
class [[nodiscard]] ReadGuard {
 public:
  ReadGuard(ReadGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard() {
    if (owner_) owner_->mutex_.unlock_shared();
  }
  const T& operator*() const { return owner_->value_; }
  const T* operator->() const { return &owner_->value_; }

 private:
  friend class RwLock<T>;
  explicit ReadGuard(RwLock<T>* owner) : owner_(owner) {}
  RwLock<T>* owner_;
};

template <class T>
class [[nodiscard]] WriteGuard {
 public:
  WriteGuard(WriteGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard() {
    if (!owner_) return;
    if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true, std::memory_order_release);
    owner_->mutex_.unlock();
  }
  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }
  bool panicking_at_lock() const { return exceptions_at_lock_ > 0; }

 private:
  friend class RwLock<T>;
  WriteGuard(RwLock<T>* owner, int exceptions) : owner_(owner), exceptions_at_lock_(exceptions) {}
  RwLock<T>* owner_;
  int exceptions_at_lock_;
};

template <class T>
class RwLock {
 public:
  RwLock() = default;
  template <class... A>
  explicit RwLock(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}

  ReadGuard<T> read() {
    mutex_.lock_shared();
    if (poisoned_.load(std::memory_order_acquire)) {
      mutex_.unlock_shared();
      fault("poisoned rwlock");
    }
    return ReadGuard<T>(this);
  }
  WriteGuard<T> write() {
    mutex_.lock();
    const int exceptions = std::uncaught_exceptions();
    if (poisoned_.load(std::memory_order_acquire)) {
      mutex_.unlock();
      fault("poisoned rwlock");
    }
    return WriteGuard<T>(this, exceptions);
  }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  friend class ReadGuard<T>;
  friend class WriteGuard<T>;
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace vorn
