/*
 * Exercises the tree state through its public calls: local operations and deltas build a small
 * forest, and each test then compares child order, node records, events, the value view or the
 * snapshot bytes. The snapshot tests go around the encoder, writing tables row by row or as
 * literal bytes so that the reader also meets input the state would not write itself. A randomized
 * test damages such tables and accepts either an error or a state whose walks, deletion flags and
 * second encoding agree. The last tests cover the position arena, the prefix-sharing list that a
 * snapshot embeds for its positions. Operation ids are written as peer, lamport, counter, while
 * node ids are peer, counter.
 */
#include "crdt/state/tree_state.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "crdt/common/diag_log.h"
#include "crdt/common/fault.h"

#include "crdt/columnar/record_frame.h"
#include "crdt/state/position_arena.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
const ContainerIdx kIdx = ContainerIdx::make(1, ContainerType{ContainerKind::Tree});

// A position is a shared pointer to constant bytes, so a delta can also pass `nullptr`, which
// means no position and is not the same as empty bytes.
FractionalIndex pos(ByteVector b) { return std::make_shared<const ByteVector>(std::move(b)); }

// An operation carries its position as plain bytes, unlike a delta, which carries the shared
// pointer. A parent of `nullopt` puts the node at the root level.
TreeOp create(TreeID target, std::optional<TreeID> parent, ByteVector position) {
  return {TreeOp::Kind::Create, target, parent, std::move(position)};
}

// Keeps the sibling order of `children`, so comparing the result checks the order as well as the
// membership.
std::vector<TreeID> child_ids(const TreeState& s, const TreeParent& p) {
  std::vector<TreeID> out;
  for (const auto& c : s.children(p)) out.push_back(c.id);
  return out;
}

// A snapshot written row by row: (peer index, counter) per node and (parent slot, move peer
// index, move counter, lamport offset, position index) per node.
struct RawTree {
  // Both the node ids and the last moves name their peer by its index in this list.
  std::vector<PeerID> peers;
  std::vector<std::pair<std::uint64_t, std::int32_t>> ids;
  // Signed and wide, so that a test can state a negative lamport offset next to indexes; `bytes`
  // casts each cell to its column's type. Parent slots are 0 for the root level, 1 for the deleted
  // area and 2 + k for node k, so slot 3 means the second node.
  std::vector<std::array<std::int64_t, 5>> nodes;
  std::vector<ByteVector> positions;

  // Checks nothing: `ids` and `nodes` may differ in length and indexes may point outside their
  // lists, which is what the refusal cases rely on. The layout must stay in step with
  // `encode_snapshot`, whose bytes for an empty tree are spelled out in the first test.
  ByteVector bytes() const {
    ByteVector out;
    write_peer_table(out, peers);
    // The number of fields in the record that follows the peer table: the id table, the node
    // table, the position arena and the reserved bytes.
    put_uleb(out, std::uint64_t{4});
    std::vector<std::uint64_t> a, b, c5;
    std::vector<std::int32_t> ac, cc, dc;
    // Tables are stored by column, so the rows are split into one vector per cell before they are
    // written.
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
    // The two columns of the id table: peer index and counter.
    write_table(out, {delta_rle_column<std::uint64_t>(a), delta_rle_column<std::int32_t>(ac)});
    // Column order is part of the format: parent slot, move peer, move counter, lamport offset,
    // position index. The last one is a plain column, not a delta-run one like the other four.
    write_table(out, {delta_rle_column<std::uint64_t>(parent), delta_rle_column<std::uint64_t>(mpeer),
                      delta_rle_column<std::int32_t>(cc), delta_rle_column<std::int32_t>(dc), plain_u64_column(c5)});
    const auto arena = encode_position_arena(positions);
    // The arena is a byte field, so its length goes before it.
    put_uleb(out, std::uint64_t{arena.size()});
    out.insert(out.end(), arena.begin(), arena.end());
    // The length of the reserved field, which holds no bytes.
    out.push_back(0);
    return out;
  }
};

