#include "crdt/state/tree_state.h"

#include <gtest/gtest.h>

#include "crdt/columnar/record_frame.h"
#include "crdt/state/position_arena.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;
const ContainerIdx kIdx = ContainerIdx::make(1, ContainerType{ContainerKind::Tree});

FractionalIndex pos(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

TreeOp create(TreeID target, std::optional<TreeID> parent, Bytes position) {
  return {TreeOp::Kind::Create, target, parent, std::move(position)};
}

std::vector<TreeID> child_ids(const TreeState& s, const TreeParent& p) {
  std::vector<TreeID> out;
  for (const auto& c : s.children(p)) out.push_back(c.id);
  return out;
}

// A snapshot written row by row: (peer index, counter) per node and (parent slot, move peer
// index, move counter, lamport offset, position index) per node.
struct RawTree {
  std::vector<PeerID> peers;
  std::vector<std::pair<std::uint64_t, std::int32_t>> ids;
  std::vector<std::array<std::int64_t, 5>> nodes;
  std::vector<Bytes> positions;

  Bytes bytes() const {
    Bytes out;
    write_peer_table(out, peers);
    put_uleb(out, std::uint64_t{4});
    std::vector<std::uint64_t> a, b, c5;
    std::vector<std::int32_t> ac, cc, dc;
    for (auto [p, k] : ids) {
      a.push_back(p);
      ac.push_back(k);
    }
    std::vector<std::uint64_t> parent, mpeer;
    for (const auto& n : nodes) {
      parent.push_back(static_cast<std::uint64_t>(n[0]));
      mpeer.push_back(static_cast<std::uint64_t>(n[1]));
      cc.push_back(static_cast<std::int32_t>(n[2]));
      dc.push_back(static_cast<std::int32_t>(n[3]));
      c5.push_back(static_cast<std::uint64_t>(n[4]));
    }
    write_table(out, {delta_rle_column<std::uint64_t>(a), delta_rle_column<std::int32_t>(ac)});
    write_table(out, {delta_rle_column<std::uint64_t>(parent), delta_rle_column<std::uint64_t>(mpeer),
                      delta_rle_column<std::int32_t>(cc), delta_rle_column<std::int32_t>(dc), plain_u64_column(c5)});
    const auto arena = encode_position_arena(positions);
    put_uleb(out, std::uint64_t{arena.size()});
    out.insert(out.end(), arena.begin(), arena.end());
    out.push_back(0);
    return out;
  }
};

TEST(TreeState, EmptyTreeBytes) {
  Bytes out;
  TreeState(kIdx, 1).encode_snapshot(out);
  const Bytes expected{0x00, 0x04, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01,
                       0x00, 0x05, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(out, expected);
  auto back = TreeState::decode_snapshot(kIdx, 1, out);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->node_count(), 0u);
}

TEST(TreeState, LocalMovesRefuseCyclesAndMissingParents) {
  TreeState s(kIdx, 1);
  const TreeID a{1, 0}, b{1, 1}, c{2, 0};
  ASSERT_TRUE(s.apply_local_op(create(a, std::nullopt, {0x80}), {1, 0, 0}));
  ASSERT_TRUE(s.apply_local_op(create(b, a, {0x80}), {1, 1, 1}));
  ASSERT_TRUE(s.apply_local_op(create(c, b, {0x80}), {2, 2, 0}));
  const TreeState before = s;
  for (TreeID under : {c, a}) {
    auto r = s.apply_local_op({TreeOp::Kind::Move, a, under, {0x90}}, {1, 5, 2});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::TreeError>());
    EXPECT_EQ(r.error().get<err::TreeError>()->error.kind, TreeErrorKind::CyclicMoveError);
    EXPECT_EQ(s, before);
  }
  auto missing = s.apply_local_op({TreeOp::Kind::Move, c, TreeID{9, 9}, {0x90}}, {1, 5, 2});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<err::TreeError>()->error, (TreeError{TreeErrorKind::TreeNodeParentNotFound, {9, 9}, 0, 0}));
  EXPECT_EQ(s, before);

  // A delete names only the node's own metadata map; its subtree goes with it.
  auto gone = s.apply_local_op({TreeOp::Kind::Delete, b, std::nullopt, {}}, {1, 6, 3});
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::vector<ContainerID>{ContainerID::normal(1, 1, ContainerType{ContainerKind::Map})});
  EXPECT_EQ(s.deletion_status(c), TreeNodeStatus::Deleted);
  EXPECT_EQ(s.get_child_index(ContainerID::normal(2, 0, ContainerType{ContainerKind::Map})), std::nullopt);
  EXPECT_EQ(s.get_child_containers().size(), 3u);
  // The deleted-root id stands for the deleted area.
  ASSERT_TRUE(s.apply_local_op(create(TreeID{3, 0}, kDeletedTreeRoot, {0x80}), {3, 7, 0}));
  EXPECT_EQ(s.node(TreeID{3, 0})->parent, TreeParent::deleted());
}

