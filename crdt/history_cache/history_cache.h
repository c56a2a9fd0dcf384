// The history cache: an index over a document's operations that checkout and the diffs between
// two versions consult for map writes, movable-list moves and sets, and tree moves. It has two
// parts, each absent until first needed, then built by one pass over every stored change and
// kept current by `insert_change` for every change the op log takes:
//   - the checkout index (map and movable-list history), read by the map and movable-list diffs;
//   - the importing index (tree history), read by the tree diff.
// Entries name operations, not values: a value is read from the change store when a query
// needs it. A document that starts at a shallow root has no operations for what came before it;
// the states at the shallow root are folded in as entries that hold their values.
//
// Used with the op log's history lock held. Lock order inside: the shallow-root store's own lock,
// then a tree container's record ("mutex").
//
// Stored or received bytes never stop a query: a change block that cannot be decoded or does not
// agree with itself, or a history naming an element that no stored operation created, gives an
// error. Faults remain for an operation of another kind than its entry, which only a bug makes
// (decoded operations always match their container's kind).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/btree/rich_text_elems.h"
#include "crdt/change/change.h"
#include "crdt/delta/map_delta.h"
#include "crdt/history_cache/map_history.h"
#include "crdt/history_cache/movable_list_history.h"
#include "crdt/history_cache/shallow_root.h"
#include "crdt/history_cache/tree_history.h"
#include "crdt/oplog/change_store/change_store.h"
#include "crdt/text/style_op.h"

namespace vorn {

struct CheckoutIndex {
  MapHistoryCache map;
  MovableListHistoryCache movable_list;
};

// A value with the (peer, lamport) of the operation that gave it.
struct ValueWithId {
  VornValue value;
  IdLp id;
  friend bool operator==(const ValueWithId&, const ValueWithId&) = default;
};

// One item of a List or MovableList at the shallow root.
struct ShallowListItem {
  VornValue value;
  std::optional<IdLp> elem_id;  // MovableList only
  IdFull id;
};

// One slot of a MovableList at the shallow root: the insert or move that made it, and the
// element it shows (none for a slot an element has moved away from).
struct ShallowSlot {
  IdFull id;
  std::optional<IdLp> shown;
};

class HistoryCache {
 public:
  // Both handles share what the op log holds.
  HistoryCache(ChangeStore change_store, SharedArena arena);

  // Records every operation of a change the op log took, into the parts that exist and that the
  // flags name. Operations of containers of unknown kind, text, list and counter pass by.
  void insert_change(const Change& change, bool for_checkout, bool for_importing);
  // Fills the parts the caller has just created empty: every stored change, then the tree and
  // movable-list states at the shallow root. A stored block or state that does not decode fails
  // the build and leaves both parts absent.
  Status build_index(bool for_checkout, bool for_importing);
  // Creates and builds whichever part is absent, in one pass.
  Status ensure_all_indexes();
  // Creates and builds the importing index when it is absent.
  Status ensure_importing_index();
  // The checkout index, with the map's state at the shallow root folded in once.
  Result<const CheckoutIndex*> checkout_index_for_map(ContainerIdx container);
  // Replaces the shallow-root store; maps are folded in again on their next checkout.
  void set_shallow_root_store(std::shared_ptr<ShallowRootStates> store);
  // Drops both parts (after a rolled-back import); the next need rebuilds them.
  void clear();
  // Drops the importing index (after a walk of it failed halfway); the next need rebuilds it.
  void drop_importing_index() { importing_.reset(); }

  const CheckoutIndex* checkout() const { return checkout_ ? &*checkout_ : nullptr; }
  bool has_importing_index() const { return importing_.has_value(); }
  // The tree container's record in the importing index, created empty when absent; null while
  // the importing index is absent.
  std::shared_ptr<LockedTreeMoveCache> tree_move_cache(ContainerIdx container);

  // The value a map entry names, with its write's peer and lamport.
  Result<MapValue> resolve_map_value(const MapHistoryEntry& entry);
  // The operation that places the element at `vv`: its newest visible move, else its creating
  // insert when `vv` holds it, else none. Needs the checkout index.
  Result<std::optional<IdFull>> last_pos_at(IdLp elem_id, const VersionVector& vv);
  // The element's value at `vv`: its newest visible set, else the value its creating insert
  // carried when `vv` holds it, else none. Needs the checkout index.
  Result<std::optional<ValueWithId>> value_at(IdLp elem_id, const VersionVector& vv);
  // Per key of `keys` whose winning write differs between the two versions: its value at `to`,
  // or none when `to` holds no write. Keys never written in the indexed history give nothing.
  // Ensures the checkout index for the map first.
  Result<MapDelta> map_diff_from_history(ContainerIdx container, std::span<const InternalString> keys,
                                         const VersionVector& from, const VersionVector& to);

  // Answers from the states at the shallow root; empty with no store or no state for the
  // container; a stored state that does not decode gives its error. Asking the text lookups of
  // a non-text container, or the list lookup of one that is no list, is a fault.
  Result<std::vector<ShallowListItem>> shallow_list_items_in_span(ContainerIdx container, const IdSpan& span);
  Result<std::vector<RichtextStateChunk>> shallow_text_chunks_in_span(ContainerIdx container, const IdSpan& span);
  Result<std::vector<RichtextStateChunk>> shallow_text_chunks(ContainerIdx container);
  Result<std::optional<StyleOp>> shallow_style_op(ContainerIdx container, const ID& id);
  // False for a container that is not a MovableList.
  Result<bool> shallow_has_movable_list_element(ContainerIdx container, IdLp elem_id);
  // Every slot of a MovableList in list order, shown or not; empty for any other container.
  Result<std::vector<ShallowSlot>> shallow_movable_slots(ContainerIdx container);

 private:
  // The operation of the stored change holding `id`.
  Result<const ChangeOp*> op_holding(const ID& id, ChangeInBlock& keep);
  // An id the cache took from the store is not found there again: the block holding it is
  // damaged (its error), or its stored form does not agree with itself.
  VornError missing_from_store(const ID& id) const;
  // The id of the operation that created `elem_id`; an error when no stored change holds it.
  Result<ID> creating_op(IdLp elem_id);
  Status fold_shallow_root(bool for_checkout, bool for_importing);
  // `read(state)` on the container's state at the shallow root, under the store's lock; R{} when
  // there is no store or no state for the container.
  template <class R, class F>
  Result<R> read_shallow(ContainerIdx container, F&& read);

  ChangeStore change_store_;
  SharedArena arena_;
  std::optional<CheckoutIndex> checkout_;
  std::optional<std::unordered_map<ContainerIdx, std::shared_ptr<LockedTreeMoveCache>>> importing_;
  std::unordered_set<ContainerIdx> seeded_maps_;
  std::shared_ptr<ShallowRootStates> shallow_root_;
};

}  // namespace vorn
