/*
 * Drives the list state through its public calls: each test builds a state from values with a
 * starting id, changes it by local ops or diffs where needed, and compares values, ids, children
 * or event text with fixed results. Snapshots are tested in two directions, by writing a state and
 * reading it back, and by feeding hand-built tails to the decoder. Where a diff may not fit,
 * check_diff comes before apply_diff, so that a refusal leaves the state as it was. Ids are
 * written as peer, lamport, counter.
 */
#include "crdt/state/list_state.h"

#include <gtest/gtest.h>

#include <random>

#include "crdt/state/list_event_text.h"

#include "crdt/columnar/record_frame.h"
#include "crdt/encoding/compact_value.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
const ContainerIdx kListStateIdx = ContainerIdx::make(3, ContainerType{ContainerKind::List});

// Lets expected lists be written as plain integers; callers take as_list() of the result to
// compare it with values().
VornValue list_state_ints(std::initializer_list<std::int64_t> xs) {
  VornValue::List l;
  for (auto x : xs) l.push_back(VornValue::from_i64(x));
  return VornValue::list_from_vec(std::move(l));
}

// The bytes after the value: a peer table and the id columns as given.
ByteVector snapshot_tail(std::vector<PeerID> peers, std::vector<std::uint64_t> peer_idx,
                         std::vector<std::int32_t> counters, std::vector<std::int32_t> offsets) {
  // The peer table comes first because the rows refer to it by index. Row i stands for
  // peers[peer_idx[i]] with counters[i] and the lamport counters[i] + offsets[i].
  ByteVector out;
  write_peer_table(out, peers);
  const auto t = write_column_table({delta_rle_column<std::uint64_t>(peer_idx), delta_rle_column<std::int32_t>(counters),
                                     delta_rle_column<std::int32_t>(offsets)},
                                    true);
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

TEST(ListState, EmptyListBytesAndRoundTrip) {
  ListState empty(kListStateIdx);
  ByteVector out;
  empty.encode_snapshot(out);
  // The stored form is pinned byte for byte, so a change of layout fails here even when the
  // encoder and the decoder still agree with each other.
  EXPECT_EQ(out, (ByteVector{0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}));

  ListState s(kListStateIdx);
  s.insert_batch(0, {VornValue::from_i64(1), VornValue::from_string("two"), VornValue::from_bool(true)}, IdFull{7, 20, 10});
  // This insert lands inside the first run, so the snapshot has to keep ids of peer 7 on both
  // sides of one from peer 9. The order becomes 1, the map, "two", true, and the double then goes
  // in at index 4, the end.
  s.insert(1, VornValue::container(ContainerID::normal(9, 4, ContainerType{ContainerKind::Map})), IdFull{9, 3, 4});
  s.insert(5 - 1, VornValue::from_double(2.5), IdFull{7, 40, 30});
  out.clear();
  s.encode_snapshot(out);
  // decode_snapshot takes the value and the id tail separately, so the buffer is split first. The
  // flag is false for a list value and true for a map value.
  auto [value, rest] = *decode_list_value(out, false);
  auto back = ListState::decode_snapshot(kListStateIdx, value, rest);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->get_child_index(ContainerID::normal(9, 4, ContainerType{ContainerKind::Map})), 1u);
}

