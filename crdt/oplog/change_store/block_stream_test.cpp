/*
 * Exports history as block streams and reads the streams back, so that the tests compare peers and
 * counter ranges rather than raw bytes. One fixture builds a small two-peer history and offers the
 * two exports, by spans and from a version; a helper turns a stream into a list of ranges. The
 * cases cover how spans are normalised and merged, how changes are cut at the edges of a range,
 * and what a receiving log rebuilds. The last two tests plant damaged or oddly laid out blocks and
 * check both the output and the recorded error.
 */
#include <gtest/gtest.h>

#include "crdt/oplog/op_log.h"
#include "crdt/oplog/test_history.h"

namespace vorn {
namespace {

using namespace test_history;

// Peer A typed four changes of five letters (counters 0, 5, 10, 15; Lamport = counter) and peer
// B, concurrently, one change of three.
struct BlockStreamHistory {
  OpLog log;
  BlockStreamHistory() {
    const std::string_view words[] = {"abcde", "fghij", "klmno", "pqrst"};
    for (Counter i = 0; i < 4; ++i) {
      // Each change of peer A depends on the counter just before it, and the first on nothing: the
      // change at 10 depends on A's counter 9.
      const Counter at = i * 5;
      log.insert_new_change(typed(log.arena(), {kA, at}, static_cast<Lamport>(at), at ? Frontiers(ID{kA, at - 1}) : Frontiers{},
                                  words[i], 100 + i),
                            false);
    }
    log.insert_new_change(typed(log.arena(), {kB, 0}, 0, {}, "xyz"), false);
  }
  std::vector<std::uint8_t> in_range(std::vector<IdSpan> spans) {
    std::vector<std::uint8_t> out;
    log.change_store().export_blocks_in_range(spans, log.arena(), out);
    return out;
  }
  // The export runs up to the log's own version, so `from` alone decides what is left out.
  std::vector<std::uint8_t> from(const VersionVector& from, const ImVersionVector& start = {}) {
    std::vector<std::uint8_t> out;
    log.change_store().export_blocks_from(from, start, log.dag().vv(), log.arena(), out);
    return out;
  }
};

// Each block of the stream as (peer, first counter, last counter + 1).
std::vector<std::tuple<PeerID, Counter, Counter>> block_ranges(std::span<const std::uint8_t> stream) {
  // The stream is decoded into an arena of its own, so reading it needs nothing from the log that
  // wrote it.
  SharedArena arena;
  std::vector<std::tuple<PeerID, Counter, Counter>> out;
  for (const auto& changes : read_block_stream(stream, arena)) {
    out.emplace_back(changes.front().id.peer, changes.front().id.counter, change_end(changes.back()));
  }
  return out;
}

TEST(BlockStreamExport, SpansMergeNormaliseAndDealIntoPasses) {
  BlockStreamHistory h;
  using Ranges = std::vector<std::tuple<PeerID, Counter, Counter>>;
  // Expected blocks are in stream order. In the gap case A's spans merge to [0, 10) and [15, 20)
  // and B has one range, so the first pass holds A's [0, 10) and B's [0, 3), and the second A's
  // [15, 20).
  const struct {
    const char* what;
    std::vector<IdSpan> spans;
    Ranges blocks;
  } cases[] = {
      {"nothing asked", {}, {}},
      {"only empty or negative spans", {{kA, {4, 4}}, {kA, {-5, -1}}, {kB, {-3, 0}}}, {}},
      {"a reversed span stands for its forward counters", {{kA, {5, 2}}}, {{kA, 3, 6}}},
      {"touching ranges merge into one pass", {{kA, {10, 20}}, {kA, {0, 10}}}, {{kA, 0, 20}}},
      {"a gap makes a second pass, written after the first",
       {{kA, {15, 20}}, {kB, {0, 3}}, {kA, {0, 10}}},
       {{kA, 0, 10}, {kB, 0, 3}, {kA, 15, 20}}},
      {"a span past the history takes what exists", {{kA, {18, 40}}}, {{kA, 18, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(block_ranges(h.in_range(c.spans)), c.blocks);
  }
  // The reversed span {5, 2} covers counters 3, 4 and 5, so its bytes equal those of the forward
  // span [3, 6).
  EXPECT_EQ(h.in_range({{kA, {5, 2}}}), h.in_range({{kA, {3, 6}}}));
}

// Cutting at 7 drops two letters of "fghij", which starts at 5: id and Lamport time move up by
// two, the dependency becomes the counter just before the cut, and the timestamp stays that of the
// whole change.
TEST(BlockStreamExport, ASpanStartingInsideAChangeShiftsItToTheSpanStart) {
  BlockStreamHistory h;
  SharedArena arena;
  const auto blocks = read_block_stream(h.in_range({{kA, {7, 12}}}), arena);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].size(), 2u);
  const Change& first = blocks[0][0];
  EXPECT_EQ(first.id, (ID{kA, 7}));
  EXPECT_EQ(first.lamport, 7u);
  EXPECT_EQ(first.deps, Frontiers(ID{kA, 6}));
  EXPECT_EQ(first.timestamp, 101);
  EXPECT_EQ(std::get<ListInsertText>(std::get<ListOpContent>(first.ops.front().content)).slice.text(), "hij");
  EXPECT_EQ(blocks[0][1].id, (ID{kA, 10}));
  EXPECT_EQ(change_end(blocks[0][1]), 12);
}

TEST(BlockStreamExport, FromAVersionCarriesWhatLiesAboveIt) {
  BlockStreamHistory h;
  EXPECT_TRUE(h.from(h.log.dag().vv()).empty());
  using Ranges = std::vector<std::tuple<PeerID, Counter, Counter>>;
  EXPECT_EQ(block_ranges(h.from({})), (Ranges{{kA, 0, 20}, {kB, 0, 3}}));
  // B's three counters are already held, so B adds no block at all.
  EXPECT_EQ(block_ranges(h.from({{kA, 7}, {kB, 3}})), (Ranges{{kA, 7, 20}}));
  // History below the start version does not exist: the export starts there.
  EXPECT_EQ(block_ranges(h.from({{kA, 2}}, ImVersionVector::from_vv({{kA, 12}}))), (Ranges{{kA, 12, 20}, {kB, 0, 3}}));
}

TEST(BlockStreamExport, AWholeExportRebuildsTheSameHistoryElsewhere) {
  BlockStreamHistory h;
  OpLog other;
  std::vector<Change> received;
  // The stream is decoded straight into the receiving log's arena, the one its changes are then
  // imported with.
  for (auto& block : read_block_stream(h.from({}), other.arena())) {
    for (Change& c : block) received.push_back(std::move(c));
  }
  ASSERT_TRUE(other.import_changes(std::move(received), other.arena()).has_value());
  EXPECT_EQ(other.dag().vv(), h.log.dag().vv());
  EXPECT_EQ(other.dag().frontiers(), h.log.dag().frontiers());
  EXPECT_EQ(h.from({}), [&] {
    std::vector<std::uint8_t> out;
    other.change_store().export_blocks_from({}, {}, other.dag().vv(), other.arena(), out);
    return out;
  }());
}

TEST(BlockStreamExport, DamagedHistoryWritesNothingAndIsReported) {
  BlockStreamHistory h;
  const Bytes store = *h.log.change_store().encode_all(h.log.dag().vv(), h.log.dag().frontiers());
  OpLog opened;
  ASSERT_TRUE(opened.import_history(store).has_value());
  // A block of peer A that is not a block at all, under the key of counter 0.
  opened.change_store().insert_block(std::make_shared<ChangesBlock>(ChangesBlock{
      .peer = kA, .counter_range = {0, 20}, .flushed = true, .bytes = Bytes::from("not a block"),
      .header = std::make_shared<ChangeBlockHeader>()}));
  std::vector<std::uint8_t> out;
  opened.change_store().export_blocks_from({}, {}, opened.dag().vv(), opened.arena(), out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(opened.change_store().check_block_error().has_value());
}

// With blocks [0, 5) and [3, 8), the second gives only its counters from 5 on and the result is
// [0, 8). With [0, 5) and [7, 12), counters 5 and 6 are absent, so nothing is written and the
// error is recorded.
TEST(BlockStreamExport, StoredBlocksThatOverlapAreCutAndAHoleIsDamagedHistory) {
  // Blocks of one peer as crafted bytes may lay them out: each a change typing `len` letters.
  const auto block_at = [](Counter counter, Counter len) {
    SharedArena arena;
    const Change c = typed(arena, {kA, counter}, static_cast<Lamport>(counter),
                           counter ? Frontiers(ID{kA, counter - 1}) : Frontiers{}, std::string(len, 'x'));
    return *ChangesBlock::from_bytes(Bytes::take(encode_block(std::span(&c, 1), arena)));
  };
  using Ranges = std::vector<std::tuple<PeerID, Counter, Counter>>;
  const struct {
    const char* what;
    Counter second_start;
    Ranges blocks;
  } cases[] = {{"overlap", 3, {{kA, 0, 8}}}, {"hole", 7, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChangeStore store = ChangeStore::new_mem();
    store.insert_block(block_at(0, 5));
    store.insert_block(block_at(c.second_start, 5));
    SharedArena arena;
    std::vector<std::uint8_t> out;
    const IdSpan span{kA, {0, 20}};
    store.export_blocks_in_range(std::span(&span, 1), arena, out);
    EXPECT_EQ(block_ranges(out), c.blocks);
    EXPECT_EQ(store.check_block_error().has_value(), !c.blocks.empty());
  }
}

}  // namespace
}  // namespace vorn
