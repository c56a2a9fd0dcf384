#include "crdt/change/block_body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "crdt/columnar/record_frame.h"
#include "crdt/common/utf8.h"
#include "crdt/encoding/op_rows.h"
#include "crdt/encoding/position_arena.h"
#include "crdt/op/op_compare.h"
#include "crdt/oplog/change_store/changes_block.h"

namespace vorn {
namespace {

constexpr PeerID kBlockBodyA = 0xA1, kBlockBodyB = 0xB2, kBlockBodyC = 0xC3;

struct Fixture {
  SharedArena arena;
  ContainerIdx text = *arena.register_container(ContainerID::root("text", {ContainerKind::Text}));
  ContainerIdx map = *arena.register_container(ContainerID::normal(kBlockBodyB, 4, {ContainerKind::Map}));
  ContainerIdx list = *arena.register_container(ContainerID::root("list", {ContainerKind::MovableList}));
  ContainerIdx counter = *arena.register_container(ContainerID::root("n", {ContainerKind::Counter}));
  ContainerIdx tree = *arena.register_container(ContainerID::root("tree", {ContainerKind::Tree}));

  ChangeOp insert_text(Counter c, std::string_view s, std::uint32_t pos) {
    const StrAlloc a = *arena.append_text(s);
    return {c, text,
            ListOpContent{ListInsertText{a.slice, static_cast<std::uint32_t>(a.unicode_end - a.unicode_start), pos}}};
  }
  ChangeOp del(Counter c, ID start, std::int64_t pos, std::int64_t len) {
    return {c, text, ListOpContent{DeleteSpanWithId{start, {pos, len}}}};
  }
  static ChangeOp tree_op(ContainerIdx tree, Counter c, TreeOp::Kind kind, TreeID target, std::optional<TreeID> parent,
                          std::string position) {
    auto t = std::make_shared<TreeOp>();
    t->kind = kind;
    t->target = target;
    t->parent = parent;
    t->position.assign(position.begin(), position.end());
    return {c, tree, std::shared_ptr<const TreeOp>(std::move(t))};
  }
};

Change make_change(Counter counter, Lamport lamport, std::vector<ID> deps, std::int64_t ts, std::vector<ChangeOp> ops,
                   const char* msg = nullptr) {
  Change c;
  c.id = {kBlockBodyA, counter};
  c.lamport = lamport;
  for (const ID& d : deps) c.deps.push(d);
  c.timestamp = ts;
  if (msg) c.commit_msg = std::make_shared<const std::string>(msg);
  c.ops = std::move(ops);
  return c;
}

// Typing, a backspace, a commit message and dependencies on two other peers.
std::vector<Change> typing_block(Fixture& f) {
  std::vector<Change> changes;
  changes.push_back(make_change(0, 10, {{kBlockBodyB, 3}, {kBlockBodyC, 9}}, 1000, {f.insert_text(0, "héllo", 0)}));
  changes.push_back(make_change(5, 15, {{kBlockBodyA, 4}}, 1002,
                                {f.del(5, {kBlockBodyA, 1}, 2, -2), f.insert_text(7, "é", 0)}, "fix"));
  changes.push_back(
      make_change(8, 20, {{kBlockBodyA, 7}, {kBlockBodyC, 12}}, 1100, {f.del(8, {kBlockBodyB, 0}, 0, 1)}));
  return changes;
}

const ListOpContent& list_content(const ChangeOp& op) { return std::get<ListOpContent>(op.content); }

TEST(BlockBody, TypingBlockRoundTripsToTheSameBytes) {
  Fixture f;
  const auto changes = typing_block(f);
  const auto bytes = encode_block(changes, f.arena);

  SharedArena fresh;
  auto decoded = decode_block(bytes, fresh);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().debug_text();
  ASSERT_EQ(decoded->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Change& a = changes[i];
    const Change& b = (*decoded)[i];
    EXPECT_EQ(b.id, a.id) << i;
    EXPECT_EQ(b.lamport, a.lamport) << i;
    EXPECT_TRUE(b.deps == a.deps) << i;
    EXPECT_EQ(b.timestamp, a.timestamp) << i;
    EXPECT_EQ(b.content_len(), a.content_len()) << i;
    ASSERT_EQ(b.ops.size(), a.ops.size()) << i;
    for (std::size_t k = 0; k < a.ops.size(); ++k) {
      EXPECT_EQ(b.ops[k].counter, a.ops[k].counter);
      EXPECT_EQ(fresh.idx_to_id(b.ops[k].container), f.arena.idx_to_id(a.ops[k].container));
    }
  }
  ASSERT_TRUE((*decoded)[1].commit_msg);
  EXPECT_EQ(*(*decoded)[1].commit_msg, "fix");
  const auto& typed = std::get<ListInsertText>(list_content((*decoded)[0].ops[0]));
  EXPECT_EQ(typed.slice.text(), "héllo");
  EXPECT_EQ(typed.unicode_len, 5u);
  const auto& back = std::get<DeleteSpanWithId>(list_content((*decoded)[1].ops[0]));
  EXPECT_EQ(back, (DeleteSpanWithId{{kBlockBodyA, 1}, {2, -2}}));
  EXPECT_EQ(std::get<DeleteSpanWithId>(list_content((*decoded)[2].ops[0])).id_start, (ID{kBlockBodyB, 0}));

  // Writing the decoded changes again, into either arena, gives the stored bytes.
  {
    auto x = *read_encoded_block(bytes);
    auto again_bytes = encode_block(*decoded, fresh);
    auto y = *read_encoded_block(again_bytes);
    auto v = [](std::span<const std::uint8_t> s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(v(x.header), v(y.header));
    EXPECT_EQ(v(x.change_meta), v(y.change_meta));
    EXPECT_EQ(v(x.cids), v(y.cids));
    EXPECT_EQ(v(x.keys), v(y.keys));
    EXPECT_EQ(v(x.ops), v(y.ops));
    EXPECT_EQ(v(x.delete_id_starts), v(y.delete_id_starts));
    EXPECT_EQ(v(x.values), v(y.values));
  }
  EXPECT_EQ(encode_block(*decoded, fresh), bytes);
  auto again = decode_block(bytes, f.arena);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(encode_block(*again, f.arena), bytes);
}

TEST(BlockBody, SectionsOfOtherOpKindsRoundTrip) {
  Fixture f;
  std::vector<ChangeOp> ops;
  Counter n = 0;
  ops.push_back({n++, f.map, MapSet{"title", VornValue::from_string("x")}});
  ops.push_back({n++, f.map, MapSet{"gone", std::nullopt}});
  ops.push_back(
      {n, f.list,
       ListOpContent{ListInsert{ListValueRun::range(std::make_shared<std::vector<VornValue>>(std::vector<VornValue>{
                                                        VornValue::from_i64(1), VornValue::from_i64(2)}),
                                                    0, 2),
                                0}}});
  n += 2;
  ops.push_back({n++, f.list, ListOpContent{ListMoveOp{1, {kBlockBodyC, 7}, 0}}});
  ops.push_back({n++, f.list, ListOpContent{ListSetOp{{kBlockBodyB, 2}, VornValue::from_bool(true)}}});
  ops.push_back({n++, f.text, ListOpContent{StyleStart{0, 3, "bold", VornValue::from_bool(true), TextStyleInfo{4}}}});
  ops.push_back({n++, f.text, ListOpContent{StyleEnd{}}});
  for (double step : {3.0, 3.5, 134217728.0, -3.0, std::nan("")})
    ops.push_back({n++, f.counter, FutureOp{step, 0, {}}});
  ops.push_back(Fixture::tree_op(f.tree, n, TreeOp::Kind::Create, {kBlockBodyA, n}, std::nullopt, "abc"));
  ++n;
  ops.push_back(Fixture::tree_op(f.tree, n++, TreeOp::Kind::Move, {kBlockBodyA, 0}, TreeID{kBlockBodyB, 1}, "b"));
  ops.push_back(Fixture::tree_op(f.tree, n++, TreeOp::Kind::Create, {kBlockBodyB, 5}, TreeID{kBlockBodyB, 1}, "ab"));
  ops.push_back(Fixture::tree_op(f.tree, n++, TreeOp::Kind::Delete, {kBlockBodyB, 5}, std::nullopt, ""));
  ops.push_back(Fixture::tree_op(f.tree, n++, TreeOp::Kind::Move, {kBlockBodyC, 0}, std::nullopt, "ab"));
  const std::vector<Change> changes = {make_change(0, 0, {}, 5, std::move(ops))};
  const auto bytes = encode_block(changes, f.arena);

  auto block = read_encoded_block(bytes);
  ASSERT_TRUE(block.has_value());
  // Positions are numbered in byte order, each once, and written as prefix-compressed rows.
  auto position_rows = decode_position_arena(block->positions);
  ASSERT_TRUE(position_rows.has_value());
  auto positions = expand_position_arena(*position_rows);
  ASSERT_TRUE(positions.has_value());
  EXPECT_EQ(*positions, (std::vector<std::vector<std::uint8_t>>{{'a', 'b'}, {'a', 'b', 'c'}, {'b'}}));
  EXPECT_EQ(std::vector<std::uint8_t>(block->positions.begin(), block->positions.end()),
            (std::vector<std::uint8_t>{0x01, 0x02, 0x04, 0x05, 0x00, 0x02, 0x00,  // a literal run: 0, 2, 0
                                       0x08, 0x03, 0x02, 'a', 'b', 0x01, 'c', 0x01, 'b'}));
  // The root names follow the map keys in the key table.
  auto keys = decode_keys(block->keys);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::vector<InternalString>{"title", "gone", "bold", "list", "text", "n", "tree"}));
  // The deleted-nodes root is a peer like any other.
  auto header = decode_block_header(*block);
  ASSERT_TRUE(header.has_value());
  EXPECT_NE(std::find(header->peers.begin(), header->peers.end(), 0xFFFFFFFFFFFFFFFFull), header->peers.end());
  // Integral counter steps within 2^27 are integers.
  auto rows = decode_op_rows(block->ops);
  ASSERT_TRUE(rows.has_value());
  std::vector<ValueKind> counter_kinds;
  for (std::size_t i = 7; i < 12; ++i) counter_kinds.push_back(value_type_from_byte((*rows)[i].value_kind).kind);
  EXPECT_EQ(counter_kinds,
            (std::vector<ValueKind>{ValueKind::I64, ValueKind::F64, ValueKind::F64, ValueKind::I64, ValueKind::F64}));

