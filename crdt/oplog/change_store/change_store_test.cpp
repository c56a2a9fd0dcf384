#include "crdt/oplog/change_store/change_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "crdt/common/diag_log.h"
#include "crdt/common/mergeable.h"
#include "crdt/oplog/change_store/block_key.h"
#include "crdt/oplog/change_store/version_bytes.h"

namespace vorn {
namespace {

// The arena every test block names its text container in.
SharedArena& test_arena() {
  static SharedArena arena;
  return arena;
}

// An encoded block of `n` one-peer changes of length `len` each, starting at `counter`, each
// depending on the one before and typing `len` letters.
Bytes block_bytes(PeerID peer, Counter counter, int n, Counter len, std::optional<std::string> msg = std::nullopt) {
  SharedArena& arena = test_arena();
  const ContainerIdx text = *arena.register_container(ContainerID::root("text", {ContainerKind::Text}));
  std::vector<Change> changes;
  for (int i = 0; i < n; ++i) {
    Change c;
    c.id = {peer, counter + i * len};
    c.lamport = static_cast<Lamport>(c.id.counter);
    if (c.id.counter > 0) c.deps.push({peer, c.id.counter - 1});
    c.timestamp = 100 + i;
    if (msg) c.commit_msg = std::make_shared<const std::string>(*msg);
    const StrAlloc typed = *arena.append_text(std::string(static_cast<std::size_t>(len), 'x'));
    c.ops.push_back(
        {c.id.counter, text, ListOpContent{ListInsertText{typed.slice, static_cast<std::uint32_t>(len), 0}}});
    changes.push_back(std::move(c));
  }
  return Bytes::take(encode_block(changes, arena));
}

std::shared_ptr<ChangesBlock> block(PeerID peer, Counter counter, int n, Counter len) {
  auto b = ChangesBlock::from_bytes(block_bytes(peer, counter, n, len));
  EXPECT_TRUE(b.has_value());
  return *b;
}

TEST(BlockKey, IsPeerThenCounterBigEndian) {
  const Bytes key = block_key({1, 256});
  EXPECT_EQ(key.to_vector(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}));
  EXPECT_EQ(block_key_id(key), (ID{1, 256}));
  EXPECT_EQ(block_key_id(Bytes::from("vv")), std::nullopt);
}

TEST(VersionBytes, SortedByPeerAndReadInAnyOrder) {
  const VersionVector vv{{9, 3}, {2, 5}, {7, 1}};
  const auto bytes = encode_version_vector(vv);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{3, 2, 10, 7, 2, 9, 6}));
  EXPECT_EQ(decode_version_vector(bytes), vv);
  EXPECT_EQ(decode_version_vector(std::vector<std::uint8_t>{2, 9, 6, 2, 10}), (VersionVector{{9, 3}, {2, 5}}));
  EXPECT_EQ(decode_version_vector(std::vector<std::uint8_t>{2, 9, 6}), std::nullopt);
  EXPECT_EQ(decode_version_vector({}), std::nullopt);
}

TEST(ChangeStore, LookupsFindTheBlockHoldingAnId) {
  ChangeStore store = ChangeStore::new_mem();
  store.insert_block(block(1, 0, 3, 2));  // counters 0..6
  store.insert_block(block(2, 0, 1, 4));
  const VersionVector vv{{1, 6}, {2, 4}};
  Frontiers fr;
  fr.push({1, 5});
  fr.push({2, 3});
  auto bytes = store.encode_all(vv, fr);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().debug_text();

  ChangeStore opened = ChangeStore::new_mem();
  auto info = opened.decode_all(*bytes);
  ASSERT_TRUE(info.has_value()) << info.error().debug_text();
  EXPECT_EQ(info->vv, vv);
  EXPECT_TRUE(info->frontiers == fr);
  EXPECT_FALSE(info->start_version.has_value());
  EXPECT_EQ(opened.blocks_in_memory(), 2u);  // the heads' blocks

  auto c = opened.get_change({1, 3});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->index, 1u);
  const ChangeSummary s = c->block->change(c->index);
  EXPECT_EQ(s.id, (ID{1, 2}));
  EXPECT_EQ(s.len, 2);
  EXPECT_EQ(s.timestamp, 101);
  EXPECT_EQ(opened.get_change({1, 6}), std::nullopt);   // the end counter is past the block
  EXPECT_EQ(opened.get_change({3, 0}), std::nullopt);   // a lower peer's block is not an answer
  EXPECT_EQ(opened.get_change({0, 0}), std::nullopt);
  EXPECT_TRUE(opened.check_block_error().has_value());

  // An unchanged store re-exports the same bytes.
  auto again = opened.encode_all(vv, fr);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *bytes);

  opened.retire();
  EXPECT_EQ(opened.get_change({1, 3}), std::nullopt);
}

TEST(ChangeStore, SplitsHandOverBlocksBeyondAVersionAndFlushedBlocksOfGivenPeers) {
  ChangeStore store = ChangeStore::new_mem();
  store.insert_block(block(1, 0, 3, 2));  // counters 0..6
  store.insert_block(block(1, 6, 1, 2));  // 6..8
  store.insert_block(block(2, 0, 1, 4));  // a peer the version lacks
  store.insert_block(block(3, 0, 1, 1));
  std::unordered_set<PeerID> peers;
  auto beyond = store.split_beyond_version(VersionVector{{1, 6}, {3, 1}}, peers);
  ASSERT_EQ(beyond.size(), 2u);
  EXPECT_EQ(beyond[0]->counter_range.start, 6);  // key order: peer 1 before peer 2
  EXPECT_EQ(beyond[0]->peer, 1u);
  EXPECT_EQ(beyond[1]->peer, 2u);
  EXPECT_EQ(peers, (std::unordered_set<PeerID>{1, 2}));
  EXPECT_EQ(store.blocks_in_memory(), 2u);

  // Blocks read from bytes are not flushed until the store writes them out.
  EXPECT_TRUE(store.split_marked_blocks({1, 3}).empty());
  Frontiers fr;
  fr.push({1, 5});
  fr.push({3, 0});
  ASSERT_TRUE(store.encode_all(VersionVector{{1, 6}, {3, 1}}, fr).has_value());
  auto marked = store.split_marked_blocks({3, 9});
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0]->peer, 3u);
  EXPECT_TRUE(marked[0]->flushed);
  EXPECT_EQ(store.blocks_in_memory(), 1u);
}

Bytes raw_store(const std::vector<std::pair<Bytes, Bytes>>& entries) {
  MemKvStore kv;
  for (const auto& [k, v] : entries) kv.set(k, v);
  auto out = kv.export_all();
  EXPECT_TRUE(out.has_value());
  return *out;
}

TEST(ChangeStore, DecodeAllNeedsTheFrontiers) {
  ChangeStore store = ChangeStore::new_mem();
  auto info = store.decode_all(raw_store({{Bytes::from("vv"), Bytes::take(encode_version_vector({}))}}));
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().to_string(),
            "Decode error: The data is either corrupted or originates from an older version that is incompatible due "
            "to a breaking change.");
  store = ChangeStore::new_mem();
  info = store.decode_all(Bytes::from("not a store"));
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().is<err::DecodeError>());
}

