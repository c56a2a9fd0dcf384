// The element layer of a movable list's diff. A movable list keeps slots (made by inserts and
// moves) and elements (made by inserts, named by the (peer, lamport) of their insert) that stand
// in one slot at a time and hold one value. The slot layer is diffed by a list tracker; this part
// records, operation by operation, which elements changed place or value, and then either hands
// those records over as they are (linear replays and imports of newer updates, where the last
// writer by (lamport, peer) is the answer) or looks every changed element up in the history at
// both versions (checkouts and ordinary imports).
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/diff/calculator_items.h"
#include "crdt/diff/diff_calculator.h"

namespace vorn {

class HistoryCache;

class MovableListElements {
 public:
  // Keeps the records; only the mode of the coming calculation changes.
  void start_tracking(DiffMode mode) { mode_ = mode; }
  // Records what one fed operation does to its elements: an insert makes fresh records for its
  // values, a move or a set replaces a record's place or value when it is the newer writer by
  // (lamport, peer) (an equal one replaces too); a delete changes no element. Text and style
  // operations are a broken invariant.
  void record(const RichOp& op);
  // The element table a calculation starts from: in Checkout and Import every recorded element
  // with an empty record (the records stay); otherwise the records themselves (taken).
  ElementTable take_for_diff();

  DiffMode mode() const { return mode_; }
  const ElementTable& changed() const { return changed_; }
  MoveMap& moves() { return moves_; }

 private:
  ElementTable changed_;
  MoveMap moves_;
  DiffMode mode_ = DiffMode::Checkout;
};

// Fills each entry of `elements` from the history (the checkout index of `cache`, built) at
// `from` and `to`: an element without a place at `to` is dropped; the others take their place,
// value and value id at `to`, with value_updated when the element did not exist at `from` or its
// value there differs. A container value of an element new since `from` is reported to
// `on_new_container`. Damaged history, or a refused registration, is an error.
Status resolve_movable_list_elements(ElementTable& elements, HistoryCache& cache, const VersionVector& to,
                                     const VersionVector& from, const NewContainerFn& on_new_container);

// Pairs every container of `affected` (every entry of `calculators` when there is no such set)
// with the depth its entry holds (0 = unknown), for the caller to sort by depth. A container of
// `affected` without an entry is a broken invariant.
template <class Table>
std::vector<std::pair<std::uint16_t, ContainerIdx>> container_depth_pairs(
    std::optional<std::unordered_set<ContainerIdx>> affected, const Table& calculators);

}  // namespace vorn

#include "crdt/common/fault.h"

namespace vorn {

template <class Table>
std::vector<std::pair<std::uint16_t, ContainerIdx>> container_depth_pairs(
    std::optional<std::unordered_set<ContainerIdx>> affected, const Table& calculators) {
  std::vector<std::pair<std::uint16_t, ContainerIdx>> out;
  if (!affected) {
    out.reserve(calculators.size());
    for (const auto& [idx, entry] : calculators) out.emplace_back(entry.first, idx);
    return out;
  }
  out.reserve(affected->size());
  for (const ContainerIdx idx : *affected) {
    const auto it = calculators.find(idx);
    check(it != calculators.end(), "every affected container has a calculator");
    out.emplace_back(it->second.first, idx);
  }
  return out;
}

}  // namespace vorn