  SharedArena fresh;
  auto decoded = decode_block(bytes, fresh);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().debug_text();
  const auto& d = (*decoded)[0].ops;
  ASSERT_EQ(d.size(), changes[0].ops.size());
  EXPECT_EQ(std::get<MapSet>(d[0].content).value, VornValue::from_string("x"));
  EXPECT_FALSE(std::get<MapSet>(d[1].content).value);
  EXPECT_EQ(std::get<ListInsert>(list_content(d[2])).slice.len(), 2u);
  EXPECT_EQ(std::get<ListMoveOp>(list_content(d[3])).elem_id, (IdLp{kBlockBodyC, 7}));
  EXPECT_EQ(std::get<StyleStart>(list_content(d[5])).end, 3u);
  EXPECT_EQ(*std::get<FutureOp>(d[8].content).counter, 3.5);
  EXPECT_EQ(*std::get<FutureOp>(d[10].content).counter, -3.0);
  const auto tree_kind = [&](std::size_t i) { return std::get<std::shared_ptr<const TreeOp>>(d[i].content)->kind; };
  EXPECT_EQ(tree_kind(12), TreeOp::Kind::Create);
  EXPECT_EQ(tree_kind(13), TreeOp::Kind::Move);
  EXPECT_EQ(tree_kind(14), TreeOp::Kind::Move);  // a target other than the op itself moves
  EXPECT_EQ(tree_kind(15), TreeOp::Kind::Delete);
  EXPECT_EQ(encode_block(*decoded, fresh), bytes);
}

TEST(BlockBody, ListInsertionsOfABlockShareOneTrimmedValueRun) {
  Fixture f;
  auto run = [](std::vector<VornValue> v) {
    const auto n = static_cast<std::uint32_t>(v.size());
    return ListValueRun::range(std::make_shared<std::vector<VornValue>>(std::move(v)), 0, n);
  };
  std::vector<ChangeOp> ops;
  ops.push_back({0, f.list, ListOpContent{ListInsert{run({VornValue::from_i64(1), VornValue::from_i64(2)}), 0}}});
  ops.push_back({2, f.list, ListOpContent{ListInsert{run({VornValue::from_string("c")}), 2}}});
  const std::vector<Change> changes = {make_change(0, 0, {}, 5, std::move(ops))};
  const auto bytes = encode_block(changes, f.arena);

  SharedArena fresh;
  auto decoded = decode_block(bytes, fresh);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().debug_text();
  const auto& d = (*decoded)[0].ops;
  ASSERT_EQ(d.size(), 2u);
  const ListValueRun& a = std::get<ListInsert>(list_content(d[0])).slice;
  const ListValueRun& b = std::get<ListInsert>(list_content(d[1])).slice;
  ASSERT_TRUE(a.values && b.values);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(a.values->capacity(), a.values->size());
  EXPECT_EQ(std::vector<VornValue>(a.values->begin() + a.start, a.values->begin() + a.end),
            (std::vector<VornValue>{VornValue::from_i64(1), VornValue::from_i64(2)}));
  EXPECT_EQ(std::vector<VornValue>(b.values->begin() + b.start, b.values->begin() + b.end),
            (std::vector<VornValue>{VornValue::from_string("c")}));

  // Copies of a run share what it holds: the handle of a slice, the payload of an inline value.
  const long holders = a.values.use_count();
  const ListValueRun copy = b;
  EXPECT_EQ(copy.values, b.values);
  EXPECT_EQ(a.values.use_count(), holders + 1);
  EXPECT_EQ(copy.start, b.start);
  EXPECT_EQ(copy.end, b.end);
  const ListValueRun one = ListValueRun::one(VornValue::from_string("a long enough text"));
  const ListValueRun one_copy = one;
  EXPECT_EQ(one_copy.inline_value->as_string().data(), one.inline_value->as_string().data());
}

// Thousands of tree moves with positions that share long prefixes and repeat: the block numbers
// each distinct position once in byte order, its positions section is the tree snapshots'
// position arena byte for byte, and every move reads back with its own position.
TEST(BlockBody, ManyTreePositionsShareTheSnapshotArena) {
  Fixture f;
  std::vector<ChangeOp> ops;
  std::set<std::vector<std::uint8_t>> distinct;
  const std::string deep(300, 'm');
  for (Counter n = 0; n < 4000; ++n) {
    // Long shared prefixes, siblings of one another, and every seventh position used again.
    const int k = n % 7 == 6 ? n - 3 : n;
    std::string position = (k % 3 == 0 ? deep : std::string("a")) + std::to_string(k * 7919 % 4000);
    ops.push_back(
        Fixture::tree_op(f.tree, n, TreeOp::Kind::Move, {kBlockBodyB, k}, TreeID{kBlockBodyC, k % 5}, position));
    distinct.emplace(position.begin(), position.end());
  }
  const std::vector<Change> changes = {make_change(0, 0, {}, 5, ops)};
  const auto bytes = encode_block(changes, f.arena);
  auto block = read_encoded_block(bytes);
  ASSERT_TRUE(block.has_value());

  const std::vector<std::vector<std::uint8_t>> sorted(distinct.begin(), distinct.end());
  EXPECT_EQ(std::vector<std::uint8_t>(block->positions.begin(), block->positions.end()), encode_position_arena(sorted));
  auto rows = decode_position_rows(block->positions);  // the tree snapshot's reader
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*expand_position_arena(*rows), sorted);