TEST(ChangeStore, ADamagedBlockIsNotFoundAndRememberedOnce) {
  std::vector<std::string> warnings;
  set_log_sink([&](const LogRecord& r) { warnings.push_back(r.message); }, LogLevel::Warn);
  auto damaged = [](PeerID peer) {
    auto v = block_bytes(peer, 0, 2, 3).to_vector();
    v[6] ^= 0x01;  // five range bytes and the header length, then the peer count: it becomes 0
    return Bytes::take(std::move(v));
  };
  ChangeStore store = ChangeStore::new_mem();
  auto info = store.decode_all(raw_store({{block_key({5, 0}), damaged(5)},
                                          {block_key({6, 0}), damaged(6)},
                                          {Bytes::from("vv"), Bytes::take(encode_version_vector({{5, 6}, {6, 6}}))},
                                          {Bytes::from("fr"), Bytes::take(Frontiers().encode())}}));
  ASSERT_TRUE(info.has_value()) << info.error().debug_text();
  EXPECT_EQ(store.get_change({5, 1}), std::nullopt);
  EXPECT_EQ(warnings, std::vector<std::string>{"failed to parse change block"});
  auto err = store.check_block_error();
  ASSERT_FALSE(err.has_value());
  const std::string first = err.error().get<err::DecodeError>()->text;
  EXPECT_EQ(first.rfind("cannot parse change block 0@5: ", 0), 0u) << first;
  EXPECT_EQ(store.get_change({6, 1}), std::nullopt);
  EXPECT_EQ(store.check_block_error().error().get<err::DecodeError>()->text, first);
  EXPECT_FALSE(store.ensure_block_loaded({6, 1}).has_value());
  set_log_sink(nullptr);
}

TEST(ChangeStore, AReceivedBlockEqualToTheLocalOneBringsNothing) {
  ChangeStore store = ChangeStore::new_mem();
  store.insert_block(block(1, 0, 2, 3));
  const VersionVector vv{{1, 6}};
  ASSERT_TRUE(store.encode_all(vv, Frontiers(ID{1, 5})).has_value());
  SharedArena arena;
  auto none = store.decode_received_block(block_bytes(1, 0, 2, 3), vv, arena);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto other = store.decode_received_block(block_bytes(1, 0, 2, 3, "x"), vv, arena);
  ASSERT_TRUE(other.has_value()) << other.error().debug_text();
  ASSERT_EQ(other->size(), 2u);
  ASSERT_TRUE((*other)[1].commit_msg);
  EXPECT_EQ(*(*other)[1].commit_msg, "x");
  ASSERT_EQ((*other)[1].ops.size(), 1u);
  EXPECT_EQ(std::get<ListInsertText>(std::get<ListOpContent>((*other)[1].ops[0].content)).slice.text(), "xxx");
}

TEST(ChangeStore, SpanWalksLoadWhatTheyTouch) {
  ChangeStore store = ChangeStore::new_mem();
  store.insert_block(block(1, 0, 3, 2));  // changes at 0, 2, 4
  store.insert_block(block(1, 6, 2, 2));  // changes at 6, 8
  store.insert_block(block(2, 0, 1, 5));
  const VersionVector vv{{1, 10}, {2, 5}};
  auto bytes = store.encode_all(vv, Frontiers::from_ids(std::vector<ID>{{1, 9}, {2, 4}}));
  ASSERT_TRUE(bytes.has_value());
  ChangeStore opened = ChangeStore::new_mem();
  ASSERT_TRUE(opened.decode_all(*bytes).has_value());

  auto runs = opened.iter_changes_in_span(IdSpan{1, {3, 7}}, true);
  ASSERT_TRUE(runs.has_value()) << runs.error().debug_text();
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].first, 1u);
  EXPECT_EQ((*runs)[0].end, 3u);
  EXPECT_EQ((*runs)[0].block->counter_range.start, 0);
  EXPECT_EQ((*runs)[1].first, 0u);
  EXPECT_EQ((*runs)[1].end, 1u);
  EXPECT_TRUE(opened.iter_changes_in_span(IdSpan{1, {4, 4}}, true)->empty());

  std::vector<ID> seen;
  opened.visit_all_changes([&](const ChangeSummary& c) { seen.push_back(c.id); });
  EXPECT_EQ(seen, (std::vector<ID>{{1, 0}, {1, 2}, {1, 4}, {1, 6}, {1, 8}, {2, 0}}));
}

// A store opened from a stored history of peer 5 (counters 0..6) whose only block is damaged.
ChangeStore store_with_damaged_block() {
  auto v = block_bytes(5, 0, 2, 3).to_vector();
  v[6] ^= 0x01;
  ChangeStore store = ChangeStore::new_mem();
  EXPECT_TRUE(store.decode_all(raw_store({{block_key({5, 0}), Bytes::take(std::move(v))},
                                          {Bytes::from("vv"), Bytes::take(encode_version_vector({{5, 6}}))},
                                          {Bytes::from("fr"), Bytes::take(Frontiers().encode())}}))
                  .has_value());
  return store;
}

TEST(ChangeStore, StrictSpanWalksFailOnDamage) {
  ChangeStore store = store_with_damaged_block();
  auto lax = store.iter_changes_in_span(IdSpan{5, {0, 6}}, false);
  ASSERT_TRUE(lax.has_value());
  EXPECT_TRUE(lax->empty());
  auto strict = store.iter_changes_in_span(IdSpan{5, {0, 6}}, true);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().get<err::DecodeError>()->text.rfind("cannot parse change block 0@5", 0), 0u);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(ChangesBlockOps, OperationsAreDecodedOnDemandAndFoundByCounter) {
  const Bytes stored = block_bytes(7, 10, 3, 4);  // changes at 10, 14, 18, one insert of 4 each
  auto read = ChangesBlock::from_bytes(stored);
  ASSERT_TRUE(read.has_value());
  ChangesBlock& b = **read;
  EXPECT_EQ(b.find_op(12), nullptr);  // not decoded yet
  SharedArena arena;
  ASSERT_TRUE(b.decode_ops(arena).has_value());
  ASSERT_TRUE(b.changes);
  EXPECT_EQ(b.changes->size(), 3u);
  for (Counter c : {10, 13, 14, 21}) {
    const ChangeOp* op = b.find_op(c);
    ASSERT_NE(op, nullptr) << c;
    EXPECT_EQ(op->counter, 10 + (c - 10) / 4 * 4) << c;
  }
  EXPECT_EQ(b.find_op(9), nullptr);
  EXPECT_EQ(b.find_op(22), nullptr);
  // A decoded, unchanged block gives its stored bytes, and so does one built from its changes.
  EXPECT_EQ(b.to_bytes(), stored);
  auto rebuilt = ChangesBlock::from_changes(*b.changes, arena);
  EXPECT_EQ(rebuilt->to_bytes(), stored);
  EXPECT_FALSE(rebuilt->flushed);
  EXPECT_EQ(rebuilt->counter_range, b.counter_range);
  ASSERT_NE(rebuilt->find_op(18), nullptr);
}

TEST(ChangesBlockOps, ADamagedBodyLeavesTheBlockAsItWas) {
  auto v = block_bytes(7, 0, 2, 3).to_vector();
  v.back() ^= 0x80;  // the last typed letter is no longer UTF-8
  auto read = ChangesBlock::from_bytes(Bytes::take(std::move(v)));
  ASSERT_TRUE(read.has_value());  // the header is intact
  SharedArena arena;
  auto r = (*read)->decode_ops(arena);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<err::DecodeDataCorruptionError>());
  EXPECT_FALSE((*read)->changes);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

struct Typing {
  SharedArena arena;
  ContainerIdx text = *arena.register_container(ContainerID::root("text", {ContainerKind::Text}));
  Counter next = 0;

