/*
 * Runs the scan over sets of held-back changes, asking each set once with the flag clear and once
 * with it set. Small builders make one operation each, `waiting` files them as changes, and a
 * table of cases gives both expected answers. Container kind and operation content vary
 * separately, because with the flag clear only the kind counts, and with it set both do.
 */
#include "crdt/oplog/pending_scan.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace vorn {
namespace {

ContainerIdx idx_of(ContainerKind kind, std::uint32_t position = 1) { return ContainerIdx::make(position, {kind}); }

// The counter 0 in these builders is a placeholder that `waiting` overwrites.
ChangeOp insert_into(ContainerIdx c) { return {0, c, ListOpContent{ListInsert{list_values_from_vec({VornValue::from_i64(1)}), 0}}}; }
ChangeOp move_in(ContainerIdx c) { return {0, c, ListOpContent{ListMoveOp{0, IdLp{1, 0}, 1}}}; }
ChangeOp set_in(ContainerIdx c) { return {0, c, ListOpContent{ListSetOp{IdLp{1, 0}, VornValue::from_i64(2)}}}; }
ChangeOp map_write(ContainerIdx c) { return {0, c, MapSet{"k", VornValue::from_i64(1)}}; }
ChangeOp increment(ContainerIdx c) { return {0, c, FutureOp{1.0, 0, {}}}; }

// Changes waiting under made-up ids, one change per list of operations, their operations at
// consecutive counters.
PendingChanges waiting(std::initializer_list<std::vector<ChangeOp>> changes) {
  PendingChanges out;
  PeerID peer = 10;
  for (const std::vector<ChangeOp>& ops : changes) {
    Change c;
    c.id = {peer, 0};
    Counter at = 0;
    // Copied, because the elements reached through an initializer list are const and the counter
    // has to change.
    for (ChangeOp op : ops) {
      op.counter = at++;
      c.ops.push_back(std::move(op));
    }
    // Each change waits under a peer of its own, 110 for the first and 111 for the second, so a
    // scan of two changes has to cross from one peer's table to the next.
    out.file(ID{peer + 100, 3}, std::move(c));
    ++peer;
  }
  return out;
}

TEST(PendingChangeScan, AnswersPerFlagForTheKindsHeldBack) {
  const ContainerIdx map = idx_of(ContainerKind::Map), counter = idx_of(ContainerKind::Counter);
  const ContainerIdx list = idx_of(ContainerKind::List), text = idx_of(ContainerKind::Text);
  const ContainerIdx tree = idx_of(ContainerKind::Tree), movable = idx_of(ContainerKind::MovableList);
  const ContainerIdx unknown = ContainerIdx::make(1, {ContainerKind::Unknown, 7});
  struct Case {
    const char* name;
    PendingChanges pending;
    bool any_sequence;  // flag clear
    bool moves_or_sets;  // flag set
  };
  // Content need not suit its container: the tree case carries a map write and still counts with
  // the flag clear. The unknown kind answers no both times, even with a move.
  const Case cases[] = {
      {"nothing held back", waiting({}), false, false},
      {"maps and counters only", waiting({{map_write(map), increment(counter)}, {map_write(map)}}), false, false},
      {"a list insert", waiting({{map_write(map)}, {insert_into(list)}}), true, false},
      {"a text operation", waiting({{insert_into(text)}}), true, false},
      {"a tree operation", waiting({{map_write(tree)}}), true, false},
      {"a movable-list insert", waiting({{insert_into(movable)}}), true, false},
      {"a movable-list move behind a map write", waiting({{map_write(map), move_in(movable)}}), true, true},
      {"a movable-list set", waiting({{map_write(map)}, {set_in(movable)}}), true, true},
      // A move's content on a plain list is not a movable list's move.
      {"a move on a plain list", waiting({{move_in(list)}}), true, false},
      {"a container of an unknown kind", waiting({{insert_into(unknown), move_in(unknown)}}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pending_changes_have_kind(c.pending, false), c.any_sequence) << c.name;
    EXPECT_EQ(pending_changes_have_kind(c.pending, true), c.moves_or_sets) << c.name;
  }
}

}  // namespace
}  // namespace vorn
