/*
 * Exercises the movable list state from three sides: local ops, diffs applied under Import or
 * Checkout, and snapshots. The op and diff tests start from the same a, b, c list, whose element
 * ids {1, 10}, {1, 11} and {1, 12} recur in their expectations, so a change to that fixture shifts
 * their ids and indices. Results are read back as visible strings, as event text in user indices,
 * or through whole-state equality. Well-formed snapshots come from the encoder, while malformed or
 * oversized ones are put together column by column and given straight to the decoder.
 */
#include "crdt/state/movable_list_state.h"

#include <gtest/gtest.h>

#include "crdt/state/list_event_text.h"

#include "crdt/columnar/record_frame.h"
#include "crdt/encoding/compact_value.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
// State equality compares the container index too, so the decoding helper and the states it is
// compared with must share this one.
const ContainerIdx kMovableStateIdx = ContainerIdx::make(4, ContainerType{ContainerKind::MovableList});

VornValue movable_state_s(const char* t) { return VornValue::from_string(t); }

// `pos` is the op index of the first new slot, and the run covers the whole vector, from 0 to n.
ListOpContent insert(std::uint64_t pos, std::vector<VornValue> values) {
  const auto n = static_cast<std::uint32_t>(values.size());
  return ListInsert{ListValueRun::range(std::make_shared<std::vector<VornValue>>(std::move(values)), 0, n), pos};
}

// Usable only while the visible values are strings; a list that shows a child container has to be
// examined in another way.
std::vector<std::string> texts(const MovableListState& st) {
  std::vector<std::string> out;
  // Held in a named local so that the list lives as long as the loop that walks it.
  const VornValue value = st.get_value();
  for (const auto& v : value.as_list()) out.push_back(v.as_string());
  return out;
}

// a, b, c inserted by peer 1 at lamport 10 and counter 0.
MovableListState abc() {
  MovableListState st(kMovableStateIdx);
  // One op with three values takes three consecutive ids: a gets lamport 10 and counter 0, b 11
  // and 1, c 12 and 2. Each element is named by the peer and lamport of the slot that first showed
  // it.
  st.apply_local_op(insert(0, {movable_state_s("a"), movable_state_s("b"), movable_state_s("c")}), IdFull{1, 10, 0});
  return st;
}

// Splits the encoder's output into the leading list of visible values and the tables behind it,
// because decoding takes the two separately. The split is dereferenced unchecked, so a failure
// there is not reported as a test failure with its reason.
Result<MovableListState> round_trip(const MovableListState& st) {
  ByteVector out;
  st.encode_snapshot(out);
  auto [value, rest] = *decode_list_value(out, false);
  return MovableListState::decode_snapshot(kMovableStateIdx, value, rest);
}

// Pins the exact bytes as well as the round trip. A change made to encoder and decoder alike would
// still pass the round trip but fail here, which is how a break with stored data shows up.
TEST(MovableListState, EmptyStateBytes) {
  ByteVector out;
  MovableListState(kMovableStateIdx).encode_snapshot(out);
  const ByteVector expected{0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00,
                            0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00};
  EXPECT_EQ(out, expected);
  auto back = round_trip(MovableListState(kMovableStateIdx));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, MovableListState(kMovableStateIdx));
}

TEST(MovableListState, LocalOpsAndRoundTrip) {
  MovableListState st = abc();
  EXPECT_EQ(texts(st), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(st.slots()[2].id, (IdFull{1, 12, 2}));
  EXPECT_EQ(st.element_id_at(1), (IdLp{1, 11}));
  EXPECT_EQ(st.element_id_at(3), std::nullopt);
  // Moving a forward puts it at index 2 once its old slot is gone.
  st.apply_local_op(ListMoveOp{0, IdLp{1, 10}, 2}, IdFull{2, 20, 0});
  EXPECT_EQ(texts(st), (std::vector<std::string>{"b", "c", "a"}));
  // A local move adds the slot {2, 20} and takes the old one away, so the count stays at 3 and no
  // hidden slot is left.
  EXPECT_EQ(st.op_len(), 3u);
  // The element is still looked up by its first id {1, 10}; only the slot it points to has
  // changed.
  EXPECT_EQ(st.element(IdLp{1, 10})->pos, (IdLp{2, 20}));
  // A set names the element and not an index, so it finds b wherever earlier moves have put it.
  st.apply_local_op(ListSetOp{IdLp{1, 11}, movable_state_s("B")}, IdFull{3, 21, 0});
  const auto child = ContainerID::normal(3, 5, ContainerType{ContainerKind::Text});
  st.apply_local_op(insert(3, {VornValue::container(child)}), IdFull{3, 22, 1});
  EXPECT_EQ(st.get_child_index(child, true), 3u);
  // By now a sits in a slot whose id differs from its element id, and B has a value id that
  // differs from its element id. The round trip therefore covers ids that cannot be derived from
  // the slot or the element and have to be stored.
  auto back = round_trip(st);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, st);
  // A backward delete of 2 at 3 removes op indices 2 and 3.
  EXPECT_EQ(st.apply_local_op(DeleteSpanWithId{{}, DeleteSpan{3, -2}}, IdFull{3, 23, 2}), std::vector<ContainerID>{child});
  // Before the delete the order was B, c, a, child. Indices 2 and 3 took a and the child, and only
  // the child was reported, since a plain string is not a container.
  EXPECT_EQ(texts(st), (std::vector<std::string>{"B", "c"}));
}