  // One change typing `s` at the end, depending on the previous change.
  Change type(std::string_view s, std::int64_t ts, const char* msg = nullptr) {
    Change c;
    c.id = {1, next};
    c.lamport = static_cast<Lamport>(next);
    if (next > 0) c.deps.push({1, next - 1});
    c.timestamp = ts;
    if (msg) c.commit_msg = std::make_shared<const std::string>(msg);
    const StrAlloc a = *arena.append_text(s);
    const auto units = static_cast<std::uint32_t>(a.unicode_end - a.unicode_start);
    c.ops.push_back({next, text, ListOpContent{ListInsertText{a.slice, units, static_cast<std::uint32_t>(next)}}});
    next += static_cast<Counter>(units);
    return c;
  }
};

std::vector<std::size_t> changes_per_block(ChangeStore& store, Counter end) {
  std::vector<std::size_t> out;
  for (Counter c = 0; c < end;) {
    auto found = store.get_change({1, c});
    if (!found) return out;
    out.push_back(found->block->changes->size());
    c = found->block->counter_range.end;
  }
  return out;
}

TEST(ChangeInsertion, LocalChangesWithinTheMergeIntervalBecomeOne) {
  Typing t;
  ChangeStore store = ChangeStore::new_mem();
  store.set_merge_interval(1000);
  store.insert_change(t.type("ab", 0), t.arena, true);
  store.insert_change(t.type("c", 1000), t.arena, true);    // within the interval: merged
  store.insert_change(t.type("d", 2001), t.arena, true);    // past it: a change of its own
  store.insert_change(t.type("e", 2001, "m"), t.arena, true);  // another message: its own
  store.insert_change(t.type("f", 2001), t.arena, false);   // no message after one: its own
  EXPECT_EQ(changes_per_block(store, t.next), (std::vector<std::size_t>{4}));
  auto found = store.get_change({1, 2});
  ASSERT_TRUE(found);
  const Change& first = (*found->block->changes)[0];
  EXPECT_EQ(first.content_len(), 3);
  ASSERT_EQ(first.ops.size(), 1u);  // the typing folded into one insert
  EXPECT_EQ(std::get<ListInsertText>(std::get<ListOpContent>(first.ops[0].content)).slice.text(), "abc");

  // An imported change merges only at the same time.
  Typing u;
  ChangeStore imported = ChangeStore::new_mem();
  imported.set_merge_interval(1000);
  imported.insert_change(u.type("a", 5), u.arena, false);
  imported.insert_change(u.type("b", 6), u.arena, false);
  imported.insert_change(u.type("c", 6), u.arena, false);
  EXPECT_EQ(changes_per_block(imported, u.next), (std::vector<std::size_t>{2}));
}

TEST(ChangeInsertion, TheBlockBudgetStartsNewBlocks) {
  Typing t;
  ChangeStore store = ChangeStore::new_mem();
  const std::string line(96, 'x');  // each change estimates 96 + 4 bytes
  for (int i = 0; i < 90; ++i) store.insert_change(t.type(line, i * 10000), t.arena, true);
  // 40 changes take 4,000 bytes; the 41st would pass 4,096.
  EXPECT_EQ(changes_per_block(store, t.next), (std::vector<std::size_t>{40, 40, 10}));
  // A full block still takes a one-op change that folds into its last one.
  Typing u;
  ChangeStore merged = ChangeStore::new_mem();
  merged.set_merge_interval(1'000'000);
  for (int i = 0; i < 90; ++i) merged.insert_change(u.type(line, i), u.arena, true);
  EXPECT_EQ(changes_per_block(merged, u.next), (std::vector<std::size_t>{1}));
  // What was inserted is flushed, exported and read back.
  VersionVector vv{{1, t.next}};
  auto bytes = store.encode_all(vv, Frontiers(ID{1, t.next - 1}));
  ASSERT_TRUE(bytes.has_value());
  ChangeStore opened = ChangeStore::new_mem();
  ASSERT_TRUE(opened.decode_all(*bytes).has_value());
  auto last = opened.get_change({1, t.next - 1});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->block->counter_range, (CounterSpan{96 * 80, t.next}));
}

// Every change the store holds for peer 1, in counter order, read blocks decoded into `arena`.
std::vector<Change> stored_changes(ChangeStore& store, Counter end, const SharedArena& arena = SharedArena{}) {
  std::vector<Change> out;
  for (Counter c = 0; c < end;) {
    auto found = store.get_change({1, c});
    if (!found) break;
    ChangesBlock block = *found->block;
    if (!block.changes && !block.decode_ops(arena)) break;
    for (const Change& ch : *block.changes) out.push_back(ch);
    c = found->block->counter_range.end;
  }
  return out;
}

TEST(ChangeSplitting, OnlyAChangePastTheBudgetIsCutAndOnlyWhenAsked) {
  struct Case {
    std::size_t letters;  // plus 4 for the one dependency
    bool split;
    std::vector<Counter> piece_lengths;
  };
  const Case cases[] = {
      {4091, true, {4091}},        // just under
      {4092, true, {4092}},        // exactly at the budget
      {4093, true, {4092, 1}},     // one byte over: cut
      {4093, false, {4093}},       // over, but not asked to cut
      {10000, true, {4092, 4092, 1816}},
  };
  for (const Case& c : cases) {
    Typing t;
    ChangeStore store = ChangeStore::new_mem();
    store.insert_change(t.type("a", 7), t.arena, false);  // so the change under test has a dependency
    store.insert_change(t.type(std::string(c.letters, 'x'), 1000, "m"), t.arena, false, c.split);
    const auto changes = stored_changes(store, t.next);
    ASSERT_EQ(changes.size(), c.piece_lengths.size() + 1) << c.letters;
    Counter counter = 1;
    Lamport lamport = 1;
    for (std::size_t i = 0; i < c.piece_lengths.size(); ++i) {
      const Change& piece = changes[i + 1];
      SCOPED_TRACE(testing::Message() << c.letters << " piece " << i);
      EXPECT_EQ(piece.id, (ID{1, counter}));
      EXPECT_EQ(piece.lamport, lamport);
      EXPECT_EQ(piece.content_len(), c.piece_lengths[i]);
      EXPECT_TRUE(piece.deps == Frontiers(ID{1, counter - 1}));  // the first piece keeps the change's own
      EXPECT_EQ(piece.timestamp, 1000);
      ASSERT_TRUE(piece.commit_msg);
      EXPECT_EQ(*piece.commit_msg, "m");
      EXPECT_LE(estimate_size(piece), c.split ? kBlockBudget : c.letters + 4);
      counter += piece.content_len();
      lamport += static_cast<Lamport>(piece.content_len());
    }
    EXPECT_EQ(counter, t.next);
  }
}

TEST(ChangeSplitting, ACutInsideATextInsertKeepsItsText) {
  Typing t;
  ChangeStore store = ChangeStore::new_mem();
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  store.insert_change(t.type(text, 0), t.arena, true, true);  // no dependency: room 4,092
  const auto changes = stored_changes(store, t.next);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].deps.ids().empty());
  EXPECT_TRUE(changes[1].deps == Frontiers(ID{1, 4091}));
  std::string joined;
  for (const Change& c : changes) {
    ASSERT_EQ(c.ops.size(), 1u);
    joined += std::string(std::get<ListInsertText>(std::get<ListOpContent>(c.ops[0].content)).slice.text());
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(std::get<ListInsertText>(std::get<ListOpContent>(changes[1].ops[0].content)).pos, 4092u);
  // The pieces are written and read back as they are.
  auto bytes = store.encode_all(VersionVector{{1, t.next}}, Frontiers(ID{1, t.next - 1}));
  ASSERT_TRUE(bytes.has_value());
  ChangeStore opened = ChangeStore::new_mem();
  ASSERT_TRUE(opened.decode_all(*bytes).has_value());
  EXPECT_EQ(stored_changes(opened, t.next).size(), 2u);
}

