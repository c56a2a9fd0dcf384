// A key-value store shared by its holders behind one mutex ("mutex"). Each operation takes the
// lock, makes its store calls, collects what a scan yields, and releases the lock: no caller
// ever holds the store's lock across its own work, and no walk outlives the lock.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "crdt/kv_store/kv_store.h"
#include "crdt/sync/named_lock.h"

namespace vorn {

using SharedKvStore = std::shared_ptr<NamedMutex<std::unique_ptr<KvStore>>>;
using KeySet = std::set<std::vector<std::uint8_t>, BytesLess>;

SharedKvStore make_shared_kv(std::unique_ptr<KvStore> store);
// A new, empty MemKvStore with the engine's settings (blocks of 4,096 bytes, LZ4, tombstones
// left out of exports).
SharedKvStore new_mem_kv();

Result<std::optional<Bytes>> locked_kv_get(const SharedKvStore& kv, ByteSpan key);
// As `locked_kv_get`, showing a large value to `reader` as it is decoded (`LargeValueReader`).
Result<std::optional<Bytes>> locked_kv_get(const SharedKvStore& kv, ByteSpan key, LargeValueReader& reader);
void locked_kv_set(const SharedKvStore& kv, ByteSpan key, Bytes value);
Result<std::optional<Bytes>> locked_kv_remove(const SharedKvStore& kv, ByteSpan key);
Result<bool> locked_kv_contains_key(const SharedKvStore& kv, ByteSpan key);
Result<std::vector<Bytes>> locked_kv_keys(const SharedKvStore& kv);
Result<std::vector<KvPair>> locked_kv_entries(const SharedKvStore& kv);
// start ≤ key < end.
Result<std::vector<KvPair>> locked_kv_range(const SharedKvStore& kv, ByteSpan start, ByteSpan end);
Result<KeySet> locked_kv_key_set(const SharedKvStore& kv);
// Removes every key not in `keep`.
Status locked_kv_retain_keys(const SharedKvStore& kv, const KeySet& keep);
// Removes from `kv` every entry whose key `reference` holds with the same value. The two locks are
// taken one after the other, never together.
Status locked_kv_remove_same(const SharedKvStore& kv, const SharedKvStore& reference);
Result<Bytes> locked_kv_export_all(const SharedKvStore& kv);
// `known`, when given, holds payload sums already worked out over `bytes` (`SsTable::import`).
std::expected<void, std::string> locked_kv_import_all(const SharedKvStore& kv, Bytes bytes,
                                                      const TableBlockSums* known = nullptr);
SharedKvStore locked_kv_clone_store(const SharedKvStore& kv);

// The keys of `keys` that `keep` does not hold, in their order, in the list's own storage.
std::vector<Bytes> keys_not_in(std::vector<Bytes> keys, const KeySet& keep);

}  // namespace vorn