TEST(TreeState, DiffUnderImportSkipsRefusedMoves) {
  TreeState s(kIdx, 1);
  const TreeID a{1, 0}, b{1, 1};
  TreeDelta d;
  d.diff.push_back({a, TreeDeltaItem::Action::Create, TreeParent::root(), pos({0x80}), {1, 0, 0}});
  d.diff.push_back({b, TreeDeltaItem::Action::Create, TreeParent::node(a), pos({0x80}), {1, 1, 1}});
  d.diff.push_back({a, TreeDeltaItem::Action::Move, TreeParent::node(b), pos({0x80}), {1, 2, 2}});
  d.diff.push_back({TreeID{2, 0}, TreeDeltaItem::Action::Create, TreeParent::root(), pos({0x40}), {2, 3, 0}});
  ASSERT_TRUE(s.apply_diff(d, DiffApplyMode::Import));
  EXPECT_EQ(s.node(a)->parent, TreeParent::root());
  EXPECT_EQ(child_ids(s, TreeParent::root()), (std::vector<TreeID>{{2, 0}, a}));
  TreeDelta undo;
  undo.diff.push_back({TreeID{2, 0}, TreeDeltaItem::Action::UnCreate, {}, nullptr, {}});
  ASSERT_TRUE(s.apply_diff(undo, DiffApplyMode::Checkout));
  EXPECT_EQ(child_ids(s, TreeParent::root()), std::vector<TreeID>{a});
}

TEST(TreeState, EventsOfAppliedDiffs) {
  using A = TreeDeltaItem::Action;
  using E = TreeDiffItem::Action;
  const TreeID a{1, 0}, b{1, 1}, c{1, 2};
  TreeState s(kIdx, 1);
  TreeDelta build;
  build.diff = {{a, A::Create, TreeParent::root(), pos({0x80}), {1, 0, 0}},
                {b, A::Create, TreeParent::node(a), pos({0x80}), {1, 1, 1}},
                {c, A::Create, TreeParent::node(a), pos({0x90}), {1, 2, 2}},
                {a, A::Move, TreeParent::node(c), pos({0x80}), {1, 3, 3}}};  // cyclic: skipped
  auto made = s.apply_diff_and_convert(build, DiffApplyMode::Import);
  ASSERT_EQ(made.diff.size(), 3u);
  EXPECT_EQ(made.diff[2].index, 1u);
  EXPECT_EQ(s.node(a)->parent, TreeParent::root());

  // Same place: no event; only a new position: a Move with the same index.
  TreeDelta same{{{c, A::Move, TreeParent::node(a), pos({0x90}), {1, 2, 2}}}};
  EXPECT_TRUE(s.apply_diff_and_convert(same, DiffApplyMode::Linear).diff.empty());
  TreeDelta nudge{{{c, A::Move, TreeParent::node(a), pos({0x95}), {1, 4, 4}}}};
  auto moved = s.apply_diff_and_convert(nudge, DiffApplyMode::Linear);
  ASSERT_EQ(moved.diff.size(), 1u);
  EXPECT_EQ(moved.diff[0].action, E::Move);
  EXPECT_EQ(moved.diff[0].index, moved.diff[0].old_index);

  TreeDelta del{{{a, A::Delete, TreeParent::deleted(), nullptr, {1, 5, 5}}}};
  auto gone = s.apply_diff_and_convert(del, DiffApplyMode::Import);
  ASSERT_EQ(gone.diff.size(), 1u);
  EXPECT_EQ(gone.diff[0].action, E::Delete);
  EXPECT_TRUE(s.get_all_tree_nodes().diff.empty());

  // Bringing a back announces it and then each descendant with its index.
  TreeDelta back{{{a, A::Move, TreeParent::root(), pos({0x80}), {1, 6, 6}}}};
  auto revived = s.apply_diff_and_convert(back, DiffApplyMode::Linear);
  ASSERT_EQ(revived.diff.size(), 3u);
  EXPECT_EQ(revived.diff[0].target, a);
  EXPECT_EQ(revived.diff[1].target, b);
  EXPECT_EQ(revived.diff[2].target, c);
  EXPECT_EQ(revived.diff[2].index, 1u);
  const VornValue value = s.get_value();
  ASSERT_EQ(value.as_list().size(), 1u);
  const auto& top = value.as_list()[0].as_map();
  EXPECT_EQ(top.at("id").as_string(), "0@1");
  EXPECT_TRUE(top.at("parent").is(VornValue::Kind::Null));
  EXPECT_EQ(top.at("fractional_index").as_string(), "80");
  const auto& second = top.at("children").as_list()[1].as_map();
  EXPECT_EQ(second.at("id").as_string(), "2@1");
  EXPECT_EQ(second.at("parent").as_string(), "0@1");
  EXPECT_EQ(second.at("index").as_i64(), 1);
  EXPECT_EQ(second.at("fractional_index").as_string(), "95");
  auto all = s.get_all_tree_nodes();
  ASSERT_EQ(all.diff.size(), 3u);
  EXPECT_EQ(all.diff[2].parent, TreeParent::node(a));
  EXPECT_EQ(all.diff[2].index, 1u);
}