  SharedArena fresh;
  auto decoded = decode_block(bytes, fresh);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().debug_text();
  ASSERT_EQ((*decoded)[0].ops.size(), ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const auto& want = std::get<std::shared_ptr<const TreeOp>>(ops[i].content)->position;
    ASSERT_EQ(std::get<std::shared_ptr<const TreeOp>>((*decoded)[0].ops[i].content)->position, want) << i;
  }
  EXPECT_EQ(encode_block(*decoded, fresh), bytes);
}

// The positions section is read by the position arena's rules and texts.
TEST(BlockBody, DamagedPositionSectionsGiveTheArenaTexts) {
  Fixture f;
  const std::vector<Change> changes = {make_change(
      0, 0, {}, 5, {Fixture::tree_op(f.tree, 0, TreeOp::Kind::Move, {kBlockBodyB, 1}, std::nullopt, "ab")})};
  const auto bytes = encode_block(changes, f.arena);
  auto block = *read_encoded_block(bytes);
  // One row whose prefix claims a byte before the first position.
  const std::vector<std::uint64_t> prefix{1};
  const std::vector<std::uint8_t> bad = write_column_table({rle_column<std::uint64_t>(prefix), {0x01, 0x01, 'x'}}, true);
  block.positions = bad;
  SharedArena fresh;
  auto r = decode_block(write_encoded_block(block), fresh);
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().get<err::DecodeError>(), nullptr);
  EXPECT_EQ(r.error().get<err::DecodeError>()->text, "Decode position arena failed: first common prefix is nonzero");
}

