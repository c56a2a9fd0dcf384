/*
 * Keeps container states in two layers: encoded entries in a key-value store and, per arena
 * position, a slot with a wrapper made from its entry on first use. Reads look in the slot first
 * and fall back to the entry, because a slot may hold edits that the entry lacks. Edits clear a
 * wrapper's `flushed` mark, and encode_into_kv writes the marked-down wrappers back, so it has to
 * run before an export. The load level and the eviction flag together tell the bulk loaders
 * whether entries without a wrapper may exist. ContainerStore adds creation of empty states and
 * the shallow-root store on top.
 */
#include "crdt/state/container_store/container_store.h"

#include <mutex>
#include <unordered_set>

#include "crdt/common/fault.h"
#include "crdt/common/id_codec.h"
#include "crdt/container/richtext/richtext_state.h"

namespace vorn {

namespace {

// A wrapper from a stored entry, which must be of the kind its key names: a state of another
// kind than its index would reach the wrong state code.
Result<ContainerWrapper> wrapper_from_entry(ContainerIdx idx, Bytes entry) {
  auto w = ContainerWrapper::new_from_bytes(std::move(entry));
  if (!w) return w;
  // The index is rebuilt from the position asked for and the kind that was decoded. An entry
  // stored under a Map's id that decodes as a List gives a different index and is refused.
  if (w->idx_at(idx.position()) != idx) return decode_error("Decode container state failed");
  return w;
}

void assert_empty(const SharedKvStore& kv) {
  auto g = kv->lock();
  auto empty = (*g)->is_empty();
  check(empty && *empty, "assertion failed: self.kv.is_empty()");
}

}  // namespace

InnerStore::InnerStore(SharedArena arena, Configure config, SharedPeer peer)
    : arena_(std::move(arena)), config_(std::move(config)), peer_(std::move(peer)), kv_(new_mem_kv()) {}

std::unique_ptr<ContainerWrapper>* InnerStore::raw_slot(ContainerIdx idx) {
  const std::uint32_t pos = idx.position();
  // A position alone is not enough: the wrapper's kind must also give back the same index, so an
  // index with the right position and another kind finds nothing.
  if (pos >= slots_.size() || !slots_[pos] || slots_[pos]->idx_at(pos) != idx) return nullptr;
  return &slots_[pos];
}

ContainerWrapper* InnerStore::slot(ContainerIdx idx) {
  auto* s = raw_slot(idx);
  return s ? s->get() : nullptr;
}

const ContainerWrapper* InnerStore::slot(ContainerIdx idx) const {
  return const_cast<InnerStore*>(this)->slot(idx);
}

ContainerWrapper& InnerStore::put(ContainerIdx idx, ContainerWrapper wrapper) {
  const std::uint32_t pos = idx.position();
  if (pos >= slots_.size()) slots_.resize(static_cast<std::size_t>(pos) + 1);
  // Each wrapper has its own allocation, so growing `slots_` leaves pointers to the other wrappers
  // valid. Whatever was in this slot is destroyed, along with any pointer handed out to it.
  slots_[pos] = std::make_unique<ContainerWrapper>(std::move(wrapper));
  return *slots_[pos];
}

void InnerStore::for_each_slot(const std::function<void(ContainerIdx, ContainerWrapper&)>& f) {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i]) f(slots_[i]->idx_at(static_cast<std::uint32_t>(i)), *slots_[i]);
}

std::size_t InnerStore::loaded_count() const {
  std::size_t n = 0;
  for (const auto& s : slots_) n += s != nullptr;
  return n;
}

void InnerStore::drop_all_slots() {
  slots_.clear();
  eviction_queue_.clear();
}

ContainerID InnerStore::id_of(ContainerIdx idx) const {
  auto id = arena_.idx_to_id(idx);
  check(id.has_value(), "a container index without an id");
  return std::move(*id);
}

Result<std::optional<Bytes>> InnerStore::read_entry(ContainerIdx idx) const {
  const auto key = container_id_to_bytes(id_of(idx));
  return locked_kv_get(kv_, key);
}

Result<std::optional<Bytes>> InnerStore::read_entry(ContainerIdx idx, LargeValueReader& reader) const {
  const auto key = container_id_to_bytes(id_of(idx));
  return locked_kv_get(kv_, key, reader);
}