TEST(TreeState, SnapshotRoundTripsWithWideAndDeletedParts) {
  TreeState s(kIdx, 1);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(s.apply_local_op(create(TreeID{static_cast<PeerID>(1 + i % 3), i}, std::nullopt, {static_cast<std::uint8_t>(0x20 + (i * 7) % 40)}),
                                 {static_cast<PeerID>(1 + i % 3), static_cast<Lamport>(i), i}));
  ASSERT_TRUE(s.apply_local_op(create(TreeID{5, 0}, TreeID{1, 0}, {0x61}), {5, 30, 0}));
  ASSERT_TRUE(s.apply_local_op(create(TreeID{5, 1}, TreeID{5, 0}, {0x61, 0x62}), {5, 31, 1}));
  ASSERT_TRUE(s.apply_local_op({TreeOp::Kind::Move, TreeID{1, 3}, TreeID{5, 1}, {0x62}}, {1, 40, 50}));
  ASSERT_TRUE(s.apply_local_op(create(TreeID{6, 0}, TreeID{1, 3}, {0x10}), {6, 41, 0}));
  ASSERT_TRUE(s.apply_local_op({TreeOp::Kind::Delete, TreeID{5, 0}, std::nullopt, {}}, {5, 42, 2}));
  Bytes out;
  s.encode_snapshot(out);
  auto back = TreeState::decode_snapshot(kIdx, 1, out);
  ASSERT_TRUE(back) << back.error().to_string();
  // The deleted node had no position; it comes back with the default one.
  EXPECT_EQ(*back->node(TreeID{5, 0})->position, Bytes{0x80});
  EXPECT_EQ(child_ids(*back, TreeParent::root()), child_ids(s, TreeParent::root()));
  EXPECT_EQ(back->deletion_status(TreeID{6, 0}), TreeNodeStatus::Deleted);
  Bytes again;
  back->encode_snapshot(again);
  EXPECT_EQ(again, out);
}

