// The states of a document's containers: one entry per container in a state store (a key-value
// store keyed by the container id's bytes), and in memory a slot per container touched, holding
// a `ContainerWrapper` made on demand. A container costs its stored bytes until its value or
// state is asked for. Wrappers whose value was decoded for a read but whose state never was are
// dropped again in least-recently-queued order beyond the configured limit (2,048 by default);
// a wrapper whose state was decoded is never dropped. The store is its state store's only
// writer: `encode_into_kv` writes back every changed container before an export.
//
// Stored entries come from snapshots of other devices: an entry, key or table that does not
// decode is the `VornError` of the operation that met it, never a fault.
//
// Not thread-safe: the document reaches its store under its state lock. The arena and the state
// store have their own locks, taken for each step and never held across the other's calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/common/error.h"
#include "crdt/common/once_cell.h"
#include "crdt/kv_store/shared_kv.h"
#include "crdt/state/container_store/container_wrapper.h"
#include "crdt/sync/named_lock.h"
#include "crdt/text/configure.h"
#include "crdt/version/frontiers.h"

namespace vorn {

using SharedPeer = std::shared_ptr<std::atomic<PeerID>>;

// The key "fr" of a shallow-root store: the version its states stand at.
inline constexpr std::string_view kShallowRootFrontiersKey = "fr";
inline ByteSpan shallow_root_frontiers_key() { return as_bytes(kShallowRootFrontiersKey); }
inline bool is_shallow_root_frontiers_key(ByteSpan key) { return compare_bytes(key, shallow_root_frontiers_key()) == 0; }

// The configuration's set of roots left out of the state store while their value is empty.
inline Locked<std::unordered_set<ContainerID, ContainerIdHash>>& omit_when_empty_roots(const Configure& c) {
  return *c.config_set_cell;
}
// The configuration's eviction limit, in containers.
inline std::size_t lazy_value_cache_limit(const Configure& c) { return c.config_number_cell->load(); }

class InnerStore {
 public:
  // 0: only the loaded slots are known; 1: every stored id is registered in the arena; 2: every
  // stored entry has a wrapper.
  enum LoadLevel : std::uint8_t { kSlotsOnly = 0, kIdsRegistered = 1, kFullyLoaded = 2 };

  // An empty state store (blocks of 4,096 bytes, LZ4), fully loaded.
  InnerStore(SharedArena arena, Configure config, SharedPeer peer);

  const SharedArena& arena() const { return arena_; }
  const Configure& config() const { return config_; }
  PeerID peer() const { return peer_->load(); }
  const SharedPeer& peer_cell() const { return peer_; }
  const SharedKvStore& kv() const { return kv_; }
  std::uint8_t load_level() const { return load_level_; }
  bool evicted() const { return evicted_; }
  std::size_t eviction_queue_len() const { return eviction_queue_.size(); }

  // ---- slots ----
  // The wrapper of the container, when its slot holds one of the index's kind.
  ContainerWrapper* slot(ContainerIdx idx);
  const ContainerWrapper* slot(ContainerIdx idx) const;
  // Puts the wrapper in the slot, growing the slots and dropping what was there.
  ContainerWrapper& put(ContainerIdx idx, ContainerWrapper wrapper);
  // The number of slots (occupied or not).
  std::size_t slot_count() const { return slots_.size(); }
  // Calls `f` with every occupied slot's index and wrapper, in position order.
  void for_each_slot(const std::function<void(ContainerIdx, ContainerWrapper&)>& f);
  // The number of occupied slots.
  std::size_t loaded_count() const;

  // The container's id from the arena; an index the arena never gave is a fault.
  ContainerID id_of(ContainerIdx idx) const;
  // The container's stored entry.
  Result<std::optional<Bytes>> read_entry(ContainerIdx idx) const;
  // The same, showing a large entry to `reader` as it is decoded.
  Result<std::optional<Bytes>> read_entry(ContainerIdx idx, LargeValueReader& reader) const;

  // The wrapper, loaded from the state store when needed; null when it is in neither place.
  Result<ContainerWrapper*> get_wrapper_mut(ContainerIdx idx);
  // One entry of a Map container, loading the container lazily.
  Result<std::optional<VornValue>> map_get(ContainerIdx idx, std::string_view key);
  // (stored parent, value) without changing the store; none when the container is nowhere.
  using PeekedValue = std::pair<std::optional<ContainerID>, VornValue>;
  Result<std::optional<PeekedValue>> peek_value(ContainerIdx idx) const;
  // (stored parent, child containers) without changing the store.
  using PeekedChildren = std::pair<std::optional<ContainerID>, std::vector<ContainerID>>;
  Result<std::optional<PeekedChildren>> peek_children(ContainerIdx idx) const;
  // The stored parent (from the slot, else the entry's header); none when the container is
  // nowhere, a root's empty parent otherwise.
  Result<std::optional<std::optional<ContainerID>>> stored_parent(ContainerIdx idx) const;