// A null pointer means that the container is in neither layer, which callers must tell apart from
// an error. The pointer holds until the slot is replaced, evicted or dropped.
Result<ContainerWrapper*> InnerStore::get_wrapper_mut(ContainerIdx idx) {
  if (ContainerWrapper* w = slot(idx)) return w;
  auto entry = read_entry(idx);
  if (!entry) return fail(entry.error());
  if (!*entry) return static_cast<ContainerWrapper*>(nullptr);
  auto w = wrapper_from_entry(idx, std::move(**entry));
  if (!w) return fail(w.error());
  return &put(idx, std::move(*w));
}

// The answer is taken before touch, which may evict this very wrapper: with a limit of 0, evict
// first clears its mark and requeues it, then drops it in the next round.
Result<std::optional<VornValue>> InnerStore::map_get(ContainerIdx idx, std::string_view key) {
  if (ContainerWrapper* w = slot(idx)) {
    auto v = w->map_get(idx, peer(), key);
    touch(idx);
    return v;
  }
  auto entry = read_entry(idx);
  if (!entry) return fail(entry.error());
  if (!*entry) return std::optional<VornValue>();
  auto w = wrapper_from_entry(idx, std::move(**entry));
  if (!w) return fail(w.error());
  auto v = w->map_get(idx, peer(), key);
  // A wrapper that failed to answer is thrown away here, so it never occupies a slot.
  if (!v) return v;
  put(idx, std::move(*w));
  touch(idx);
  return v;
}

namespace {

// (stored parent, what `ask` answers) from the slot's wrapper, else from a temporary wrapper made
// from the stored entry; the store is left as it was.
template <class T, class Ask>
Result<std::optional<std::pair<std::optional<ContainerID>, T>>> peek(const InnerStore& store, ContainerIdx idx, Ask ask) {
  using Answer = std::optional<std::pair<std::optional<ContainerID>, T>>;
  // The slot has to be asked before the entry, since an unflushed wrapper is newer than what is
  // stored.
  if (const ContainerWrapper* w = store.slot(idx)) {
    auto r = ask(*w);
    if (!r) return fail(r.error());
    return Answer(std::pair{w->parent(), std::move(*r)});
  }
  auto entry = store.read_entry(idx);
  if (!entry) return fail(entry.error());
  if (!*entry) return Answer();
  auto w = wrapper_from_entry(idx, std::move(**entry));
  if (!w) return fail(w.error());
  auto r = ask(*w);
  if (!r) return fail(r.error());
  return Answer(std::pair{w->parent(), std::move(*r)});
}

}  // namespace

Result<std::optional<InnerStore::PeekedValue>> InnerStore::peek_value(ContainerIdx idx) const {
  return peek<VornValue>(*this, idx, [&](const ContainerWrapper& w) { return w.get_value_readonly(idx, peer()); });
}

Result<std::optional<InnerStore::PeekedChildren>> InnerStore::peek_children(ContainerIdx idx) const {
  return peek<std::vector<ContainerID>>(*this, idx, [&](const ContainerWrapper& w) { return w.children(idx, peer()); });
}

// Decodes only the entry's header, not its state. The outer optional is empty when the container
// is nowhere; the inner one is empty when the container exists but has no parent.
Result<std::optional<std::optional<ContainerID>>> InnerStore::stored_parent(ContainerIdx idx) const {
  if (const ContainerWrapper* w = slot(idx)) return std::optional(w->parent());
  auto entry = read_entry(idx);
  if (!entry) return fail(entry.error());
  if (!*entry) return std::optional<std::optional<ContainerID>>();
  auto h = decode_entry_header(**entry);
  if (!h) return fail(h.error());
  if (ContainerIdx::make(idx.position(), h->kind) != idx) return decode_error("Decode container state failed");
  return std::optional(std::move(h->parent));
}

void InnerStore::touch(ContainerIdx idx) {
  ContainerWrapper* w = slot(idx);
  // Only a wrapper that can be rebuilt from its entry may be queued: dropping an unflushed one
  // would lose edits, and one with a decoded state must stay because callers may hold pointers to
  // that state.
  if (!w || !w->flushed || !w->is_lazy() || !w->has_cached_value()) return;
  if (!w->queued) {
    w->queued = true;
    eviction_queue_.push_back(idx);
  }
  w->recently_used = true;
  evict();
}