TEST(TreeState, EmptyTreeBytes) {
  ByteVector out;
  TreeState(kIdx, 1).encode_snapshot(out);
  // Read from the left: no peers, four fields, a table of two empty columns, a table of five
  // columns, then the arena as 5 bytes and an empty reserved field. The fifth node column is not
  // empty even without rows: it takes one byte, a zero, hence the 0x01, 0x00 after four zero
  // lengths.
  const ByteVector expected{0x00, 0x04, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
                            0x01, 0x00, 0x05, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(out, expected);
  auto back = TreeState::decode_snapshot(kIdx, 1, out);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->node_count(), 0u);
}

// Builds the chain a, b, c and checks that a refused move leaves no trace, then that deleting the
// middle node takes the lower one along.
TEST(TreeState, LocalMovesRefuseCyclesAndMissingParents) {
  TreeState s(kIdx, 1);
  const TreeID a{1, 0}, b{1, 1}, c{2, 0};
  ASSERT_TRUE(s.apply_local_op(create(a, std::nullopt, {0x80}), {1, 0, 0}));
  ASSERT_TRUE(s.apply_local_op(create(b, a, {0x80}), {1, 1, 1}));
  ASSERT_TRUE(s.apply_local_op(create(c, b, {0x80}), {2, 2, 0}));
  // A full copy, so that the comparisons below cover the whole state and not only the node that
  // was moved.
  const TreeState before = s;
  // The chain c, b, a leads from c back to a, so moving a under c would close a loop; moving a
  // under itself is the shortest loop and gets the same error.
  for (TreeID under : {c, a}) {
    auto r = s.apply_local_op({TreeOp::Kind::Move, a, under, {0x90}}, {1, 5, 2});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<err::TreeError>());
    EXPECT_EQ(r.error().get<err::TreeError>()->error.kind, TreeErrorKind::CyclicMoveError);
    EXPECT_EQ(s, before);
  }
  // The error names the parent that was not found, {9, 9}, not the node being moved.
  auto missing = s.apply_local_op({TreeOp::Kind::Move, c, TreeID{9, 9}, {0x90}}, {1, 5, 2});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<err::TreeError>()->error, (TreeError{TreeErrorKind::TreeNodeParentNotFound, {9, 9}, 0, 0}));
  EXPECT_EQ(s, before);

  // A delete names only the node's own metadata map; its subtree goes with it.
  auto gone = s.apply_local_op({TreeOp::Kind::Delete, b, std::nullopt, {}}, {1, 6, 3});
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::vector<ContainerID>{ContainerID::normal(1, 1, ContainerType{ContainerKind::Map})});
  // c's record is not touched by the delete; it counts as deleted because its chain now runs over
  // b into the deleted area.
  EXPECT_EQ(s.is_node_deleted(c), true);
  // The index lookup leaves out nodes in the deleted area, while the container list below still
  // has the metadata maps of all three nodes, b and c included.
  EXPECT_EQ(s.get_child_index(ContainerID::normal(2, 0, ContainerType{ContainerKind::Map})), std::nullopt);
  EXPECT_EQ(s.get_child_containers().size(), 3u);
  // The deleted-root id stands for the deleted area.
  ASSERT_TRUE(s.apply_local_op(create(TreeID{3, 0}, kDeletedTreeRoot, {0x80}), {3, 7, 0}));
  EXPECT_EQ(s.node(TreeID{3, 0})->parent, TreeParent::deleted());
}

