/*
 * Tests the element layer in three parts: how single operations merge into records, how a table is
 * filled from history at two versions, and how containers are paired with their depths. The record
 * tests need no history, because `record` reads only an operation's content, peer and lamport. The
 * resolution tests commit changes to a store and its cache, then run a table of version pairs
 * against that one history.
 */
#include "crdt/diff/movable_list_elements.h"

#include <gtest/gtest.h>

#include <map>

#include "crdt/common/fault.h"
#include "crdt/history_cache/history_cache.h"

namespace vorn {
namespace {

VornValue movable_elems_s(const char* text) { return VornValue::from_string(text); }

const ContainerIdx kMovableElemsList = ContainerIdx::make(3, ContainerType{ContainerKind::MovableList});

// The counter is a fixed 0, which the records do not use; peer and lamport come from the RichOp
// around it.
ChangeOp list_op(ListOpContent content) { return ChangeOp{0, kMovableElemsList, std::move(content)}; }

TEST(MovableListElementRecords, NewerWritersTakeOverPlaceAndValueSeparately) {
  // No insert of this element is ever fed, so its record begins with the first move or set.
  const IdLp e{9, 1};
  const ChangeOp move = list_op(ListMoveOp{0, e, 1});
  const ChangeOp set_x = list_op(ListSetOp{e, movable_elems_s("x")});
  const ChangeOp set_y = list_op(ListSetOp{e, movable_elems_s("y")});
  struct Feed {
    // Points at one of the operations above, so the same move or set can be fed with different
    // writers.
    const ChangeOp* op;
    PeerID peer;
    Lamport lamport;
  };
  struct Case {
    const char* name;
    std::vector<Feed> feeds;
    // Empty means that no operation has written that part of the record.
    std::optional<IdLp> pos, value_id;
    std::optional<VornValue> value;
    bool value_updated;
  };
  // Place and value each keep their own winner. Moves at lamports 5 and 7 end at 7 in either
  // order, peer 3 beats peer 2 at equal lamports, and feeding (2, 6) twice ends with the later
  // "y", because an equal writer replaces.
  const std::vector<Case> cases = {
      {"moves at 5 then 7", {{&move, 1, 5}, {&move, 1, 7}}, IdLp{1, 7}, std::nullopt, VornValue(), false},
      {"moves at 7 then 5", {{&move, 1, 7}, {&move, 1, 5}}, IdLp{1, 7}, std::nullopt, VornValue(), false},
      {"equal Lamport: the greater peer", {{&move, 3, 5}, {&move, 2, 5}}, IdLp{3, 5}, std::nullopt, VornValue(), false},
      {"a set after a move keeps value_updated clear",
       {{&move, 1, 5}, {&set_x, 2, 6}},
       IdLp{1, 5},
       IdLp{2, 6},
       movable_elems_s("x"),
       false},
      {"a set alone is to be applied", {{&set_x, 2, 6}}, std::nullopt, IdLp{2, 6}, movable_elems_s("x"), true},
      {"an older set loses", {{&set_x, 2, 6}, {&set_y, 1, 4}}, std::nullopt, IdLp{2, 6}, movable_elems_s("x"), true},
      {"an equal (lamport, peer) replaces",
       {{&set_x, 2, 6}, {&set_y, 2, 6}},
       std::nullopt,
       IdLp{2, 6},
       movable_elems_s("y"),
       true},
  };
  for (const Case& c : cases) {
    // A fresh recorder per case, so that no writer from an earlier case can win.
    MovableListElements elements;
    for (const Feed& f : c.feeds) elements.record(RichOp::borrowed(*f.op, f.peer, 0, f.lamport));
    ASSERT_EQ(elements.changed().size(), 1u) << c.name;
    const ElementDelta& d = elements.changed().at(e);
    EXPECT_EQ(d.pos, c.pos) << c.name;
    EXPECT_EQ(d.value_id, c.value_id) << c.name;
    // Dereferenced without a test, so each case has to give a value, if only an empty one.
    EXPECT_EQ(d.value, *c.value) << c.name;
    EXPECT_EQ(d.value_updated, c.value_updated) << c.name;
  }
}

TEST(MovableListElementRecords, InsertsRecordEachValueDeletesNothingTextIsABrokenInvariant) {
  MovableListElements elements;
  auto values = std::make_shared<std::vector<VornValue>>(
      std::vector<VornValue>{movable_elems_s("a"), movable_elems_s("b"), movable_elems_s("c")});
  // Three values from lamport 20 on take 20 to 22, which is why the delete comes at 23. The
  // temporary operation lives to the end of the statement, long enough for `record` to read it.
  elements.record(RichOp::borrowed(list_op(ListInsert{ListValueRun::range(values, 0, 3), 0}), 4, 0, 20));
  elements.record(RichOp::borrowed(list_op(DeleteSpanWithId{{4, 0}, {0, 2}}), 4, 0, 23));
  // Still three after a delete over some of them: it takes away slots, not element records.
  ASSERT_EQ(elements.changed().size(), 3u);
  for (Lamport i = 0; i < 3; ++i) {
    const ElementDelta& d = elements.changed().at(IdLp{4, 20 + i});
    EXPECT_EQ(d.pos, (IdLp{4, 20 + i}));
    // For a fresh insert, place and value have the same writer.
    EXPECT_EQ(d.value_id, d.pos);
    EXPECT_EQ(d.value, (*values)[i]);
    EXPECT_TRUE(d.value_updated);
  }
  EXPECT_THROW(elements.record(RichOp::borrowed(list_op(StyleEnd{}), 4, 0, 30)), Fault);

  // Checkouts and imports start from emptied records and keep them; the other modes take them.
  for (const DiffMode mode : {DiffMode::Checkout, DiffMode::Import}) {
    elements.start_tracking(mode);
    const ElementTable table = elements.take_for_diff();
    EXPECT_EQ(table.size(), 3u);
    EXPECT_FALSE(table.at(IdLp{4, 20}).pos.has_value());
    EXPECT_EQ(elements.changed().size(), 3u);
  }
  elements.start_tracking(DiffMode::Linear);
  // The record comes back with its value, not emptied as above, and the recorder is empty
  // afterwards.
  EXPECT_EQ(elements.take_for_diff().at(IdLp{4, 21}).value, movable_elems_s("b"));
  EXPECT_TRUE(elements.changed().empty());
}

// A movable list's history in a change store, with the history cache over it.
struct ListHistory {
  SharedArena arena;
  ChangeStore store = ChangeStore::new_mem();
  // Built from the store and the arena, so it must be declared after both.
  HistoryCache cache{store, arena};
  ContainerIdx list = *arena.register_container(ContainerID::root("list", {ContainerKind::MovableList}));

