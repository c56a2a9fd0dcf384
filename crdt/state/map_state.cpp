/*
 * Stores one record per key, deletions included, and counts in present_ the records that hold a
 * value. Local ops, diffs and the snapshot decoder all write through insert, which with remove
 * keeps that count right; the decision whether a write may win is made before insert is called.
 * Output for other layers goes through resolve, which turns mergeable child markers into values.
 * The snapshot code depends on the byte order of entries_, since its id pairs carry no keys.
 */
#include "crdt/state/map_state.h"

#include <set>

#include "crdt/common/fault.h"
#include "crdt/common/leb128.h"
#include "crdt/common/mergeable.h"
#include "crdt/common/utf8.h"
#include "crdt/encoding/compact_value.h"
#include "crdt/encoding/container_table.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

constexpr std::string_view kMapContext = "Decode map state failed";

// Strictly newer: equal ids give false, so a repeated import is applied again. With lamport 5 on
// both sides, peer 2 is newer than peer 1.
bool newer(const MapValue& a, const MapValue& b) {
  return a.lamp != b.lamp ? a.lamp > b.lamp : a.peer > b.peer;
}

// A deletion comes out with no value but keeps the id of the write that made it.
ResolvedMapValue resolve(const ContainerID& self, const std::string& key, const MapValue& v) {
  ResolvedMapValue out{std::nullopt, IdLp{v.peer, v.lamp}};
  if (v.value) out.value = resolve_mergeable_value(self, key, *v.value);
  return out;
}

}  // namespace

// A deleted key gives null like an unknown one, though its record is still in entries_.
const MapValue* MapState::get(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  return it != entries_.end() && it->second.value ? &it->second : nullptr;
}

// Overwrites without comparing ids. The result is empty for a new key, and a record without a
// value for a key that was deleted, so callers have to test both levels.
std::optional<MapValue> MapState::insert(const std::string& key, MapValue v) {
  std::optional<MapValue> old;
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (v.value) ++present_;
    entries_.emplace(key, std::move(v));
    return old;
  }
  // The count is settled while the old record is still in place: value to none takes one off, none
  // to value adds one, and the other two cases leave it alone.
  if (it->second.value && !v.value) --present_;
  if (!it->second.value && v.value) ++present_;
  old = std::exchange(it->second, std::move(v));
  return old;
}

// Drops the record with its id, unlike a write without a value, which stays and can still beat an
// older import.
void MapState::remove(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  if (it->second.value) --present_;
  entries_.erase(it);
}

std::optional<std::string> MapState::get_child_index(const ContainerID& child) const {
  for (const auto& [k, v] : entries_)
    if (v.value && v.value->is(VornValue::Kind::Container) && v.value->as_container() == child) return k;
  return std::nullopt;
}

std::vector<ContainerID> MapState::child_containers() const {
  std::vector<ContainerID> out;
  for (const auto& [k, v] : entries_)
    if (v.value && v.value->is(VornValue::Kind::Container)) out.push_back(v.value->as_container());
  return out;
}

VornValue MapState::get_value() const {
  VornValue::Map map;
  map.reserve(present_);
  for (const auto& [k, v] : entries_)
    if (v.value) map.emplace(k, *v.value);
  return VornValue::map_from_entries(std::move(map));
}

// An op without a value is a deletion and is stored as a record with this id.
std::vector<ContainerID> MapState::apply_local_op(const MapSet& op, IdFull id) {
  auto old = insert(op.key.str(), MapValue{op.value, id.lamport, id.peer});
  std::vector<ContainerID> deleted;
  if (old && old->value && old->value->is(VornValue::Kind::Container)) deleted.push_back(old->value->as_container());
  return deleted;
}