// A delta item that would form a cycle is passed over without failing the whole delta, unlike the
// same move as a local operation.
TEST(TreeState, DiffUnderImportSkipsRefusedMoves) {
  TreeState s(kIdx, 1);
  const TreeID a{1, 0}, b{1, 1};
  TreeDelta d;
  d.diff.push_back({a, TreeDeltaItem::Action::Create, TreeParent::root(), pos({0x80}), {1, 0, 0}});
  d.diff.push_back({b, TreeDeltaItem::Action::Create, TreeParent::node(a), pos({0x80}), {1, 1, 1}});
  // b already hangs under a, so this item is cyclic. The item after it must still take effect,
  // which the child order below shows.
  d.diff.push_back({a, TreeDeltaItem::Action::Move, TreeParent::node(b), pos({0x80}), {1, 2, 2}});
  d.diff.push_back({TreeID{2, 0}, TreeDeltaItem::Action::Create, TreeParent::root(), pos({0x40}), {2, 3, 0}});
  ASSERT_TRUE(s.apply_diff(d, DiffApplyMode::Import));
  EXPECT_EQ(s.node(a)->parent, TreeParent::root());
  // {2, 0} arrived last but sorts first, because 0x40 is below 0x80.
  EXPECT_EQ(child_ids(s, TreeParent::root()), (std::vector<TreeID>{{2, 0}, a}));
  TreeDelta undo;
  undo.diff.push_back({TreeID{2, 0}, TreeDeltaItem::Action::UnCreate, {}, nullptr, {}});
  // UnCreate takes the node out of its parent's child list, so only a is left at the root level.
  ASSERT_TRUE(s.apply_diff(undo, DiffApplyMode::Checkout));
  EXPECT_EQ(child_ids(s, TreeParent::root()), std::vector<TreeID>{a});
}

// Runs one state through creation, a repeated move, a position change, a delete and a return, so
// each step depends on the state the step before left. Indexes count among visible siblings: b at
// 0x80 has index 0 under a, c at 0x90 has index 1.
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
  // Three items took effect; the cyclic fourth one yields no event.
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
  // 0x95 still sorts after b's 0x80, so c stays at index 1 and only its position changes.
  EXPECT_EQ(moved.diff[0].index, moved.diff[0].old_index);

  TreeDelta del{{{a, A::Delete, TreeParent::deleted(), nullptr, {1, 5, 5}}}};
  auto gone = s.apply_diff_and_convert(del, DiffApplyMode::Import);
  // One event for the top of the deleted subtree; b and c, which vanish with it, get none of their
  // own.
  ASSERT_EQ(gone.diff.size(), 1u);
  EXPECT_EQ(gone.diff[0].action, E::Delete);
  EXPECT_TRUE(s.get_all_tree_nodes().diff.empty());

  // Bringing a back announces it and then each descendant with its index.
  TreeDelta back{{{a, A::Move, TreeParent::root(), pos({0x80}), {1, 6, 6}}}};
  auto revived = s.apply_diff_and_convert(back, DiffApplyMode::Linear);
  // The subtree stayed attached to a while it was deleted, so one move brings back three nodes.
  // Receivers were told only that a went away, hence a separate event for each node that
  // reappears.
  ASSERT_EQ(revived.diff.size(), 3u);
  EXPECT_EQ(revived.diff[0].target, a);
  EXPECT_EQ(revived.diff[1].target, b);
  EXPECT_EQ(revived.diff[2].target, c);
  EXPECT_EQ(revived.diff[2].index, 1u);
  const VornValue value = s.get_value();
  ASSERT_EQ(value.as_list().size(), 1u);
  const auto& top = value.as_list()[0].as_map();
  // Node ids print as counter@peer, so peer 1, counter 0 reads "0@1"; positions print as hex
  // digits.
  EXPECT_EQ(top.at("id").as_string(), "0@1");
  EXPECT_TRUE(top.at("parent").is(VornValue::Kind::Null));
  EXPECT_EQ(top.at("fractional_index").as_string(), "80");
  const auto& second = top.at("children").as_list()[1].as_map();
  EXPECT_EQ(second.at("id").as_string(), "2@1");
  EXPECT_EQ(second.at("parent").as_string(), "0@1");
  EXPECT_EQ(second.at("index").as_i64(), 1);
  // The position from the nudge survived the delete and the return of its parent.
  EXPECT_EQ(second.at("fractional_index").as_string(), "95");
  auto all = s.get_all_tree_nodes();
  ASSERT_EQ(all.diff.size(), 3u);
  EXPECT_EQ(all.diff[2].parent, TreeParent::node(a));
  EXPECT_EQ(all.diff[2].index, 1u);
}

