/*
 * Runs key-value store calls under the store's mutex. Single calls lock through a temporary guard
 * that lives to the end of the return expression, so the result is complete before the lock goes.
 * Scans use a named guard, declared before the iterator so that it is destroyed after it.
 * Functions built on `locked_kv_entries` call it before taking a guard of their own, and work on
 * its list unlocked.
 */
#include "crdt/kv_store/shared_kv.h"

#include <algorithm>

namespace vorn {
namespace {

// The iterator yields nothing both at its end and on failure, so the error is checked after the
// loop; on failure the pairs gathered so far are dropped.
Result<std::vector<KvPair>> drain(KvIterator& it) {
  std::vector<KvPair> out;
  while (auto p = it.next()) out.push_back(std::move(*p));
  if (auto e = it.error()) return fail(*e);
  return out;
}

}  // namespace

SharedKvStore make_shared_kv(std::unique_ptr<KvStore> store) {
  return std::make_shared<NamedMutex<std::unique_ptr<KvStore>>>("mutex", std::in_place, std::move(store));
}

SharedKvStore new_mem_kv() { return make_shared_kv(std::make_unique<MemKvStore>()); }

Result<std::optional<Bytes>> locked_kv_get(const SharedKvStore& kv, ByteSpan key) { return (*kv->lock())->get(key); }

Result<std::optional<Bytes>> locked_kv_get(const SharedKvStore& kv, ByteSpan key, LargeValueReader& reader) {
  return (*kv->lock())->get(key, reader);
}

void locked_kv_set(const SharedKvStore& kv, ByteSpan key, Bytes value) { (*kv->lock())->set(key, std::move(value)); }

Result<std::optional<Bytes>> locked_kv_remove(const SharedKvStore& kv, ByteSpan key) {
  return (*kv->lock())->remove(key);
}

Result<bool> locked_kv_contains_key(const SharedKvStore& kv, ByteSpan key) {
  return (*kv->lock())->contains_key(key);
}

Result<std::vector<KvPair>> locked_kv_entries(const SharedKvStore& kv) {
  auto guard = kv->lock();
  auto it = (*guard)->scan(Bound::unbounded(), Bound::unbounded());
  return drain(*it);
}

Result<std::vector<Bytes>> locked_kv_keys(const SharedKvStore& kv) {
  auto entries = locked_kv_entries(kv);
  if (!entries) return std::unexpected(entries.error());
  std::vector<Bytes> keys;
  keys.reserve(entries->size());
  // The keys are moved out of a list that only this call owns, so no lock is needed here.
  for (auto& [k, v] : *entries) keys.push_back(std::move(k));
  return keys;
}

Result<std::vector<KvPair>> locked_kv_range(const SharedKvStore& kv, ByteSpan start, ByteSpan end) {
  // The end is excluded, so equal bounds hold nothing; these and reversed bounds are answered
  // without locking or scanning.
  if (compare_bytes(start, end) >= 0) return std::vector<KvPair>();
  auto guard = kv->lock();
  auto it = (*guard)->scan(Bound::included(Bytes::copy(start)), Bound::excluded(Bytes::copy(end)));
  return drain(*it);
}

Result<KeySet> locked_kv_key_set(const SharedKvStore& kv) {
  auto entries = locked_kv_entries(kv);
  if (!entries) return std::unexpected(entries.error());
  KeySet keys;
  for (const auto& [k, v] : *entries) keys.insert(k.to_vector());
  return keys;
}

// Collects the keys to drop, then removes them, all under one lock so that no other holder's write
// falls in between.
Status locked_kv_retain_keys(const SharedKvStore& kv, const KeySet& keep) {
  auto guard = kv->lock();
  KeySet drop;
  {
    // The inner scope ends the scan before the first removal, so the store never changes under a
    // live iterator.
    auto it = (*guard)->scan(Bound::unbounded(), Bound::unbounded());
    while (auto p = it->next()) {
      if (!keep.contains(p->first.span())) drop.insert(p->first.to_vector());
    }
    // A failed scan returns before anything is removed. A failed removal below leaves the earlier
    // ones done.
    if (auto e = it->error()) return fail(*e);
  }
  for (const auto& k : drop) {
    auto removed = (*guard)->remove(k);
    if (!removed) return std::unexpected(removed.error());
  }
  return {};
}

Result<Bytes> locked_kv_export_all(const SharedKvStore& kv) { return (*kv->lock())->export_all(); }

std::expected<void, std::string> locked_kv_import_all(const SharedKvStore& kv, Bytes bytes,
                                                      const TableBlockSums* known) {
  auto guard = kv->lock();
  return known ? (*guard)->import_all(std::move(bytes), *known) : (*guard)->import_all(std::move(bytes));
}

// Compares a list taken from `reference` with the values `kv` holds at the time of each lookup.
// With a=1, b=2 in `kv` and a=1, b=3 in `reference`, only a goes. A failure part way keeps the
// removals already made.
Status locked_kv_remove_same(const SharedKvStore& kv, const SharedKvStore& reference) {
  auto entries = locked_kv_entries(reference);
  if (!entries) return fail(entries.error());
  auto guard = kv->lock();
  for (const auto& [key, value] : *entries) {
    auto mine = (*guard)->get(key.span());
    if (!mine) return fail(mine.error());
    if (!*mine || compare_bytes((*mine)->span(), value.span()) != 0) continue;
    if (auto removed = (*guard)->remove(key.span()); !removed) return fail(removed.error());
  }
  return {};
}

// The source stays locked while it is cloned; the clone gets a mutex of its own.
SharedKvStore locked_kv_clone_store(const SharedKvStore& kv) { return make_shared_kv((*kv->lock())->clone_store()); }

std::vector<Bytes> keys_not_in(std::vector<Bytes> keys, const KeySet& keep) {
  std::erase_if(keys, [&](const Bytes& k) { return keep.contains(k.span()); });
  return keys;
}

}  // namespace vorn