TEST(BlockBody, BodiesThatDoNotFitTheirChangesAreCorrupt) {
  Fixture f;
  const auto changes = typing_block(f);
  const auto good = encode_block(changes, f.arena);
  auto block = *read_encoded_block(good);
  auto is_corrupt = [&](const EncodedBlock& b) {
    SharedArena fresh;
    auto r = decode_block(write_encoded_block(b), fresh);
    return !r && r.error().get<err::DecodeDataCorruptionError>() != nullptr;
  };
  // A values stream with a byte left over.
  std::vector<std::uint8_t> values(block.values.begin(), block.values.end());
  values.push_back(0);
  EncodedBlock b = block;
  b.values = values;
  EXPECT_TRUE(is_corrupt(b));
  // One op row fewer, then one more than the changes cover.
  auto rows = *decode_op_rows(block.ops);
  for (int extra : {-1, 1}) {
    auto changed = rows;
    if (extra < 0)
      changed.pop_back();
    else
      changed.push_back(changed.back());
    const auto ops = encode_op_rows(changed);
    b = block;
    b.ops = ops;
    EXPECT_TRUE(is_corrupt(b)) << extra;
  }
  // An insert whose length is not its text's, and a deletion without its start row.
  auto longer = rows;
  longer[0].atom_len = 4;
  longer[1].atom_len += 1;
  auto ops = encode_op_rows(longer);
  b = block;
  b.ops = ops;
  EXPECT_TRUE(is_corrupt(b));
  b = block;
  b.delete_id_starts = {};
  EXPECT_TRUE(is_corrupt(b));
  // A key table entry that is not UTF-8.
  const std::vector<std::uint8_t> bad_keys = {0x01, 0xFF};
  EXPECT_FALSE(decode_keys(bad_keys).has_value());
}

// A typed text's bytes straight from the values stream are taken only when they are UTF-8 of as
// many characters as their row has atoms: short texts and texts long enough for the block-wise
// check, with the fault at the start, in the middle and at the end.
TEST(BlockBody, TypedTextIsTakenOnlyAsUtf8OfItsRowsLength) {
  const std::string run(200, 'a');
  struct Case {
    std::string bytes;
    std::uint32_t atoms;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"abc", 3, true},
      {"h\xC3\xA9llo", 5, true},
      {"h\xC3\xA9llo", 6, false},  // counted in bytes
      {"h\xC3\xA9llo", 4, false},
      {"\xF0\x9F\x98\x80", 1, true},
      {"\xC0\x80", 1, false},          // overlong: one lead byte, yet not UTF-8
      {"a\x80", 1, false},              // a stray continuation byte
      {"\xED\xA0\x80", 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 1, false},  // past U+10FFFF
      {"\xE2\x82", 1, false},          // cut short
      {"\x7F", 1, true},                // the last one-byte character
      {"\x80", 1, false},               // a byte per atom, yet a continuation
      {"a\xFF" "c", 3, false},
      {run + "\xC3\xA9" + run, 401, true},
      {run + "\xC3\xA9" + run, 402, false},
      {run + "\xC3" + run, 401, false},
      {"\x80" + run, 201, false},
      {run + "\xE2\x82", 201, false},
      {run + "\xF0\x9F\x98\x80", 201, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    // A block of one insert of as many characters as the case's row has, its values stream then
    // replaced by the case's bytes.
    const std::vector<Change> changes = {make_change(0, 1, {}, 5, {f.insert_text(0, std::string(c.atoms, 'x'), 0)})};
    const auto good = encode_block(changes, f.arena);
    EncodedBlock block = *read_encoded_block(good);
    std::vector<std::uint8_t> values;
    put_uleb(values, static_cast<std::uint64_t>(c.bytes.size()));
    values.insert(values.end(), c.bytes.begin(), c.bytes.end());
    block.values = values;
    SharedArena fresh;
    auto decoded = decode_block(write_encoded_block(block), fresh);
    ASSERT_EQ(decoded.has_value(), c.taken) << c.bytes << " / " << c.atoms;
    if (c.taken) {
      const auto& typed = std::get<ListInsertText>(list_content((*decoded)[0].ops[0]));
      EXPECT_EQ(typed.slice.text(), c.bytes);
      EXPECT_EQ(typed.unicode_len, c.atoms);
    } else {
      EXPECT_NE(decoded.error().get<err::DecodeDataCorruptionError>(), nullptr) << decoded.error().debug_text();
    }
  }
}

// Short typed texts of random bytes, ASCII and not, with row lengths that match their bytes, their
// characters or neither: taken exactly when they are UTF-8 of the row's length, as the full check
// of the text judges it.
// A block of one typed text whose row says `atoms` characters and whose values stream holds
// `bytes` as the text, decoded into `fresh`.
Result<std::vector<Change>> decode_typed_text(std::span<const std::uint8_t> bytes, std::uint32_t atoms, SharedArena& fresh) {
  Fixture f;
  const std::vector<Change> changes = {make_change(0, 1, {}, 5, {f.insert_text(0, std::string(atoms, 'x'), 0)})};
  const auto good = encode_block(changes, f.arena);
  EncodedBlock block = *read_encoded_block(good);
  std::vector<std::uint8_t> values;
  put_uleb(values, static_cast<std::uint64_t>(bytes.size()));
  values.insert(values.end(), bytes.begin(), bytes.end());
  block.values = values;
  return decode_block(write_encoded_block(block), fresh);
}

TEST(BlockBody, RandomTypedTextIsTakenAsTheFullUtf8CheckSays) {
  const std::uint8_t alphabet[] = {'a', 'z', 0x00, 0x7F, 0x80, 0xBF, 0xC2, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0xFF};
  std::mt19937_64 rng(41);
  for (int round = 0; round < 600; ++round) {
    std::string bytes(rng() % 7, '\0');
    for (char& b : bytes) b = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto lengths = checked_utf8_lengths(raw);
    std::uint32_t atoms = static_cast<std::uint32_t>(bytes.size());
    if (rng() % 3 == 0 && lengths) atoms = static_cast<std::uint32_t>(lengths->chars);
    if (rng() % 5 == 0) atoms = static_cast<std::uint32_t>(1 + rng() % 6);
    if (atoms == 0) atoms = 1;
    const bool expected = lengths && lengths->chars == atoms;

    SharedArena fresh;
    auto decoded = decode_typed_text(raw, atoms, fresh);
    ASSERT_EQ(decoded.has_value(), expected) << round << ": " << testing::PrintToString(bytes) << " / " << atoms;
    if (expected) {
      const auto& typed = std::get<ListInsertText>(list_content((*decoded)[0].ops[0]));
      EXPECT_EQ(typed.slice.text(), bytes);
      EXPECT_EQ(typed.unicode_len, atoms);
    }
  }
}