TEST(ChangeSplitting, AListInsertIsCutByWholeValuesAndSmallOpsFillPieces) {
  Typing t;
  const ContainerIdx list = *t.arena.register_container(ContainerID::root("list", {ContainerKind::List}));
  auto values = std::make_shared<std::vector<VornValue>>();
  for (int i = 0; i < 2000; ++i) values->push_back(VornValue::from_i64(i));
  Change c;
  c.id = {1, 0};
  c.ops.push_back({0, list, ListOpContent{ListInsert{ListValueRun::range(values, 0, 2000), 0}}});
  // Three texts of 3,000 letters after it: each needs a piece of its own.
  for (int i = 0; i < 3; ++i) {
    const StrAlloc a = *t.arena.append_text(std::string(3000, 'y'));
    c.ops.push_back({2000 + 3000 * i, t.text, ListOpContent{ListInsertText{a.slice, 3000, 3000u * i}}});
  }
  ChangeStore store = ChangeStore::new_mem();
  store.insert_change(std::move(c), t.arena, false, true);
  const auto changes = stored_changes(store, 11000);
  std::vector<Counter> lengths;
  for (const Change& ch : changes) lengths.push_back(ch.content_len());
  EXPECT_EQ(lengths, (std::vector<Counter>{1023, 977, 3000, 3000, 3000}));
  EXPECT_TRUE(changes[1].deps == Frontiers(ID{1, 1022}));
  EXPECT_EQ(changes[1].lamport, 1023u);
  for (const Change& ch : changes) EXPECT_LE(estimate_size(ch), kBlockBudget);
}

TEST(ChangeSplitting, DependenciesFillingTheBudgetStillLeaveOneUnitPerPiece) {
  Typing t;
  Change c;
  c.id = {1, 0};
  for (PeerID p = 2; p < 2 + 1030; ++p) c.deps.push({p, 0});  // 4,120 bytes of dependencies
  const StrAlloc a = *t.arena.append_text("xyz");
  c.ops.push_back({0, t.text, ListOpContent{ListInsertText{a.slice, 3, 0}}});
  ChangeStore store = ChangeStore::new_mem();
  store.insert_change(std::move(c), t.arena, false, true);
  const auto changes = stored_changes(store, 3);
  std::vector<Counter> lengths;
  for (const Change& ch : changes) lengths.push_back(ch.content_len());
  EXPECT_EQ(lengths, (std::vector<Counter>{1, 2}));
  EXPECT_EQ(changes[0].deps.ids().size(), 1030u);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

std::string change_store_text_of(const Change& c) {
  std::string out;
  for (const ChangeOp& op : c.ops) out += std::get<ListInsertText>(std::get<ListOpContent>(op.content)).slice.text();
  return out;
}

TEST(ChangeStoreExport, ExportFromKeepsOnlyTheHistoryBetweenTwoVersions) {
  Typing t;
  ChangeStore store = ChangeStore::new_mem();
  store.insert_change(t.type("abcde", 0), t.arena, true);     // 0..5
  store.insert_change(t.type("fgh", 10000), t.arena, true);   // 5..8
  store.insert_change(t.type("ij", 20000), t.arena, true);    // 8..10
  // Both ends fall inside changes: only the parts between them are kept.
  auto bytes = store.export_from(VersionVector{{1, 3}}, Frontiers(ID{1, 2}), VersionVector{{1, 9}}, Frontiers(ID{1, 8}), t.arena);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().debug_text();

  ChangeStore opened = ChangeStore::new_mem();
  auto info = opened.decode_all(*bytes);
  ASSERT_TRUE(info.has_value()) << info.error().debug_text();
  EXPECT_EQ(info->vv, (VersionVector{{1, 9}}));
  ASSERT_TRUE(info->start_version.has_value());
  EXPECT_EQ(info->start_version->first, (VersionVector{{1, 3}}));
  EXPECT_TRUE(info->start_version->second == Frontiers(ID{1, 2}));

  SharedArena reader;
  std::vector<std::pair<ID, std::string>> kept;
  for (Counter c : {3, 5, 8}) {
    auto found = opened.get_change_with_ops({1, c}, reader);
    ASSERT_TRUE(found) << c;
    const Change& ch = (*found->block->changes)[found->index];
    kept.emplace_back(ch.id, change_store_text_of(ch));
  }
  EXPECT_EQ(kept, (std::vector<std::pair<ID, std::string>>{{{1, 3}, "de"}, {{1, 5}, "fgh"}, {{1, 8}, "i"}}));
  EXPECT_EQ(opened.get_change({1, 2}), std::nullopt);
  EXPECT_EQ(opened.get_change({1, 9}), std::nullopt);
  const Change& first = (*opened.get_change_with_ops({1, 3}, reader)->block->changes)[0];
  EXPECT_TRUE(first.deps == Frontiers(ID{1, 2}));
  EXPECT_EQ(first.lamport, 3u);

  // From the beginning, nothing describes a start, and the source is still whole.
  auto whole = store.export_from(VersionVector{}, Frontiers(), VersionVector{{1, 10}}, Frontiers(ID{1, 9}), t.arena);
  ASSERT_TRUE(whole.has_value());
  ChangeStore all = ChangeStore::new_mem();
  auto all_info = all.decode_all(*whole);
  ASSERT_TRUE(all_info.has_value());
  EXPECT_FALSE(all_info->start_version.has_value());
  EXPECT_EQ(change_store_text_of((*all.get_change_with_ops({1, 0}, reader)->block->changes)[0]), "abcde");
  EXPECT_TRUE(store.get_change({1, 0}));
}

TEST(ChangeStoreExport, DamagedHistoryFailsTheExport) {
  ChangeStore store = store_with_damaged_block();
  auto out = store.export_from(VersionVector{}, Frontiers(), VersionVector{{5, 6}}, Frontiers(ID{5, 5}), test_arena());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().get<err::DecodeError>()->text.rfind("cannot parse change block 0@5: ", 0), 0u);
}

TEST(ChangeStoreExport, AVersionPromisingChangesNoBlockHoldsFailsTheExport) {
  // Peer 5's only block holds counters 0..6; the stored version says 10.
  ChangeStore store = ChangeStore::new_mem();
  ASSERT_TRUE(store.decode_all(raw_store({{block_key({5, 0}), block_bytes(5, 0, 2, 3)},
                                          {Bytes::from("vv"), Bytes::take(encode_version_vector({{5, 10}}))},
                                          {Bytes::from("fr"), Bytes::take(Frontiers(ID{5, 5}).encode())}}))
                  .has_value());
  auto exported = store.export_from({}, Frontiers(), VersionVector{{5, 10}}, Frontiers(ID{5, 9}), test_arena());
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().get<err::DecodeError>()->text.rfind("cannot parse change block 6@5: ", 0), 0u)
      << exported.error().to_string();
  std::vector<std::uint8_t> stream;
  store.export_blocks_from({}, ImVersionVector(), VersionVector{{5, 10}}, test_arena(), stream);
  EXPECT_TRUE(stream.empty());
}

