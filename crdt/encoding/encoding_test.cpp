/*
 * Pins the encodings down in three ways: literal bytes for what the writers produce, round trips
 * through the readers, and damaged input that must be refused. The literal bytes matter on their
 * own, since a round trip would still pass if writer and reader changed together. Op values and
 * container records hold key indexes, so a test must read them with the same register that wrote
 * them. For op rows, a randomised test runs the bulk reader beside a plain row-by-row one and
 * demands the same outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "crdt/columnar/record_frame.h"
#include "crdt/common/id_codec.h"
#include "crdt/encoding/compact_value.h"
#include "crdt/encoding/container_table.h"
#include "crdt/encoding/op_rows.h"
#include "crdt/encoding/op_value.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;

ByteVector compact(const VornValue& v) {
  ByteVector out;
  write_compact_value(out, v);
  return out;
}

TEST(CompactForms, ByteCases) {
  const ContainerType text{ContainerKind::Text, 0};
  struct Case {
    const char* name;
    ByteVector got, want;
  };
  ByteVector markdown, normal, id300, id_neg, empty_ids, unknown9, strings, numbers, names;
  const ByteVector ab = {'a', 'b'};
  // The second item is empty and must still leave its length byte, so that the count of two stays
  // true.
  const std::span<const std::uint8_t> items[] = {ab, {}};
  write_compact_byte_string_list(strings, items);
  const std::uint64_t u64s[] = {1, 300};
  write_compact_u64_list(numbers, u64s);
  const InternalString keys[] = {"k"};
  write_compact_interned_string_list(names, keys);
  write_compact_container_id(markdown, ContainerID::root("markdown", text));
  write_compact_container_id(normal, ContainerID::normal(5, 0, {ContainerKind::Map, 0}));
  write_compact_id(id300, {300, 2});
  write_compact_id(id_neg, {1, -1});
  write_compact_id_list(empty_ids, {});
  write_compact_container_id(unknown9, ContainerID::normal(5, 0, {ContainerKind::Unknown, 9}));
  // Integers are zigzag here: counter 2 is written as 4 and -1 as 1, while the peer 300 is plain
  // LEB128, AC 02. The last byte of a container id is its kind, with Text 0 and Map 1, which
  // differs from the container table's codes (Map 0, Text 2). An unknown kind writes the number it
  // carries, so 9 stays 9.
  const Case cases[] = {
      {"null", compact(VornValue()), {0x00}},
      {"true", compact(VornValue::from_bool(true)), {0x01, 0x01}},
      {"i64 -1", compact(VornValue::from_i64(-1)), {0x03, 0x01}},
      {"abc", compact(VornValue::from_string("abc")), {0x04, 0x03, 0x61, 0x62, 0x63}},
      {"empty binary", compact(VornValue::from_binary({})), {0x08, 0x00}},
      {"empty list", compact(VornValue::list_from_vec({})), {0x05, 0x00}},
      {"empty map", compact(VornValue::empty_map()), {0x06, 0x00}},
      {"double 1.0", compact(VornValue::from_double(1.0)), {0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"root markdown", markdown, {0x00, 0x08, 'm', 'a', 'r', 'k', 'd', 'o', 'w', 'n', 0x00}},
      {"normal map", normal, {0x01, 0x05, 0x00, 0x01}},
      {"id 300,2", id300, {0xAC, 0x02, 0x04}},
      {"id 1,-1", id_neg, {0x01, 0x01}},
      {"empty id list", empty_ids, {0x00}},
      {"unknown kind", unknown9, {0x01, 0x05, 0x00, 0x09}},
      {"byte strings", strings, {0x02, 0x02, 'a', 'b', 0x00}},
      {"u64 list", numbers, {0x02, 0x01, 0xAC, 0x02}},
      {"interned strings", names, {0x01, 0x01, 'k'}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(CompactForms, ValuesRoundTripAndReadersRefuse) {
  VornValue::Map m;
  m.emplace("k", VornValue::list_from_vec({VornValue::from_i64(-5), VornValue::from_string("x")}));
  m.emplace("long key over seven", VornValue::container(ContainerID::normal(7, -3, {ContainerKind::Unknown, 9})));
  const VornValue v = VornValue::map_from_entries(std::move(m));
  const ByteVector bytes = compact(v);
  ByteCursor c(bytes);
  // Equality of the value shows that nothing was lost, and the empty cursor that the reader
  // stopped exactly at the value's end.
  EXPECT_EQ(decode_state_value(c).value(), v);
  EXPECT_TRUE(c.empty());

  struct Refusal {
    ByteVector bytes;
    const char* reason;
  };
  ByteVector huge = {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};  // announces a length over ten bytes
  huge = {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0, 0, 0, 0};                 // 2^40 bytes, ten bytes follow
  // Each entry breaks one rule. 05 02 00 announces two list items and holds one; 07 02 has a root
  // flag that is neither 0 nor 1; 07 01 05 00 stops before the kind byte. The last entry shows
  // that the leading variant is itself read as a varint: its fifth byte adds 16 shifted by 28
  // bits, which is 2^32 and more than 32 bits can hold.
  const Refusal refusals[] = {
      {huge, "Hit the end of buffer, expected more data"},
      {{0x09}, "The original data was not well encoded"},
      {{0x01, 0x02}, "Found a bool that wasn't 0 or 1"},
      {{0x04, 0x01, 0xFF}, "Tried to parse invalid utf-8"},
      {{0x05, 0x02, 0x00}, "Hit the end of buffer, expected more data"},
      {{0x07, 0x02}, "The original data was not well encoded"},
      {{0x07, 0x01, 0x05, 0x00}, "Hit the end of buffer, expected more data"},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, "Found a varint that didn't terminate. Is the usize too big for this platform?"},
  };
  for (const auto& r : refusals) {
    ByteCursor rc(r.bytes);
    auto got = decode_state_value(rc);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), std::string("Decode error: (Decode snapshot value failed: ") + r.reason + ")");
  }
}

TEST(CompactForms, DuplicateKeysDeepNestingAndStateParts) {
  // Two entries under the key "a", I64 1 (zigzag 02) and then I64 2 (zigzag 04). The map must end
  // up with one entry holding the later value.
  const ByteVector dup = {0x06, 0x02, 0x01, 'a', 0x03, 0x02, 0x01, 'a', 0x03, 0x04};
  ByteCursor c(dup);
  auto v = decode_state_value(c).value();
  ASSERT_EQ(v.as_map().size(), 1u);
  EXPECT_EQ(v.as_map().at("a").as_i64(), 2);

  // A million lists, each holding just the next, with a null in the innermost. A reader or writer
  // that recursed once per level would be likely to exhaust the call stack. Comparing the
  // re-encoded bytes takes the writer through the same depth, and letting go of the value at the
  // end of the test does so for its destruction.
  ByteVector deep;
  for (int i = 0; i < 1'000'000; ++i) {
    deep.push_back(0x05);
    deep.push_back(0x01);
  }
  deep.push_back(0x00);
  ByteCursor dc(deep);
  auto d = decode_state_value(dc);
  ASSERT_TRUE(d);
  EXPECT_EQ(compact(*d), deep);

  // No 05 or 06 tag leads these parts. The list is count 2, I64 1 and null, which leaves AA as the
  // unread rest. The map input names "b" before "a", so finding "a" first shows that the result is
  // ordered by key and not by arrival.
  const ByteVector list_part = {0x02, 0x03, 0x02, 0x00, 0xAA};
  auto [list, rest] = decode_list_value(list_part, false).value();
  EXPECT_EQ(list.as_list().size(), 2u);
  EXPECT_EQ(rest.size(), 1u);
  const ByteVector map_part = {0x02, 0x01, 'b', 0x00, 0x01, 'a', 0x01, 0x01};
  auto [entries, tail] = decode_map_value_entries(map_part).value();
  EXPECT_EQ(entries.begin()->first, "a");
  EXPECT_TRUE(tail.empty());
}

TEST(CompactForms, StrictLeb128AndIdLists) {
  struct Case {
    ByteVector bytes;
    std::optional<std::uint64_t> value;
    std::size_t consumed;
  };
  // Nine bytes carry 63 bits, so the tenth can add only bit 63. In the second case the tenth byte,
  // 82, is too large and has its continuation bit set: the reader goes on through 01, consumes
  // eleven bytes and leaves 07. Input that ends in the middle of a number leaves the cursor where
  // it was.
  const Case cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~0ull, 10},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x82, 0x01, 0x07}, std::nullopt, 11},
      {{0x80}, std::nullopt, 0},
  };
  for (const auto& k : cases) {
    ByteCursor c(k.bytes);
    auto r = read_leb128_u64_strict(c);
    EXPECT_EQ(r.has_value(), k.value.has_value());
    if (r) {
      EXPECT_EQ(*r, *k.value);
    }
    EXPECT_EQ(k.bytes.size() - c.remaining(), k.consumed);
  }
  // Each id here takes two bytes, peer 1 and counter -1, so ten bytes hold five ids. The announced
  // million must end as a plain end of input.
  const ByteVector ten(10, 0x01);
  ByteCursor c(ten);
  auto ids = read_compact_id_list_body(c, 1'000'000);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error(), CompactError::End);
  const ByteVector name = {0x08, 'c', 'o', 'u', 'n', 't', 'e', 'r', '1'};
  ByteCursor nc(name);
  auto s = read_compact_interned_string(nc).value();
  // The eight bytes of "counter1" are too many for the inline form, so this reads a string that is
  // stored outside the handle.
  EXPECT_FALSE(s.is_inline());
  EXPECT_EQ(s.as_str(), "counter1");
}

// The register belongs to the caller because map keys and mark names are written as indexes into
// it; the bytes alone cannot be read back without it.
ByteVector op_bytes(const EncodedValue& v, KeyRegister& keys) {
  ByteVector out;
  write_op_value(out, v, keys);
  return out;
}

TEST(OpValues, ByteCases) {
  KeyRegister keys;
  struct Case {
    const char* name;
    EncodedValue value;
    ByteVector want;
  };
  // Op integers are signed LEB128, not zigzag. Bit 6 of the last byte is the sign, so 64 needs a
  // second byte (C0 00), as does -65 (BF 7F), while -1 fits in 7F. Doubles are big-endian here,
  // unlike in the compact form, and the tags differ as well: a list is 07 and a string 05. A tree
  // move without a parent leaves the parent index out altogether, and a future value writes its
  // length and data but not its kind.
  const Case cases[] = {
      {"i64 -1", std::int64_t{-1}, {0x7F}},
      {"i64 64", std::int64_t{64}, {0xC0, 0x00}},
      {"i64 -65", std::int64_t{-65}, {0xBF, 0x7F}},
      {"f64 1.0", 1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"list", VornValue::list_from_vec({VornValue::from_i64(1), VornValue::from_string("a")}),
       {0x07, 0x02, 0x03, 0x01, 0x05, 0x01, 0x61}},
      {"tree move, no parent", EncodedTreeMove{1, true, 0, 2}, {0x01, 0x01, 0x02}},
      {"delete once", UnitKind{ValueKind::DeleteOnce}, {}},
      {"future", FutureValue{17, std::span<const std::uint8_t>()}, {0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(op_bytes(c.value, keys), c.want) << c.name;

  struct TypeCase {
    std::uint8_t byte;
    ValueKind kind;
    std::uint8_t future;
  };
  // Only the low seven bits count: 0–15 the kinds in order, 16 a raw tree move, 17 and above a
  // kind of a newer version whose number is kept.
  const TypeCase types[] = {{0x91, ValueKind::Future, 17}, {0x90, ValueKind::RawTreeMove, 0}, {0x83, ValueKind::I64, 0},
                            {0x03, ValueKind::I64, 0},     {0x10, ValueKind::RawTreeMove, 0}, {0x11, ValueKind::Future, 17},
                            {0x7F, ValueKind::Future, 127}, {0x0F, ValueKind::ListSet, 0}};
  for (const auto& t : types) {
    const auto got = value_type_from_byte(t.byte);
    EXPECT_EQ(got.kind, t.kind);
    EXPECT_EQ(got.future, t.future);
  }
  // Writing sets the high bit on a future kind: 17 is 0x11, and 0x80 on top gives 0x91. Both bytes
  // read back as 17.
  EXPECT_EQ(value_type_byte({ValueKind::Future, 17}), 0x91);
}

TEST(OpValues, RoundTripsNameContainersAfterTheOpAndRefuseCorruption) {
  KeyRegister keys;
  VornValue::Map m;
  m.emplace("key", VornValue::from_double(-2.5));
  m.emplace("nested", VornValue::list_from_vec({VornValue::from_binary({1, 2}), VornValue()}));
  const VornValue map = VornValue::map_from_entries(std::move(m));
  const EncodedValue values[] = {
      map,
      MarkStart{3, "bold", VornValue::from_bool(true), 4},
      RawTreeMove{1, 2, false, 3, 4, 5},
      ListMove{1, 2, 3},
      ListSet{1, 9, VornValue::from_i64(-7)},
      DeltaInt{-3},
      EncodedContainerIdx{300},
  };
  for (const auto& v : values) {
    const ByteVector bytes = op_bytes(v, keys);
    ByteCursor c(bytes);
    // The kind is not part of the value's bytes, so it has to be passed in. The two closing
    // numbers are the peer and counter of the op, which matter only for values that hold
    // containers.
    auto back = read_op_value(value_type_of(v), c, keys.keys(), 1, 1);
    ASSERT_TRUE(back) << debug_text(v);
    EXPECT_TRUE(c.empty());
    if (auto* want = std::get_if<VornValue>(&v)) {
      EXPECT_EQ(std::get<VornValue>(*back), *want);  // map order is the table's own
    } else {
      EXPECT_EQ(debug_text(*back), debug_text(v));
    }
  }

  // An op value stores just the kind of a container it creates, here Text (2) and Map (0). The id
  // is made up while reading: the op's peer 9, with counters that start at the op's own 10 and go
  // up by one for each container met. Reading in another order would therefore give the containers
  // other ids.
  const ByteVector two_containers = {0x07, 0x02, 0x09, 0x02, 0x09, 0x00};
  ByteCursor c(two_containers);
  auto list = read_op_vorn_value(c, {}, 9, 10).value();
  EXPECT_EQ(list.as_list()[0].as_container(), ContainerID::normal(9, 10, {ContainerKind::Text, 0}));
  EXPECT_EQ(list.as_list()[1].as_container(), ContainerID::normal(9, 11, {ContainerKind::Map, 0}));

  const std::vector<InternalString> one_key = {"k"};
  struct Bad {
    ValueKind kind;
    ByteVector bytes;
  };
  // The map entry names key index 1 while the table has one key, at index 0. The long list count
  // is 1 + 2^28 = 268435457 with nothing behind it. In the I64 case the tenth byte sets bit 63 but
  // has a clear sign bit, so the number is 2^63, one more than an int64 can hold.
  const Bad bad[] = {
      {ValueKind::Str, {0x03, 'a', 'b'}},
      {ValueKind::F64, {0, 0, 0, 0, 0, 0, 0}},
      {ValueKind::VornValue, {0x08, 0x01, 0x01, 0x00}},
      {ValueKind::VornValue, {0x07, 0x81, 0x80, 0x80, 0x80, 0x01}},
      {ValueKind::VornValue, {0x0A}},
      {ValueKind::I64, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
  };
  for (const auto& b : bad) {
    ByteCursor bc(b.bytes);
    auto r = read_op_value({b.kind, 0}, bc, one_key, 1, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<err::DecodeDataCorruptionError>());
  }
}

TEST(OpValues, OwnedValuesOutliveTheirInput) {
  OwnedEncodedValue owned;
  {
    // The input lives on the heap in an inner scope, so it is gone before the text is checked; a
    // value that still pointed into it would be reading freed memory.
    auto input = std::make_unique<ByteVector>(ByteVector{0x03, 'a', 'b', 'c'});
    ByteCursor c(*input);
    auto borrowed = read_op_value({ValueKind::Str, 0}, c, {}, 1, 1).value();
    owned = to_owned(borrowed);
    ByteVector future = {0x02, 0xAA, 0xBB};
    ByteCursor fc(future);
    const auto kept = to_owned(read_op_value(value_type_from_byte(0x91), fc, {}, 1, 1).value());
    // Overwriting the buffer in place shows that the future value holds its own bytes: AA BB still
    // print as 170 and 187, not as zeros.
    future.assign(future.size(), 0);
    EXPECT_EQ(debug_text(kept.as_borrowed()), "Future(Unknown { kind: 17, data: [170, 187] })");
  }
  // The copy must have storage of its own. If it still pointed into the value it was copied from,
  // clearing that value would leave it dangling.
  const OwnedEncodedValue copy = owned;
  owned = {};
  EXPECT_EQ(std::get<StrValue>(copy.as_borrowed()).text, "abc");
}

TEST(ContainerTable, RecordBytesAndIndexChecks) {
  PeerRegister peers;
  KeyRegister keys;
  // Filling the registers first makes the expected indexes differ from 0. The name "c" gets index
  // 2, written as zigzag 4, and peer 200 gets index 1 behind peer 100. The second container of
  // peer 200 finds index 1 again and adds no peer.
  keys.index_of("a");
  keys.index_of("b");
  peers.index_of(100);
  auto records = encode_container_ids({ContainerID::root("c", {ContainerKind::Map, 0}),
                                       ContainerID::normal(200, -1, {ContainerKind::Text, 0}),
                                       ContainerID::normal(200, 1, {ContainerKind::Unknown, 9})},
                                      peers, keys);
  const ByteVector table = write_container_table(records);
  EXPECT_EQ(table, (ByteVector{0x03, 0x04, 0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x02, 0x01, 0x01, 0x04, 0x00, 0x09, 0x01,
                               0x02}));
  auto back = read_container_table(table).value();
  EXPECT_EQ(back, records);
  EXPECT_EQ(decode_container_id(back[2], peers.peers(), keys.keys())->type, (ContainerType{ContainerKind::Unknown, 9}));
  EXPECT_EQ(decode_container_id(back[0], peers.peers(), keys.keys()).value(), ContainerID::root("c", {ContainerKind::Map, 0}));
  // There are three names and two peers, so name index 3 and peer index 2 are each the first value
  // past the end, and -1 tests the negative side.
  EXPECT_FALSE(decode_container_id({true, 0, 0, -1}, peers.peers(), keys.keys()));
  EXPECT_FALSE(decode_container_id({true, 0, 0, 3}, peers.peers(), keys.keys()));
  EXPECT_FALSE(decode_container_id({false, 0, 2, 0}, peers.peers(), keys.keys()));
  EXPECT_FALSE(read_container_table(ByteVector{0x01, 0x05, 0x00, 0x00, 0x00, 0x00}));
  // The count decodes to 33554431 with no record behind it, so the reader must refuse at the first
  // record.
  EXPECT_FALSE(read_container_table(ByteVector{0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST(OpRows, SectionsRoundTripAndTheEmptyOpsSection) {
  // Zero operations still write a whole section with four columns of length zero, while zero
  // delete starts write nothing at all.
  EXPECT_EQ(encode_op_rows({}), (ByteVector{0x01, 0x04, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(encode_delete_start_rows({}).empty());
  const std::vector<OpRow> ops = {{0, 5, 5, 3}, {0, 8, 5, 1}, {2, -1, 8, 1}};
  EXPECT_EQ(decode_op_rows(encode_op_rows(ops)).value(), ops);
  const std::vector<DeleteStartRow> dels = {{0, 7, -3}, {1, 2, 4}};
  EXPECT_EQ(decode_delete_start_rows(encode_delete_start_rows(dels)).value(), dels);
  // A container index above u32 is the conversion error.
  auto big = write_column_table({delta_rle_column<std::int64_t>(std::vector<std::int64_t>{1ll << 32}), {}, {}, {}}, true);
  auto r = decode_op_rows(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "4294967296 cannot be safely converted from i128");
}

// The rows of one change read row by row, with the checks a block's decoder makes of them.
bool change_rows_one_by_one(OpRowReader& reader, std::uint32_t len, std::size_t containers, std::vector<OpRow>& out) {
  // The output is cleared even for a length of 0, and rows are added before they are checked.
  // After a refusal it may thus end with the offending row, so callers may compare it only on
  // success.
  out.clear();
  // Held in 64 signed bits so that any 32-bit length fits and the comparison with atom_len is made
  // without wrapping.
  std::int64_t left = len;
  while (left > 0) {
    auto row = reader.next();
    // A read error and the end of the section count alike here: either way the change still lacks
    // atoms.
    if (!row || !*row) return false;
    out.push_back(**row);
    if ((*row)->container_index >= containers || (*row)->atom_len == 0 || (*row)->atom_len > left) return false;
    left -= (*row)->atom_len;
  }
  return true;
}

TEST(OpRows, ChangeRowsMatchRowByRowReads) {
  // The fixed seed makes each run draw the same cases, so the round number in a failure message is
  // enough to find it again.
  std::mt19937_64 rng(0x0b5e55ed);
  std::size_t filled = 0;
  std::size_t refused = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<OpRow> rows(rng() % 40);
    for (OpRow& r : rows) {
      r.container_index = static_cast<std::uint32_t>(rng() % 3);
      r.property = static_cast<std::int32_t>(rng() % 7) - 2;
      r.value_kind = static_cast<std::uint8_t>(rng() % 3);
      // Mostly short operations; now and then an empty one or one longer than any change.
      const std::uint64_t pick = rng() % 20;
      r.atom_len = pick == 0 ? 0 : pick == 1 ? 1000 : static_cast<std::uint32_t>(1 + pick % 4);
    }
    ByteVector bytes = encode_op_rows(rows);
    // Damaged sections too: a byte changed or the end cut off.
    if (rng() % 3 == 0 && bytes.size() > 6) {
      // The first six bytes stay as they are, so the damage falls further inside the section. The
      // size test above keeps the modulus from being zero, and a cut removes at least one byte.
      if (rng() % 2 == 0) bytes[6 + rng() % (bytes.size() - 6)] = static_cast<std::uint8_t>(rng());
      else bytes.resize(6 + rng() % (bytes.size() - 6));
    }
    auto fast = OpRowReader::open(bytes);
    auto slow = OpRowReader::open(bytes);
    ASSERT_EQ(fast.has_value(), slow.has_value());
    // Damage may already stop the section from opening. Both readers must then agree on that, and
    // there is nothing more to compare.
    if (!fast) continue;
    std::vector<OpRow> got;
    std::vector<OpRow> want;
    ColumnarError error;
    // Mostly every container index the rows use is in the block's table; now and then not.
    const std::size_t containers = rng() % 5 == 0 ? 1 + rng() % 2 : 3;
    std::size_t at = 0;  // rows read so far, while the section is whole
    // The loop ends at the first refusal, at a read error or when next() reports the end. A length
    // of 0 succeeds without moving forward, so the loop relies on a later draw to finish.
    for (;;) {
      // Mostly the length of the next few rows, as a change of them would have; now and then any.
      std::uint64_t len = 0;
      if (rng() % 4 != 0) {
        // The sum of up to three whole rows gives a length that ends on a row boundary. The
        // position only steers which lengths are tried; both readers get the same length, so the
        // comparison does not depend on it.
        for (std::size_t k = rng() % 4; k > 0 && at < rows.size(); --k) len += rows[at++].atom_len;
      } else {
        len = rng() % 9;
      }
      len = std::min<std::uint64_t>(len, UINT32_MAX);
      const bool ok = fast->read_rows_filling(static_cast<std::uint32_t>(len), containers, got, error);
      ASSERT_EQ(ok, change_rows_one_by_one(*slow, static_cast<std::uint32_t>(len), containers, want))
          << "round " << round;
      if (!ok) {
        ++refused;
        // Nothing is compared after a refusal, neither the partly filled rows nor where the two
        // readers stopped.
        break;
      }
      ASSERT_EQ(got, want) << "round " << round;
      ++filled;
      // The vector is reused between calls, so this also catches a bulk reader that leaves the
      // rows of the last change in place.
      if (len == 0) {
        EXPECT_TRUE(got.empty());
      }
      // The rows left over read the same from both.
      if (rng() % 4 == 0) {
        // Mixing single reads with bulk ones checks that a bulk read leaves the column decoders at
        // the right row, even within a run of equal values.
        auto a = fast->next();
        auto b = slow->next();
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a) break;
        ASSERT_EQ(*a, *b);
        if (!*a) break;
        ++at;
      }
    }
  }
  // These floors keep the test from passing without having tested much, as it would if nearly all
  // rounds failed to open or were refused at once.
  EXPECT_GT(filled, 1000u);
  EXPECT_GT(refused, 300u);
}

TEST(ColumnCodec, StrategyBytesInRecordFrames) {
  struct Case {
    const char* name;
    ByteVector got, want;
  };
  const std::vector<std::uint8_t> rle = {7, 7, 7, 1, 2, 3, 3};
  const std::vector<std::int64_t> delta = {10, 20, 30, 25};
  const std::vector<std::int64_t> dod = {10, 12, 14, 17};
  const std::vector<std::uint64_t> frame_a = {5, 6, 7, 8};
  const std::vector<bool> frame_b = {true, true, false, false};
  // A run starts with its zigzag length and a stretch of literals with a negative one: 06 07 is
  // three sevens, 03 01 02 the two literals 1 and 2. Delta columns do the same to the differences,
  // the first taken from 0, so 10, 20, 30, 25 becomes 10 three times and then -5. Bool columns
  // hold only run lengths, beginning with false, hence the leading 00 before two trues and two
  // falses.
  const Case cases[] = {
      {"rle", rle_column<std::uint8_t>(rle), {0x06, 0x07, 0x03, 0x01, 0x02, 0x04, 0x03}},
      {"delta rle", delta_rle_column<std::int64_t>(delta), {0x06, 0x14, 0x01, 0x09}},
      {"delta of delta", delta_of_delta_column(dod).value(), {0x01, 0x14, 0x03, 0xA0, 0xA8, 0x00}},
      {"delta of delta, none", delta_of_delta_column({}).value(), {0x00, 0x00}},
      {"frame",
       write_column_table({delta_rle_column<std::uint64_t>(frame_a), bool_rle_column(frame_b)}, false),
       {0x02, 0x04, 0x01, 0x0A, 0x06, 0x02, 0x03, 0x00, 0x02, 0x02}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  const ByteVector frame = cases[4].want;
  auto cols = read_column_table(frame, 2, false).value();
  EXPECT_EQ(read_delta_rle_column<std::uint64_t>(cols[0]).value(), frame_a);
  EXPECT_EQ(read_bool_rle_column(cols[1]).value(), frame_b);
  EXPECT_EQ(read_rle_column<std::uint8_t>(cases[0].want).value(), rle);
  // The second differences 2, 0 and 1 take 9, 1 and 9 bits. Those 19 bits fill two bytes and three
  // bits of a third, and the 03 before them is that last bit count.
  EXPECT_EQ(read_delta_of_delta_column(cases[2].want).value(), dod);

  // The frame holds two columns, so asking for three reports a missing field. In the input further
  // down, a column announces five bytes and one follows, which is an unexpected end instead.
  auto few = read_column_table(frame, 3, false);
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().wire, WireError::MissingField);
  EXPECT_EQ(debug_text(few.error()), "SerializeError(MissingField)");
  EXPECT_EQ(debug_text(ColumnarError::rle_decode("Invalid count")), "RleDecodeError(\"Invalid count\")");
  auto past = read_column_table(ByteVector{0x01, 0x05, 0x01}, 1, false);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().wire, WireError::UnexpectedEnd);
}

TEST(ColumnCodec, ReaderLimits) {
  // 08 05 is a run of four fives, one short of the five asked for. The counterpart below also
  // holds four values; its message has a space before the bracket, and both texts are compared
  // exactly.
  auto short_rle = rle_decode_n<std::uint8_t>(ByteVector{0x08, 0x05}, 5);
  ASSERT_FALSE(short_rle);
  EXPECT_EQ(short_rle.error().text, "The elements of decoder is less than n(5)");
  EXPECT_EQ(VornError::from_columnar(short_rle.error()).to_string(),
            "Decode error: (Failed to decode Columnar: `The elements of decoder is less than n(5)` during rle decoding)");
  auto fewer = delta_of_delta_decode_n(ByteVector{0x01, 0x14, 0x03, 0xA0, 0xA8, 0x00}, 5);
  ASSERT_FALSE(fewer);
  EXPECT_EQ(fewer.error().text, "The elements of decoder is less than n (5)");
  // A byte has eight bits, so a last byte said to use 9 or 255 of them must be refused.
  for (std::uint8_t valid : {9, 0xFF}) {
    const ByteVector bad = {0x00, valid, 0xFF};
    auto r = read_delta_of_delta_column(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Invalid DeltaOfDelta input");
  }
  // Nine FF bytes fill bits 0 to 62 and the closing 01 sets bit 63, giving the largest u64. A
  // closing 02 would set bit 64, so it is refused and not cut down to fit.
  ByteVector ten(9, 0xFF);
  ten.push_back(0x01);
  WireReader ok(ten);
  EXPECT_EQ(ok.u64().value(), ~0ull);
  ten.back() = 0x02;
  WireReader refused(ten);
  EXPECT_EQ(refused.u64().error().wire, WireError::BadVarint);
}

}  // namespace
}  // namespace vorn