// Longer typed texts, mostly ASCII, a row's length equal to their bytes: one byte of any value
// at any place (first, last, inside a long stretch of ASCII or at its edges) decides whether the
// text is taken, exactly as the full check of the text judges it.
TEST(BlockBody, OneHighByteAnywhereInALongTextIsSeen) {
  const std::uint8_t odd[] = {0x7F, 0x80, 0x81, 0xBF, 0xC3, 0xE2, 0xF0, 0xFE, 0xFF};
  std::mt19937_64 rng(97);
  for (int round = 0; round < 400; ++round) {
    std::string bytes(1 + rng() % 90, '\0');
    for (char& b : bytes) b = static_cast<char>(0x20 + rng() % 0x5F);
    const std::size_t at = round % 3 == 0 ? bytes.size() - 1 : round % 3 == 1 ? rng() % bytes.size() : 0;
    bytes[at] = static_cast<char>(odd[rng() % sizeof odd]);
    if (rng() % 4 == 0) bytes[rng() % bytes.size()] = static_cast<char>(odd[rng() % sizeof odd]);
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto lengths = checked_utf8_lengths(raw);
    const auto atoms = static_cast<std::uint32_t>(bytes.size());
    const bool expected = lengths && lengths->chars == atoms;

    SharedArena fresh;
    auto decoded = decode_typed_text(raw, atoms, fresh);
    ASSERT_EQ(decoded.has_value(), expected) << round << ": " << testing::PrintToString(bytes);
    if (expected) {
      const auto& typed = std::get<ListInsertText>(list_content((*decoded)[0].ops[0]));
      EXPECT_EQ(typed.slice.text(), bytes);
    } else {
      EXPECT_NE(decoded.error().get<err::DecodeDataCorruptionError>(), nullptr) << decoded.error().debug_text();
    }
  }
}

// Every place of one byte with its high bit set, in texts of every length up to a few reads: a
// lone continuation byte is never UTF-8, so each such text is refused, and the same texts all
// ASCII are taken.
TEST(BlockBody, AHighByteAtAnyPlaceOfAShortTextIsSeen) {
  for (std::size_t len = 1; len <= 26; ++len) {
    const std::string plain(len, 'k');
    {
      SharedArena fresh;
      const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
      auto decoded = decode_typed_text(raw, static_cast<std::uint32_t>(len), fresh);
      ASSERT_TRUE(decoded.has_value()) << len;
      EXPECT_EQ(std::get<ListInsertText>(list_content((*decoded)[0].ops[0])).slice.text(), plain);
    }
    for (std::size_t at = 0; at < len; ++at) {
      std::string bytes = plain;
      bytes[at] = '\x80';
      const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      SharedArena fresh;
      auto decoded = decode_typed_text(raw, static_cast<std::uint32_t>(len), fresh);
      ASSERT_FALSE(decoded.has_value()) << len << " / " << at;
      EXPECT_NE(decoded.error().get<err::DecodeDataCorruptionError>(), nullptr);
    }
  }
}

TEST(BlockBody, AnOperationOfAnUnknownKindHoldsOneCounter) {
  SharedArena arena;
  const ContainerIdx unknown = *arena.register_container(ContainerID::root("newer", {ContainerKind::Unknown, 9}));
  FutureOp future;
  future.value = {value_type_byte({ValueKind::Null, 0})};
  const auto bytes = encode_block(std::vector{make_change(0, 0, {}, 0, {{0, unknown, future}, {1, unknown, future}})}, arena);
  {
    SharedArena fresh;
    auto back = decode_block(bytes, fresh);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)[0].ops.size(), 2u);
  }
  // One row claiming both counters: the change would hold an operation of one counter and a gap.
  auto block = *read_encoded_block(bytes);
  auto rows = *decode_op_rows(block.ops);
  rows[0].atom_len = 2;
  rows.pop_back();
  const auto ops = encode_op_rows(rows);
  block.ops = ops;
  SharedArena fresh;
  auto r = decode_block(write_encoded_block(block), fresh);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().get<err::DecodeDataCorruptionError>(), nullptr);
}

TEST(BlockBody, CounterIncrementsAreWrittenAsIntegersOnlyWhileSmall) {
  Fixture f;
  struct Case {
    double by;
    ValueKind written;
  };
  const Case cases[] = {{3.0, ValueKind::I64}, {-134217727.0, ValueKind::I64}, {134217728.0, ValueKind::F64},
                        {2.5, ValueKind::F64}};
  for (const Case& c : cases) {
    FutureOp inc;
    inc.counter = c.by;
    const auto bytes = encode_block(std::vector{make_change(0, 0, {}, 0, {{0, f.counter, inc}})}, f.arena);
    const auto block = *read_encoded_block(bytes);
    const auto rows = *decode_op_rows(block.ops);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(value_type_from_byte(rows[0].value_kind).kind, c.written) << c.by;
    SharedArena fresh;
    auto back = decode_block(bytes, fresh);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::get<FutureOp>((*back)[0].ops.front().content).counter, c.by);
  }
}

TEST(BlockBody, ContentOfAnotherContainerKindIsCorrupt) {
  // Inserted text moved onto a movable list, and a map write moved onto the text.
  Fixture f;
  const auto bytes = encode_block(
      std::vector{make_change(0, 0, {}, 0,
                              {f.insert_text(0, "ab", 0), {2, f.map, MapSet{InternalString("k"), VornValue::from_i64(1)}},
                               {3, f.list, ListOpContent{ListInsert{list_values_from_vec({VornValue::from_i64(1)}), 0}}}})},
      f.arena);
  const auto block = *read_encoded_block(bytes);
  const auto rows = *decode_op_rows(block.ops);
  ASSERT_EQ(rows.size(), 3u);
  {
    SharedArena fresh;
    ASSERT_TRUE(decode_block(bytes, fresh).has_value());
  }
  for (auto [from, to] : {std::pair{0, 2}, std::pair{1, 0}}) {
    auto changed = rows;
    changed[from].container_index = rows[to].container_index;
    const auto ops = encode_op_rows(changed);
    EncodedBlock b = block;
    b.ops = ops;
    SharedArena fresh;
    auto r = decode_block(write_encoded_block(b), fresh);
    ASSERT_FALSE(r.has_value()) << from;
    EXPECT_NE(r.error().get<err::DecodeDataCorruptionError>(), nullptr) << from;
  }
}