// Compares child order and bytes instead of whole states, because a deleted node's record changes
// in the round trip: it goes in without a position and comes back with one.
TEST(TreeState, SnapshotRoundTripsWithWideAndDeletedParts) {
  TreeState s(kIdx, 1);
  // Multiplying by 7 modulo 40 gives 20 different positions in an order unlike the creation order:
  // i = 5 gives 35, i = 6 gives 42 % 40 = 2. Insertion at the front and in the middle is covered
  // this way.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(s.apply_local_op(create(TreeID{static_cast<PeerID>(1 + i % 3), i}, std::nullopt, {static_cast<std::uint8_t>(0x20 + (i * 7) % 40)}),
                                 {static_cast<PeerID>(1 + i % 3), static_cast<Lamport>(i), i}));
  ASSERT_TRUE(s.apply_local_op(create(TreeID{5, 0}, TreeID{1, 0}, {0x61}), {5, 30, 0}));
  ASSERT_TRUE(s.apply_local_op(create(TreeID{5, 1}, TreeID{5, 0}, {0x61, 0x62}), {5, 31, 1}));
  // Moves a root child two levels down, so that the delete of {5, 0} below takes the chain {5, 1},
  // {1, 3}, {6, 0} with it.
  ASSERT_TRUE(s.apply_local_op({TreeOp::Kind::Move, TreeID{1, 3}, TreeID{5, 1}, {0x62}}, {1, 40, 50}));
  ASSERT_TRUE(s.apply_local_op(create(TreeID{6, 0}, TreeID{1, 3}, {0x10}), {6, 41, 0}));
  ASSERT_TRUE(s.apply_local_op({TreeOp::Kind::Delete, TreeID{5, 0}, std::nullopt, {}}, {5, 42, 2}));
  ByteVector out;
  s.encode_snapshot(out);
  auto back = TreeState::decode_snapshot(kIdx, 1, out);
  ASSERT_TRUE(back) << back.error().to_string();
  // The deleted node had no position; it comes back with the default one.
  EXPECT_EQ(*back->node(TreeID{5, 0})->position, ByteVector{0x80});
  EXPECT_EQ(child_ids(*back, TreeParent::root()), child_ids(s, TreeParent::root()));
  EXPECT_EQ(back->is_node_deleted(TreeID{6, 0}), true);
  ByteVector again;
  back->encode_snapshot(again);
  // Equal bytes show that a missing position and the default one are written alike, so a further
  // round trip changes nothing.
  EXPECT_EQ(again, out);
}

// First two inputs that must be read, then one broken table per reader check, each matched by its
// exact text.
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
  // A row here breaks one rule. The lamport is the move counter plus the offset, so 5 and -6 give
  // -1. With a single node the highest valid parent slot is 2, so 3 is out of range. The two
  // siblings of the first case share position, move peer and lamport, and nothing is left to order
  // them by.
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
  auto short_record = TreeState::decode_snapshot(kIdx, 1, ByteVector{0x00, 0x01, 0x02, 0x00, 0x00});
  ASSERT_FALSE(short_record);
  // `rfind` from position 0 can match only at the very start, so this tests the prefix and leaves
  // the rest of the text open.
  EXPECT_EQ(short_record.error().get<err::DecodeError>()->text.rfind("Decode tree state failed: invalid metadata: ", 0), 0u);
  // An empty arena is truncated here, though a change block may carry one.
  ByteVector empty_arena{0x00, 0x04, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_FALSE(TreeState::decode_snapshot(kIdx, 1, empty_arena));
}