TEST(ListState, InsertRunAndLocalDeletes) {
  ListState s(kListStateIdx);
  // A batch has one starting id, and element i raises both lamport and counter by i: the third
  // element of {5, 20, 10} is {5, 22, 12}.
  s.insert_batch(0, {VornValue::from_i64(0), VornValue::from_i64(1), VornValue::from_i64(2)}, IdFull{5, 20, 10});
  EXPECT_EQ(s.iter()[0].id, (IdFull{5, 20, 10}));
  EXPECT_EQ(s.iter()[2].id, (IdFull{5, 22, 12}));
  // The counters go on at 13, but the lamport jumps from 22 to 30, so the distance between the two
  // changes from 10 to 17 within one list.
  s.insert_batch(3, {VornValue::from_i64(3), VornValue::from_i64(4), VornValue::from_i64(5)}, IdFull{5, 30, 13});
  // A span of length zero is accepted: it removes nothing and reports no child.
  EXPECT_TRUE(s.apply_local_op(DeleteSpanWithId{{}, DeleteSpan{4, 0}}, {}).empty());
  EXPECT_EQ(s.len(), 6u);
  s.apply_local_op(DeleteSpanWithId{{}, DeleteSpan{4, -2}}, {});  // removes positions 3 and 4
  EXPECT_EQ(s.values(), list_state_ints({0, 1, 2, 5}).as_list());
  const auto child = ContainerID::normal(2, 2, ContainerType{ContainerKind::Text});
  s.apply_local_op(ListInsert{ListValueRun::one(VornValue::container(child)), 1}, IdFull{6, 50, 0});
  EXPECT_EQ(s.get_child_index(child), 1u);
  // The list is 0, child, 1, 2, 5 at this point, so positions 0 and 1 go, and the container among
  // them is handed back.
  EXPECT_EQ(s.apply_local_op(DeleteSpanWithId{{}, DeleteSpan{0, 2}}, {}), std::vector<ContainerID>{child});
  EXPECT_EQ(s.values(), list_state_ints({1, 2, 5}).as_list());
}

TEST(ListState, DiffThatDoesNotFitIsRefusedAndChangesNothing) {
  ListState s(kListStateIdx);
  s.insert_batch(0, {VornValue::from_i64(1), VornValue::from_i64(2), VornValue::from_i64(3)}, IdFull{1, 0, 0});
  struct Case {
    ListDiff diff;
    std::string message;
  };
  // Retains and deletes are measured against the three items held before the diff. The third case
  // fails because 2 + 2 = 4 passes the end, and the last one shows that a full 64-bit length is
  // reported without being cut.
  const Case cases[] = {
      {{{ListDiffItem::retain(5)}}, "list diff retains 5 items but state only has 3"},
      {{{ListDiffItem::retain(4), ListDiffItem::insert({VornValue::from_i64(9)}, {})}}, "list diff retains 4 items but state only has 3"},
      {{{ListDiffItem::retain(2), ListDiffItem::remove(2)}}, "list diff deletes 2 at 2 but state only has 3"},
      {{{ListDiffItem::remove(~std::uint64_t{0})}}, "list diff deletes 18446744073709551615 at 0 but state only has 3"},
  };
  for (const auto& c : cases) {
    auto r = s.check_diff(c.diff);
    ASSERT_FALSE(r) << c.message;
    ASSERT_TRUE(r.error().is<err::Unknown>());
    // rfind with start 0 tests for a prefix; the part of the text after " at " is not compared.
    EXPECT_EQ(r.error().get<err::Unknown>()->text.rfind(c.message + " at ", 0), 0u) << r.error().get<err::Unknown>()->text;
    EXPECT_EQ(s.values(), list_state_ints({1, 2, 3}).as_list());
  }
  ListDiff ok{{ListDiffItem::retain(1), ListDiffItem::remove(1), ListDiffItem::insert({VornValue::from_i64(8), VornValue::from_i64(9)}, {2, 7, 7})}};
  ASSERT_TRUE(s.check_diff(ok));
  s.apply_diff(std::move(ok));
  EXPECT_EQ(s.values(), list_state_ints({1, 8, 9, 3}).as_list());
  // 9 is the second value of the inserted run, so its id is {2, 7, 7} raised by one.
  EXPECT_EQ(s.iter()[2].id, (IdFull{2, 8, 8}));
}