TEST(RootNames, QuestionsAreAnsweredFromStoredAndNewHistory) {
  Typing t;
  ChangeStore store = ChangeStore::new_mem();
  store.insert_change(t.type("ab", 0), t.arena, true);
  auto bytes = store.encode_all(VersionVector{{1, 2}}, Frontiers(ID{1, 1}));
  ASSERT_TRUE(bytes.has_value());
  ChangeStore opened = ChangeStore::new_mem();
  ASSERT_TRUE(opened.decode_all(*bytes).has_value());

  const std::vector<InternalString> text{"text"}, other{"other"}, none;
  EXPECT_FALSE(opened.uses_root_names(none, t.arena));
  EXPECT_TRUE(opened.uses_root_names(text, t.arena));  // found by scanning the stored block
  EXPECT_FALSE(opened.uses_root_names(other, t.arena));

  // After the first question, insertions keep the set current; mergeable children and normal
  // containers never count.
  const ContainerID notes = ContainerID::root("notes", {ContainerKind::Text});
  const ContainerID child = mergeable_child_id(ContainerID::root("m", {ContainerKind::Map}), "k", {ContainerKind::Text});
  const ContainerID normal = ContainerID::normal(1, 0, {ContainerKind::Text});
  for (const ContainerID& id : {notes, child, normal}) {
    Change c = t.type("x", 0);
    c.ops[0].container = *t.arena.register_container(id);
    opened.insert_change(std::move(c), t.arena, true);
  }
  EXPECT_TRUE(opened.uses_root_names(std::vector<InternalString>{"notes"}, t.arena));
  EXPECT_FALSE(opened.uses_root_names(std::vector<InternalString>{child.name}, t.arena));
}

TEST(RootNames, UnreadableHistoryAnswersYesForever) {
  ChangeStore store = store_with_damaged_block();
  EXPECT_TRUE(store.uses_root_names(std::vector<InternalString>{"anything"}, test_arena()));
  EXPECT_TRUE(store.uses_root_names(std::vector<InternalString>{"else"}, test_arena()));
  EXPECT_FALSE(store.uses_root_names(std::vector<InternalString>{}, test_arena()));
}

TEST(RootNameRegistry, StopsOnlyPastTheLimit) {
  RootNameRegistry r;
  r.add(ContainerID::root("ignored", {ContainerKind::Map}));  // not built yet: nothing kept
  EXPECT_EQ(r.total(), 0u);
  r.start_tracking();
  for (char c : std::string("abcd")) r.add(ContainerID::root(std::string(65536, c), {ContainerKind::Map}));
  r.add(ContainerID::root(std::string(65536, 'a'), {ContainerKind::Text}));  // a name already held
  EXPECT_EQ(r.state(), RootNameRegistry::State::Tracking);
  EXPECT_EQ(r.total(), RootNameRegistry::kLimit);
  r.add(ContainerID::root("e", {ContainerKind::Map}));
  EXPECT_EQ(r.state(), RootNameRegistry::State::Stopped);
  EXPECT_FALSE(r.holds(std::string(65536, 'a')));
  r.add(ContainerID::root("f", {ContainerKind::Map}));
  EXPECT_EQ(r.state(), RootNameRegistry::State::Stopped);
}

TEST(BlockJournal, AnOlderBlockIsSavedOnceBeforeItIsFirstExtended) {
  Typing t;
  ChangeStore store = ChangeStore::new_mem();
  store.insert_change(t.type("ab", 0), t.arena, true);
  BlockJournal journal{VersionVector{{1, 2}}, {}};
  store.insert_change(t.type("c", 0), t.arena, true, false, &journal);
  store.insert_change(t.type("d", 0), t.arena, true, false, &journal);
  ASSERT_EQ(journal.saved.size(), 1u);
  ASSERT_NE(journal.find({1, 0}), nullptr);
  const SavedBlockState& s = *journal.find({1, 0});
  EXPECT_EQ(s.kind, SavedBlockState::Kind::LastOp);
  EXPECT_EQ(std::get<ListInsertText>(std::get<ListOpContent>(*s.last_op)).slice.text(), "ab");
  EXPECT_EQ(s.changes, 1u);
  EXPECT_EQ(s.last_change_ops, 1u);
  EXPECT_EQ(s.estimated_size, 6u);
  EXPECT_EQ(s.counter_end, 2);
  EXPECT_EQ(s.lamport_end, 2u);

  // A flushed block records only that, with its end; a peer the version lacks is never journaled.
  ASSERT_TRUE(store.encode_all(VersionVector{{1, 4}}, Frontiers(ID{1, 3})).has_value());
  BlockJournal flushed{VersionVector{{1, 4}}, {}};
  store.insert_change(t.type("e", 0), t.arena, true, false, &flushed);
  ASSERT_NE(flushed.find({1, 0}), nullptr);
  EXPECT_EQ(flushed.find({1, 0})->kind, SavedBlockState::Kind::Flushed);
  EXPECT_EQ(flushed.find({1, 0})->counter_end, 4);
  BlockJournal elsewhere{VersionVector{{2, 9}}, {}};
  store.insert_change(t.type("f", 0), t.arena, true, false, &elsewhere);
  EXPECT_TRUE(elsewhere.saved.empty());
}

// Changes of peer 1 typing into one text: lengths 2, 1, 3 and 1, the third with a message, the
// last also depending on peer 9.
std::vector<Change> mixed_changes(Typing& t) {
  std::vector<Change> out;
  out.push_back(t.type("ab", 10));
  out.push_back(t.type("c", 11));
  out.push_back(t.type("def", 12, "m"));
  out.push_back(t.type("g", 13));
  out.back().deps.push({9, 4});
  return out;
}

TEST(LazyBlock, EncodedOnDemandAsAtOnceAndAnsweredAlikeInEveryForm) {
  Typing t;
  const std::vector<Change> changes = mixed_changes(t);
  const Bytes at_once = Bytes::take(encode_block(changes, t.arena));

  const auto lazy = ChangesBlock::from_changes(changes, t.arena);
  EXPECT_FALSE(lazy->holds_bytes());
  EXPECT_FALSE(lazy->flushed);
  EXPECT_EQ(lazy->to_bytes(), at_once);
  EXPECT_FALSE(lazy->holds_bytes());  // asking for the bytes leaves the block as it was

  ChangesBlock both = *lazy;
  both.ensure_bytes();
  ASSERT_TRUE(both.holds_bytes());
  EXPECT_EQ(both.bytes, at_once);
  ASSERT_TRUE(both.changes);

  auto read = ChangesBlock::from_bytes(at_once);
  ASSERT_TRUE(read.has_value());
  ChangesBlock stored = **read;
  ASSERT_TRUE(stored.parse().has_value());
  ChangesBlock decoded = stored;
  SharedArena other;
  ASSERT_TRUE(decoded.decode_ops(other).has_value());

  struct Form {
    const char* name;
    const ChangesBlock* block;
    bool has_ops;
  };
  const Form forms[] = {{"changes", lazy.get(), true}, {"both", &both, true}, {"bytes", &stored, false},
                        {"decoded", &decoded, true}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    const ChangesBlock& b = *f.block;
    EXPECT_EQ(b.change_count(), 4u);
    EXPECT_EQ(b.counter_range, (CounterSpan{0, 7}));
    EXPECT_EQ(b.lamport_start, 0u);
    EXPECT_EQ(b.lamport_end, 7u);
    EXPECT_EQ(b.to_bytes(), at_once);
    for (Counter c = 0; c < 7; ++c) {
      const std::size_t expected = c < 2 ? 0 : c < 3 ? 1 : c < 6 ? 2 : 3;
      EXPECT_EQ(b.change_index_of(c), expected) << c;
      EXPECT_EQ(b.lamport_lte_index(static_cast<Lamport>(c)), expected) << c;
      const ChangeOp* op = b.find_op(c);
      if (f.has_ops) {
        ASSERT_NE(op, nullptr) << c;
        EXPECT_EQ(op->counter, b.counter_at(expected)) << c;
      } else {
        EXPECT_EQ(op, nullptr) << c;
      }
    }
    EXPECT_EQ(b.lamport_lte_index(100), 3u);
    for (std::size_t i = 0; i < 4; ++i) {
      const ChangeSummary s = b.change(i);
      EXPECT_EQ(s.id, changes[i].id) << i;
      EXPECT_EQ(s.len, changes[i].content_len()) << i;
      EXPECT_EQ(s.lamport, changes[i].lamport) << i;
      EXPECT_TRUE(s.deps == changes[i].deps) << i;
      EXPECT_EQ(s.timestamp, changes[i].timestamp) << i;
      EXPECT_EQ(s.commit_msg.has_value(), i == 2) << i;
    }
    struct Span {
      Counter start, end;
      std::size_t first, last;
    };
    for (const Span& s : {Span{0, 7, 0, 4}, Span{2, 3, 1, 2}, Span{1, 4, 0, 3}, Span{6, 9, 3, 4}, Span{7, 9, 4, 4}}) {
      EXPECT_EQ(b.changes_overlapping(s.start, s.end), (std::pair{s.first, s.last})) << s.start << ".." << s.end;
    }
    // The first three continue each other; the last also depends on another peer.
    const auto nodes = b.dag_nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].len, 6u);
    EXPECT_EQ(nodes[1].cnt, 6);
    EXPECT_EQ(nodes[1].deps.size(), 2u);
  }
}