ResolvedMapDelta MapState::apply_diff(MapDelta diff, DiffApplyMode mode, const ContainerID& self) {
  ResolvedMapDelta out;
  for (auto& [key, entry] : diff.updated) {
    // An empty entry means the key has no record at all in the target version; a deletion by a
    // write arrives as an entry whose value is empty.
    if (!entry) {
      check(mode == DiffApplyMode::Checkout, "a map key removal outside a checkout");
      remove(key);
      out.updated[key] = ResolvedMapValue{std::nullopt, IdLp{0, 4294967295u}};
      continue;
    }
    auto it = entries_.find(key);
    // Linear and Checkout skip this comparison. If lamport 9 is held and lamport 2 arrives, an
    // import drops it and Linear stores it.
    const bool importing = mode == DiffApplyMode::Import || mode == DiffApplyMode::ImportGreaterUpdates;
    if (importing && it != entries_.end() && newer(it->second, *entry)) continue;
    // Has to be worked out before the entry is moved from and before insert replaces the held
    // value.
    const bool unchanged = it != entries_.end() && it->second.value == entry->value;
    MapValue v = std::move(*entry);
    ResolvedMapValue resolved = resolve(self, key, v);
    insert(key, std::move(v));
    // The new id has been stored by now; an unchanged value is just left out of the report.
    if (mode == DiffApplyMode::Checkout && unchanged) continue;
    out.updated[key] = std::move(resolved);
  }
  return out;
}

ResolvedMapDelta MapState::to_diff(const ContainerID& self) const {
  ResolvedMapDelta out;
  for (const auto& [k, v] : entries_) out.updated[k] = resolve(self, k, v);
  return out;
}

void MapState::encode_snapshot(std::vector<std::uint8_t>& out) const {
  VornValue::Map present;
  std::vector<std::string_view> deleted;
  PeerRegister peers;
  for (const auto& [k, v] : entries_) {
    if (v.value) present.emplace(k, *v.value);
    else deleted.push_back(k);
    // The first pass registers the peers so that the table is complete when it is written; the
    // second pass then looks up the same indices.
    peers.index_of(v.peer);
  }
  write_compact_value_map(out, present);
  write_uleb(out, deleted.size());
  for (auto k : deleted) write_bytes_with_length(out, k);
  write_peer_table(out, peers.peers());
  for (const auto& [k, v] : entries_) {
    write_uleb(out, peers.index_of(v.peer));
    write_uleb(out, v.lamp);
  }
}

Result<MapState> MapState::decode_snapshot(ContainerIdx idx, const VornValue& value, std::span<const std::uint8_t> bytes) {
  if (!value.is(VornValue::Kind::Map)) return state_error(kMapContext, "state value is not a map");
  ByteCursor c(bytes);
  std::set<std::string> none_keys;
  {
    const Leb128Read n = read_uleb(c);
    if (!n.ok()) return decode_error("Decode map keys_with_none_value failed");
    for (std::uint64_t i = 0; i < n.value; ++i) {
      const Leb128Read len = read_uleb(c);
      // The length is tested against the bytes left before a span is made from it, so a long claim
      // cannot reach past the input.
      if (!len.ok() || len.value > c.remaining()) return decode_error("Decode map keys_with_none_value failed");
      std::span<const std::uint8_t> key(c.p, static_cast<std::size_t>(len.value));
      if (!is_valid_utf8(key)) return decode_error("Decode map keys_with_none_value failed");
      none_keys.emplace(reinterpret_cast<const char*>(key.data()), key.size());
      c.p += len.value;
    }
  }
  auto peers = read_peer_table(c, kMapContext);
  if (!peers) return fail(peers.error());

  const auto& map = value.as_map();
  std::vector<std::string> keys;
  keys.reserve(map.size() + none_keys.size());
  for (const auto& [k, v] : map) keys.push_back(k);
  keys.insert(keys.end(), none_keys.begin(), none_keys.end());
  // The pairs were written in the byte order of entries_, and sorting the joined keys restores it;
  // in another order ids would go to the wrong keys.
  std::sort(keys.begin(), keys.end());

  MapState state(idx);
  for (const auto& key : keys) {
    const Leb128Read peer_idx = read_uleb(c);
    if (!peer_idx.ok()) return state_error(kMapContext, "invalid integer");
    const Leb128Read lamport = read_uleb(c);
    if (!lamport.ok()) return state_error(kMapContext, "invalid integer");
    // The integer is read as 64 bits and has to fit 32 before the cast below.
    if (lamport.value > 4294967295u) return state_error(kMapContext, "lamport overflow");
    auto peer = peer_at(kMapContext, *peers, peer_idx.value);
    if (!peer) return fail(peer.error());
    MapValue v{std::nullopt, static_cast<Lamport>(lamport.value), *peer};
    if (!none_keys.contains(key)) v.value = map.find(key)->second;
    state.insert(key, std::move(v));
  }
  // Bytes left over after the last pair make the whole snapshot invalid.
  if (!c.empty()) return decode_error(std::string(kMapContext));
  return state;
}

}  // namespace vorn