// Gives each recently used wrapper a second chance. With a limit of 2 and A, B and C all marked,
// the first round clears the three marks and requeues them, then A is dropped. Marks are only
// cleared here, so the loop ends.
void InnerStore::evict() {
  const std::size_t limit = lazy_value_cache_limit(config_);
  while (eviction_queue_.size() > limit) {
    const ContainerIdx idx = eviction_queue_.front();
    eviction_queue_.pop_front();
    auto* s = raw_slot(idx);
    if (!s) continue;
    ContainerWrapper& w = **s;
    // The wrapper was edited or had its state decoded after it was queued. It leaves the queue,
    // and clearing `queued` lets a later touch add it again.
    if (!w.flushed || !w.is_lazy() || !w.has_cached_value()) {
      w.queued = false;
      continue;
    }
    if (w.recently_used) {
      w.recently_used = false;
      eviction_queue_.push_back(idx);
      continue;
    }
    s->reset();
    // From now on an entry may lack a wrapper even at the full load level, so load_all must not
    // return early.
    evicted_ = true;
  }
}

Result<std::vector<ContainerIdx>> InnerStore::register_keys(const std::vector<Bytes>& keys) {
  std::vector<ContainerIdx> out;
  out.reserve(keys.size());
  for (const Bytes& key : keys) {
    if (is_shallow_root_frontiers_key(key)) continue;
    auto id = container_id_from_bytes(key);
    if (!id) return fail(id.error());
    auto idx = arena_.register_container(*id);
    if (!idx) return fail(idx.error());
    out.push_back(*idx);
  }
  return out;
}

Status InnerStore::register_all_ids() {
  if (load_level_ != kSlotsOnly) return {};
  auto keys = locked_kv_keys(kv_);
  if (!keys) return fail(keys.error());
  if (auto r = register_keys(*keys); !r) return fail(r.error());
  load_level_ = kIdsRegistered;
  return {};
}

Status InnerStore::load_all() {
  // The level alone does not suffice, because eviction can empty slots after a full load. Both
  // fields are set only at the end, so a load that failed halfway is tried again.
  if (load_level_ == kFullyLoaded && !evicted_) return {};
  auto entries = locked_kv_entries(kv_);
  if (!entries) return fail(entries.error());
  for (auto& [key, value] : *entries) {
    if (is_shallow_root_frontiers_key(key)) continue;
    auto id = container_id_from_bytes(key);
    if (!id) return fail(id.error());
    auto idx = arena_.register_container(*id);
    if (!idx) return fail(idx.error());
    if (slot(*idx)) continue;  // may be newer than the entry
    auto w = wrapper_from_entry(*idx, std::move(value));
    if (!w) return fail(w.error());
    put(*idx, std::move(*w));
  }
  evicted_ = false;
  load_level_ = kFullyLoaded;
  return {};
}

// Scans the stored keys by their first byte, which avoids decoding any entry, and then the slots,
// because a container created since the last flush has no key yet. The set merges those found in
// both places.
Result<std::vector<ContainerIdx>> InnerStore::tree_and_movable_list_ids() {
  std::vector<Bytes> keys;
  for (const std::uint8_t prefix : {std::uint8_t{3}, std::uint8_t{0x83}, std::uint8_t{4}, std::uint8_t{0x84}}) {
    const std::uint8_t start[1] = {prefix};
    const std::uint8_t end[1] = {static_cast<std::uint8_t>(prefix + 1)};
    auto range = locked_kv_range(kv_, start, end);
    if (!range) return fail(range.error());
    for (auto& [k, v] : *range) keys.push_back(std::move(k));
  }
  auto registered = register_keys(keys);
  if (!registered) return fail(registered.error());
  std::unordered_set<ContainerIdx> set(registered->begin(), registered->end());
  for_each_slot([&](ContainerIdx idx, ContainerWrapper& w) {
    if (w.kind().kind == ContainerKind::Tree || w.kind().kind == ContainerKind::MovableList) set.insert(idx);
  });
  return std::vector<ContainerIdx>(set.begin(), set.end());
}