TEST(BlockBody, DeletionsInTextsAndListsReadBackOrAreCorrupt) {
  // Deletions of every sequence kind beside a map write, then the same block with one part of
  // a deletion damaged.
  Fixture f;
  const ContainerIdx plain = *f.arena.register_container(ContainerID::root("plain", {ContainerKind::List}));
  const std::vector<ChangeOp> ops = {
      f.insert_text(0, "abc", 0),
      f.del(3, {kBlockBodyA, 1}, 2, -2),
      {5, f.list, ListOpContent{DeleteSpanWithId{{kBlockBodyB, 7}, {0, 3}}}},
      {8, plain, ListOpContent{DeleteSpanWithId{{kBlockBodyC, 2}, {4, -1}}}},
      {9, f.map, MapSet{InternalString("k"), VornValue::from_i64(1)}},
      f.del(10, {kBlockBodyB, 0}, 0, 1),
  };
  const std::vector<Change> changes = {make_change(0, 0, {}, 0, ops)};
  const auto bytes = encode_block(changes, f.arena);
  {
    SharedArena fresh;
    auto back = decode_block(bytes, fresh);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    ASSERT_EQ(back->size(), 1u);
    ASSERT_EQ((*back)[0].ops.size(), ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
      EXPECT_EQ((*back)[0].ops[i].counter, ops[i].counter) << i;
      EXPECT_EQ(fresh.idx_to_id((*back)[0].ops[i].container), f.arena.idx_to_id(ops[i].container)) << i;
    }
    for (std::size_t i : {1u, 2u, 3u, 5u})
      EXPECT_EQ(std::get<DeleteSpanWithId>(list_content((*back)[0].ops[i])),
                std::get<DeleteSpanWithId>(list_content(ops[i]))) << i;
    EXPECT_EQ(encode_block(*back, fresh), bytes);
  }
  const auto block = *read_encoded_block(bytes);
  const auto rows = *decode_op_rows(block.ops);
  const auto starts = *decode_delete_start_rows(block.delete_id_starts);
  ASSERT_EQ(rows.size(), ops.size());
  ASSERT_EQ(starts.size(), 4u);
  struct Damage {
    const char* what;
    std::function<void(std::vector<OpRow>&, std::vector<DeleteStartRow>&)> apply;
  };
  const std::vector<Damage> damages = {
      {"a list deletion's start names no peer", [](auto&, auto& s) { s[1].peer_idx = 99; }},
      {"a text deletion's start names no peer", [](auto&, auto& s) { s[3].peer_idx = 99; }},
      {"a deletion of length 0", [](auto&, auto& s) { s[2].len = 0; }},
      {"a deletion longer than its row", [](auto&, auto& s) { s[2].len = -2; }},
      {"a deletion's start row missing", [](auto&, auto& s) { s.pop_back(); }},
      {"a deletion start row left over", [](auto&, auto& s) { s.push_back(s.back()); }},
      {"a text deletion moved onto the map", [](auto& r, auto&) { r[5].container_index = r[4].container_index; }},
  };
  for (const Damage& d : damages) {
    auto changed_rows = rows;
    auto changed_starts = starts;
    d.apply(changed_rows, changed_starts);
    const auto op_bytes = encode_op_rows(changed_rows);
    const auto start_bytes = encode_delete_start_rows(changed_starts);
    EncodedBlock b = block;
    b.ops = op_bytes;
    b.delete_id_starts = start_bytes;
    SharedArena fresh;
    auto r = decode_block(write_encoded_block(b), fresh);
    ASSERT_FALSE(r.has_value()) << d.what;
    EXPECT_NE(r.error().get<err::DecodeDataCorruptionError>(), nullptr) << d.what << ": " << r.error().to_string();
  }
}

// A change of one operation is read from its one row, a change of several from all of its rows at
// once: rows that do not cover their change exactly are corrupt on either way, wherever they are.
TEST(BlockBody, OpRowsThatDoNotCoverTheirChangesAreCorrupt) {
  Fixture f;
  const std::vector<Change> changes = {
      make_change(0, 0, {}, 0, {f.insert_text(0, "ab", 0)}),
      make_change(2, 2, {{kBlockBodyA, 1}}, 0, {f.del(2, {kBlockBodyB, 0}, 0, 1), f.insert_text(3, "c", 0)}),
      make_change(4, 4, {{kBlockBodyA, 3}}, 0, {}),
      make_change(4, 4, {{kBlockBodyA, 3}}, 0, {{4, f.map, MapSet{InternalString("k"), VornValue::from_i64(1)}}}),
  };
  const auto bytes = encode_block(changes, f.arena);
  {
    SharedArena fresh;
    auto back = decode_block(bytes, fresh);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    ASSERT_EQ(back->size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
      ASSERT_EQ((*back)[i].ops.size(), changes[i].ops.size()) << i;
      for (std::size_t k = 0; k < changes[i].ops.size(); ++k) {
        EXPECT_EQ((*back)[i].ops[k].counter, changes[i].ops[k].counter) << i << "/" << k;
        EXPECT_TRUE(op_contents_equal(f.arena, fresh, false, changes[i].ops[k], (*back)[i].ops[k])) << i << "/" << k;
      }
    }
    EXPECT_EQ(encode_block(*back, fresh), bytes);
  }
  const auto block = *read_encoded_block(bytes);
  const auto rows = *decode_op_rows(block.ops);
  ASSERT_EQ(rows.size(), 4u);
  struct Damage {
    const char* what;
    std::function<void(std::vector<OpRow>&)> apply;
  };
  const std::vector<Damage> damages = {
      {"a lone row shorter than its change", [](auto& r) { r[0].atom_len = 1; }},
      {"a lone row longer than its change", [](auto& r) { r[0].atom_len = 3; }},
      {"a lone row of length 0", [](auto& r) { r[0].atom_len = 0; }},
      {"a lone row naming no container", [](auto& r) { r[0].container_index = 9; }},
      {"a first row covering a change of two", [](auto& r) { r[1].atom_len = 2; }},
      {"a second row past its change", [](auto& r) { r[2].atom_len = 2; }},
      {"a second row naming no container", [](auto& r) { r[2].container_index = 9; }},
      {"a second row of length 0", [](auto& r) { r[2].atom_len = 0; }},
      {"the last change's row missing", [](auto& r) { r.pop_back(); }},
      {"a row left over", [](auto& r) { r.push_back(r.back()); }},
      {"the rows of two changes swapped", [](auto& r) { std::swap(r[0], r[3]); }},
  };
  for (const Damage& d : damages) {
    auto changed = rows;
    d.apply(changed);
    const auto op_bytes = encode_op_rows(changed);
    EncodedBlock b = block;
    b.ops = op_bytes;
    SharedArena fresh;
    auto r = decode_block(write_encoded_block(b), fresh);
    ASSERT_FALSE(r.has_value()) << d.what;
    EXPECT_NE(r.error().get<err::DecodeDataCorruptionError>(), nullptr) << d.what << ": " << r.error().to_string();
  }
}

