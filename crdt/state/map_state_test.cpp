/*
 * Exercises how the map state settles competing writes, what each diff mode stores and reports,
 * and how snapshots keep deletions. Small one-key diffs from map_state_write go through
 * apply_diff, and both the stored record and the returned delta are looked at, because the two can
 * differ. The decoder gets one good value with hand-built tails, so a failure comes from the tail.
 */
#include "crdt/state/map_state.h"

#include <gtest/gtest.h>

#include "crdt/encoding/compact_value.h"
#include "crdt/state/snapshot_ids.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
const ContainerIdx kMapStateIdx = ContainerIdx::make(2, ContainerType{ContainerKind::Map});
const ContainerID kSelf = ContainerID::root("m", ContainerType{ContainerKind::Map});

// A diff of one key, so the size of a returned delta is either 1, reported, or 0, left out.
MapDelta map_state_write(const std::string& key, std::int64_t v, Lamport lamp, PeerID peer) {
  MapDelta d;
  d.updated[key] = MapValue{VornValue::from_i64(v), lamp, peer};
  return d;
}

TEST(MapState, ConcurrentWritesSettleOnLamportThenPeerInEitherOrder) {
  // Both writes have lamport 5, so the peer decides: value 2 from peer 2 has to win in either
  // order.
  for (bool peer1_first : {true, false}) {
    MapState s(kMapStateIdx);
    auto d1 = map_state_write("a", 1, 5, 1);
    auto d2 = map_state_write("a", 2, 5, 2);
    auto r1 = s.apply_diff(peer1_first ? d1 : d2, DiffApplyMode::Import, kSelf);
    auto r2 = s.apply_diff(peer1_first ? d2 : d1, DiffApplyMode::Import, kSelf);
    ASSERT_NE(s.get("a"), nullptr);
    EXPECT_EQ(s.get("a")->value->as_i64(), 2);
    EXPECT_EQ(s.get("a")->peer, 2u);
    // The stale write is dropped without a word in the output.
    EXPECT_EQ((peer1_first ? r2 : r1).updated.size(), 1u);
    // This picks the report for peer 1's write. It is 1 when that write came first and met an
    // empty map, and 0 when peer 2's write was already held.
    EXPECT_EQ((peer1_first ? r1 : r2).updated.size(), peer1_first ? 1u : 0u);
  }
}

TEST(MapState, ModesDecideWhatWinsAndWhatIsReported) {
  MapState s(kMapStateIdx);
  s.apply_diff(map_state_write("a", 1, 9, 1), DiffApplyMode::Import, kSelf);
  // An equal id is applied again and reported.
  EXPECT_EQ(s.apply_diff(map_state_write("a", 1, 9, 1), DiffApplyMode::ImportGreaterUpdates, kSelf).updated.size(), 1u);
  // Linear takes an older write.
  auto lin = s.apply_diff(map_state_write("a", 3, 2, 1), DiffApplyMode::Linear, kSelf);
  // Lamport 2 replaces the held lamport 9, which an import would have refused.
  EXPECT_EQ(s.get("a")->value->as_i64(), 3);
  EXPECT_EQ(lin.updated.at("a").idlp, (IdLp{1, 2}));
  // Checkout leaves an unchanged value out and reports a removal with the maximal lamport.
  EXPECT_TRUE(s.apply_diff(map_state_write("a", 3, 4, 4), DiffApplyMode::Checkout, kSelf).updated.empty());
  MapDelta rm;
  // An empty optional asks for the record to be removed; a MapValue without a value would record a
  // deletion instead.
  rm.updated["a"] = std::nullopt;
  auto out = s.apply_diff(rm, DiffApplyMode::Checkout, kSelf);
  EXPECT_EQ(out.updated.at("a"), (ResolvedMapValue{std::nullopt, IdLp{0, 4294967295u}}));
  EXPECT_EQ(s.get("a"), nullptr);
  EXPECT_EQ(s.present_count(), 0u);
}

