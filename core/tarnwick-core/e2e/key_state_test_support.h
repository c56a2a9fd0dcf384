// A credential store for the key tests: a memory store that counts reads and can be told to
// fail the reads or the writes of one item, the way a locked keychain does.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/memory_key_store.h"

namespace tw::core::key_test {

class FlakyKeyStore final : public KeyStore {
 public:
  Result<std::optional<KeyBytes>> get(std::string_view name) override {
    ++reads[std::string(name)];
    if (fail_reads_of == name) {
      return fail(EngineError::make(ErrorCode::Internal, "The keychain is locked.", "Unlock it."));
    }
    return inner.get(name);
  }
  Result<void> set(std::string_view name, std::span<const uint8_t> bytes) override {
    ++writes[std::string(name)];
    if (fail_writes_of == name) {
      return fail(EngineError::make(ErrorCode::Internal, "the keychain is locked", "Unlock it."));
    }
    return inner.set(name, bytes);
  }
  void remove(std::string_view name) override { inner.remove(name); }

  MemoryKeyStore inner;
  std::string fail_reads_of;
  std::string fail_writes_of;
  std::map<std::string, int, std::less<>> reads;
  std::map<std::string, int, std::less<>> writes;
};

// A stored key record whose ring is sealed under `root` and holds `ring`'s units.
inline KeysRecord record_sealed_under(const RootKey& root, KeyRing ring = {}) {
  ring.root_key_id = root.id;
  if (ring.epoch == 0) ring.epoch = 1;
  auto sealed = seal_key_ring(ring, root);
  KeysRecord record;
  if (sealed) record.ring = std::move(*sealed);
  return record;
}

}  // namespace tw::core::key_test