// The entry carries no position, so it only suits an element the state already holds, whose record
// supplies the missing half.
MovableListInnerDelta set_value(IdLp e, const char* v, IdLp vid) {
  MovableListInnerDelta d;
  d.elements[e] = ElementDelta{std::nullopt, movable_state_s(v), true, vid};
  return d;
}

TEST(MovableListState, ImportedSetsAndMovesSettleOnTheirIds) {
  MovableListState st = abc();
  // Ids are written {peer, lamport}, but the lamport is compared first. {4, 30} beats b's own
  // lamport 11, then holds against {2, 30} on the peer and against {9, 29} on the lamport, despite
  // the greater peer 9.
  st.apply_diff(set_value({1, 11}, "x", {4, 30}), DiffApplyMode::Import);
  st.apply_diff(set_value({1, 11}, "y", {2, 30}), DiffApplyMode::Import);  // same lamport, smaller peer
  st.apply_diff(set_value({1, 11}, "z", {9, 29}), DiffApplyMode::Import);  // older lamport
  EXPECT_EQ(texts(st), (std::vector<std::string>{"a", "x", "c"}));
  // Checkout can lead to an earlier version, so the value is taken without comparing ids; under
  // Import, lamport 1 would lose to 30.
  st.apply_diff(set_value({1, 11}, "w", {1, 1}), DiffApplyMode::Checkout);  // checkout takes it anyway
  EXPECT_EQ(texts(st), (std::vector<std::string>{"a", "w", "c"}));

  // Two concurrent moves of a to the end: the newer slot id wins in either order.
  for (bool newer_first : {true, false}) {
    MovableListState m = abc();
    MovableListInnerDelta slots;
    // Both slots are added before an element points at either, so they start out hidden. They have
    // to exist first, because an element whose position names no slot is not shown.
    slots.list = {{SlotDiffItem::Kind::Retain, 3, {}}, {SlotDiffItem::Kind::Insert, 0, {IdFull{5, 40, 0}, IdFull{6, 40, 0}}}};
    m.apply_diff(slots, DiffApplyMode::Import);
    MovableListInnerDelta to5, to6;
    to5.elements[{1, 10}] = ElementDelta{IdLp{5, 40}, {}, false, std::nullopt};
    to6.elements[{1, 10}] = ElementDelta{IdLp{6, 40}, {}, false, std::nullopt};
    m.apply_diff(newer_first ? to6 : to5, DiffApplyMode::Import);
    m.apply_diff(newer_first ? to5 : to6, DiffApplyMode::Import);
    EXPECT_EQ(m.element(IdLp{1, 10})->pos, (IdLp{6, 40}));
    EXPECT_EQ(texts(m), (std::vector<std::string>{"b", "c", "a"}));
    // The losing slot {5, 40} shows nothing, so it does not count among the visible values.
    EXPECT_EQ(m.user_len(), 3u);
  }
}