TEST(ListState, DiffWithItsEvent) {
  auto run = [](std::int64_t from, int n) {
    std::vector<VornValue> v;
    for (int i = 0; i < n; ++i) v.push_back(VornValue::from_i64(from + i));
    return v;
  };
  {
    ListState s(kListStateIdx);
    s.insert_batch(0, run(1, 5), IdFull{1, 0, 0});
    ListDeltaRope empty = s.apply_diff_and_convert(ListDiff{});
    EXPECT_TRUE(empty.is_empty());
    EXPECT_EQ(s.values(), list_state_ints({1, 2, 3, 4, 5}).as_list());
    EXPECT_EQ(list_event_text(s.apply_diff_and_convert(ListDiff{{ListDiffItem::retain(3), ListDiffItem::remove(2)}})), "r3 d2");
    EXPECT_EQ(s.values(), list_state_ints({1, 2, 3}).as_list());
  }
  {
    ListState s(kListStateIdx);
    ListDeltaRope event = s.apply_diff_and_convert(ListDiff{{ListDiffItem::insert(run(0, 20), IdFull{4, 100, 50})}});
    // The event cuts the twenty values into pieces of 8, 8 and 4, while the ids in the state run
    // on unbroken: the last has lamport 100 + 19 and counter 50 + 19.
    EXPECT_EQ(list_event_text(event), "+8 +8 +4");
    ASSERT_EQ(s.len(), 20u);
    EXPECT_EQ(s.iter()[19].id, (IdFull{4, 119, 69}));
  }
  {
    // A delete right after an insert removes what followed the inserted run.
    ListState s(kListStateIdx);
    s.insert_batch(0, run(1, 3), IdFull{1, 0, 0});
    ListDeltaRope event = s.apply_diff_and_convert(
        ListDiff{{ListDiffItem::retain(1), ListDiffItem::insert(run(7, 2), IdFull{2, 9, 9}), ListDiffItem::remove(1)}});
    // The retain passes 1 and the insert leaves the cursor behind 8, so the remove takes the old 2
    // and not one of the new values.
    EXPECT_EQ(list_event_text(event), "r1 +2 d1");
    EXPECT_EQ(s.values(), list_state_ints({1, 7, 8, 3}).as_list());
  }
  {
    // Inserted containers are handed over for registration; the state keeps the values.
    const ContainerID a = ContainerID::normal(3, 1, ContainerType{ContainerKind::Map});
    const ContainerID b = ContainerID::root("notes", ContainerType{ContainerKind::Text});
    ListState s(kListStateIdx);
    std::vector<ContainerID> registered;
    ListDeltaRope event = s.apply_diff_and_convert(
        ListDiff{{ListDiffItem::insert({VornValue::from_i64(1), VornValue::container(a), VornValue::from_string("t"),
                                        VornValue::container(b)},
                                       IdFull{1, 0, 0})}},
        [&](const ContainerID& id) { registered.push_back(id); });
    // The callback runs for the two containers in list order and skips the number and the string.
    EXPECT_EQ(registered, (std::vector<ContainerID>{a, b}));
    EXPECT_EQ(list_event_text(event), "+4");
    EXPECT_EQ(s.child_containers(), (std::vector<ContainerID>{a, b}));
    EXPECT_EQ(s.iter()[1].v, VornValue::container(a));
    EXPECT_TRUE(ListState(kListStateIdx).child_containers().empty());
  }
}

