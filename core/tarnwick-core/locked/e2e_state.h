// The end-to-end state every engine holds: the locked key kept for the person's other devices,
// the database folders it has seen, the credential store through which its own keys are reached,
// and the cache of the root key and the opened key ring. Shared between threads; each part has a
// mutex of its own, held only for a short copy or update, never across SQL.
//
// The order of the four: a thread that holds one takes another only of a later rank (the cache,
// then the credential store handle, then the locked-key record, then the folders). Looking the
// root key up holds the cache while it reads the store handle; nothing takes them the other way
// round. Debug builds check every acquisition and stop the program at one out of order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/key_tables_mark.h"
#include "core/tarnwick-core/locked/locked_key.h"

namespace tw::core {

class KeyStore;

enum class E2eLockRank : uint8_t { Cache = 1, Store = 2, LockedKey = 3, Folders = 4 };

// A mutex with its rank in the order above; in debug builds it records, per thread, the ranks
// held and faults before waiting for one taken out of order (or twice).
class RankedMutex {
 public:
  explicit RankedMutex(E2eLockRank rank) : rank_(rank) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;
  void lock();
  void unlock();

 private:
  std::mutex mu_;
  E2eLockRank rank_;
};

// The locked database's key as this device knows it: its id, its bytes, this device's id and the
// data folder that holds main.sqlite (empty when none is known). Key bytes are wiped on release.
struct LockedKeyRecord {
  std::string key_id;
  LockedKey key{};
  std::string device_id;
  std::filesystem::path folder;

  LockedKeyRecord() = default;
  LockedKeyRecord(const LockedKeyRecord&) = default;
  LockedKeyRecord& operator=(const LockedKeyRecord&) = default;
  ~LockedKeyRecord();
};
using LockedInfo = LockedKeyRecord;

// What the engine keeps so that many lines in one round read the credential store and open the
// ring once: the record text last opened with the ring opened from it, and the root last found.
// The ring is shared, never changed in place: a caller holding it across many lines copies no
// keys, and a ring replaced meanwhile lives on until its last holder lets it go.
//
// `unchanged_since`, when set, is the stamp of a read that found the stored record equal to
// `record_text` and learnt `pending` (whether a pending record waits): while a look on the same
// connection gets an equal stamp, those answers hold without reading the table (key_tables_mark.h
// says why that is safe). Whoever changes record_text or ring drops it.
struct KeyCache {
  std::optional<std::string> record_text;
  std::shared_ptr<const KeyRing> ring;
  std::optional<RootKey> root;
  std::optional<KeyTablesStamp> unchanged_since;
  bool pending = false;
};

class E2eState {
 public:
  // Starts with a memory store of its own until the engine hands it another.
  E2eState();
  E2eState(const E2eState&) = delete;
  E2eState& operator=(const E2eState&) = delete;

  // Replaces the kept locked-key record.
  void set_locked_key(LockedKeyRecord record);
  // Adds a database folder unless one with the same path text is there already.
  void add_folder(const std::filesystem::path& folder);

  std::optional<LockedKeyRecord> locked_key() const;
  std::vector<std::filesystem::path> folders() const;

  // The credential store handle, never null; callers use their copy after the mutex is let go.
  std::shared_ptr<KeyStore> key_store() const;
  // Replaces the handle (null is ignored) and returns the old one, so the caller can let it go
  // outside any lock. Every cached key is forgotten (wiped): nothing opened through the old store
  // outlives it, and a store that lacks the root leaves the device locked.
  std::shared_ptr<KeyStore> set_key_store(std::shared_ptr<KeyStore> store);

  // The key cache under its mutex, for as long as the returned guard lives.
  class CacheGuard {
   public:
    KeyCache& operator*() { return cache_; }
    KeyCache* operator->() { return &cache_; }

   private:
    friend class E2eState;
    CacheGuard(RankedMutex& mu, KeyCache& cache) : lock_(mu), cache_(cache) {}
    std::unique_lock<RankedMutex> lock_;
    KeyCache& cache_;
  };
  CacheGuard key_cache() { return CacheGuard(cache_mu_, cache_); }

 private:
  RankedMutex cache_mu_{E2eLockRank::Cache};
  KeyCache cache_;
  mutable RankedMutex store_mu_{E2eLockRank::Store};
  std::shared_ptr<KeyStore> store_;
  mutable RankedMutex mu_{E2eLockRank::LockedKey};
  std::optional<LockedKeyRecord> locked_;
  mutable RankedMutex folders_mu_{E2eLockRank::Folders};
  std::vector<std::filesystem::path> folders_;
};

}  // namespace tw::core