TEST(MovableListState, DiffChecksLeaveTheStateAlone) {
  const MovableListState st = abc();
  struct Case {
    std::vector<SlotDiffItem> list;
    std::string text;
  };
  // Lengths are summed along the diff: retaining 2 and deleting 2 needs 4 slots where 3 exist. In
  // the last case the overrun is reported for the retain, and the insert behind it does not change
  // the message.
  const Case cases[] = {
      {{{SlotDiffItem::Kind::Retain, 4, {}}}, "movable list diff retains 4 items but state only has 3"},
      {{{SlotDiffItem::Kind::Retain, 2, {}}, {SlotDiffItem::Kind::Delete, 2, {}}}, "movable list diff deletes 2 at 2 but state only has 3"},
      {{{SlotDiffItem::Kind::Retain, 4, {}}, {SlotDiffItem::Kind::Insert, 0, {IdFull{}}}}, "movable list diff retains 4 items but state only has 3"},
  };
  for (const auto& c : cases) {
    auto r = st.check_diff(MovableListInnerDelta{c.list, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get<err::DecodeError>()->text, c.text);
  }
  MovableListInnerDelta lacks;
  // The state has no element {7, 7}, and the entry gives a position but no value, so there is
  // nowhere to take the value from.
  lacks.elements[{7, 7}] = ElementDelta{IdLp{1, 10}, {}, false, std::nullopt};
  auto r = st.check_diff(lacks);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<err::Unknown>());
  // The message continues after "at ", so only its beginning is compared; a search that may start
  // no later than index 0 matches nothing but a prefix.
  EXPECT_EQ(r.error().get<err::Unknown>()->text.rfind(
                "movable list diff lacks the value or position of an element absent from state at ", 0),
            0u);
  EXPECT_TRUE(st.delta_names_unknown_elements(lacks.elements));
  EXPECT_EQ(st, abc());
}

