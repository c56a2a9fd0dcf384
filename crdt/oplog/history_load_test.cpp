/*
 * Exercises loading, exporting, resetting and rolling back the history of an op log. The tests
 * build small logs from typed text and compare what can be seen from outside before and after a
 * step: version, heads, stored changes, waiting changes and operation count. Where a step is
 * undone, an arena checkpoint is taken first, because the undoing call goes back to exactly that
 * point.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "crdt/oplog/op_log.h"
#include "crdt/oplog/test_history.h"

namespace vorn {
namespace {

using namespace test_history;

// Every stored change of `log` as (id, length, Lamport), by id.
std::vector<std::tuple<ID, Counter, Lamport>> history_load_changes_of(OpLog& log) {
  std::vector<std::tuple<ID, Counter, Lamport>> out;
  for (const auto& [peer, end] : log.dag().vv().entries()) {
    for (const ChangeInBlock& c : log.iter_changes(IdSpan{peer, {0, end}})) {
      const ChangeSummary s = c.block->change(c.index);
      out.emplace_back(s.id, static_cast<Counter>(s.len), s.lamport);
    }
  }
  // The version's entries come in hash map order, so two lists can be compared only once sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// Puts one index in each set, so that a test can tell cleared caches from untouched ones.
DeadContainersCache some_dead_containers() {
  DeadContainersCache dead;
  dead.under_map_or_list.insert(ContainerIdx{3});
  dead.under_tree_or_movable_list.insert(ContainerIdx{4});
  return dead;
}

// The import both adds a new peer and releases a change that was waiting, so the rollback has to
// undo the two together and put the released change back.
TEST(HistoryLoad, AFailedImportOfThreeChangesOfANewPeerLeavesTheLogAsItWas) {
  OpLog log;
  type_into(log, kA, "abc");
  store_of(log);           // A's first block is stored
  type_into(log, kA, "d");  // and grows in memory
  // B's change starts at counter 5 and depends on B's counter 4, which the log lacks, so it is
  // left waiting.
  ASSERT_TRUE(log.import_changes({typed(log.arena(), {kB, 5}, 9, Frontiers(ID{kB, 4}), "w")}, log.arena()).has_value());
  const VersionVector vv = log.dag().vv();
  const Frontiers heads = log.dag().frontiers();
  const std::size_t blocks = log.change_store().blocks_in_memory();
  const auto changes = history_load_changes_of(log);
  const std::uint64_t ops = log.op_count();
  ASSERT_EQ(log.pending().size(), 1u);

  // The record is opened before the incoming changes are built in the log's arena, so that its
  // checkpoint lies before whatever they register. Without an open record the rollback below would
  // return at once.
  log.begin_import_record(log.arena().checkpoint());
  std::vector<Change> incoming;
  for (Counter i = 0; i < 3; ++i) {
    // C's changes form a chain: the first rests on the current heads at Lamport 4, just after A's
    // four letters at 0 to 3, and each later one rests on the counter before it.
    incoming.push_back(typed(log.arena(), {kC, i}, 4 + static_cast<Lamport>(i), i ? Frontiers(ID{kC, i - 1}) : heads, "z"));
  }
  // The waiting change's wait ends too: the import releases it.
  incoming.push_back(typed(log.arena(), {kB, 0}, 4, heads, "vwxyz"));
  ASSERT_TRUE(log.import_changes(std::move(incoming), log.arena()).has_value());
  ASSERT_EQ(log.dag().vv().counter_of(kC), 3);
  // B's five letters took counters 0 to 4 and Lamports 4 to 8, which is what the change at counter
  // 5 and Lamport 9 was waiting for.
  ASSERT_TRUE(log.pending().empty());

  DeadContainersCache dead = some_dead_containers();
  log.roll_back_import_scope(dead);
  EXPECT_EQ(log.import_record(), nullptr);
  EXPECT_TRUE(dead.under_map_or_list.empty());
  EXPECT_TRUE(dead.under_tree_or_movable_list.empty());
  EXPECT_EQ(log.dag().vv(), vv);
  EXPECT_EQ(log.dag().frontiers(), heads);
  EXPECT_EQ(log.change_store().blocks_in_memory(), blocks);
  EXPECT_EQ(history_load_changes_of(log), changes);
  // The released change waits again, since the counters it depends on went away with the rollback.
  EXPECT_EQ(log.pending().size(), 1u);
  EXPECT_EQ(log.op_count(), ops);

  // The same history can come again and lands once.
  std::vector<Change> again;
  for (Counter i = 0; i < 3; ++i) {
    again.push_back(typed(log.arena(), {kC, i}, 4 + static_cast<Lamport>(i), i ? Frontiers(ID{kC, i - 1}) : heads, "z"));
  }
  ASSERT_TRUE(log.import_changes(std::move(again), log.arena()).has_value());
  // Only C's three operations count here. B's first change is not sent again, so the waiting one
  // adds nothing.
  EXPECT_EQ(log.op_count(), ops + 3);
}

// With no record open the call returns before it clears the caches, so both keep their single
// entry.
TEST(HistoryLoad, RollingBackWithoutARecordTouchesNothing) {
  OpLog log;
  type_into(log, kA, "abc");
  DeadContainersCache dead = some_dead_containers();
  log.roll_back_import_scope(dead);
  EXPECT_EQ(dead.under_map_or_list.size(), 1u);
  EXPECT_EQ(dead.under_tree_or_movable_list.size(), 1u);
  EXPECT_EQ(log.dag().vv().counter_of(kA), 3);
}

TEST(HistoryLoad, ASnapshotHistoryLoadsCountedAndResetsToEmpty) {
  OpLog source;
  type_into(source, kA, "abc");
  type_into(source, kB, "de");
  const Bytes bytes = store_of(source);

  OpLog log;
  const ArenaCheckpoint empty = log.arena().checkpoint();
  ASSERT_TRUE(log.load_snapshot_history(bytes).has_value());
  // Three operations come from A and two from B.
  EXPECT_EQ(log.op_count(), 5u);
  EXPECT_EQ(log.dag().vv(), source.dag().vv());
  EXPECT_EQ(log.latest_timestamp_of(log.dag().frontiers()), 0);

  // This copy shares its state with the log's store, so it shows that the reset retires the old
  // store and does not merely put another in its place.
  ChangeStore old = log.change_store();
  DeadContainersCache dead = some_dead_containers();
  log.reset_history(dead, empty);
  EXPECT_TRUE(dead.under_map_or_list.empty());
  EXPECT_EQ(log.next_id(kA), (ID{kA, 0}));
  EXPECT_EQ(log.op_count(), 0u);
  EXPECT_TRUE(log.dag().frontiers().ids().empty());
  EXPECT_EQ(log.arena().sizes(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_FALSE(old.get_change({kA, 0}).has_value());  // the replaced store answers nothing

  // The emptied log takes a history again.
  ASSERT_TRUE(log.load_snapshot_history(bytes).has_value());
  EXPECT_EQ(log.op_count(), 5u);
  EXPECT_EQ(store_of(log), bytes);

  OpLog bad;
  EXPECT_FALSE(bad.load_snapshot_history(Bytes::from("not a history")).has_value());
}

TEST(HistoryLoad, BlocksDecodedPastACheckpointKeepOnlyTheirBytes) {
  OpLog source;
  type_into(source, kA, "abc");
  OpLog log;
  ASSERT_TRUE(log.load_snapshot_history(store_of(source)).has_value());
  const ArenaCheckpoint before = log.arena().checkpoint();
  const auto held = log.change_store().get_change_with_ops({kA, 0}, log.arena());  // registers "text"
  ASSERT_TRUE(held.has_value() && held->block->changes);
  const ArenaCheckpoint after = log.arena().checkpoint();
  DeadContainersCache dead;

  // The operations name a container registered before this checkpoint, so they stay decoded. The
  // earlier checkpoint on the next call lies before that container and drops them.
  log.drop_parsed_past_checkpoint(dead, after);
  EXPECT_TRUE(log.change_store().get_change({kA, 0})->block->changes);
  log.drop_parsed_past_checkpoint(dead, before);
  const auto bytes_only = log.change_store().get_change({kA, 0});
  ASSERT_TRUE(bytes_only.has_value());
  EXPECT_FALSE(bytes_only->block->changes);
  EXPECT_TRUE(bytes_only->block->holds_bytes());
  // Dropping the operations loses no history, as they can be decoded again from the bytes the
  // block kept.
  EXPECT_TRUE(log.change_store().get_change_with_ops({kA, 0}, log.arena()).has_value());
}

TEST(HistoryLoad, HistoryExportsUpToAVersion) {
  OpLog log;
  log.insert_new_change(typed(log.arena(), {kA, 0}, 0, {}, "abc", 10), false);
  log.insert_new_change(typed(log.arena(), {kA, 3}, 3, Frontiers(ID{kA, 2}), "defgh", 30), false);
  log.insert_new_change(typed(log.arena(), {kB, 0}, 0, {}, "xy", 20), false);
  using Changes = std::vector<std::tuple<ID, Counter, Lamport>>;
  // Each expected change is an id, a length and a Lamport. The version at A's counter 4 cuts the
  // change starting at counter 3 from five operations to two, and B, which that version does not
  // include, is left out.
  const struct {
    const char* what;
    Frontiers until;
    Changes changes;
  } cases[] = {
      {"the current heads", log.dag().frontiers(), {{{kA, 0}, 3, 0}, {{kA, 3}, 5, 3}, {{kB, 0}, 2, 0}}},
      {"a version inside a change", frontiers_of({{kA, 4}}), {{{kA, 0}, 3, 0}, {{kA, 3}, 2, 3}}},
      {"the empty version", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = log.export_history_until(c.until);
    ASSERT_TRUE(bytes.has_value() && bytes->has_value());
    OpLog opened;
    ASSERT_TRUE(opened.load_snapshot_history(**bytes).has_value());
    EXPECT_EQ(history_load_changes_of(opened), c.changes);
    EXPECT_EQ(opened.dag().frontiers(), c.until);
  }
  // A version the log does not hold gives a successful but empty answer, not an error.
  auto unknown = log.export_history_until(frontiers_of({{kC, 0}}));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());
  EXPECT_EQ(log.latest_timestamp_of(log.dag().frontiers()), 30);
  // Counter 1 of A lies in the change stamped 10 and counter 1 of B in the one stamped 20, and the
  // later stamp wins.
  EXPECT_EQ(log.latest_timestamp_of(frontiers_of({{kA, 1}, {kB, 1}})), 20);
  EXPECT_EQ(log.latest_timestamp_of({}), 0);
}

}  // namespace
}  // namespace vorn