// Fields are read one after another, so the error depends on what is met first: a missing field or
// a damaged one.
TEST(TreeState, RecordEndingEarlyFailsAtItsFirstMissingField) {
  // The empty tree's bytes with another field count: the fields before the missing one are read.
  const ByteVector tables{0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
  const ByteVector arena{0x05, 0x01, 0x02, 0x00, 0x01, 0x00};
  // Writes an empty peer table, then the claimed field count, then the body as given, whether or
  // not the two agree.
  auto record = [&](std::uint8_t fields, ByteVector body) {
    ByteVector out{0x00, fields};
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  ByteVector whole = tables;
  whole.insert(whole.end(), arena.begin(), arena.end());
  whole.push_back(0x00);
  const std::string missing = "Decode tree state failed: invalid metadata: wire format error: Deserialization failed: the record holds fewer fields than it needs";
  const std::string short_input = "Decode tree state failed: invalid metadata: wire format error: Hit the end of buffer, expected more data";
  struct Case {
    const char* name;
    ByteVector bytes;
    std::string text;  // empty: read
  };
  // With a count below four the body still holds every field, so the error comes from the count
  // and not from running out of bytes. In the cut-short case the damaged first field is reported
  // ahead of the missing second one, which shows that the count is not checked up front.
  const Case cases[] = {
      {"no field", record(0, whole), missing},
      {"one field", record(1, whole), missing},
      {"one field, itself cut short", record(1, ByteVector{0x02, 0x05}), short_input},
      {"two fields", record(2, whole), missing},
      {"three fields", record(3, whole), missing},
      {"four fields", record(4, whole), ""},
  };
  for (const auto& c : cases) {
    auto r = TreeState::decode_snapshot(kIdx, 1, c.bytes);
    if (c.text.empty()) {
      EXPECT_TRUE(r) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().get<err::DecodeError>()->text, c.text) << c.name;
  }
}

// Reading damaged stored tables ends in an error or in a state that keeps the tree's rules: the
// walks from the root level and the deleted area reach every node once, and the state writes
// itself back to bytes that read as the same state. A fault or a hang here is a defect.
// True when the bytes were read.
bool expect_error_or_sound(std::span<const std::uint8_t> bytes, const std::string& what) {
  try {
    auto state = TreeState::decode_snapshot(kIdx, 1, bytes);
    if (!state) return false;
    std::vector<TreeNodeEntry> walked;
    state->nodes_depth_first(TreeParent::root(), walked);
    // The walk appends to its output, so this count marks the border: entries before it came from
    // the root level, later ones from the deleted area.
    const std::size_t alive = walked.size();
    state->nodes_depth_first(TreeParent::deleted(), walked);
    // Nodes in a parent cycle would be reached from neither start, and the sum would fall short of
    // the record count.
    EXPECT_EQ(walked.size(), state->node_count()) << what;
    std::set<TreeID> seen;
    for (const auto& e : walked) {
      EXPECT_TRUE(seen.insert(e.id).second) << what;
      // `seen` already includes the current node. With 3 alive nodes the third entry compares 3 >
      // 3, not deleted, and the fourth 4 > 3, deleted.
      EXPECT_EQ(state->is_node_deleted(e.id), seen.size() > alive) << what;
    }
    EXPECT_EQ(state->nodes_breadth_first(TreeParent::root()).size(), alive) << what;
    EXPECT_EQ(state->get_value().as_list().size(), state->children(TreeParent::root()).size()) << what;
    ByteVector again;
    state->encode_snapshot(again);
    auto back = TreeState::decode_snapshot(kIdx, 1, again);
    if (!back) {
      ADD_FAILURE() << what << ": " << back.error().to_string();
      // The first read did succeed, so the caller counts it as read; the failure is recorded
      // separately.
      return true;
    }
    EXPECT_TRUE(*back == *state) << what;
    return true;
  } catch (const Fault& f) {
    // A fault also ends in `false`, but it has failed the test by then, so it does not pass for a
    // normal refusal.
    ADD_FAILURE() << what << ": fault " << f.text();
  }
  return false;
}

TEST(TreeStateDamage, MutatedTablesAndBytesGiveAnErrorOrASoundState) {
  // A constant seed gives the same rounds on every run, so a failing round number can be
  // reproduced. Adding or removing a draw shifts all later ones.
  std::mt19937_64 rng(0x7EE5EED);
  auto below = [&](std::uint64_t n) { return static_cast<std::int64_t>(rng() % n); };
  // A forest of 40 nodes over three peers: each node hangs under the root level, the deleted
  // area or an earlier node; positions come from a small pool, so siblings share some.
  RawTree base{{11, 22, 33}, {}, {}, {{0x10}, {0x20}, {0x20, 0x05}, {0x30}, {0x80}, {0x90, 0x01}}};
  constexpr int kNodes = 40;
  for (int k = 0; k < kNodes; ++k) {
    base.ids.push_back({static_cast<std::uint64_t>(k % 3), k});
    // The first node goes to the root level. Of the others about one in four gets slot 0 or 1, and
    // the rest get 2 to k + 1, which are the nodes 0 to k - 1; pointing only backwards rules out
    // cycles.
    const std::int64_t parent = k == 0 ? 0 : below(4) == 0 ? below(2) : 2 + below(k);
    // The lamports k + k % 5 are all different (0, 2, 4, 6, 8, then 5, 7, 9, 11, 13 and so on), so
    // siblings that share a position still have distinct keys and the undamaged base is readable.
    base.nodes.push_back({parent, below(3), k, k % 5, below(6)});
  }
  ASSERT_TRUE(TreeState::decode_snapshot(kIdx, 1, base.bytes()));

  int read = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    RawTree raw = base;
    const int edits = 1 + static_cast<int>(below(3));
    for (int e = 0; e < edits; ++e) {
      auto& node = raw.nodes[static_cast<std::size_t>(below(raw.nodes.size()))];
      auto& id = raw.ids[static_cast<std::size_t>(below(raw.ids.size()))];
      switch (below(7)) {
        // Draws from 0 to 43, while the valid slots end at 41, so 42 and 43 test the range check.
        case 0: node[0] = below(kNodes + 4); break;  // any parent, cycles and self included
        // One past the last index is possible, to reach the position range check.
        case 1: node[4] = below(raw.positions.size() + 1); break;
        case 2: id = raw.ids[static_cast<std::size_t>(below(raw.ids.size()))]; break;  // a node listed twice
        case 3: node[2] = raw.nodes[static_cast<std::size_t>(below(raw.nodes.size()))][2]; break;  // shared lamports
        // Offsets from -3 to 3; on a row with a small move counter the lamport can drop below
        // zero.
        case 4: node[3] = below(7) - 3; break;
        // Swaps the placements but not the ids, so two nodes trade parent, position and last move.
        case 5: std::swap(node, raw.nodes[static_cast<std::size_t>(below(raw.nodes.size()))]); break;
        default:
          // Shortens only one of the two lists, so their lengths differ unless another edit in the
          // round evens them out.
          if (below(2)) raw.nodes.pop_back();
          else raw.ids.pop_back();
      }
    }
    // Each round reads its input twice, first with only the tables altered and then with the bytes
    // damaged on top.
    ByteVector bytes = raw.bytes();
    (expect_error_or_sound(bytes, "table round " + std::to_string(round)) ? read : refused) += 1;
    // The same bytes damaged below the tables: flipped bytes, or the end cut off.
    for (int flips = static_cast<int>(below(3)); flips >= 0; --flips)
      bytes[static_cast<std::size_t>(below(bytes.size()))] ^= static_cast<std::uint8_t>(1 + below(255));
    // `below` stays under the current size, so the cut removes at least one byte and can leave
    // none.
    if (below(4) == 0) bytes.resize(static_cast<std::size_t>(below(bytes.size())));
    (expect_error_or_sound(bytes, "byte round " + std::to_string(round)) ? read : refused) += 1;
  }
  // Both outcomes must be common, or the damage is too mild or too wild to tell anything.
  EXPECT_GT(read, 100);
  EXPECT_GT(refused, 100);
}

// A row holds how many leading bytes it shares with the position before it, and the bytes that
// follow. Here {0x61, 0x62} becomes a prefix of 1 plus 0x62, and {0x62} shares nothing.
TEST(PositionArena, SharesPrefixesAndChecksThemWhenExpanding) {
  const std::vector<ByteVector> positions{{0x61}, {0x61, 0x62}, {0x62}};
  auto rows = decode_position_arena(encode_position_arena(positions));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<PositionRow>{{0, {0x61}}, {1, {0x62}}, {0, {0x62}}}));
  EXPECT_EQ(*expand_position_arena(*rows), positions);
  EXPECT_TRUE(decode_position_arena({})->empty());
  // A run of a billion prefixes beside no rows stays a promise: nothing is expanded.
  ByteVector run;
  // The prefix column is a run of a billion zeros, while the other column holds a row count of
  // zero. The decoder has to take the number of rows from the latter.
  put_uleb(run, zigzag64(1'000'000'000));
  run.push_back(0);
  ByteVector arena = write_column_table({run, ByteVector{0x00}}, true);
  auto none = decode_position_arena(arena);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  struct Case {
    std::vector<PositionRow> rows;
    std::string text;
  };
  // The first row has nothing to share with. The later prefixes, 2 and the largest 64-bit value,
  // exceed the one byte of the position before them.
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
  // Row i expands to i + 1 bytes, so the total is 1 + 2 + ... + 100 = 5050. The limit is
  // inclusive: 5050 passes and 5049 is refused.
  const std::uint64_t expanded = 100 * 101 / 2;
  auto fits = expand_position_arena(growing, expanded);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->back().size(), 100u);
  auto refused = expand_position_arena(growing, expanded - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().get<err::DecodeError>()->text,
            "Decode position arena failed: positions expand past 5049 bytes");
}