TEST(ListState, MalformedSnapshotsFailWithTheirReason) {
  struct Case {
    const char* name;
    VornValue value;
    ByteVector tail;
    std::string text;
  };
  // A peer count of three followed by sixteen bytes, too few for three ids.
  ByteVector truncated{0x03};
  truncated.resize(17, 0);
  // Several cases turn on counter plus offset: 5 with -6 gives lamport -1, and 2147483647 with 1
  // leaves the signed 32-bit range. In the negative counter case the lamport would be a valid 2,
  // so the counter needs a test of its own. The lone 0x80 announces a further byte that is not
  // there. The huge count is 2^61, so at eight bytes an id the byte length would reach 2^64.
  const Case cases[] = {
      {"lengths differ", list_state_ints({1, 2, 3}), snapshot_tail({7}, {0, 0}, {0, 1}, {0, 0}),
       "Decode list state failed: id/value length mismatch"},
      {"negative lamport", list_state_ints({1}), snapshot_tail({7}, {0}, {5}, {-6}),
       "Decode list state failed: negative lamport"},
      {"lamport overflow", list_state_ints({1}), snapshot_tail({7}, {0}, {2147483647}, {1}),
       "Decode list state failed: lamport overflow"},
      {"negative counter", list_state_ints({1}), snapshot_tail({7}, {0}, {-1}, {3}),
       "Decode list state failed: negative counter"},
      {"peer out of range", list_state_ints({1}), snapshot_tail({7}, {1}, {0}, {0}),
       "Decode list state failed: peer index out of range"},
      {"truncated peers", list_state_ints({}), truncated, "Decode list state failed: truncated peer table"},
      {"bad peer count", list_state_ints({}), ByteVector{0x80}, "Decode list state failed: invalid peer table length"},
      {"huge peer count", list_state_ints({}), ByteVector{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20},
       "Decode list state failed: peer table byte length overflow"},
      {"no field", list_state_ints({}), ByteVector{0x00, 0x00}, "Decode list state failed: invalid id table: "},
  };
  for (const auto& c : cases) {
    auto r = ListState::decode_snapshot(kListStateIdx, c.value, c.tail);
    ASSERT_FALSE(r) << c.name;
    ASSERT_TRUE(r.error().is<err::DecodeError>()) << c.name;
    // Comparing just the prefix lets the id table message carry the table reader's own detail at
    // its end.
    EXPECT_EQ(r.error().get<err::DecodeError>()->text.substr(0, c.text.size()), c.text) << c.name;
  }
  // The tail is well formed and empty, so it is the kind of the value that is refused.
  EXPECT_FALSE(ListState::decode_snapshot(kListStateIdx, VornValue::from_i64(1), snapshot_tail({}, {}, {}, {})));
}

TEST(ListStateIteration, CopiesEveryElementInOrderSharingPayloads) {
  EXPECT_TRUE(ListState(kListStateIdx).iter().empty());

  // Four elements, one a string: its copy holds the same payload record, not new bytes.
  ListState four(kListStateIdx);
  const VornValue text = VornValue::from_string("shared");
  four.insert_batch(0, {VornValue::from_i64(1), text, VornValue(), VornValue::from_bool(false)}, IdFull{3, 40, 7});
  const auto elems = four.iter();
  ASSERT_EQ(elems.size(), 4u);
  EXPECT_TRUE(std::get<VornStringValue>(elems[1].v.payload()).same(std::get<VornStringValue>(text.payload())));
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(elems[i].id, (IdFull{3, 40 + static_cast<Lamport>(i), 7 + static_cast<Counter>(i)}));
  EXPECT_EQ(elems[3].v, VornValue::from_bool(false));

  // Inserts at random places spread the elements over many leaves' parents; the copy has each
  // once, in list order, with its id untouched.
  std::mt19937 rng(124);
  ListState many(kListStateIdx);
  // A plain vector given the same inserts serves as the reference.
  std::vector<ListElem> model;
  for (Counter i = 0; i < 1000; ++i) {
    // The + 1 allows an insert behind the last element, and keeps the modulus from being zero
    // while the model is empty.
    const std::size_t at = rng() % (model.size() + 1);
    // Lamports fall while counters rise, so an id worked out from a neighbour's instead of copied
    // would not match.
    const IdFull id{static_cast<PeerID>(1 + rng() % 4), static_cast<Lamport>(5000 - i), i};
    many.insert(at, VornValue::from_i64(i), id);
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), ListElem{VornValue::from_i64(i), id});
  }
  EXPECT_EQ(many.iter(), model);
}

}  // namespace
}  // namespace vorn
