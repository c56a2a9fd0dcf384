// The state of a Map container: text keys in byte order, each with the last value written to it
// (or the record that it was deleted) and the (lamport, peer) of that write. Imported writes are
// settled by the greater (lamport, peer), so replicas agree whatever the order of arrival. The
// snapshot is the present values as a map, the deleted keys, the peer table, then a peer index
// and a lamport per key in key order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/value.h"
#include "crdt/op/change_op.h"
#include "crdt/state/internal_diff.h"

namespace vorn {

struct ResolvedMapValue {
  std::optional<VornValue> value;
  IdLp idlp;
  friend bool operator==(const ResolvedMapValue&, const ResolvedMapValue&) = default;
};
struct ResolvedMapDelta {
  std::unordered_map<std::string, ResolvedMapValue> updated;
};

class MapState {
 public:
  explicit MapState(ContainerIdx idx) : idx_(idx) {}

  ContainerIdx idx() const { return idx_; }
  // The key's record when its value is present.
  const MapValue* get(std::string_view key) const;
  std::optional<MapValue> insert(const std::string& key, MapValue v);
  void remove(const std::string& key);
  std::optional<std::string> get_child_index(const ContainerID& child) const;
  std::vector<ContainerID> child_containers() const;
  VornValue get_value() const;
  std::size_t present_count() const { return present_; }
  // Every key with its last write, deleted keys included, in key order.
  const std::map<std::string, MapValue>& entries() const { return entries_; }

  // A local write always wins; returns the container it displaced, if any.
  std::vector<ContainerID> apply_local_op(const MapSet& op, IdFull id);
  // `self` is this map's own id, from which mergeable child markers are resolved in the output.
  ResolvedMapDelta apply_diff(MapDelta diff, DiffApplyMode mode, const ContainerID& self);
  ResolvedMapDelta to_diff(const ContainerID& self) const;

  void encode_snapshot(std::vector<std::uint8_t>& out) const;
  static Result<MapState> decode_snapshot(ContainerIdx idx, const VornValue& value, std::span<const std::uint8_t> bytes);

  friend bool operator==(const MapState& a, const MapState& b) { return a.idx_ == b.idx_ && a.entries_ == b.entries_; }

 private:
  ContainerIdx idx_;
  std::map<std::string, MapValue> entries_;
  std::size_t present_ = 0;
};

}  // namespace vorn