  // The caller picks counter and lamport and must leave room for longer contents: an insert of two
  // values at counter 0 and lamport 0 means the next lamport is 2.
  void commit(PeerID peer, Counter counter, Lamport lamport, ListOpContent content) {
    Change c;
    c.id = {peer, counter};
    c.lamport = lamport;
    c.timestamp = 1;
    c.ops.push_back(ChangeOp{counter, list, std::move(content)});
    // The change goes to the store and then to the cache, so it is passed on and not moved.
    store.insert_change(c, arena, false);
    cache.insert_change(c, true, true);
  }
};

TEST(MovableListElementResolution, FillsFromBothVersionsDropsThoseWithoutAPlaceReportsNewContainers) {
  ListHistory h;
  // The id (peer 1, counter 1) is that of the second inserted value.
  const ContainerID child = ContainerID::normal(1, 1, ContainerType{ContainerKind::Map});
  auto values = std::make_shared<std::vector<VornValue>>(
      std::vector<VornValue>{movable_elems_s("a"), VornValue::container(child)});
  // Peer 1 ends at counter 2. Peer 2 then adds a set at counter 0, a move at 1 and a set at 2, so
  // the end {2, 2} covers the first two and {2, 3} all three.
  h.commit(1, 0, 0, ListInsert{ListValueRun::range(values, 0, 2), 0});  // elements (1, 0), (1, 1)
  h.commit(2, 0, 2, ListSetOp{IdLp{1, 0}, movable_elems_s("a")});       // the same value again
  h.commit(2, 1, 3, ListMoveOp{0, IdLp{1, 0}, 1});
  h.commit(2, 2, 4, ListSetOp{IdLp{1, 1}, movable_elems_s("changed")});
  // The lookups below read these indexes, so they are built first.
  ASSERT_TRUE(h.cache.ensure_all_indexes().has_value());

  struct Case {
    const char* name;
    VersionVector from, to;
    // element -> (pos, value, value_updated, value_id) expected; absent when dropped
    std::map<IdLp, ElementDelta> expected;
    std::vector<ContainerID> reported;
  };
  // In the second case element (1, 0) was set to an equal "a" at lamport 2 and moved at lamport 3:
  // both ids are newer, yet value_updated stays clear. In the third, only (1, 1) differs, through
  // the set at lamport 4. In the last, `to` is empty, so no element has a place and the expected
  // table is empty.
  const std::vector<Case> cases = {
      {"both new since the empty version",
       {},
       {{1, 2}},
       {{IdLp{1, 0}, {IdLp{1, 0}, movable_elems_s("a"), true, IdLp{1, 0}}},
        {IdLp{1, 1}, {IdLp{1, 1}, VornValue::container(child), true, IdLp{1, 1}}}},
       {child}},
      {"set to an equal value and moved: value_updated clear, newer ids",
       {{1, 2}},
       {{1, 2}, {2, 2}},
       {{IdLp{1, 0}, {IdLp{2, 3}, movable_elems_s("a"), false, IdLp{2, 2}}},
        {IdLp{1, 1}, {IdLp{1, 1}, VornValue::container(child), false, IdLp{1, 1}}}},
       {}},
      {"a changed value",
       {{1, 2}, {2, 2}},
       {{1, 2}, {2, 3}},
       {{IdLp{1, 0}, {IdLp{2, 3}, movable_elems_s("a"), false, IdLp{2, 2}}},
        {IdLp{1, 1}, {IdLp{1, 1}, movable_elems_s("changed"), true, IdLp{2, 4}}}},
       {}},
      {"back to before the elements existed: both dropped", {{1, 2}, {2, 3}}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Each case starts from both elements with empty records, the form take_for_diff gives in a
    // checkout.
    ElementTable table;
    table[IdLp{1, 0}] = ElementDelta{};
    table[IdLp{1, 1}] = ElementDelta{};
    std::vector<ContainerID> reported;
    auto done = resolve_movable_list_elements(table, h.cache, c.to, c.from, [&](const ContainerID& id) {
      reported.push_back(id);
      return h.arena.register_container(id);
    });
    ASSERT_TRUE(done.has_value()) << c.name;
    EXPECT_EQ(reported, c.reported) << c.name;
    // Comparing sizes catches an element that should have been dropped, which the loop over the
    // expected entries would miss.
    EXPECT_EQ(table.size(), c.expected.size()) << c.name;
    for (const auto& [id, want] : c.expected) {
      ASSERT_TRUE(table.contains(id)) << c.name;
      const ElementDelta& got = table.at(id);
      EXPECT_EQ(got.pos, want.pos) << c.name;
      EXPECT_EQ(got.value, want.value) << c.name;
      EXPECT_EQ(got.value_updated, want.value_updated) << c.name;
      EXPECT_EQ(got.value_id, want.value_id) << c.name;
    }
  }

  // An empty table stays empty; a refused registration is the step's error.
  ElementTable empty;
  ASSERT_TRUE(resolve_movable_list_elements(empty, h.cache, {{1, 2}}, {}, [](const ContainerID&) -> Result<ContainerIdx> {
                // With no elements there is nothing to register, so a call here fails the test.
                ADD_FAILURE();
                return ContainerIdx{};
              }).has_value());
  // Element (1, 1) holds a container and is new since the empty version, so its registration is
  // tried and the refusal must come back as the error.
  ElementTable one{{IdLp{1, 1}, ElementDelta{}}};
  EXPECT_FALSE(resolve_movable_list_elements(one, h.cache, {{1, 2}}, {}, [](const ContainerID&) -> Result<ContainerIdx> {
                 return fail(VornError::unknown("no room"));
               }).has_value());
}

TEST(ContainerDepthPairs, FromTheAffectedSetOrEveryCalculator) {
  const ContainerIdx a = ContainerIdx::make(1, ContainerType{ContainerKind::Map});
  const ContainerIdx b = ContainerIdx::make(2, ContainerType{ContainerKind::List});
  const ContainerIdx c = ContainerIdx::make(3, ContainerType{ContainerKind::Tree});
  // The first half of an entry is the depth; the second stands in for a calculator and is not
  // read.
  const std::unordered_map<ContainerIdx, std::pair<std::uint16_t, int>> table{{a, {2, 0}}, {b, {0, 0}}, {c, {1, 0}}};
  // The pairs come out in hash order, so both sides are put into one fixed order before comparing.
  auto sorted = [](std::vector<std::pair<std::uint16_t, ContainerIdx>> v) {
    std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return x.second.raw < y.second.raw; });
    return v;
  };
  using Pairs = std::vector<std::pair<std::uint16_t, ContainerIdx>>;
  EXPECT_EQ(sorted(container_depth_pairs(std::nullopt, table)), (Pairs{{2, a}, {0, b}, {1, c}}));
  EXPECT_EQ(sorted(container_depth_pairs(std::unordered_set<ContainerIdx>{c, a}, table)), (Pairs{{2, a}, {1, c}}));
  // An empty set differs from no set: it selects nothing, where nullopt selects every entry.
  EXPECT_TRUE(container_depth_pairs(std::unordered_set<ContainerIdx>{}, table).empty());
  const ContainerIdx missing = ContainerIdx::make(4, ContainerType{ContainerKind::Map});
  EXPECT_THROW((void)container_depth_pairs(std::unordered_set<ContainerIdx>{missing}, table), Fault);
}

}  // namespace
}  // namespace vorn