  // After a read: queues a lazy, flushed wrapper with a decoded value for eviction, marks it
  // recently used, and evicts beyond the limit.
  void touch(ContainerIdx idx);
  void evict();

  Status register_all_ids();
  Status load_all();
  // Every Tree and MovableList container, stored or loaded, in no particular order.
  Result<std::vector<ContainerIdx>> tree_and_movable_list_ids();

  // Writes every wrapper that is not flushed and removes the keys of empty omitted roots.
  Status encode_into_kv();
  // Loads a table into the empty store without decoding any entry; returns the version named
  // by its "fr" key, if any. `known`: payload sums already worked out over `table`, if any.
  Result<std::optional<Frontiers>> import_lazy(Bytes table, const TableBlockSums* known = nullptr);
  // Loads `base` and then `overlay` (whose entries win) into the empty store, and gives every
  // entry a wrapper.
  Status import_and_load(Bytes base, std::optional<Bytes> overlay);

 private:
  // Registers the ids of `keys`, skipping "fr"; every other key must decode.
  Result<std::vector<ContainerIdx>> register_keys(const std::vector<Bytes>& keys);
  std::unique_ptr<ContainerWrapper>* raw_slot(ContainerIdx idx);
  void drop_all_slots();

  SharedArena arena_;
  Configure config_;
  SharedPeer peer_;
  SharedKvStore kv_;
  std::vector<std::unique_ptr<ContainerWrapper>> slots_;
  std::deque<ContainerIdx> eviction_queue_;
  bool evicted_ = false;
  std::uint8_t load_level_ = kFullyLoaded;
};

// The container states at the start of a trimmed history.
struct ShallowRootStore {
  Frontiers frontiers;
  Bytes bytes;  // the exported store, with "fr" naming `frontiers`
  NamedMutex<InnerStore> store;
  OnceCell<Bytes> cache;  // for the shallow-snapshot writer

  ShallowRootStore(Frontiers f, Bytes b, InnerStore s)
      : frontiers(std::move(f)), bytes(std::move(b)), store("mutex", std::in_place, std::move(s)) {}
};

class ContainerStore {
 public:
  ContainerStore(SharedArena arena, Configure config, SharedPeer peer);

  InnerStore& inner() { return inner_; }
  const InnerStore& inner() const { return inner_; }
  const SharedArena& arena() const { return inner_.arena(); }
  PeerID peer() const { return inner_.peer(); }

  // Registers the container and makes sure it has a wrapper: from its stored entry, else an
  // empty state (not flushed, so the next flush writes it).
  Result<ContainerIdx> get_or_create_wrapper(const ContainerID& id);
  // The same by index; the index must come from the arena.
  Result<ContainerWrapper*> get_or_create_wrapper_at(ContainerIdx idx);
  // The decoded state for an edit: the wrapper is no longer flushed.
  Result<AnyContainerState*> get_decoded_state(ContainerIdx idx);
  // The decoded state, flushed left as it is; null when the container is nowhere.
  Result<AnyContainerState*> get_state(ContainerIdx idx);
  // As `get_state`, clearing flushed.
  Result<AnyContainerState*> get_state_mut(ContainerIdx idx);
  Result<bool> contains_id(const ContainerID& id) const;

  Status encode_into_kv() { return inner_.encode_into_kv(); }
  // The state section of a snapshot: every change written back, then the whole store exported.
  Result<Bytes> export_state();
  Result<std::optional<Frontiers>> import_lazy(Bytes table, const TableBlockSums* known = nullptr) {
    return inner_.import_lazy(std::move(table), known);
  }
  Status import_and_load(Bytes base, std::optional<Bytes> overlay) {
    return inner_.import_and_load(std::move(base), std::move(overlay));
  }

  // Keeps the states at the shallow root `frontiers` from an exported table; returns the version
  // the table itself names. A second shallow root is a fault.
  Result<std::optional<Frontiers>> decode_shallow_root_store(Bytes table, const Frontiers& frontiers,
                                                             const Configure& config);
  const std::shared_ptr<ShallowRootStore>& shallow_root_store() const { return shallow_root_; }
  // The shallow root's table bytes and a copy of its state store.
  std::optional<std::pair<Bytes, SharedKvStore>> shallow_root_snapshot() const;

 private:
  Result<ContainerWrapper*> load_or_create(ContainerIdx idx);

  InnerStore inner_;
  std::shared_ptr<ShallowRootStore> shallow_root_;
};

}  // namespace vorn
