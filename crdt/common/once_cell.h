// Cells filled once, on first use: the first caller computes the value while later callers wait
// for it and then read it. `LazyCell` keeps its initialiser until it runs and drops it before
// running it, so an initialiser that fails (a fault) leaves a poisoned cell rather than a second
// attempt on state it may have half changed.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "crdt/common/fault.h"

namespace vorn {

template <class T>
class OnceCell {
 public:
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
  // The value, computing it with `init` when the cell is still empty.
  template <class F>
  const T& get_or_init(F&& init) {
    if (const T* v = get()) return *v;
    std::lock_guard lock(mu_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_.emplace(std::forward<F>(init)());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

template <class T>
class LazyCell {
 public:
  explicit LazyCell(std::function<T()> init) : init_(std::move(init)) {}
  const T& get() {
    if (ready_.load(std::memory_order_acquire)) return *value_;
    std::lock_guard lock(mu_);
    if (!ready_.load(std::memory_order_relaxed)) {
      if (!init_) fault("Lazy instance has previously been poisoned");
      std::function<T()> init = std::move(*init_);
      init_.reset();
      value_.emplace(init());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

 private:
  std::mutex mu_;
  std::optional<std::function<T()>> init_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace vorn
