#include "crdt/op/change_op.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "crdt/arena/shared_arena.h"
#include "crdt/common/fault.h"
#include "crdt/op/change_ops.h"

namespace vorn {
namespace {

const ContainerIdx kChangeOpText{0x10000000u}, kOther{0x10000001u};

ChangeOp text_op(const SharedArena& arena, Counter counter, std::string_view text, std::uint32_t pos,
                 ContainerIdx c = kChangeOpText) {
  const StrAlloc a = *arena.append_text(text);
  return ChangeOp{counter, c, ListOpContent{ListInsertText{a.slice, static_cast<std::uint32_t>(a.unicode_end - a.unicode_start), pos}}};
}

ChangeOp delete_op(Counter counter, std::int64_t pos, std::int64_t len, Counter id_counter) {
  return ChangeOp{counter, kChangeOpText, ListOpContent{DeleteSpanWithId{{1, id_counter}, {pos, len}}}};
}

// An operation's length is its units: characters of typed text (not bytes), values of a list
// insertion, the span of a deletion either way, and one for every other kind.
TEST(ChangeOps, AnOperationsLengthIsItsUnits) {
  SharedArena arena;
  struct Case {
    const char* what;
    ChangeOp op;
    Counter len;
  };
  const auto values = std::make_shared<std::vector<VornValue>>(
      std::vector<VornValue>{VornValue::from_i64(1), VornValue::from_i64(2), VornValue::from_i64(3)});
  const std::vector<Case> cases = {
      {"ASCII text", text_op(arena, 0, "abc", 0), 3},
      {"text of wide characters", text_op(arena, 0, "h\u00e9\u4e16\U0001F600", 4), 4},
      {"list values", {0, kOther, ListOpContent{ListInsert{ListValueRun::range(values, 1, 3), 0}}}, 2},
      {"one inline list value", {0, kOther, ListOpContent{ListInsert{ListValueRun::one(VornValue::from_i64(7)), 0}}}, 1},
      {"a forward deletion", delete_op(0, 2, 5, 0), 5},
      {"a backspace", delete_op(0, 9, -4, 0), 4},
      {"a move", {0, kOther, ListOpContent{ListMoveOp{1, {2, 3}, 0}}}, 1},
      {"a style start", {0, kChangeOpText, ListOpContent{StyleStart{0, 9, InternalString("b"), VornValue::from_i64(1), {}}}}, 1},
      {"a style end", {0, kChangeOpText, ListOpContent{StyleEnd{}}}, 1},
      {"a map write", {0, kOther, MapSet{InternalString("k"), std::nullopt}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.op.atom_len(), c.len) << c.what;
}

// Lengths up to the largest counter are kept as they are, for every kind measured in place or
// not; a longer one is a fault, never a wrapped or negative length.
TEST(ChangeOps, LengthsUpToTheLargestCounterAreKeptAndLongerOnesFault) {
  constexpr std::int64_t kMax = std::numeric_limits<Counter>::max();
  const auto values = std::make_shared<std::vector<VornValue>>(std::vector<VornValue>{VornValue::from_i64(1)});
  auto text_of_len = [](std::uint64_t units) {
    return ChangeOp{0, kChangeOpText, ListOpContent{ListInsertText{BytesSlice{}, static_cast<std::uint32_t>(units), 0}}};
  };
  struct Case {
    const char* what;
    ChangeOp op;
    std::optional<Counter> len;  // none: a fault
  };
  const std::vector<Case> cases = {
      {"a forward deletion of the largest length", delete_op(0, 0, kMax, 0), static_cast<Counter>(kMax)},
      {"a backspace of the largest length", delete_op(0, kMax, -kMax, 0), static_cast<Counter>(kMax)},
      {"a forward deletion one longer", delete_op(0, 0, kMax + 1, 0), std::nullopt},
      {"a backspace one longer", delete_op(0, kMax + 1, -(kMax + 1), 0), std::nullopt},
      {"a deletion far longer", delete_op(0, 0, std::int64_t{1} << 40, 0), std::nullopt},
      {"a backspace far longer", delete_op(0, 0, -(std::int64_t{1} << 40), 0), std::nullopt},
      {"text of the largest length", text_of_len(kMax), static_cast<Counter>(kMax)},
      {"text one longer", text_of_len(kMax + 1), std::nullopt},
      {"list values", {0, kOther, ListOpContent{ListInsert{ListValueRun::range(values, 0, 1), 0}}}, 1},
  };
  for (const Case& c : cases) {
    if (c.len) {
      EXPECT_EQ(c.op.atom_len(), *c.len) << c.what;
      EXPECT_EQ(static_cast<std::uint64_t>(c.op.atom_len()), content_len(std::get<ListOpContent>(c.op.content))) << c.what;
    } else {
      EXPECT_THROW((void)c.op.atom_len(), Fault) << c.what;
    }
  }
}

TEST(ChangeOps, ContinuingTextInsertsFold) {
  SharedArena arena;
  ChangeOps ops;
  EXPECT_FALSE(push_op_merging(ops, text_op(arena, 10, "ab", 0)));
  EXPECT_TRUE(push_op_merging(ops, text_op(arena, 12, "c", 2)));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].atom_len(), 3);
  EXPECT_FALSE(push_op_merging(ops, text_op(arena, 13, "d", 0)));             // not where the last ended
  EXPECT_FALSE(push_op_merging(ops, text_op(arena, 14, "e", 1, kOther)));     // another container
  EXPECT_EQ(ops.size(), 3u);
}

TEST(ChangeOps, BackspacesAndForwardDeletesFold) {
  ChangeOps ops;
  push_op_merging(ops, delete_op(0, 5, -1, 20));
  EXPECT_TRUE(push_op_merging(ops, delete_op(1, 4, -1, 19)));
  const auto& back = std::get<DeleteSpanWithId>(std::get<ListOpContent>(ops[0].content));
  EXPECT_EQ(back.span, (DeleteSpan{5, -2}));
  EXPECT_EQ(back.id_start.counter, 19);
  ChangeOps fwd;
  push_op_merging(fwd, delete_op(0, 5, -1, 20));
  EXPECT_TRUE(push_op_merging(fwd, delete_op(1, 5, -1, 21)));
  const auto& f = std::get<DeleteSpanWithId>(std::get<ListOpContent>(fwd[0].content));
  EXPECT_EQ(f.span, (DeleteSpan{5, 2}));
  EXPECT_EQ(f.id_start.counter, 20);
}

// One operation is held in place, a second moves both to the heap; either way the list reads as
// a contiguous run in push order, and a moved-from list is empty.
TEST(ChangeOpList, KeepsPushOrderAcrossTheMoveToTheHeap) {
  const auto counters = [](const ChangeOps& ops) {
    std::vector<Counter> out;
    for (const ChangeOp& op : ops) out.push_back(op.counter);
    return out;
  };
  ChangeOps ops;
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(ops.begin(), ops.end());
  ops.push_back(delete_op(3, 0, 1, 1));
  EXPECT_EQ(counters(ops), (std::vector<Counter>{3}));
  EXPECT_EQ(&ops.front(), &ops.back());
  ops.push_back(ops.back());  // an element of the list itself, pushed while the list moves
  ops.emplace_back().counter = 9;
  EXPECT_EQ(counters(ops), (std::vector<Counter>{3, 3, 9}));
  EXPECT_EQ(ops[1].atom_len(), 1);
  EXPECT_EQ(ops.end() - ops.begin(), 3);

  const ChangeOps copy = ops;
  ChangeOps moved = std::move(ops);
  EXPECT_TRUE(ops.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(counters(moved), counters(copy));

  ChangeOps one = std::vector<ChangeOp>{delete_op(5, 0, 1, 1)};
  ChangeOps single = std::move(one);
  EXPECT_TRUE(one.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(counters(single), (std::vector<Counter>{5}));
  single.clear();
  EXPECT_EQ(single.size(), 0u);
  single = std::vector<ChangeOp>{delete_op(1, 0, 1, 1), delete_op(2, 0, 1, 1)};
  EXPECT_EQ(counters(single), (std::vector<Counter>{1, 2}));
}

// Room made before the operations arrive: the list reads the same as one grown without it, and
// while it has room no operation moves (a decoder reserving a change's rows relies on both).
TEST(ChangeOpList, ReservedRoomKeepsOrderAndPlaces) {
  struct Case {
    int before;    // operations pushed before the reservation
    int reserved;  // the room asked for
    int after;     // operations pushed after it
  };
  for (const Case c : {Case{0, 0, 1}, Case{0, 1, 1}, Case{0, 1, 3}, Case{0, 2, 2}, Case{0, 5, 5}, Case{0, 5, 7},
                       Case{1, 1, 2}, Case{1, 4, 3}, Case{3, 2, 2}, Case{3, 8, 5}, Case{2, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << c.before << " then room for " << c.reserved << " then " << c.after);
    ChangeOps ops;
    std::vector<Counter> model;
    Counter next = 0;
    const auto push = [&] {
      ops.emplace_back().counter = next;
      model.push_back(next++);
    };
    for (int i = 0; i < c.before; ++i) push();
    ops.reserve(static_cast<std::size_t>(c.reserved));
    const ChangeOp* first = ops.empty() ? nullptr : &ops.front();
    for (int i = 0; i < c.after; ++i) {
      push();
      if (!first) first = &ops.front();
      if (c.reserved > 1 && static_cast<int>(ops.size()) <= c.reserved) {
        EXPECT_EQ(&ops.front(), first) << "moved at " << i;
      }
    }
    std::vector<Counter> seen;
    for (const ChangeOp& op : ops) seen.push_back(op.counter);
    EXPECT_EQ(seen, model);
    EXPECT_EQ(ops.size(), model.size());
    const ChangeOps copy = ops;
    ChangeOps moved = std::move(ops);
    EXPECT_TRUE(ops.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.size(), copy.size());
    ops.emplace_back().counter = 42;  // a moved-from list takes operations again
    EXPECT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops.front().counter, 42);
  }
}

TEST(ChangeOps, CreatedChildrenAreVisitedInValueOrder) {
  auto values = std::make_shared<std::vector<VornValue>>(std::vector<VornValue>{
      VornValue(), VornValue::container(ContainerID::normal(1, 5, ContainerType{ContainerKind::List, 0})), VornValue()});
  ChangeOp insert{0, kChangeOpText, ListOpContent{ListInsert{ListValueRun::range(values, 0, 3), 0}}};
  std::vector<ContainerID> seen;
  insert.visit_created_children([&](const ContainerID& id) { seen.push_back(id); });
  EXPECT_EQ(seen, (std::vector<ContainerID>{ContainerID::normal(1, 5, ContainerType{ContainerKind::List, 0})}));
  seen.clear();
  ChangeOp create{0, kChangeOpText,
                  std::make_shared<const TreeOp>(TreeOp{TreeOp::Kind::Create, TreeID{3, 4}, std::nullopt, {}})};
  create.visit_created_children([&](const ContainerID& id) { seen.push_back(id); });
  EXPECT_EQ(seen, (std::vector<ContainerID>{ContainerID::normal(3, 4, ContainerType{ContainerKind::Map, 0})}));
}

}  // namespace
}  // namespace vorn