TEST(TreeState, SnapshotReaderChecksSiblingsAndParentChains) {
  // Two children of the root: out of sibling order is accepted and sorted.
  RawTree unsorted{{7}, {{0, 1}, {0, 2}}, {{0, 0, 1, 0, 1}, {0, 0, 2, 0, 0}}, {{0x10}, {0x20}}};
  auto sorted = TreeState::decode_snapshot(kIdx, 1, unsorted.bytes());
  ASSERT_TRUE(sorted) << sorted.error().to_string();
  EXPECT_EQ(child_ids(*sorted, TreeParent::root()), (std::vector<TreeID>{{7, 2}, {7, 1}}));

  // Equal positions under different parents are fine; the deleted-root id as a parent means deleted.
  RawTree deleted_root{{7, kPeerIdMax}, {{1, 2147483647}, {0, 1}, {0, 2}}, {{1, 0, 0, 0, 0}, {2, 0, 1, 0, 0}, {0, 0, 2, 0, 0}}, {{0x10}}};
  auto ok = TreeState::decode_snapshot(kIdx, 1, deleted_root.bytes());
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->node(TreeID{7, 1})->parent, TreeParent::deleted());

  struct Case {
    const char* name;
    RawTree raw;
    std::string text;
  };
  const Case cases[] = {
      {"same position and id", {{7}, {{0, 1}, {0, 2}}, {{0, 0, 3, 0, 0}, {0, 0, 3, 0, 0}}, {{0x10}}}, "Decode tree state failed: duplicate sibling position"},
      {"two-node cycle", {{7}, {{0, 1}, {0, 2}}, {{3, 0, 1, 0, 0}, {2, 0, 2, 0, 0}}, {{0x10}}}, "Decode tree state failed: parent links form a cycle"},
      {"own parent", {{7}, {{0, 1}}, {{2, 0, 1, 0, 0}}, {{0x10}}}, "Decode tree state failed: parent links form a cycle"},
      {"duplicate id", {{7}, {{0, 1}, {0, 1}}, {{0, 0, 1, 0, 0}, {0, 0, 2, 0, 0}}, {{0x10}}}, "Decode tree state failed: duplicate node id"},
      {"parent slot", {{7}, {{0, 1}}, {{3, 0, 1, 0, 0}}, {{0x10}}}, "Decode tree state failed: parent index out of range"},
      {"position index", {{7}, {{0, 1}}, {{0, 0, 1, 0, 1}}, {{0x10}}}, "Decode tree state failed: fractional index out of range"},
      {"row counts", {{7}, {{0, 1}, {0, 2}}, {{0, 0, 1, 0, 0}}, {{0x10}}}, "Decode tree state failed: node id/node length mismatch"},
      {"id peer", {{7}, {{1, 1}}, {{0, 0, 1, 0, 0}}, {{0x10}}}, "Decode tree state failed: peer index out of range"},
      {"move lamport", {{7}, {{0, 1}}, {{0, 0, 5, -6, 0}}, {{0x10}}}, "Decode tree state failed: negative lamport"},
      {"id counter", {{7}, {{0, -1}}, {{0, 0, 1, 0, 0}}, {{0x10}}}, "Decode tree state failed: negative counter"},
  };
  for (const auto& c : cases) {
    auto r = TreeState::decode_snapshot(kIdx, 1, c.raw.bytes());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().get<err::DecodeError>()->text, c.text) << c.name;
  }
  auto short_record = TreeState::decode_snapshot(kIdx, 1, Bytes{0x00, 0x01, 0x02, 0x00, 0x00});
  ASSERT_FALSE(short_record);
  EXPECT_EQ(short_record.error().get<err::DecodeError>()->text.rfind("Decode tree state failed: invalid metadata: ", 0), 0u);
  // An empty arena is truncated here, though a change block may carry one.
  Bytes empty_arena{0x00, 0x04, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_FALSE(TreeState::decode_snapshot(kIdx, 1, empty_arena));
}

TEST(PositionArena, SharesPrefixesAndChecksThemWhenExpanding) {
  const std::vector<Bytes> positions{{0x61}, {0x61, 0x62}, {0x62}};
  auto rows = decode_position_arena(encode_position_arena(positions));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<PositionRow>{{0, {0x61}}, {1, {0x62}}, {0, {0x62}}}));
  EXPECT_EQ(*expand_position_arena(*rows), positions);
  EXPECT_TRUE(decode_position_arena({})->empty());
  // A run of a billion prefixes beside no rows stays a promise: nothing is expanded.
  Bytes run;
  put_uleb(run, zigzag64(1'000'000'000));
  run.push_back(0);
  Bytes arena = write_column_table({run, Bytes{0x00}}, true);
  auto none = decode_position_arena(arena);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  struct Case {
    std::vector<PositionRow> rows;
    std::string text;
  };
  const Case cases[] = {
      {{{1, {0x61}}}, "Decode position arena failed: first common prefix is nonzero"},
      {{{0, {0x61}}, {2, {0x62}}}, "Decode position arena failed: common prefix out of range"},
      {{{0, {0x61}}, {~std::uint64_t{0}, {}}}, "Decode position arena failed: common prefix out of range"},
  };
  for (const auto& c : cases) {
    auto r = expand_position_arena(c.rows);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get<err::DecodeError>()->text, c.text);
  }

  // Rows that each repeat the whole position before them and add a byte grow quadratically:
  // a cap on the expanded bytes refuses them before memory runs out, and a list just under the
  // cap still expands.
  std::vector<PositionRow> growing;
  for (std::uint64_t i = 0; i < 100; ++i) growing.push_back(PositionRow{i, {0x61}});
  const std::uint64_t expanded = 100 * 101 / 2;
  auto fits = expand_position_arena(growing, expanded);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->back().size(), 100u);
  auto refused = expand_position_arena(growing, expanded - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().get<err::DecodeError>()->text,
            "Decode position arena failed: positions expand past 5049 bytes");
}

}  // namespace
}  // namespace vorn
