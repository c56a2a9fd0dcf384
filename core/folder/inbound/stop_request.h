// The stop request the folder thread's handle shares with the worker: the handle sets it when
// the thread is asked to stop, and long work on the thread (taking in changed files, a full
// scan) looks at it between two files, so a stop is honoured within one file.
#pragma once

#include <memory>
#include <mutex>

namespace tw::folder {

class StopRequest {
 public:
  void request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  bool requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
};

}  // namespace tw::folder