TEST(BlockBody, EveryDamagedOrCutBlockIsAnErrorOrADecode) {
  Fixture f;
  const auto bytes = encode_block(typing_block(f), f.arena);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto damaged = bytes;
      damaged[i] ^= flip;
      SharedArena fresh;
      auto r = decode_block(damaged, fresh);
      if (r) {
        EXPECT_FALSE(encode_block(*r, fresh).empty());
      }
    }
    SharedArena fresh;
    EXPECT_FALSE(decode_block(std::span(bytes).first(i), fresh).has_value()) << i;
  }
}

// Random runs of one peer's changes: each with no operation, or some text insertions, deletions
// and map writes; depending on its own previous counter, on other peers or on nothing; with or
// without a message (an empty one reads back as none) and with rising Lamport times.
std::vector<Change> random_block_changes(Fixture& f, std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Change> changes;
  Counter counter = pick(0, 3) == 0 ? 0 : pick(1, 5000);
  Lamport lamport = static_cast<Lamport>(pick(0, 100));
  const int n = pick(1, 6);
  for (int i = 0; i < n; ++i) {
    std::vector<ChangeOp> ops;
    Counter at = counter;
    const int n_ops = pick(0, 3) == 0 ? 0 : pick(1, 3);
    for (int k = 0; k < n_ops; ++k) {
      switch (pick(0, 2)) {
        case 0: {
          const std::string typed(static_cast<std::size_t>(pick(1, 4)), static_cast<char>('a' + pick(0, 25)));
          ops.push_back(f.insert_text(at, typed, static_cast<std::uint32_t>(pick(0, 50))));
          break;
        }
        case 1: {
          const std::int64_t len = pick(1, 3) * (pick(0, 1) ? 1 : -1);
          ops.push_back(f.del(at, {pick(0, 1) ? kBlockBodyA : kBlockBodyB, pick(0, 40)}, pick(3, 60), len));
          break;
        }
        default:
          ops.push_back({at, f.map, MapSet{InternalString(pick(0, 1) ? "k" : "title"), VornValue::from_i64(pick(0, 9))}});
      }
      at += ops.back().atom_len();
    }
    std::vector<ID> deps;
    if (counter > 0 && pick(0, 3) != 0) deps.push_back({kBlockBodyA, counter - 1});
    for (int d = pick(0, 2); d > 0; --d) deps.push_back({pick(0, 1) ? kBlockBodyB : kBlockBodyC, pick(0, 300)});
    const char* messages[] = {nullptr, nullptr, "", "fix", "ünïcode"};
    changes.push_back(make_change(counter, lamport, deps, pick(-5, 100000), std::move(ops), messages[pick(0, 4)]));
    const Counter len = changes.back().content_len();
    counter += len;
    lamport += static_cast<Lamport>(len + pick(0, 3));
  }
  return changes;
}

TEST(BlockBody, WhatTheWriterWritesTheReadersTakeBackWhole) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    Fixture f;
    const std::vector<Change> changes = random_block_changes(f, rng);
    const auto bytes = encode_block(changes, f.arena);

    auto block = ChangesBlock::from_bytes(Bytes::copy(bytes));
    ASSERT_TRUE(block.has_value()) << block.error().debug_text();
    const Change& last = changes.back();
    EXPECT_EQ((*block)->counter_range, (CounterSpan{changes.front().id.counter, last.id.counter + last.content_len()}));
    EXPECT_EQ((*block)->lamport_end, last.lamport + static_cast<Lamport>(last.content_len()));
    ASSERT_TRUE((*block)->parse().has_value());

    SharedArena fresh;
    auto decoded = decode_block(bytes, fresh);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().debug_text();
    ASSERT_EQ(decoded->size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const Change& a = changes[i];
      const Change& b = (*decoded)[i];
      const ChangeSummary header = (*block)->change(i);
      EXPECT_EQ(header.id, a.id) << i;
      EXPECT_EQ(header.len, a.content_len()) << i;
      EXPECT_EQ(b.id, a.id) << i;
      EXPECT_EQ(b.lamport, a.lamport) << i;
      EXPECT_TRUE(b.deps == a.deps) << i;
      EXPECT_EQ(b.timestamp, a.timestamp) << i;
      const bool has_message = a.commit_msg && !a.commit_msg->empty();
      ASSERT_EQ(b.commit_msg != nullptr, has_message) << i;
      if (has_message) {
        EXPECT_EQ(*b.commit_msg, *a.commit_msg) << i;
      }
      ASSERT_EQ(b.ops.size(), a.ops.size()) << i;
      for (std::size_t k = 0; k < a.ops.size(); ++k) {
        EXPECT_EQ(b.ops[k].counter, a.ops[k].counter) << i << "/" << k;
        EXPECT_TRUE(op_contents_equal(f.arena, fresh, false, a.ops[k], b.ops[k])) << i << "/" << k;
      }
    }
    EXPECT_EQ(encode_block(*decoded, fresh), bytes);
  }
}

