/*
 * Drives the calculator over a small real history and checks both layers of the resulting delta.
 * One peer inserts three elements, moves one and sets another; the diffs then go from empty to the
 * insert, on to the end, and back. The same calculator serves all three, so records left by one
 * diff are seen by the next. Each diff starts tracking, feeds the operations that differ, asks for
 * a rebuild and calculates.
 */
#include "crdt/diff/movable_list_calculator.h"

#include <gtest/gtest.h>

#include "crdt/oplog/op_log.h"

namespace vorn {
namespace {

VornValue movable_calc_s(const char* text) { return VornValue::from_string(text); }

// Peer 1's straight history on one movable list: each edit a change of one operation.
struct ListDoc {
  OpLog log;
  ContainerIdx list = *log.arena().register_container(ContainerID::root("list", {ContainerKind::MovableList}));
  Lamport next_lamport = 0;
  // Copies of the operations with their lamports, kept for feeding because the changes themselves
  // are moved into the log.
  std::vector<std::pair<ChangeOp, Lamport>> ops;

  // `len` is the number of ids the content takes up and must match it: an insert of three values
  // passes 3, so that the next edit gets lamport 3 along with counter 3.
  void edit(ListOpContent content, Counter len = 1) {
    const ID id = log.next_id(1);
    Change c;
    c.id = id;
    c.lamport = next_lamport;
    // Every change but the first depends on the one just before it, which keeps the history a
    // straight line.
    if (id.counter > 0) c.deps = Frontiers(ID{1, id.counter - 1});
    c.timestamp = 1;
    c.ops.push_back(ChangeOp{id.counter, list, std::move(content)});
    ops.emplace_back(c.ops.back(), next_lamport);
    log.insert_new_change(std::move(c), false);
    next_lamport += static_cast<Lamport>(len);
  }

  Result<CalculatedDiff> diff(MovableListCalculator& calc, const VersionVector& from, const VersionVector& to,
                              std::vector<ContainerID>* reported = nullptr) {
    const Frontiers f = *log.dag().vv_to_frontiers(from), t = *log.dag().vv_to_frontiers(to);
    const VersionVector base;
    if (auto r = calc.start_tracking(log, base, DiffMode::Checkout); !r) return fail(r.error());
    // The driver feeds the operations one version holds and the other lacks; the tracker is then
    // rebuilt from history.
    for (const auto& [op, lamport] : ops) {
      const ID id{1, op.counter};
      // An operation held by both versions, or by neither, makes no difference between them.
      if (from.includes(id) == to.includes(id)) continue;
      // A version vector holds the end of each peer's counters, so {1, 3} covers counters 0 to 2,
      // and this is the version just before `op`.
      const VersionVector before{{1, op.counter}};
      if (auto r = calc.apply_change(log, RichOp::borrowed(op, 1, 1, lamport), &before); !r) return fail(r.error());
    }
    // Has to follow start_tracking, which clears the flag.
    calc.mark_for_rebuild();
    return calc.calculate_diff(list, log, DiffCalcVersionInfo{from, to, f, t, base, false},
                               [&](const ContainerID& id) -> Result<ContainerIdx> {
                                 if (reported) reported->push_back(id);
                                 return log.arena().register_container(id);
                               });
  }
};

std::uint64_t count(const MovableListInnerDelta& d, SlotDiffItem::Kind kind) {
  std::uint64_t n = 0;
  for (const SlotDiffItem& item : d.list) {
    // An insert is counted by the ids it lists, a retain or delete by its length.
    if (item.kind == kind) n += kind == SlotDiffItem::Kind::Insert ? item.ids.size() : item.len;
  }
  return n;
}

TEST(MovableListCalculator, SlotsFromTheTrackerElementsFromHistory) {
  ListDoc doc;
  // Counter 2 matches the third value of the insert, the one that holds this container.
  const ContainerID child = ContainerID::normal(1, 2, ContainerType{ContainerKind::Text});
  auto values = std::make_shared<std::vector<VornValue>>(
      std::vector<VornValue>{movable_calc_s("a"), movable_calc_s("b"), VornValue::container(child)});
  doc.edit(ListInsert{ListValueRun::range(values, 0, 3), 0}, 3);  // elements (1, 0), (1, 1), (1, 2)
  doc.edit(ListMoveOp{2, IdLp{1, 2}, 0});                           // the third to the front
  doc.edit(ListSetOp{IdLp{1, 1}, movable_calc_s("B")});
  // The insert takes counters 0 to 2, the move 3 and the set 4, hence the ends 3 and 5.
  const VersionVector inserted{{1, 3}}, all{{1, 5}};

  MovableListCalculator calc;
  std::vector<ContainerID> reported;
  auto first = doc.diff(calc, {}, inserted, &reported);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(first->mode, DiffMode::Checkout);
  const auto& made = std::get<MovableListInnerDelta>(std::get<InternalDiff>(first->diff));
  ASSERT_EQ(made.list.size(), 1u);
  EXPECT_EQ(made.list[0].ids, (std::vector<IdFull>{{1, 0, 0}, {1, 1, 1}, {1, 2, 2}}));
  ASSERT_EQ(made.elements.size(), 3u);
  EXPECT_EQ(made.elements.at(IdLp{1, 1}).value, movable_calc_s("b"));
  EXPECT_TRUE(made.elements.at(IdLp{1, 2}).value_updated);
  // Of the three new elements, only the one holding a container is reported.
  EXPECT_EQ(reported, std::vector<ContainerID>{child});

  auto later = doc.diff(calc, inserted, all);
  ASSERT_TRUE(later.has_value()) << later.error().to_string();
  const auto& moved = std::get<MovableListInnerDelta>(std::get<InternalDiff>(later->diff));
  // The move leaves one slot and makes one, which shows the moved element.
  EXPECT_EQ(count(moved, SlotDiffItem::Kind::Insert), 1u);
  EXPECT_EQ(count(moved, SlotDiffItem::Kind::Delete), 1u);
  // Checkouts keep every element recorded so far; one that did not change says so.
  ASSERT_EQ(moved.elements.size(), 3u);
  // Neither moved nor set, this element is in the table only because the first diff recorded it.
  EXPECT_FALSE(moved.elements.at(IdLp{1, 0}).value_updated);
  const ElementDelta& c = moved.elements.at(IdLp{1, 2});
  // The place is now the slot made by the move, lamport 3, while the value is still the inserted
  // one.
  EXPECT_EQ(c.pos, (IdLp{1, 3}));
  EXPECT_FALSE(c.value_updated);
  const ElementDelta& b = moved.elements.at(IdLp{1, 1});
  EXPECT_EQ(b.value, movable_calc_s("B"));
  EXPECT_TRUE(b.value_updated);
  EXPECT_EQ(b.value_id, (IdLp{1, 4}));

  // And back: the slot returns, the value goes back.
  auto back = doc.diff(calc, all, inserted);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  const auto& undone = std::get<MovableListInnerDelta>(std::get<InternalDiff>(back->diff));
  EXPECT_EQ(count(undone, SlotDiffItem::Kind::Insert), 1u);
  EXPECT_EQ(count(undone, SlotDiffItem::Kind::Delete), 1u);
  EXPECT_EQ(undone.elements.at(IdLp{1, 1}).value, movable_calc_s("b"));
  // Going back, the element stands again in the slot of its insert.
  EXPECT_EQ(undone.elements.at(IdLp{1, 2}).pos, (IdLp{1, 2}));
}

}  // namespace
}  // namespace vorn