Status InnerStore::encode_into_kv() {
  std::vector<std::vector<std::uint8_t>> removals;
  std::vector<std::pair<std::vector<std::uint8_t>, Bytes>> writes;
  {
    auto& omit = omit_when_empty_roots(config_);
    std::lock_guard guard(omit.lock);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      ContainerWrapper* w = slots_[i].get();
      if (!w) continue;
      const ContainerID id = id_of(w->idx_at(static_cast<std::uint32_t>(i)));
      // When the wrapper cannot tell whether it is empty, it counts as not empty and is written
      // like the rest. This test comes before the `flushed` one so that a root already stored also
      // loses its key.
      if (id.is_root && omit.value.contains(id) && w->known_empty().value_or(false)) {
        removals.push_back(container_id_to_bytes(id));
        w->flushed = true;
        continue;
      }
      if (w->flushed) continue;
      writes.emplace_back(container_id_to_bytes(id), w->encode());
      w->flushed = true;
    }
  }
  // The store is changed only after the lock on the omitted roots has been released, so the two
  // locks are never held together.
  for (const auto& key : removals)
    if (auto r = locked_kv_remove(kv_, key); !r) return fail(r.error());
  if (!writes.empty()) {
    auto g = kv_->lock();
    for (auto& [key, value] : writes) (*g)->set(key, std::move(value));
  }
  return {};
}

Result<std::optional<Frontiers>> InnerStore::import_lazy(Bytes table, const TableBlockSums* known) {
  assert_empty(kv_);
  if (auto r = locked_kv_import_all(kv_, std::move(table), known); !r) return decode_error(r.error());
  // Takes the version key out, so that what remains in the store is container entries only.
  auto fr = locked_kv_remove(kv_, shallow_root_frontiers_key());
  if (!fr) return fail(fr.error());
  std::optional<Frontiers> frontiers;
  if (*fr) {
    auto f = Frontiers::decode(**fr);
    if (!f) return decode_error("Decode Frontiers error");
    frontiers = std::move(*f);
  }
  // The lookup cannot report a broken entry; the container then has no known stored parent,
  // and the walks that need one read the entry themselves and report it.
  SharedKvStore kv = kv_;
  // Captures the key-value store and not `this`, because an InnerStore can be moved after an
  // import, as decode_shallow_root_store does with its own.
  arena_.set_stored_parent_lookup([kv](const ContainerID& id) -> std::optional<ContainerID> {
    auto entry = locked_kv_get(kv, container_id_to_bytes(id));
    if (!entry || !*entry) return std::nullopt;
    auto h = decode_entry_header(**entry);
    if (!h) return std::nullopt;
    return std::move(h->parent);
  });
  drop_all_slots();
  // Nothing has been registered or wrapped yet, so the level falls back and register_all_ids and
  // load_all have work to do again.
  load_level_ = kSlotsOnly;
  evicted_ = false;
  return frontiers;
}

Status InnerStore::import_and_load(Bytes base, std::optional<Bytes> overlay) {
  assert_empty(kv_);
  if (auto r = locked_kv_import_all(kv_, std::move(base)); !r) return decode_error(r.error());
  if (overlay)
    if (auto r = locked_kv_import_all(kv_, std::move(*overlay)); !r) return decode_error(r.error());
  // Must happen before the loop below, which decodes every key as a container id and has no skip
  // for this one.
  if (auto r = locked_kv_remove(kv_, shallow_root_frontiers_key()); !r) return fail(r.error());
  auto entries = locked_kv_entries(kv_);
  if (!entries) return fail(entries.error());
  for (auto& [key, value] : *entries) {
    auto id = container_id_from_bytes(key);
    if (!id) return fail(id.error());
    auto idx = arena_.register_container(*id);
    if (!idx) return fail(idx.error());
    auto w = wrapper_from_entry(*idx, std::move(value));
    if (!w) return fail(w.error());
    std::optional<ContainerIdx> parent;
    if (w->parent()) {
      auto p = arena_.register_container(*w->parent());
      if (!p) return fail(p.error());
      parent = *p;
    }
    // A container without a stored parent is linked too, to none, so the arena knows it has no
    // parent.
    arena_.link_parent(*idx, parent);
    put(*idx, std::move(*w));
  }
  eviction_queue_.clear();
  // Keeps the marks in step with the queue just cleared; a wrapper still marked as queued would
  // never be added again by touch.
  for_each_slot([](ContainerIdx, ContainerWrapper& w) { w.queued = false; });
  evicted_ = false;
  load_level_ = kFullyLoaded;
  return {};
}

