// The stop request the folder thread's handle shares with the worker: the handle sets it when
// the thread is asked to stop, and long work on the thread (taking in changed files, a full
// scan) looks at it between two files, so a stop is honoured within one file. Work that blocks
// inside one call (the database copy's SQLite statements) registers an interrupt here instead,
// which `request()` runs under the same mutex, so the interrupt never reaches a connection the
// work has already closed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tw::folder {

class StopRequest {
 public:
  void request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    if (interrupt_) interrupt_();
  }
  bool requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // Registers the interrupt of the work now running, replacing any earlier one. False, and
  // nothing registered, when a stop was already requested: the work should give up at once.
  bool set_interrupt(std::function<void()> interrupt) {
    std::lock_guard lock(mutex_);
    if (requested_) return false;
    interrupt_ = std::move(interrupt);
    return true;
  }
  // Drops the registered interrupt; the work calls it before it closes what the interrupt
  // reaches.
  void clear_interrupt() {
    std::lock_guard lock(mutex_);
    interrupt_ = nullptr;
  }

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::function<void()> interrupt_;
};

}  // namespace tw::folder