TEST(MovableListState, IncompleteEntryForAnElementTheDiffRemovesIsSkipped) {
  MovableListState st = abc();
  MovableListInnerDelta d;
  d.list = {{SlotDiffItem::Kind::Retain, 1, {}}, {SlotDiffItem::Kind::Delete, 1, {}}};
  // No position is given, yet the check accepts the entry because b is still in the state at that
  // time. Once the slot delete has removed b, nothing can complete the entry, and Checkout must
  // drop it instead of creating an element without a place.
  d.elements[{1, 11}] = ElementDelta{std::nullopt, movable_state_s("q"), true, IdLp{2, 50}};
  ASSERT_TRUE(st.check_diff(d));
  st.apply_diff(d, DiffApplyMode::Checkout);
  EXPECT_EQ(texts(st), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(st.element(IdLp{1, 11}), nullptr);
  // Under Import the entry is completed from the removed element and shows it again elsewhere.
  MovableListState im = abc();
  MovableListInnerDelta move;
  move.list = {{SlotDiffItem::Kind::Retain, 1, {}}, {SlotDiffItem::Kind::Delete, 1, {}}, {SlotDiffItem::Kind::Retain, 1, {}},
               {SlotDiffItem::Kind::Insert, 0, {IdFull{2, 60, 0}}}};
  // This entry has the opposite gap, a position without a value. The value "b" has to be kept from
  // the record that the slot delete removes, or the element could not reappear in slot {2, 60}.
  move.elements[{1, 11}] = ElementDelta{IdLp{2, 60}, {}, false, std::nullopt};
  ASSERT_TRUE(im.check_diff(move));
  im.apply_diff(move, DiffApplyMode::Import);
  EXPECT_EQ(texts(im), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(MovableListState, DiffEventsInUserIndices) {
  using K = SlotDiffItem::Kind;
  // In the event text r keeps, + inserts, d deletes, and a trailing m marks an insertion as a
  // move. An overwrite of b reads "r1 +1 d1": keep a, insert the new value, delete the old one.
  struct Case {
    const char* name;
    MovableListInnerDelta diff;
    DiffApplyMode mode;
    const char* event;
    std::vector<std::string> after;
  };
  MovableListInnerDelta del_b;
  del_b.list = {{K::Retain, 1, {}}, {K::Delete, 1, {}}};
  MovableListInnerDelta move_a;  // a shown at a new slot after c
  move_a.list = {{K::Retain, 3, {}}, {K::Insert, 0, {IdFull{5, 40, 0}}}};
  // The diff deletes no slot itself. The "d1" in the expected event arises because a is no longer
  // shown at user index 0 once it points at {5, 40}; then b and c are kept and a is inserted as a
  // move.
  move_a.elements[{1, 10}] = ElementDelta{IdLp{5, 40}, {}, false, std::nullopt};
  MovableListInnerDelta move_b_away;  // b's slot goes, b shows again at the end
  move_b_away.list = {{K::Retain, 1, {}}, {K::Delete, 1, {}}, {K::Retain, 1, {}}, {K::Insert, 0, {IdFull{2, 60, 0}}}};
  move_b_away.elements[{1, 11}] = ElementDelta{IdLp{2, 60}, {}, false, std::nullopt};
  MovableListInnerDelta hidden_only;  // a new slot nobody points at, then removed again
  // The slot changes op indices only. No element points at it, so in user indices nothing happened
  // and the event must be empty.
  hidden_only.list = {{K::Insert, 0, {IdFull{3, 70, 0}}}};
  MovableListInnerDelta to_unknown_slot;  // c pointed at a slot that does not exist
  // With its position on a slot the list does not have, c is no longer visible, so the event
  // deletes user index 2 although the diff names no slot to remove.
  to_unknown_slot.elements[{1, 12}] = ElementDelta{IdLp{9, 99}, {}, false, std::nullopt};
  const Case cases[] = {
      {"delete", del_b, DiffApplyMode::Checkout, "r1 d1", {"a", "c"}},
      {"set", set_value({1, 11}, "x", {4, 30}), DiffApplyMode::Import, "r1 +1 d1", {"a", "x", "c"}},
      {"older set", set_value({1, 11}, "x", {4, 1}), DiffApplyMode::Import, "", {"a", "b", "c"}},
      {"move", move_a, DiffApplyMode::Import, "d1 r2 +1m", {"b", "c", "a"}},
      {"slot removed, element shown elsewhere", move_b_away, DiffApplyMode::Import, "r1 d1 r1 +1m", {"a", "c", "b"}},
      {"invisible slot", hidden_only, DiffApplyMode::Import, "", {"a", "b", "c"}},
      {"position on a missing slot", to_unknown_slot, DiffApplyMode::Checkout, "r2 d1", {"a", "b"}},
  };
  for (const Case& c : cases) {
    MovableListState st = abc();
    ASSERT_TRUE(st.check_diff(c.diff)) << c.name;
    EXPECT_EQ(list_event_text(st.apply_diff_and_convert(c.diff, c.mode)), c.event) << c.name;
    EXPECT_EQ(texts(st), c.after) << c.name;
  }
  // Containers the event inserts are handed over.
  MovableListState st = abc();
  const auto child = ContainerID::normal(3, 5, ContainerType{ContainerKind::Map});
  MovableListInnerDelta to_child = set_value({1, 12}, "", {4, 30});
  // The helper builds string values only, so the container replaces the placeholder here, keeping
  // the value id {4, 30} that lets the set win.
  to_child.elements[{1, 12}].value = VornValue::container(child);
  std::vector<ContainerID> seen;
  EXPECT_EQ(list_event_text(st.apply_diff_and_convert(to_child, DiffApplyMode::Import, [&](const ContainerID& id) { seen.push_back(id); })),
            "r2 +1 d1");
  EXPECT_EQ(seen, std::vector<ContainerID>{child});
}

// A snapshot written table by table: slot rows (hidden_after, element id from slot, set id from
// element), slot ids (peer index, counter, offset), element ids and set ids (peer index, lamport).
struct RawMovable {
  std::vector<PeerID> peers{1};
  // The first row is the sentinel, which stands for no value and only counts hidden slots in front
  // of the first visible one. A later row takes one list value and one slot id, then as many
  // further slot ids as it hides. A true flag means that id is derived and has no entry in its
  // table.
  std::vector<std::tuple<std::uint64_t, bool, bool>> rows;
  // A slot's lamport is its counter plus the offset, so {0, 5, -6} gives -1, which the decoder
  // refuses as negative.
  std::vector<std::tuple<std::uint64_t, std::int32_t, std::int32_t>> slot_ids;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> elem_ids, set_ids;

  ByteVector bytes() const {
    ByteVector out;
    write_peer_table(out, peers);
    put_uleb(out, std::uint64_t{4});
    std::vector<std::uint64_t> h, sp, ep, tp;
    std::vector<bool> f1, f2;
    std::vector<std::int32_t> sc, so;
    std::vector<std::uint32_t> el, tl;
    // The comma chain is one statement, so the three pushes run for each row and the columns stay
    // equally long.
    for (auto [a, b, c] : rows) h.push_back(a), f1.push_back(b), f2.push_back(c);
    for (auto [a, b, c] : slot_ids) sp.push_back(a), sc.push_back(b), so.push_back(c);
    for (auto [a, b] : elem_ids) ep.push_back(a), el.push_back(b);
    for (auto [a, b] : set_ids) tp.push_back(a), tl.push_back(b);
    // The tables carry no names, so the decoder knows them by order alone: rows, slot ids, element
    // ids, set ids.
    write_table(out, {delta_rle_column<std::uint64_t>(h), bool_rle_column(f1), bool_rle_column(f2)});
    write_table(out, {delta_rle_column<std::uint64_t>(sp), delta_rle_column<std::int32_t>(sc), delta_rle_column<std::int32_t>(so)});
    write_table(out, {delta_rle_column<std::uint64_t>(ep), delta_rle_column<std::uint32_t>(el)});
    write_table(out, {delta_rle_column<std::uint64_t>(tp), delta_rle_column<std::uint32_t>(tl)});
    return out;
  }
};

TEST(MovableListState, MalformedSnapshotsFailWithTheirReason) {
  // The cases share these two values, so a snapshot that agrees with them has the sentinel and two
  // more rows. With one row behind the sentinel a value is left over; with three, one is missing.
  const VornValue two = VornValue::list_from_vec({movable_state_s("a"), movable_state_s("b")});
  struct Case {
    const char* name;
    RawMovable raw;
    std::string text;
  };
  // Cases are shaped so that the intended check is the one that fires. In "duplicate slot" the
  // second row stores its own element id {0, 9}; if it were derived, two equal slots would also
  // yield two equal element ids. In "duplicate hidden slot" the repeated id goes to the slot
  // hidden behind the first value.
  const Case cases[] = {
      {"value left over", {{1}, {{0, true, true}, {0, true, true}}, {{0, 0, 5}}, {}, {}}, "unused list value"},
      {"value missing", {{1}, {{0, true, true}, {0, true, true}, {0, true, true}, {0, true, true}}, {{0, 0, 5}, {0, 1, 5}, {0, 2, 5}}, {}, {}}, "missing list value"},
      {"no rows", {{1}, {}, {}, {}, {}}, "missing sentinel item"},
      {"slot id left over", {{1}, {{0, true, true}, {0, true, true}, {0, true, true}}, {{0, 0, 5}, {0, 1, 5}, {0, 2, 5}}, {}, {}}, "unused list item id"},
      {"element id left over", {{1}, {{0, true, true}, {0, true, true}, {0, true, true}}, {{0, 0, 5}, {0, 1, 5}}, {{0, 3}}, {}}, "unused element id"},
      {"hidden slot missing", {{1}, {{2, true, true}}, {{0, 0, 5}}, {}, {}}, "missing invisible list item id"},
      {"duplicate element", {{1}, {{0, true, true}, {0, false, true}, {0, false, true}}, {{0, 0, 5}, {0, 1, 5}}, {{0, 9}, {0, 9}}, {}}, "duplicate element id"},
      {"element lamport max", {{1}, {{0, true, true}, {0, false, true}, {0, true, true}}, {{0, 0, 5}, {0, 1, 5}}, {{0, 4294967295u}}, {}}, "element id lamport out of range"},
      {"set id peer", {{1}, {{0, true, true}, {0, true, false}, {0, true, true}}, {{0, 0, 5}, {0, 1, 5}}, {}, {{3, 1}}}, "peer index out of range"},
      {"duplicate slot", {{1}, {{0, true, true}, {0, true, true}, {0, false, true}}, {{0, 0, 5}, {0, 0, 5}}, {{0, 9}}, {}}, "duplicate list item id"},
      {"duplicate hidden slot", {{1}, {{0, true, true}, {1, true, true}, {0, true, true}}, {{0, 0, 5}, {0, 0, 5}, {0, 1, 5}}, {}, {}}, "duplicate list item id"},
      {"slot lamport", {{1}, {{0, true, true}, {0, true, true}, {0, true, true}}, {{0, 5, -6}, {0, 1, 5}}, {}, {}}, "negative lamport"},
  };
  for (const auto& c : cases) {
    auto r = MovableListState::decode_snapshot(kMovableStateIdx, two, c.raw.bytes());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().get<err::DecodeError>()->text, "Decode movable list state failed: " + c.text) << c.name;
  }
  // Hidden slots before the first visible one are counted by the sentinel.
  RawMovable hidden{{1}, {{1, true, true}, {0, true, true}, {0, true, true}}, {{0, 7, 0}, {0, 0, 5}, {0, 1, 5}}, {}, {}};
  auto ok = MovableListState::decode_snapshot(kMovableStateIdx, two, hidden.bytes());
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->op_len(), 3u);
  EXPECT_EQ(ok->user_len(), 2u);
  // The sentinel hides one slot, so the first id, {0, 7, 0}, belongs to it and the next two go to
  // a and b.
  EXPECT_FALSE(ok->slots()[0].pointed_by);
  EXPECT_EQ(texts(*ok), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*round_trip(*ok), *ok);
  // The tables are the ones just accepted; the refusal comes from the value, which is a string and
  // not a list.
  EXPECT_FALSE(MovableListState::decode_snapshot(kMovableStateIdx, movable_state_s("a"), hidden.bytes()));
}

// Slot rows of one sentinel hiding `hidden` slots, whose ids are `runs` runs of `run` rows each:
// peer 1 with counters (and lamports) 1, 2, 3, ... A few bytes stand for every one of them.
ByteVector hidden_slot_runs(std::uint64_t hidden, std::uint64_t run, int runs) {
  ByteVector out;
  write_peer_table(out, std::vector<PeerID>{1});
  put_uleb(out, std::uint64_t{4});
  ByteVector hidden_col;
  put_uleb(hidden_col, zigzag64(-1));  // a literal of one value
  // The column stores differences, and the first is taken from 0, so this single delta is the
  // count itself.
  put_uleb(hidden_col, zigzag128(static_cast<i128>(hidden)));
  ByteVector peer, counter, offset;
  for (int i = 0; i < runs; ++i) {
    // A positive count heads a run that repeats one delta, in contrast to the negative count of a
    // literal. A run of a billion rows thus costs only a few bytes per column.
    for (ByteVector* col : {&peer, &counter, &offset}) put_uleb(*col, zigzag64(static_cast<std::int64_t>(run)));
    peer.push_back(0x00);
    counter.push_back(0x02);  // each counter one past the one before
    offset.push_back(0x00);
  }
  write_table(out, {hidden_col, {0x00, 0x01}, {0x00, 0x01}});
  write_table(out, {peer, counter, offset});
  // The sentinel shows no element, so the element id and set id tables are empty.
  write_table(out, {{}, {}});
  write_table(out, {{}, {}});
  return out;
}

TEST(MovableListState, InvisibleSlotsAreBoundedByWhatWasStored) {
  const VornValue none = VornValue::list_from_vec({});
  // Slots claimed by the billion in a few dozen bytes are refused before they are built.
  for (const auto& [hidden, run, runs] : {std::tuple{2'000'000'000ull, 1'000'000'000ull, 2}, std::tuple{80'000ull, 80'000ull, 1}}) {
    const ByteVector bytes = hidden_slot_runs(hidden, run, runs);
    ASSERT_LT(bytes.size(), 100u);
    auto r = MovableListState::decode_snapshot(kMovableStateIdx, none, bytes);
    ASSERT_FALSE(r) << hidden;
    EXPECT_EQ(r.error().get<err::DecodeError>()->text, "Decode movable list state failed: too many invisible list items");
  }
  // Past the free allowance, invisible slots beside visible values are allowed in proportion to
  // them: devices that moved the same values at once leave invisible slots behind per value.
  RawMovable moved;
  VornValue::List values;
  // The first 70,000 of the 72,000 slot ids go to the sentinel's hidden slots and the last 2,000
  // to the values.
  moved.rows.push_back({70'000, true, true});
  for (std::int32_t i = 0; i < 2'000; ++i) {
    values.push_back(VornValue::from_i64(i));
    moved.rows.push_back({0, true, true});
  }
  for (std::int32_t i = 0; i < 72'000; ++i) moved.slot_ids.push_back({0, i, 0});
  const ByteVector bytes = moved.bytes();
  // The input is as short here as in the refused cases, so it is the 2,000 visible values that
  // make 70,000 hidden slots acceptable, not the number of bytes.
  ASSERT_LT(bytes.size(), 100u);
  auto both = MovableListState::decode_snapshot(kMovableStateIdx, VornValue::list_from_vec(std::move(values)), bytes);
  ASSERT_TRUE(both) << both.error().to_string();
  EXPECT_EQ(both->op_len(), 72'000u);
  EXPECT_EQ(both->user_len(), 2'000u);
}

}  // namespace
}  // namespace vorn
