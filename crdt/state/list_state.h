// The state of a List container: its values in order, each remembering the operation that
// inserted it, held in the sequence tree so that a position is found in log n. Diffs are checked against the length before any of a batch is applied, so that a
// diff that does not fit leaves the state as it was. The snapshot is the values as one list,
// then the peer table, then the ids as three delta-RLE columns (peer index, counter,
// lamport − counter).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "crdt/arena/container_idx.h"
#include "crdt/btree/instances.h"
#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/common/value.h"
#include "crdt/state/internal_diff.h"
#include "crdt/text/list_op.h"

namespace vorn {

struct ListElem {
  VornValue v;
  IdFull id;
  friend bool operator==(const ListElem&, const ListElem&) = default;
};

class ListState {
 public:
  explicit ListState(ContainerIdx idx) : idx_(idx) {}

  ContainerIdx idx() const { return idx_; }
  std::size_t len() const { return static_cast<std::size_t>(tree_.tree_cache().len); }
  // The elements in list order, as a copy (values share their payloads).
  std::vector<ListElem> iter() const;
  // The element at `pos`, which must be below the length.
  ListElem get(std::size_t pos) const;
  std::vector<VornValue> values() const;

  // Positions are the caller's to check: one past the length is a fault.
  void insert(std::size_t pos, VornValue value, IdFull id);
  // Value i gets counter + i and lamport + i.
  void insert_batch(std::size_t pos, std::vector<VornValue> values, IdFull first);
  ListElem delete_at(std::size_t pos);
  // Removes [start, end); the ids of removed container values go to `deleted` when given.
  void delete_range(std::size_t start, std::size_t end, std::vector<ContainerID>* deleted);

  std::optional<std::size_t> get_child_index(const ContainerID& child) const;

  // Refuses a diff that reaches past the state, as an error located where it was raised.
  Status check_diff(const ListDiff& diff) const;
  // The diff must have passed `check_diff`.
  void apply_diff(ListDiff diff);
  // As `apply_diff`, and returns the list's event: the same retains and deletions, inserted
  // values in items of at most eight. Every inserted container value is handed to
  // `on_child` (the document registers it) before the values enter the state.
  ListDeltaRope apply_diff_and_convert(ListDiff diff, const std::function<void(const ContainerID&)>& on_child = {});
  // The containers the list holds, in list order.
  std::vector<ContainerID> child_containers() const;
  // An insert or delete of the local transaction; returns the removed child containers.
  std::vector<ContainerID> apply_local_op(const ListOpContent& op, IdFull id);

  void encode_snapshot(std::vector<std::uint8_t>& out) const;
  static Result<ListState> decode_snapshot(ContainerIdx idx, const VornValue& value, std::span<const std::uint8_t> bytes);

  friend bool operator==(const ListState& a, const ListState& b) { return a.idx_ == b.idx_ && a.iter() == b.iter(); }

 private:
  // Applies the items in order; with `event`, also builds the list's event there.
  void apply_items(ListDiff diff, ListDeltaRope* event, const std::function<void(const ContainerID&)>& on_child);
  // The cursor before the item at `pos` (at the end for the length).
  TreeCursor cursor_at(std::size_t pos) const;
  template <class F>
  void for_each(F&& f) const {
    tree_.for_each([&](LeafIndex, const ListItem& item) { f(item); });
  }

  ContainerIdx idx_;
  ListStateTree tree_;
};

}  // namespace vorn