// A reader of many blocks keeps one room for their tables and rows. Whatever the blocks before
// it left there (more changes, peers, keys and messages, or a refusal halfway), a block reads as
// it does alone: the same refusal, or changes that write back the same bytes; and a refusal
// leaves the list that gathers the changes as it was.
TEST(BlockBody, ABlockReadInAKeptRoomReadsAsItDoesAlone) {
  std::mt19937 rng(12);
  BlockDecodeRoom room;
  SharedArena kept_arena;
  std::vector<Change> gathered;
  std::size_t refused = 0, read = 0;
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    Fixture f;
    std::vector<std::uint8_t> bytes = encode_block(random_block_changes(f, rng), f.arena);
    if (trial % 3 == 1) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    if (trial % 5 == 2) bytes.resize(rng() % bytes.size());

    SharedArena alone_arena;
    auto alone = decode_block(bytes, alone_arena, CreatedChildren::Leave);
    const std::size_t held = gathered.size();
    Status in_room = [&]() -> Status {
      auto block = read_encoded_block(bytes);
      if (!block) return fail(block.error());
      if (auto header = decode_block_header_into(*block, room.header, room.header_columns); !header) return header;
      return append_block_in_room(*block, room, kept_arena, CreatedChildren::Leave, gathered);
    }();
    ASSERT_EQ(in_room.has_value(), alone.has_value()) << (alone ? in_room.error().debug_text() : alone.error().debug_text());
    if (!alone) {
      EXPECT_EQ(in_room.error().debug_text(), alone.error().debug_text());
      EXPECT_EQ(gathered.size(), held);
      ++refused;
      continue;
    }
    ++read;
    ASSERT_EQ(gathered.size(), held + alone->size());
    const std::span<const Change> mine(gathered.begin() + static_cast<std::ptrdiff_t>(held), gathered.end());
    EXPECT_EQ(encode_block(mine, kept_arena), encode_block(*alone, alone_arena));
  }
  EXPECT_GT(refused, 50u);
  EXPECT_GT(read, 200u);
}

// A block of one change of peer A typing "ab" into `container`, written from an arena of its own:
// the container is the first of its table, with the block's own peer first in the peer table.
std::vector<std::uint8_t> typing_into(const ContainerID& container) {
  SharedArena writer;
  const ContainerIdx idx = *writer.register_container(container);
  const StrAlloc a = *writer.append_text("ab");
  const std::vector<Change> changes{make_change(0, 0, {}, 0, {ChangeOp{0, idx, ListOpContent{ListInsertText{a.slice, 2, 0}}}})};
  return encode_block(changes, writer);
}

// A kept room takes the container it holds at a table's place only for the very container the
// record there names: the same record naming another root name or another peer, or a block read
// into another arena, registers its own.
TEST(BlockBody, AKeptRoomTakesItsKeptContainerOnlyForTheSameContainer) {
  struct Step {
    ContainerID container;
    bool other_arena;
  };
  const ContainerType text{ContainerKind::Text};
  const std::vector<Step> steps{
      {ContainerID::root("text", text), false},
      {ContainerID::root("text", text), false},           // the same container again
      {ContainerID::root("note", text), false},           // the same record, another name under its key
      {ContainerID::normal(kBlockBodyB, 4, text), false},
      {ContainerID::normal(kBlockBodyC, 4, text), false},  // the same record, another peer at its index
      {ContainerID::normal(kBlockBodyC, 4, text), true},   // the same container, another arena
      {ContainerID::root("note", text), true},
      {ContainerID::root("note", text), false},
  };
  SharedArena first, second;
  // The second arena numbers its containers otherwise than the first.
  ASSERT_TRUE(second.register_container(ContainerID::root("other", {ContainerKind::Map})));
  BlockDecodeRoom room;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto bytes = typing_into(steps[i].container);
    auto block = read_encoded_block(bytes);
    ASSERT_TRUE(block.has_value());
    ASSERT_TRUE(decode_block_header_into(*block, room.header, room.header_columns).has_value());
    const SharedArena& arena = steps[i].other_arena ? second : first;
    std::vector<Change> changes;
    ASSERT_TRUE(append_block_in_room(*block, room, arena, CreatedChildren::Leave, changes).has_value());
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_EQ(changes[0].ops.size(), 1u);
    const auto id = arena.idx_to_id(changes[0].ops[0].container);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(to_string(*id), to_string(steps[i].container));
  }
}

TEST(BlockBody, TheContainersABlockCreatesAreLinkedBelowTheirOperations) {
  Fixture f;
  const ContainerID in_map = ContainerID::normal(kBlockBodyA, 0, {ContainerKind::Text});
  const ContainerID in_list = ContainerID::normal(kBlockBodyA, 2, {ContainerKind::Map});
  const ContainerID node = ContainerID::normal(kBlockBodyA, 3, {ContainerKind::Map});
  std::vector<ChangeOp> ops;
  ops.push_back({0, f.map, MapSet{InternalString("body"), VornValue::container(in_map)}});
  ops.push_back({1, f.list,
                 ListOpContent{ListInsert{list_values_from_vec({VornValue::from_i64(1), VornValue::container(in_list)}), 0}}});
  ops.push_back(Fixture::tree_op(f.tree, 3, TreeOp::Kind::Create, {kBlockBodyA, 3}, std::nullopt, "a"));
  const auto bytes = encode_block(std::vector{make_change(0, 0, {}, 0, std::move(ops))}, f.arena);

  SharedArena fresh;
  ASSERT_TRUE(decode_block(bytes, fresh).has_value());
  struct Link {
    ContainerID child, parent;
  };
  const Link links[] = {{in_map, ContainerID::normal(kBlockBodyB, 4, {ContainerKind::Map})},
                        {in_list, ContainerID::root("list", {ContainerKind::MovableList})},
                        {node, ContainerID::root("tree", {ContainerKind::Tree})}};
  for (const Link& l : links) {
    const auto child = fresh.id_to_idx(l.child);
    ASSERT_TRUE(child.has_value()) << to_string(l.child);
    const ParentLookup p = fresh.get_parent(*child);
    ASSERT_EQ(p.kind, ParentLookup::Kind::Parent) << to_string(l.child);
    EXPECT_EQ(fresh.idx_to_id(p.parent), l.parent) << to_string(l.child);
  }
}

}  // namespace
}  // namespace vorn
