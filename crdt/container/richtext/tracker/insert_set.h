// Which leaf of the tracker rope holds each unit of one run of inserted ids. A run is at most 256
// units (the id-to-cursor map cuts longer ones), and rope leaves split often, so the set is
// re-pointed far more often than it is read. Small sets are a plain list of (leaf, length)
// entries; a list that has grown to 32 entries when it is next re-pointed becomes a tree of the
// same entries so that a run scattered over many leaves is re-pointed in logarithmic time.
//
// The total length never changes. Offsets outside [0, total] are broken invariants of the caller
// and raise the internal fault.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/btree/instances.h"
#include "crdt/common/ids.h"

namespace vorn {

struct InsertSetEntry {
  LeafIndex leaf;
  std::uint32_t len = 0;
  friend bool operator==(const InsertSetEntry&, const InsertSetEntry&) = default;
};

// One re-pointing: units [start, end) now live in `leaf`.
struct InsertSetUpdate {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  LeafIndex leaf;
};

// The ids of a range of units, with the leaf that holds them.
struct IdSpanLeaf {
  IdSpan span;
  LeafIndex leaf;
  friend bool operator==(const IdSpanLeaf&, const IdSpanLeaf&) = default;
};

class InsertSet {
 public:
  static constexpr std::size_t kLargeFrom = 32;

  InsertSet() = default;
  InsertSet(LeafIndex leaf, std::uint32_t len);
  InsertSet(const InsertSet&) = delete;
  InsertSet& operator=(const InsertSet&) = delete;
  InsertSet(InsertSet&&) noexcept = default;
  InsertSet& operator=(InsertSet&&) noexcept = default;

  std::uint32_t total() const { return total_; }
  bool is_large() const { return large_ != nullptr; }
  // The entries in unit order (the tree's elements for a large set).
  std::vector<InsertSetEntry> entries() const;

  std::optional<LeafIndex> leaf_at(std::uint64_t offset) const;
  void update(std::uint64_t from, std::uint64_t to, LeafIndex leaf);
  void update_many(const std::vector<InsertSetUpdate>& updates);
  // The units whose counters (first_counter + offset) fall in [start, end), entry by entry.
  void iter_range(PeerID peer, Counter first_counter, Counter start, Counter end, std::vector<IdSpanLeaf>& out) const;

  // A following one-unit insert in the same leaf as the last entry joins it (small sets only).
  bool can_absorb(const InsertSet& next) const;
  void absorb(const InsertSet& next);
  // The same rule for a one-unit insert into `leaf` that has no set of its own yet.
  bool can_absorb_unit(LeafIndex leaf) const { return !large_ && !small_.empty() && small_.back().leaf == leaf; }
  void absorb_unit();

 private:
  void make_large();

  std::vector<InsertSetEntry> small_;
  std::unique_ptr<IdToCursorTree> large_;
  std::uint32_t total_ = 0;
};

}  // namespace vorn
