#include "core/tarnwick-core/e2e/key_state.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core/tarnwick-core/e2e/kdf.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/key_tables_mark.h"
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

// Both stored values that sealing and opening depend on: whether a pending record waits and
// whether a record is stored; when that record is byte for byte the cached text, the cached ring
// with it.
struct StoredKeysLook {
  bool pending = false;
  bool has_record = false;
  std::shared_ptr<const KeyRing> cached;
};

// Two lookups by key in one row (a list of keys would make SQLite build a temporary index).
constexpr std::string_view kStoredKeysSql =
    "SELECT (SELECT value FROM main.sync_e2e WHERE key = 'record'), "
    "EXISTS (SELECT 1 FROM main.sync_e2e WHERE key = 'pending_record')";

// A failed look on a folder without the table reads as holding nothing, as every reader of
// sync_e2e does; any other failure stays.
Result<StoredKeysLook> stored_keys_failure(Connection& conn, EngineError error) {
  auto exists = sync_e2e_exists(conn);
  if (exists && !*exists) return StoredKeysLook{};
  return fail(std::move(error));
}

// Reads both values in one statement. The record is compared with the cached text where SQLite
// holds it, so nothing is copied; when it is equal and the connection's key-table stamp can be
// trusted, the answers are kept with that stamp.
Result<StoredKeysLook> read_stored_keys(E2eState& state, Connection& conn, bool warm) {
  // Cold, the table may well be missing: ask first rather than fail a statement each time.
  if (!warm) {
    auto exists = sync_e2e_exists(conn);
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) return StoredKeysLook{};
  }
  auto st = prepare_cached(conn, kStoredKeysSql);
  if (!st) return stored_keys_failure(conn, std::move(st.error()));
  auto row = sqlite_rows_next(*st);
  if (!row || !*row) {
    (void)reset_statement(*st);
    if (!row) return stored_keys_failure(conn, map_sqlite_error(std::move(row.error())));
    return fail(map_sqlite_error(SqliteError::no_rows()));
  }
  StoredKeysLook look;
  sqlite3_stmt* raw = st->raw();
  look.pending = sqlite3_column_int64(raw, 1) != 0;
  if (const unsigned char* text = sqlite3_column_text(raw, 0)) {
    look.has_record = true;
    const std::string_view stored(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(raw, 0)));
    // Taken after the read, inside the snapshot it read from.
    const auto stamp = key_tables_stamp(conn);
    auto cache = state.key_cache();
    if (cache->record_text && cache->ring && *cache->record_text == stored) {
      look.cached = cache->ring;
      cache->unchanged_since = stamp;
      cache->pending = look.pending;
    } else {
      cache->unchanged_since.reset();
    }
  }
  if (auto reset = reset_statement(*st); !reset) return fail(map_sqlite_error(std::move(reset.error())));
  return look;
}

// Warm and unchanged since the last read on this connection (key_tables_mark.h): the kept
// answers, with no statement at all. Otherwise the one read.
Result<StoredKeysLook> look_at_stored_keys(E2eState& state, Connection& conn) {
  const auto stamp = key_tables_stamp(conn);
  bool warm = false;
  {
    auto cache = state.key_cache();
    warm = cache->record_text.has_value() && cache->ring != nullptr;
    if (warm && stamp && cache->unchanged_since == stamp) return StoredKeysLook{cache->pending, true, cache->ring};
  }
  return read_stored_keys(state, conn, warm);
}

// Puts a newly opened or changed ring into the cache under the record text it came from; the
// stamp of the earlier text goes with it.
void cache_ring(E2eState& state, std::string record_text, std::shared_ptr<const KeyRing> ring) {
  auto cache = state.key_cache();
  cache->record_text = std::move(record_text);
  cache->ring = std::move(ring);
  cache->unchanged_since.reset();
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

namespace {

// The ring of the stored record as the look found it: the cached one, or opened now with the
// root and cached under the record's exact text.
Result<std::shared_ptr<const KeyRing>> ring_of_look(E2eState& state, Connection& conn, const StoredKeysLook& look) {
  if (!look.has_record) return std::shared_ptr<const KeyRing>{};
  if (look.cached) return look.cached;
  auto text = sync_e2e_get(conn, e2e_key::kRecord);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::shared_ptr<const KeyRing>{};
  auto root = load_root_key(state, conn);
  if (!root) return fail(std::move(root.error()));
  if (!*root) return std::shared_ptr<const KeyRing>{};
  auto record = parse_keys_record_json(**text);
  if (!record) return fail(stored_json_error(record.error().text()));
  auto ring = open_key_ring(record->ring, **root);
  if (!ring) return fail(e2e_error_to_engine_error(ring.error()));
  auto shared = std::make_shared<const KeyRing>(std::move(*ring));
  cache_ring(state, std::move(**text), shared);
  return shared;
}

}  // namespace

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
  cache->unchanged_since.reset();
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

Result<std::shared_ptr<const KeyRing>> shared_unit_keys(E2eState& state, Connection& conn) {
  auto look = look_at_stored_keys(state, conn);
  if (!look) return fail(std::move(look.error()));
  return ring_of_look(state, conn, *look);
}

Result<std::optional<KeyRing>> load_unit_keys(E2eState& state, Connection& conn) {
  auto ring = shared_unit_keys(state, conn);
  if (!ring) return fail(std::move(ring.error()));
  if (!*ring) return std::optional<KeyRing>{};
  return std::optional<KeyRing>(**ring);
}

Result<bool> load_e2e_keys(E2eState& state, Connection& conn) {
  auto look = look_at_stored_keys(state, conn);
  if (!look) return fail(std::move(look.error()));
  if (look->pending) return false;
  auto ring = ring_of_look(state, conn, *look);
  if (!ring) return fail(std::move(ring.error()));
  return *ring != nullptr;
}

Result<std::shared_ptr<const KeyRing>> ring_for_sealing(E2eState& state, Connection& conn, UnitKind kind,
                                                        std::string_view unit) {
  auto look = look_at_stored_keys(state, conn);
  if (!look) return fail(std::move(look.error()));
  if (look->pending) return std::shared_ptr<const KeyRing>{};
  auto ring = ring_of_look(state, conn, *look);
  if (!ring) return fail(std::move(ring.error()));
  if (!*ring || current_unit_key(**ring, kind, unit)) return ring;
  KeyRing changed = **ring;
  auto added = add_unit_key(changed, kind, unit);
  if (!added) return fail(e2e_error_to_engine_error(added.error()));
  auto stored = store_key_ring(state, conn, changed);
  if (!stored) return fail(std::move(stored.error()));
  // The ring just sealed into the record is the one the record opens to, so it is cached under
  // the new text and the next line of this unit opens nothing.
  auto text = sync_e2e_get(conn, e2e_key::kRecord);
  if (!text) return fail(std::move(text.error()));
  auto shared = std::make_shared<const KeyRing>(std::move(changed));
  if (*text) cache_ring(state, std::move(**text), shared);
  return shared;
}

Result<bool> ensure_unit_key(E2eState& state, Connection& conn, UnitKind kind, std::string_view unit) {
  auto ring = ring_for_sealing(state, conn, kind, unit);
  if (!ring) return fail(std::move(ring.error()));
  return *ring != nullptr;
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
