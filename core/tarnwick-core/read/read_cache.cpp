#include "core/tarnwick-core/read/read_cache.h"

namespace tw::core {

ReadCache::~ReadCache() { stop(); }

void ReadCache::mark_stale() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

void ReadCache::stop() {
  std::optional<std::thread> loader;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    pending_ = true;
    loader.swap(loader_);
  }
  cv_.notify_all();
  if (loader && loader->joinable()) loader->join();
}

bool ReadCache::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

bool ReadCache::stopped() const {
  std::lock_guard lock(mu_);
  return stop_;
}

}  // namespace tw::core
