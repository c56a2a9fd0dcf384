#include "core/tarnwick-core/e2e/key_state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core/tarnwick-core/e2e/kdf.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

constexpr size_t kRootItemSize = 16 + 32;

// The item's bytes, nothing when the store holds no such item, or the store's failure.
Result<std::optional<KeyBytes>> read_key_item(KeyStore& store, std::string_view name) {
  return store.get(name);
}

EngineError keychain_refused(std::string_view detail) {
  return EngineError::make(ErrorCode::Internal, "The keychain did not keep the key: " + std::string(detail),
                           "Try again.");
}

Result<void> write_key_item(KeyStore& store, std::string_view name, std::span<const uint8_t> bytes) {
  auto kept = store.set(name, bytes);
  if (!kept) return fail(keychain_refused(kept.error().message));
  return {};
}

void wipe_key_bytes(std::optional<KeyBytes>& bytes) {
  if (bytes) wipe_bytes(*bytes);
  bytes.reset();
}

}  // namespace

std::shared_ptr<KeyStore> engine_key_store(E2eState& state) { return state.key_store(); }

Result<std::optional<RootKey>> load_root_key(E2eState& state, Connection& conn) {
  auto record = load_keys_record(conn);
  if (!record) return fail(std::move(record.error()));
  if (!*record) return std::optional<RootKey>{};
  const KeyId wanted = (*record)->ring.root_key_id;

  auto cache = state.key_cache();
  if (cache->root && cache->root->id == wanted) return std::optional<RootKey>(*cache->root);

  auto store = state.key_store();
  auto item = read_key_item(*store, kRootKeyItem);
  if (!item) return fail(std::move(item.error()));
  std::optional<RootKey> found;
  if (*item && (*item)->size() == kRootItemSize && std::equal(wanted.begin(), wanted.end(), (*item)->begin())) {
    found.emplace();
    found->id = wanted;
    std::memcpy(found->key.data(), (*item)->data() + 16, 32);
  }
  wipe_key_bytes(*item);
  // RootKey wipes itself when replaced or reset; absence is stored too so that a root of another
  // ring is not handed out, but it is looked up again on the next call.
  cache->root = found;
  return found;
}

Result<void> store_root_key(E2eState& state, const RootKey& root) {
  KeyBytes value(kRootItemSize);
  std::memcpy(value.data(), root.id.data(), 16);
  std::memcpy(value.data() + 16, root.key.data(), 32);
  auto store = state.key_store();
  auto kept = write_key_item(*store, kRootKeyItem, value);
  wipe_bytes(value);
  if (!kept) return kept;
  auto cache = state.key_cache();
  cache->root = root;
  cache->record_text.reset();
  cache->ring.reset();
  return {};
}

Result<ReceiveKeyPair> receive_key_pair(E2eState& state) {
  auto store = state.key_store();
  auto item = read_key_item(*store, kReceiveKeyItem);
  if (!item) return fail(std::move(item.error()));
  if (*item && (*item)->size() == 32) {
    Secret32 secret;
    std::memcpy(secret.data(), (*item)->data(), 32);
    wipe_key_bytes(*item);
    return receive_key_pair(secret);
  }
  wipe_key_bytes(*item);
  auto fresh = new_receive_key_pair();
  if (!fresh) return fail(e2e_error_to_engine_error(fresh.error()));
  auto kept = write_key_item(*store, kReceiveKeyItem, fresh->secret.span());
  if (!kept) return fail(std::move(kept.error()));
  return std::move(*fresh);
}

Result<std::optional<KeyRing>> load_unit_keys(E2eState& state, Connection& conn) {
  auto text = sync_e2e_get(conn, e2e_key::kRecord);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<KeyRing>{};
  {
    auto cache = state.key_cache();
    if (cache->record_text && cache->ring && *cache->record_text == **text) return std::optional<KeyRing>(*cache->ring);
  }
  auto root = load_root_key(state, conn);
  if (!root) return fail(std::move(root.error()));
  if (!*root) return std::optional<KeyRing>{};
  auto record = parse_keys_record_json(**text);
  if (!record) return fail(stored_json_error(record.error().text()));
  auto ring = open_key_ring(record->ring, **root);
  if (!ring) return fail(e2e_error_to_engine_error(ring.error()));
  auto cache = state.key_cache();
  cache->record_text = std::move(**text);
  cache->ring = *ring;
  return std::optional<KeyRing>(std::move(*ring));
}

Result<bool> load_e2e_keys(E2eState& state, Connection& conn) {
  auto pending = sync_e2e_get(conn, e2e_key::kPendingRecord);
  if (!pending) return fail(std::move(pending.error()));
  if (*pending) return false;
  auto ring = load_unit_keys(state, conn);
  if (!ring) return fail(std::move(ring.error()));
  return ring->has_value();
}

Result<bool> ensure_unit_key(E2eState& state, Connection& conn, UnitKind kind, std::string_view unit) {
  auto pending = sync_e2e_get(conn, e2e_key::kPendingRecord);
  if (!pending) return fail(std::move(pending.error()));
  if (*pending) return false;
  auto ring = load_unit_keys(state, conn);
  if (!ring) return fail(std::move(ring.error()));
  if (!*ring) return false;
  if (current_unit_key(**ring, kind, unit)) return true;
  auto added = add_unit_key(**ring, kind, unit);
  if (!added) return fail(e2e_error_to_engine_error(added.error()));
  auto stored = store_key_ring(state, conn, **ring);
  if (!stored) return fail(std::move(stored.error()));
  return true;
}

Result<void> store_key_ring(E2eState& state, Connection& conn, const KeyRing& ring) {
  auto record = load_keys_record(conn);
  if (!record) return fail(std::move(record.error()));
  if (!*record) return {};
  auto root = load_root_key(state, conn);
  if (!root) return fail(std::move(root.error()));
  if (!*root) {
    return fail(EngineError::make(ErrorCode::NotAllowed, "End-to-end encryption is locked on this device.",
                                  "Unlock it with the recovery words or the encryption password, or approve this "
                                  "device on another one."));
  }
  auto sealed = seal_key_ring(ring, **root);
  if (!sealed) return fail(e2e_error_to_engine_error(sealed.error()));
  (*record)->ring = std::move(*sealed);
  auto stored = store_keys_record(conn, **record, true);
  if (!stored) return stored;
  std::vector<RingUnitPlace> units;
  units.reserve(ring.units.size());
  for (const auto& unit : ring.units) units.push_back({unit.kind, unit.name, unit.retired});
  return places_from_ring(conn, units);
}

}  // namespace tw::core