TEST(LazyBlock, InsertedHistoryIsEncodedOnlyWhenWritten) {
  Typing t;
  ChangeStore store = ChangeStore::new_mem();
  for (Change& c : mixed_changes(t)) store.insert_change(std::move(c), t.arena, false);
  auto held = store.get_change({1, 4});
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->block->holds_bytes());
  EXPECT_EQ(held->index, 2u);
  auto by_lamport = store.get_change_by_lamport_lte(1, 6);
  ASSERT_TRUE(by_lamport);
  EXPECT_EQ(by_lamport->index, 3u);
  auto nodes = store.dag_nodes_containing({1, 6});
  ASSERT_TRUE(nodes);
  EXPECT_EQ(nodes->size(), 2u);
  auto runs = store.iter_changes_in_span(IdSpan{1, {1, 4}}, true);
  ASSERT_TRUE(runs.has_value());
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].first, 0u);
  EXPECT_EQ((*runs)[0].end, 3u);

  // A received copy of the unwritten block is recognised by encoding the local one for the
  // comparison.
  const VersionVector vv{{1, 7}};
  const Bytes local = held->block->to_bytes();
  SharedArena arena;
  auto same = store.decode_received_block(local, vv, arena);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->empty());
  EXPECT_FALSE(store.get_change({1, 4})->block->holds_bytes());

  // Writing encodes it, once; what is exported reads back as the same block.
  auto exported = store.encode_all(vv, Frontiers(ID{1, 6}));
  ASSERT_TRUE(exported.has_value());
  auto written = store.get_change({1, 4});
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->block->holds_bytes());
  EXPECT_TRUE(written->block->flushed);
  EXPECT_FALSE(written->block->changes);  // the written block holds its bytes alone
  EXPECT_EQ(written->block->bytes, local);
  ChangeStore opened = ChangeStore::new_mem();
  ASSERT_TRUE(opened.decode_all(*exported).has_value());
  auto reread = opened.get_change({1, 4});
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->block->bytes, local);
  const auto texts = stored_changes(opened, t.next);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(std::get<ListInsertText>(std::get<ListOpContent>(texts[2].ops[0].content)).slice.text(), "def");
}


TEST(LazyBlock, AChangeWithoutOperationsIsWrittenAndReadBack) {
  Typing t;
  ChangeStore store = ChangeStore::new_mem();
  store.insert_change(t.type("ab", 10), t.arena, false);
  Change empty;
  empty.id = {1, t.next};
  empty.lamport = static_cast<Lamport>(t.next);
  empty.deps.push({1, t.next - 1});
  empty.timestamp = 11;
  empty.commit_msg = std::make_shared<const std::string>("merge");
  store.insert_change(std::move(empty), t.arena, false);
  store.insert_change(t.type("c", 12), t.arena, false);
  const VersionVector vv{{1, 3}};
  auto exported = store.encode_all(vv, Frontiers(ID{1, 2}));
  ASSERT_TRUE(exported.has_value()) << exported.error().debug_text();
  ChangeStore opened = ChangeStore::new_mem();
  ASSERT_TRUE(opened.decode_all(*exported).has_value());
  const auto changes = stored_changes(opened, 3);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1].id, (ID{1, 2}));
  EXPECT_EQ(changes[1].content_len(), 0);
  ASSERT_TRUE(changes[1].commit_msg);
  EXPECT_EQ(*changes[1].commit_msg, "merge");
  EXPECT_EQ(changes[2].id, (ID{1, 2}));
  // Graph nodes stand for ids: a change holding none has no node.
  auto nodes = opened.dag_nodes_containing({1, 2});
  ASSERT_TRUE(nodes);
  for (const DagNode& n : *nodes) EXPECT_GT(n.len, 0u);
}

TEST(BlockMap, TheRememberedEntryAnswersOnlyWhereTheTreeWalkWould) {
  BlockMap map;
  for (const ID& key : std::vector<ID>{{1, 0}, {1, 10}, {1, 20}, {2, 0}}) map.try_emplace(key, nullptr);
  struct Case {
    ID remembered;
    ID asked;
  };
  const std::vector<Case> cases{
      {{1, 10}, {1, 15}},  // inside the remembered block's reach: the remembered entry
      {{1, 20}, {1, 25}},  // the peer's last block, asked before the next peer's first
      {{2, 0}, {2, 9}},    // the last entry of all: nothing after it to look past
      {{1, 10}, {1, 25}},  // another block lies between: walked
      {{1, 10}, {1, 5}},   // before the remembered entry: walked
      {{1, 10}, {1, 10}},  // the remembered key itself: walked
      {{2, 0}, {0, 4}},    // another peer before everything
  };
  // What a plain search gives: the entry before the first one not below `id`.
  const auto searched = [](BlockMap& m, const ID& id) {
    auto it = m.lower_bound(id);
    return it == m.begin() ? m.end() : std::prev(it);
  };
  for (const Case& c : cases) {
    map.remember(map.find(c.remembered));
    EXPECT_EQ(map.last_before(c.asked), searched(map, c.asked))
        << to_string(c.remembered) << " " << to_string(c.asked);
  }
  // Erasing the remembered entry (or anything) forgets it; the sanitizers see any use of the
  // freed entry.
  map.remember(map.find({1, 20}));
  map.erase(ID{1, 20});
  EXPECT_EQ(map.last_before({1, 25}), map.find({1, 10}));
  map.remember(map.find({2, 0}));
  BlockMap moved = std::move(map);
  map = BlockMap();
  map.try_emplace({5, 0}, nullptr);
  EXPECT_EQ(map.last_before({5, 3}), map.find({5, 0}));
  EXPECT_EQ(map.last_before({5, 0}), map.end());
  moved.remember(moved.find({1, 10}));
  moved.clear();
  EXPECT_EQ(moved.last_before({1, 15}), moved.end());
}