// Arena bytes come from outside, so damaged framing is a decode error like the arena's own
// checks; the line for the diagnostic log never reaches the program's streams.
TEST(PositionArena, DamagedFramingIsADecodeErrorAndPrintsNothing) {
  const std::string wire = "Decode position arena failed: wire format error: ";
  const std::string too_few = wire + "Deserialization failed: the record holds fewer fields than it needs";
  const std::string end = wire + "Hit the end of buffer, expected more data";
  const std::pair<ByteVector, std::string> cases[] = {
      {{0x00}, too_few},                                  // no field
      {{0x01, 0x01, 0x00}, too_few},                      // one column of two
      {{0x01, 0x02, 0x05, 0x00}, end},                    // a column past the input
      {{0x01, 0x02, 0x00, 0x02, 0x01, 0x05}, end},        // a position's rest past its column
      {{0x01, 0x02, 0x00, 0x01, 0x80}, end},              // the row count cut off
  };
  std::vector<std::string> logged;
  set_log_sink([&](const LogRecord& r) { logged.push_back(r.message); }, LogLevel::Warn);
  // Results are kept and checked after the capture ends, so the assertions' own output cannot land
  // in the captured streams.
  std::vector<Result<std::vector<PositionRow>>> decoded;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (const auto& c : cases) decoded.push_back(decode_position_arena(c.first));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The sink refers to the local `logged`, so it must be removed before the first assertion that
  // can leave the function early.
  set_log_sink(nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_FALSE(decoded[i]) << cases[i].second;
    // `get` gives null when the error is of another kind, which has to be ruled out before the
    // next line reads the text.
    ASSERT_NE(decoded[i].error().get<err::DecodeError>(), nullptr) << decoded[i].error().to_string();
    EXPECT_EQ(decoded[i].error().get<err::DecodeError>()->text, cases[i].second);
  }
  ASSERT_EQ(logged.size(), std::size(cases));
  // The log line has its own prefix and the bare wire error, without the arena text that the
  // caller's error starts with.
  EXPECT_EQ(logged[0], "Column Deserialize Error: " + too_few.substr(std::string("Decode position arena failed: ").size()));
}

}  // namespace
}  // namespace vorn
