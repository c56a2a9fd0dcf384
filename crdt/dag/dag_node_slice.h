// A graph node cut to end at one id: the unit in which the common-ancestor walks queue, compare
// and expand history. Slices always start where their node starts, so they share the node's
// dependencies.
#pragma once

#include <compare>
#include <cstdint>

#include "crdt/dag/dag_node.h"

namespace vorn {

// How the diff between two versions may be computed, from the most general route up. The
// numeric value is the one callers store and compare.
enum class DiffWalkMode : std::uint8_t {
  Checkout = 0,              // nothing is known about how the versions relate
  Import = 1,                // the target strictly includes the source (set by the walk between versions)
  ImportGreaterUpdates = 2,  // the target contains all of the source
  Linear = 3,                // as above, and the history between them is one chain
};

struct DagNodeSlice {
  Frontiers deps;  // the node's, shared
  PeerID peer = 0;
  Counter cnt = 0;
  std::size_t len = 0;  // counters from cnt up to and including the id the slice ends at
  Lamport lamport = 0;  // of the first operation

  // `node` cut to end at counter `last`, which it must hold.
  static DagNodeSlice of(const DagNode& node, Counter last);

  ID first_id() const { return {peer, cnt}; }
  ID last_id() const;          // the counter saturates at the largest counter
  Lamport last_lamport() const;  // wraps as 32-bit Lamport times do
  bool contains(const ID& id) const {
    return id.peer == peer && id.counter >= cnt && std::int64_t{id.counter} < std::int64_t{cnt} + static_cast<std::int64_t>(len);
  }
  friend bool operator==(const DagNodeSlice& a, const DagNodeSlice& b) {
    return a.peer == b.peer && a.cnt == b.cnt && a.lamport == b.lamport && a.len == b.len && a.deps == b.deps;
  }
};

// The walks' priority: later last Lamport first, then larger peer, then the shorter slice.
std::strong_ordering compare_slices(const DagNodeSlice& a, const DagNodeSlice& b);

}  // namespace vorn