// The entry before an id, and the one at or before it, answered from the remembered entry or by
// the walk, are always the ones a plain search finds: random maps, remembered entries (or none)
// and ids, against that search.
TEST(BlockMap, TheEntryBeforeAnIdIsTheOneASearchFindsWhateverIsRemembered) {
  std::mt19937 rng(20261221);
  auto some_id = [&rng] {
    return ID{std::uniform_int_distribution<PeerID>(0, 3)(rng), std::uniform_int_distribution<Counter>(-2, 30)(rng)};
  };
  for (int round = 0; round < 400; ++round) {
    BlockMap map;
    const int entries = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < entries; ++i) map.try_emplace(some_id(), nullptr);
    // A random entry, or none; sometimes one forgotten again by an erase.
    if (!map.empty() && rng() % 4 != 0) {
      auto it = map.begin();
      std::advance(it, static_cast<long>(rng() % map.size()));
      map.remember(it);
      if (rng() % 5 == 0) map.erase(std::prev(map.end()));
    }
    for (int ask = 0; ask < 12; ++ask) {
      const ID id = some_id();
      const auto bound = map.lower_bound(id);
      const auto expected = bound == map.begin() ? map.end() : std::prev(bound);
      ASSERT_EQ(map.last_before(id), expected) << "round " << round << " asked " << to_string(id);
      // The entry at or before it, which a lookup of the block holding an id asks for.
      const auto above = map.upper_bound(id);
      const auto holder = above == map.begin() ? map.end() : std::prev(above);
      ASSERT_EQ(map.last_at_or_before(id), holder) << "round " << round << " asked " << to_string(id);
      // What the store does next: an answer remembered answers the following asks as well.
      if (expected != map.end() && rng() % 2 == 0) map.remember(expected);
      if (holder != map.end() && rng() % 3 == 0) map.remember(holder);
    }
  }
}