ContainerStore::ContainerStore(SharedArena arena, Configure config, SharedPeer peer)
    : inner_(std::move(arena), std::move(config), std::move(peer)) {}

Result<ContainerWrapper*> ContainerStore::load_or_create(ContainerIdx idx) {
  auto w = inner_.get_wrapper_mut(idx);
  // Returns both an error and a wrapper that was found; only a container found in neither layer
  // goes on to get an empty state.
  if (!w || *w) return w;
  AnyContainerState state =
      create_container_state(idx, peer(), [] { return std::make_shared<RichtextState>(); });
  auto made = ContainerWrapper::new_from_state(idx, std::move(state), arena());
  if (!made) return fail(made.error());
  return &inner_.put(idx, std::move(*made));
}

Result<ContainerIdx> ContainerStore::get_or_create_wrapper(const ContainerID& id) {
  auto idx = arena().register_container(id);
  if (!idx) return idx;
  if (auto w = load_or_create(*idx); !w) return fail(w.error());
  return *idx;
}

Result<ContainerWrapper*> ContainerStore::get_or_create_wrapper_at(ContainerIdx idx) { return load_or_create(idx); }

Result<AnyContainerState*> ContainerStore::get_decoded_state(ContainerIdx idx) {
  auto w = load_or_create(idx);
  if (!w) return fail(w.error());
  if (auto r = (*w)->decode_state(idx, peer()); !r) return fail(r.error());
  (*w)->flushed = false;
  return (*w)->state();
}

Result<AnyContainerState*> ContainerStore::get_state(ContainerIdx idx) {
  auto w = inner_.get_wrapper_mut(idx);
  if (!w) return fail(w.error());
  if (!*w) return static_cast<AnyContainerState*>(nullptr);
  if (auto r = (*w)->decode_state(idx, peer()); !r) return fail(r.error());
  return (*w)->state();
}

Result<AnyContainerState*> ContainerStore::get_state_mut(ContainerIdx idx) {
  auto s = get_state(idx);
  // The slot is occupied here, because get_state has just loaded the wrapper into it; a null state
  // means there is nothing to mark.
  if (s && *s) inner_.slot(idx)->flushed = false;
  return s;
}

Result<bool> ContainerStore::contains_id(const ContainerID& id) const {
  // A container created since the last flush exists only in its slot, so the slot is checked
  // before the store's keys.
  if (auto idx = arena().id_to_idx(id); idx && inner_.slot(*idx)) return true;
  return locked_kv_contains_key(inner_.kv(), container_id_to_bytes(id));
}

Result<Bytes> ContainerStore::export_state() {
  if (auto r = encode_into_kv(); !r) return fail(r.error());
  return locked_kv_export_all(inner_.kv());
}

// Returns the version that the table named, which may be none or differ from `frontiers`. In that
// case the kept bytes are exported anew with "fr" set to `frontiers`; when they agree, the table
// is kept as given.
Result<std::optional<Frontiers>> ContainerStore::decode_shallow_root_store(Bytes table, const Frontiers& frontiers,
                                                                           const Configure& config) {
  check(shallow_root_ == nullptr, "assertion failed: self.shallow_root_store.is_none()");
  InnerStore fresh(arena(), config, inner_.peer_cell());
  auto stored = fresh.import_lazy(table);
  if (!stored) return stored;
  Bytes bytes = table;
  if (!*stored || !(**stored == frontiers)) {
    // The key is added to a copy, so the InnerStore kept below still holds container entries only.
    SharedKvStore copy = locked_kv_clone_store(fresh.kv());
    const auto fr = frontiers.encode();
    locked_kv_set(copy, shallow_root_frontiers_key(), Bytes::copy(fr));
    auto exported = locked_kv_export_all(copy);
    if (!exported) return fail(exported.error());
    bytes = std::move(*exported);
  }
  shallow_root_ = std::make_shared<ShallowRootStore>(frontiers, std::move(bytes), std::move(fresh));
  return stored;
}

// The clone is made under the shallow store's lock, and the caller gets a store of its own, not
// the one in use here.
std::optional<std::pair<Bytes, SharedKvStore>> ContainerStore::shallow_root_snapshot() const {
  if (!shallow_root_) return std::nullopt;
  auto g = shallow_root_->store.lock();
  return std::pair{shallow_root_->bytes, locked_kv_clone_store(g->kv())};
}

}  // namespace vorn