TEST(MapState, LocalDeleteKeepsTheKeyAndRoundTrips) {
  MapState s(kMapStateIdx);
  const auto child = ContainerID::normal(4, 1, ContainerType{ContainerKind::List});
  s.apply_local_op(MapSet{InternalString("x"), VornValue::from_string("hello")}, IdFull{8, 3, 3});
  s.apply_local_op(MapSet{InternalString("kid"), VornValue::container(child)}, IdFull{9, 4, 1});
  s.apply_local_op(MapSet{InternalString("y"), VornValue::from_i64(1)}, IdFull{8, 5, 5});
  EXPECT_EQ(s.get_child_index(child), "kid");
  EXPECT_TRUE(s.apply_local_op(MapSet{InternalString("y"), std::nullopt}, IdFull{9, 6, 2}).empty());
  // The displaced container is returned, while the deletion of the integer above returned nothing.
  EXPECT_EQ(s.apply_local_op(MapSet{InternalString("kid"), std::nullopt}, IdFull{9, 7, 3}), std::vector<ContainerID>{child});
  EXPECT_EQ(s.get("y"), nullptr);
  // Just "x" is left in the value, but "kid" and "y" still have records, and the snapshot below
  // has to carry them.
  EXPECT_EQ(s.get_value().as_map().size(), 1u);

  ByteVector out;
  s.encode_snapshot(out);
  auto [value, rest] = *decode_list_value(out, true);
  auto back = MapState::decode_snapshot(kMapStateIdx, value, rest);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  // The equality above compares the index and the entries but not the counter, so the rebuilt
  // count is checked by itself.
  EXPECT_EQ(back->present_count(), 1u);
}

// The tail after the map value {"x": 1}: keys with no value, then peers, then pairs.
ByteVector tail(ByteVector none_keys, ByteVector pairs) {
  // The table holds the single peer 5, so 0 is the one valid peer index in the pairs.
  ByteVector out = std::move(none_keys);
  write_peer_table(out, std::vector<PeerID>{5});
  out.insert(out.end(), pairs.begin(), pairs.end());
  return out;
}

TEST(MapState, MalformedSnapshotsFailWithTheirReason) {
  VornValue::Map m;
  m.emplace("x", VornValue::from_i64(1));
  const VornValue value = VornValue::map_from_entries(std::move(m));
  struct Case {
    const char* name;
    ByteVector bytes;
    std::string text;
  };
  // Each pair is a peer index and a lamport. The first lamport is 2^32, one more than the largest
  // that fits. 0x81 announces a further byte that is missing, the key past the end claims five
  // bytes where one follows, and 0xFF cannot occur in UTF-8.
  const Case cases[] = {
      {"lamport 2^32", tail({0x00}, {0x00, 0x80, 0x80, 0x80, 0x80, 0x10}), "Decode map state failed: lamport overflow"},
      {"extra byte", tail({0x00}, {0x00, 0x01, 0x00}), "Decode map state failed"},
      {"peer out of range", tail({0x00}, {0x01, 0x01}), "Decode map state failed: peer index out of range"},
      {"cut integer", tail({0x00}, {0x00, 0x81}), "Decode map state failed: invalid integer"},
      {"missing pair for y", tail({0x01, 0x01, 'y'}, {0x00, 0x01}), "Decode map state failed: invalid integer"},
      {"key past end", ByteVector{0x01, 0x05, 'y'}, "Decode map keys_with_none_value failed"},
      {"key not utf-8", ByteVector{0x01, 0x01, 0xFF}, "Decode map keys_with_none_value failed"},
  };
  for (const auto& c : cases) {
    auto r = MapState::decode_snapshot(kMapStateIdx, value, c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().get<err::DecodeError>()->text, c.text) << c.name;
  }
  // "x" comes before "y": the pairs are read in key order.
  auto ok = MapState::decode_snapshot(kMapStateIdx, value, tail({0x01, 0x01, 'y'}, {0x00, 0x01, 0x00, 0x02}));
  ASSERT_TRUE(ok);
  // The first pair, index 0 and lamport 1, goes to "x", although "y" is the key listed in the
  // tail.
  EXPECT_EQ(ok->get("x")->lamp, 1u);
  EXPECT_FALSE(MapState::decode_snapshot(kMapStateIdx, VornValue::from_i64(1), tail({0x00}, {})));
}

}  // namespace
}  // namespace vorn