// Every way the store takes blocks out of memory leaves the next change to continue its peer's
// history where the remaining blocks say, whatever block the change before it went into.
TEST(ChangeInsertion, BlocksTakenOutOfMemoryAreNeverContinuedAfterward) {
  struct Case {
    const char* path;
    std::function<void(ChangeStore&, Typing&)> take_out;
    Counter resume;  // where the next change starts
    std::vector<Counter> block_starts;
    std::string texts;  // the stored changes' texts, one letter standing for the long one
  };
  // 4,094 bytes with its dependency: past the room the first block has left, a block of its own.
  const std::string long_text(4090, 'z');
  const std::vector<Case> cases{
      {"rollback",
       [&](ChangeStore& store, Typing& t) {
         BlockJournal journal{VersionVector{{1, 3}}, {}};
         store.insert_change(t.type("de", 3), t.arena, false, false, &journal);  // into the old block
         store.insert_change(t.type(long_text, 4), t.arena, false, false, &journal);  // a new block
         store.rollback_blocks(t.arena, std::move(journal));
       },
       3, {0}, "abcx"},
      {"cut",
       [&](ChangeStore& store, Typing& t) {
         store.insert_change(t.type(long_text, 4), t.arena, false);
         std::unordered_set<PeerID> peers;
         ASSERT_EQ(store.split_beyond_version(VersionVector{{1, 3}}, peers).size(), 1u);
       },
       3, {0}, "abcx"},
      {"flush, then the flushed blocks leave",
       [&](ChangeStore& store, Typing& t) {
         store.insert_change(t.type(long_text, 4), t.arena, false);
         ASSERT_TRUE(store.encode_all(VersionVector{{1, 4093}}, Frontiers(ID{1, 4092})).has_value());
         ASSERT_EQ(store.split_marked_blocks(std::unordered_set<PeerID>{1}).size(), 2u);
       },
       4093, {0, 3, 4093}, "abczx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Typing t;
    ChangeStore store = ChangeStore::new_mem();
    // Distinct times, so that no imported change folds into the one before it.
    std::int64_t time = 0;
    for (const char* s : {"a", "b", "c"}) store.insert_change(t.type(s, time++), t.arena, false);
    c.take_out(store, t);
    t.next = c.resume;
    store.insert_change(t.type("x", 9), t.arena, false);
    std::vector<Counter> starts;
    for (Counter at = 0; at < t.next;) {
      auto found = store.get_change({1, at});
      ASSERT_TRUE(found) << at;
      starts.push_back(found->block->counter_range.start);
      at = found->block->counter_range.end;
    }
    EXPECT_EQ(starts, c.block_starts);
    std::string texts;
    for (const Change& ch : stored_changes(store, t.next, t.arena)) {
      const std::string_view text = std::get<ListInsertText>(std::get<ListOpContent>(ch.ops[0].content)).slice.text();
      texts += text.size() > 1 ? text.substr(0, 1) : text;
    }
    EXPECT_EQ(texts, c.texts);
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// One change of `peer` typing `len` letters, at Lamport time `lamport`.
Change lamport_probe_change(SharedArena& arena, PeerID peer, Counter counter, Lamport lamport, Counter len) {
  const ContainerIdx text = *arena.register_container(ContainerID::root("text", {ContainerKind::Text}));
  Change c;
  c.id = {peer, counter};
  c.lamport = lamport;
  if (counter > 0) c.deps.push({peer, counter - 1});
  const StrAlloc typed = *arena.append_text(std::string(static_cast<std::size_t>(len), 'x'));
  c.ops.push_back({counter, text, ListOpContent{ListInsertText{typed.slice, static_cast<std::uint32_t>(len), 0}}});
  return c;
}

// Where one block of a history lies when a lookup comes: only in the key-value store, stored and
// loaded without its changes read, stored and read, or new history not written yet (only the
// last blocks of a peer can be that).
enum class BlockPlace { Stored, Loaded, Parsed, Unwritten };

struct LamportProbeHistory {
  SharedArena arena;
  std::vector<std::vector<Change>> blocks;  // peer 1's, in counter order
  std::vector<BlockPlace> places;
  std::vector<Change> neighbours;           // one change each of peers 0 and 2
};

LamportProbeHistory random_lamport_history(std::mt19937& rng) {
  LamportProbeHistory h;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Counter counter = 0;
  Lamport lamport = static_cast<Lamport>(pick(0, 3));
  const int n_blocks = pick(1, 6);
  for (int b = 0; b < n_blocks; ++b) {
    std::vector<Change> block;
    const int n_changes = pick(1, 3);
    for (int i = 0; i < n_changes; ++i) {
      const Counter len = pick(1, 3);
      block.push_back(lamport_probe_change(h.arena, 1, counter, lamport, len));
      counter += len;
      // Changes of other peers in between leave gaps in this peer's Lamport times, sometimes wide.
      lamport += static_cast<Lamport>(len + (pick(0, 9) == 0 ? pick(1, 70000) : pick(0, 2)));
    }
    h.blocks.push_back(std::move(block));
  }
  const int unwritten_from = pick(0, 3) == 0 ? pick(1, n_blocks) : n_blocks;
  for (int b = 0; b < n_blocks; ++b) {
    h.places.push_back(b >= unwritten_from ? BlockPlace::Unwritten : static_cast<BlockPlace>(pick(0, 2)));
  }
  h.neighbours.push_back(lamport_probe_change(h.arena, 0, 0, 0, 2));
  h.neighbours.push_back(lamport_probe_change(h.arena, 2, 0, 5, 2));
  return h;
}

// A store opened from the written blocks, with the blocks in the places the history gives.
ChangeStore lamport_probe_store(const LamportProbeHistory& h) {
  ChangeStore writer = ChangeStore::new_mem();
  VersionVector vv;
  for (const Change& c : h.neighbours) {
    writer.insert_block(*ChangesBlock::from_bytes(Bytes::take(encode_block(std::span(&c, 1), h.arena))));
    vv.set(c.id.peer, c.id.counter + c.content_len());
  }
  for (std::size_t b = 0; b < h.blocks.size(); ++b) {
    if (h.places[b] == BlockPlace::Unwritten) break;
    writer.insert_block(*ChangesBlock::from_bytes(Bytes::take(encode_block(h.blocks[b], h.arena))));
    vv.set(1, h.blocks[b].back().id.counter + h.blocks[b].back().content_len());
  }
  auto bytes = writer.encode_all(vv, Frontiers());
  EXPECT_TRUE(bytes.has_value());
  ChangeStore store = ChangeStore::new_mem();
  EXPECT_TRUE(store.decode_all(*bytes).has_value());
  for (std::size_t b = 0; b < h.blocks.size(); ++b) {
    const ID first = h.blocks[b].front().id;
    switch (h.places[b]) {
      case BlockPlace::Stored: break;
      case BlockPlace::Loaded: EXPECT_TRUE(store.ensure_block_loaded(first).has_value()); break;
      case BlockPlace::Parsed: EXPECT_TRUE(store.get_change(first).has_value()); break;
      case BlockPlace::Unwritten: store.insert_block(ChangesBlock::from_changes(h.blocks[b], h.arena)); break;
    }
  }
  return store;
}

std::string lamport_probe_places(const LamportProbeHistory& h) {
  std::string out;
  for (std::size_t b = 0; b < h.blocks.size(); ++b) {
    out += "[" + std::to_string(h.blocks[b].front().id.counter) + " L" + std::to_string(h.blocks[b].front().lamport) + " " +
           "SLPU"[static_cast<int>(h.places[b])] + "] ";
  }
  return out;
}

TEST(LamportLookup, AnswersAsAScanOfEveryChangeWhereverTheBlocksLie) {
  std::mt19937 rng(20261219);
  for (int trial = 0; trial < 40; ++trial) {
    const LamportProbeHistory h = random_lamport_history(rng);
    std::vector<const Change*> all;
    for (const auto& block : h.blocks)
      for (const Change& c : block) all.push_back(&c);
    const Change& last = *all.back();
    // Every Lamport time around each change's start and end, and past the last one.
    std::set<Lamport> targets{0, last.lamport + static_cast<Lamport>(last.content_len()) + 5};
    for (const Change* c : all) {
      for (std::int64_t t : {std::int64_t{c->lamport} - 1, std::int64_t{c->lamport},
                             std::int64_t{c->lamport} + c->content_len() - 1, std::int64_t{c->lamport} + c->content_len()}) {
        if (t >= 0) targets.insert(static_cast<Lamport>(t));
      }
    }
    for (const Lamport target : targets) {
      SCOPED_TRACE(lamport_probe_places(h) + "target " + std::to_string(target));
      const Change* expected = nullptr;
      for (const Change* c : all) {
        if (c->lamport <= target) expected = c;
      }
      std::optional<ID> expected_id;
      if (expected && target < expected->lamport + static_cast<Lamport>(expected->content_len())) {
        expected_id = ID{1, expected->id.counter + static_cast<Counter>(target - expected->lamport)};
      }
      ChangeStore store = lamport_probe_store(h);
      auto found = store.get_change_by_lamport_lte(1, target);
      ASSERT_EQ(found.has_value(), expected != nullptr);
      if (found) {
        EXPECT_EQ(to_string(found->block->change(found->index).id), to_string(expected->id));
      }
      // Asked again of the store the first lookup left with one more block loaded.
      const std::optional<ID> at = store.id_at_lamport(1, target);
      EXPECT_EQ(at ? to_string(*at) : "none", expected_id ? to_string(*expected_id) : "none");
      EXPECT_TRUE(store.check_block_error().has_value());
    }
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A received block's header is read once for both the check against what the store holds and
// the decoding. Whatever the bytes, the outcome must be the one of reading the block whole
// (`ChangesBlock::from_bytes`) and then decoding it: the same refusal, or the same changes.
TEST(ReceivedBlock, DamagedBytesAreRefusedAsTheWholeBlockReadingRefusesThem) {
  Typing t;
  std::vector<Change> changes;
  changes.push_back(t.type("hello", 10));
  changes.push_back(t.type("wörld", 20, "note"));
  changes.push_back(t.type("!", 30));
  const std::vector<std::uint8_t> good = encode_block(changes, t.arena);
  const auto outcome = [](const Result<std::vector<Change>>& r) {
    if (!r) return "refused: " + std::to_string(r.error().kind()) + " " + r.error().debug_text();
    std::string out = "changes:";
    for (const Change& c : *r) out += " " + to_string(c.id) + "+" + std::to_string(c.content_len()) + "@" + std::to_string(c.lamport);
    return out;
  };
  const auto by_whole_reading = [&](const std::vector<std::uint8_t>& bytes) -> Result<std::vector<Change>> {
    auto block = ChangesBlock::from_bytes(Bytes::copy(bytes));
    if (!block) return fail(block.error());
    SharedArena arena;
    return decode_block(bytes, arena, CreatedChildren::Leave);
  };
  std::vector<std::vector<std::uint8_t>> inputs;
  for (std::size_t n = 0; n <= good.size(); ++n) inputs.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
  {
    // Lamport times that end past the last one a block may reach.
    Typing late;
    std::vector<Change> past_the_end{late.type("hello", 10)};
    past_the_end[0].lamport = std::numeric_limits<Lamport>::max() - 2;
    inputs.push_back(encode_block(past_the_end, late.arena));
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 400; ++i) {
    std::vector<std::uint8_t> bytes = good;
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    inputs.push_back(std::move(bytes));
  }
  std::size_t refused = 0, read = 0;
  for (const auto& bytes : inputs) {
    ChangeStore store = ChangeStore::new_mem();
    SharedArena arena;
    const std::string got = outcome(store.decode_received_block(Bytes::copy(bytes), VersionVector{}, arena));
    ASSERT_EQ(got, outcome(by_whole_reading(bytes))) << "bytes of length " << bytes.size();
    (got.starts_with("refused") ? refused : read) += 1;
  }
  EXPECT_GT(refused, 100u);
  EXPECT_GT(read, 1u);
}

// A store keeps the working room of its received blocks' decoding between them: a block that
// follows a larger one, or one refused halfway, reads as it does in a store of its own.
TEST(ReceivedBlock, EachBlockReadsAsInAStoreOfItsOwn) {
  Typing t;
  std::vector<Change> three;
  three.push_back(t.type("hello", 10));
  three.push_back(t.type("wörld", 20, "note"));
  three.push_back(t.type("!", 30, "end"));
  const std::vector<std::uint8_t> large = encode_block(three, t.arena);
  Typing other;
  other.next = 7;
  const std::vector<std::uint8_t> small = encode_block(std::vector<Change>{other.type("z", 40)}, other.arena);
  // Its header, tables and meta read, and then no op rows: refused after the room is filled.
  EncodedBlock without_rows = *read_encoded_block(large);
  without_rows.ops = {};
  const std::vector<std::uint8_t> damaged = write_encoded_block(without_rows);
  ChangeStore store = ChangeStore::new_mem();
  SharedArena arena;
  for (const auto* bytes : {&large, &small, &damaged, &small, &large, &damaged, &large}) {
    ChangeStore own_store = ChangeStore::new_mem();
    SharedArena own_arena;
    auto got = store.decode_received_block(Bytes::copy(*bytes), VersionVector{}, arena);
    auto alone = own_store.decode_received_block(Bytes::copy(*bytes), VersionVector{}, own_arena);
    ASSERT_EQ(got.has_value(), alone.has_value());
    if (!alone) {
      EXPECT_EQ(got.error().debug_text(), alone.error().debug_text());
      continue;
    }
    EXPECT_EQ(encode_block(*got, arena), *bytes);
  }
}

}  // namespace
}  // namespace vorn
