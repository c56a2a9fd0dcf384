/*
 * Keeps the locked key, the known folders, the credential store handle and the key cache behind
 * one ranked mutex each. Readers get copies, so no lock outlasts a call, and debug builds check
 * the locking order per thread before waiting.
 */
#include "core/tarnwick-core/locked/e2e_state.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/tarnwick-core/storage/memory_key_store.h"

namespace tw::core {

#ifndef NDEBUG
namespace {
// The ranks this thread holds, one bit each.
thread_local uint32_t held_e2e_ranks = 0;
}  // namespace
#endif

void RankedMutex::lock() {
#ifndef NDEBUG
  // Ranks 1 to 4 become bits 2, 4, 8 and 16. Holding Store (4) and asking for Cache (2) or Store
  // again aborts, since 4 is not below either; LockedKey (8) passes.
  const uint32_t bit = 1u << static_cast<uint8_t>(rank_);
  if (held_e2e_ranks >= bit) {
    std::fprintf(stderr, "end-to-end state lock of rank %u taken while holding ranks %#x\n",
                 static_cast<unsigned>(rank_), static_cast<unsigned>(held_e2e_ranks));
    std::abort();
  }
#endif
  mu_.lock();
#ifndef NDEBUG
  held_e2e_ranks |= bit;
#endif
}

void RankedMutex::unlock() {
#ifndef NDEBUG
  held_e2e_ranks &= ~(1u << static_cast<uint8_t>(rank_));
#endif
  mu_.unlock();
}

LockedKeyRecord::~LockedKeyRecord() { OPENSSL_cleanse(key.data(), key.size()); }

E2eState::E2eState() : store_(std::make_shared<MemoryKeyStore>()) {}

void E2eState::set_locked_key(LockedKeyRecord record) {
  std::lock_guard lock(mu_);
  locked_ = std::move(record);
}

void E2eState::add_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(folders_mu_);
  const bool known = std::any_of(folders_.begin(), folders_.end(),
                                 [&](const auto& f) { return f.native() == folder.native(); });
  if (!known) folders_.push_back(folder);
}

std::optional<LockedKeyRecord> E2eState::locked_key() const {
  std::lock_guard lock(mu_);
  return locked_;
}

std::vector<std::filesystem::path> E2eState::folders() const {
  std::lock_guard lock(folders_mu_);
  return folders_;
}

std::shared_ptr<KeyStore> E2eState::key_store() const {
  std::lock_guard lock(store_mu_);
  return store_;
}

std::shared_ptr<KeyStore> E2eState::set_key_store(std::shared_ptr<KeyStore> store) {
  // Refusing null keeps key_store() from ever returning it.
  if (!store) return nullptr;
  std::shared_ptr<KeyStore> old;
  {
    // The scope ends before the cache is locked, because Cache ranks below Store and taking it
    // inside would abort debug builds.
    std::lock_guard lock(store_mu_);
    old = std::exchange(store_, std::move(store));
  }
  std::lock_guard lock(cache_mu_);
  cache_ = KeyCache{};
  return old;
}

}  // namespace tw::core
