/*
 * Runs the check of movable-list targets against a small fixed history and compares the outcome,
 * down to the full error text. Each table case builds a new log, opens an import record and only
 * then inserts its changes, because moves and sets are noted as targets only while a record is
 * open. The changes go in through `insert_new_change`, which skips the comparison and dependency
 * steps of `import_changes`, so the target check alone decides the result.
 */
#include <gtest/gtest.h>

#include "crdt/oplog/op_log.h"
#include "crdt/oplog/test_history.h"

namespace vorn {
namespace {

using test_history::frontiers_of;

const ContainerID kTargetCheckList = ContainerID::root("ml", {ContainerKind::MovableList});
const ContainerID kOtherList = ContainerID::root("other", {ContainerKind::MovableList});

Change change_of(ID id, Lamport lamport, Frontiers deps, ChangeOp op) {
  Change c = test_history::change_at(id, lamport, std::move(deps));
  // Replaces the 0 the builders below leave as counter; the operation must start where its change
  // does.
  op.counter = id.counter;
  c.ops.push_back(std::move(op));
  return c;
}

// One operation that takes `n` counters, one per element. The container is registered in the arena
// of `log`, so the operation belongs in that log.
ChangeOp target_check_insert_values(const OpLog& log, const ContainerID& list, int n) {
  std::vector<VornValue> values;
  for (int i = 0; i < n; ++i) values.push_back(VornValue::from_i64(i));
  return {0, *log.arena().register_container(list), ListOpContent{ListInsert{list_values_from_vec(std::move(values)), 0}}};
}

// The target check reads only `elem`; the move's two other numbers play no part in it.
ChangeOp move_of(const OpLog& log, IdLp elem) {
  return {0, *log.arena().register_container(kTargetCheckList), ListOpContent{ListMoveOp{0, elem, 1}}};
}

ChangeOp target_check_set_of(const OpLog& log, IdLp elem) {
  return {0, *log.arena().register_container(kTargetCheckList), ListOpContent{ListSetOp{elem, VornValue::from_i64(7)}}};
}

// Peer 1 inserted four elements into "ml" (counters 0..3, Lamport 0..3) and then typed a letter
// (1@4, Lamport 4); peer 3 inserted one element into "other" (Lamport 0); peer 4, concurrently,
// one element into "ml" at Lamport 10.
struct Base {
  OpLog log;
  Base() {
    // All four elements come from a single operation, so finding 1@3 means reaching into its
    // middle, not just matching its start.
    log.insert_new_change(change_of({1, 0}, 0, {}, target_check_insert_values(log, kTargetCheckList, 4)), false);
    log.insert_new_change(test_history::typed(log.arena(), {1, 4}, 4, Frontiers(ID{1, 3}), "t"), false);
    log.insert_new_change(change_of({3, 0}, 0, {}, target_check_insert_values(log, kOtherList, 1)), false);
    // Lamport 10 makes this element later than the move at Lamport 4 that names it in a case
    // below.
    log.insert_new_change(change_of({4, 0}, 10, {}, target_check_insert_values(log, kTargetCheckList, 1)), false);
  }
};

TEST(MovableTargetCheck, WithoutAnImportRecordEverythingPasses) {
  Base b;
  // At Lamport 1 this move names an element of Lamport 3, which an open record would get refused;
  // without one the move is never noted.
  b.log.insert_new_change(change_of({2, 0}, 1, Frontiers(ID{1, 0}), move_of(b.log, IdLp{1, 3})), false);
  EXPECT_TRUE(b.log.check_movable_list_targets().has_value());
}

TEST(MovableTargetCheck, ATargetMustBeAnOlderInsertOfTheSameListThatTheOperationHadSeen) {
  const struct {
    const char* what;
    // Functions rather than finished changes, since the operations need the arena of the log each
    // case creates.
    std::vector<std::function<Change(const OpLog&)>> imported;
    const char* error;  // none: passes
  } cases[] = {
      {"nothing imported", {}, nullptr},
      {"a move of an element its deps hold",
       {[&](const OpLog& l) {
         return change_of({2, 0}, 4, frontiers_of({{1, 3}}), move_of(l, IdLp{1, 3}));
       }},
       nullptr},
      {"a move of an element just past what its deps hold",
       {[&](const OpLog& l) {
         // The move shares Lamport 3 with its target, so it already fails the age test, before any
         // version is looked up.
         return change_of({2, 0}, 3, frontiers_of({{1, 2}}), move_of(l, IdLp{1, 3}));
       }},
       "Decode error: (Movable list op 0@2 targets element L3@1, which is not in the list's causal history)"},
      {"a set of the peer's own earlier element",
       {[&](const OpLog& l) {
          // Five elements at counters 0 to 4 and Lamport 4 to 8; the four letters after them take
          // counters 5 to 8 and Lamport 9 to 12.
          return change_of({2, 0}, 4, frontiers_of({{1, 3}}), target_check_insert_values(l, kTargetCheckList, 5));
        },
        [&](const OpLog& l) {
          return test_history::typed(l.arena(), {2, 5}, 9, frontiers_of({{2, 4}}), "abcd");
        },
        [&](const OpLog& l) {
          // Lamport 8 is counter 4, the last element, whereas counter 8 is a letter. Being the
          // same peer's earlier insert, it passes without a version lookup.
          return change_of({2, 9}, 13, frontiers_of({{2, 8}}), target_check_set_of(l, IdLp{2, 8}));
        }},
       nullptr},
      {"a target that is a text insert",
       {[&](const OpLog& l) {
         // The letter is older and within the dependencies; only its being no list insert refuses
         // it.
         return change_of({2, 0}, 5, frontiers_of({{1, 4}}), move_of(l, IdLp{1, 4}));
       }},
       "Decode error: (Movable list op 0@2 targets element L4@1, which is not in the list's causal history)"},
      {"a target in another list",
       {[&](const OpLog& l) {
         // Here the target is an older insert that the dependencies include, so the differing
         // container alone causes the refusal.
         return change_of({2, 0}, 4, frontiers_of({{1, 3}, {3, 0}}), move_of(l, IdLp{3, 0}));
       }},
       "Decode error: (Movable list op 0@2 targets element L0@3, which is not in the list's causal history)"},
      {"a target not older than the operation",
       {[&](const OpLog& l) {
         return change_of({2, 0}, 4, frontiers_of({{1, 3}}), move_of(l, IdLp{4, 10}));
       }},
       "Decode error: (Movable list op 0@2 targets element L10@4, which is not in the list's causal history)"},
      {"a target no change holds",
       {[&](const OpLog& l) {
         return change_of({2, 0}, 4, frontiers_of({{1, 3}}), move_of(l, IdLp{9, 2}));
       }},
       "Decode error: (Movable list op 0@2 targets element L2@9, which is not in the list's causal history)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    b.log.begin_import_record(b.log.arena().checkpoint());
    for (const auto& make : c.imported) b.log.insert_new_change(make(b.log), false);
    const Status checked = b.log.check_movable_list_targets();
    if (c.error) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().to_string(), c.error);
    } else {
      // The streamed text is evaluated only on failure, so `error()` is not called on a passing
      // status.
      EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
    }
    // The targets are consumed; the record stays open.
    ASSERT_NE(b.log.import_record(), nullptr);
    EXPECT_TRUE(b.log.import_record()->movable_targets.empty());
    EXPECT_TRUE(b.log.check_movable_list_targets().has_value());
  }
}

}  // namespace
}  // namespace vorn
