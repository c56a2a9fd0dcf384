#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crdt/oplog/exported_changes_for_test.h"
#include "crdt/oplog/known_history.h"
#include "crdt/oplog/op_log.h"
#include "crdt/oplog/test_history.h"

namespace vorn {
namespace {

constexpr PeerID kOplogImportA = 1;
constexpr PeerID kOplogImportB = 2;
constexpr PeerID kOplogImportC = 3;
constexpr PeerID kOplogImportD = 4;

ContainerIdx oplog_import_text_of(const OpLog& log) {
  return *log.arena().register_container(ContainerID::root("text", {ContainerKind::Text}));
}

ChangeOp oplog_import_text_insert(const OpLog& log, Counter counter, std::string_view text, std::uint32_t pos) {
  const StrAlloc a = *log.arena().append_text(text);
  return {counter, oplog_import_text_of(log),
          ListOpContent{ListInsertText{a.slice, static_cast<std::uint32_t>(text.size()), pos}}};
}

// A change of ASCII text inserts, each placed at `pos`, `pos + 1`… as given.
Change text_change(const OpLog& log, ID id, Lamport lamport, Frontiers deps, std::vector<std::string> inserts,
                   std::int64_t timestamp = 0) {
  Change c = test_history::change_at(id, lamport, std::move(deps), timestamp);
  Counter at = id.counter;
  std::uint32_t pos = 0;
  for (const std::string& t : inserts) {
    c.ops.push_back(oplog_import_text_insert(log, at, t, pos));
    at += static_cast<Counter>(t.size());
    pos += static_cast<std::uint32_t>(t.size());
  }
  return c;
}

Bytes export_bytes(OpLog& log) {
  auto bytes = log.change_store().export_from(VersionVector{}, Frontiers{}, log.dag().vv(), log.dag().frontiers(), log.arena());
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : Bytes();
}

TEST(OpLogImport, TwoLogsTradeTheirWholeHistoriesAndEndEqual) {
  OpLog a, b;
  a.insert_new_change(text_change(a, {kOplogImportA, 0}, 0, {}, {"abc"}), false);
  a.insert_new_change(text_change(a, {kOplogImportA, 3}, 3, Frontiers(ID{kOplogImportA, 2}), {"de"}, 50), false);
  b.insert_new_change(text_change(b, {kOplogImportB, 0}, 0, {}, {"xy", "z"}), false);

  ASSERT_TRUE(b.import_changes(exported_changes(a, b), b.arena()).has_value());
  ASSERT_TRUE(a.import_changes(exported_changes(b, a), a.arena()).has_value());

  EXPECT_EQ(a.dag().vv(), (VersionVector{{kOplogImportA, 5}, {kOplogImportB, 3}}));
  EXPECT_EQ(a.dag().vv(), b.dag().vv());
  EXPECT_EQ(a.dag().frontiers(), b.dag().frontiers());
  EXPECT_EQ(export_bytes(a), export_bytes(b));
  EXPECT_EQ(a.op_count(), 8u);

  // The same batch again brings nothing.
  const Bytes before = export_bytes(b);
  ASSERT_TRUE(b.import_changes(exported_changes(a, b), b.arena()).has_value());
  EXPECT_EQ(export_bytes(b), before);
  EXPECT_TRUE(b.pending().empty());
}

TEST(OpLogImport, ChangesArrivingBackwardsWaitAndEndInCounterOrder) {
  OpLog log;
  auto change_at = [&](Counter at) {
    return text_change(log, {kOplogImportA, at}, static_cast<Lamport>(at),
                       at == 0 ? Frontiers{} : Frontiers(ID{kOplogImportA, at - 1}), {"0123456789"}, at);
  };
  ASSERT_TRUE(log.import_changes({change_at(20)}, log.arena()).has_value());
  ASSERT_TRUE(log.import_changes({change_at(10)}, log.arena()).has_value());
  EXPECT_EQ(log.pending().size(), 2u);
  EXPECT_EQ(log.dag().vv().counter_of(kOplogImportA), 0);

  ASSERT_TRUE(log.import_changes({change_at(0)}, log.arena()).has_value());
  EXPECT_TRUE(log.pending().empty());
  EXPECT_EQ(log.dag().vv().counter_of(kOplogImportA), 30);
  std::vector<Counter> starts;
  for (const ChangeInBlock& c : log.iter_changes(IdSpan{kOplogImportA, {0, 30}}))
    starts.push_back(c.block->change(c.index).id.counter);
  EXPECT_EQ(starts, (std::vector<Counter>{0, 10, 20}));
}

TEST(OpLogImport, AReleasedChangeWhoseRangeArrivedMeanwhileIsDropped) {
  OpLog log;
  ASSERT_TRUE(
      log.import_changes({text_change(log, {kOplogImportA, 10}, 10, Frontiers(ID{kOplogImportA, 9}), {"0123456789"})},
                         log.arena())
          .has_value());
  EXPECT_EQ(log.pending().size(), 1u);
  // The same twenty counters arrive whole from elsewhere; releasing the waiting change must not
  // insert its counters a second time.
  ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportA, 0}, 0, {}, {"01234567890123456789"})}, log.arena())
                  .has_value());
  EXPECT_TRUE(log.pending().empty());
  EXPECT_EQ(log.dag().vv().counter_of(kOplogImportA), 20);
  EXPECT_EQ(log.op_count(), 20u);
  EXPECT_EQ(log.iter_changes(IdSpan{kOplogImportA, {0, 20}}).size(), 1u);
}

// A change of another peer that waits on the last id of an arriving change is released by it,
// whether that change arrives whole or with a held prefix cut off, and whatever its operations.
TEST(OpLogImport, AnAppliedChangeReleasesWhatWaitsOnItsLastId) {
  struct Case {
    const char* name;
    Counter held;                      // counters of A the log holds before
    std::vector<std::string> inserts;  // the arriving change of A, from counter 0
  };
  const std::vector<Case> cases = {
      {"whole, one op", 0, {"abcd"}},
      {"whole, three ops", 0, {"ab", "c", "defg"}},
      {"prefix held", 3, {"ab", "cdef"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OpLog log;
    std::string all;
    for (const std::string& t : k.inserts) all += t;
    const auto len = static_cast<Counter>(all.size());
    if (k.held > 0) {
      ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportA, 0}, 0, {},
                                                  {all.substr(0, static_cast<std::size_t>(k.held))})},
                                     log.arena())
                      .has_value());
    }
    // One waits on A's last id, one on the id after it.
    ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportB, 0}, static_cast<Lamport>(len),
                                                Frontiers(ID{kOplogImportA, len - 1}), {"y"}),
                                    text_change(log, {kOplogImportC, 0}, static_cast<Lamport>(len + 1),
                                                Frontiers(ID{kOplogImportA, len}), {"z"})},
                                   log.arena())
                    .has_value());
    ASSERT_EQ(log.pending().size(), 2u);
    ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportA, 0}, 0, {}, k.inserts)}, log.arena()).has_value());
    EXPECT_EQ(log.dag().vv().counter_of(kOplogImportA), len);
    EXPECT_EQ(log.dag().vv().counter_of(kOplogImportB), 1);
    EXPECT_EQ(log.dag().vv().counter_of(kOplogImportC), 0);
    EXPECT_EQ(log.pending().size(), 1u);
  }
}

TEST(OpLogImport, AChangeStillMissingAnotherDependencyWaitsForIt) {
  OpLog log;
  Change c = text_change(log, {kOplogImportA, 0}, 5, Frontiers(ID{kOplogImportB, 3}), {"x"});
  ASSERT_TRUE(log.import_changes({c}, log.arena()).has_value());
  ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportB, 0}, 0, {}, {"ab"})}, log.arena()).has_value());
  EXPECT_EQ(log.pending().size(), 1u);  // B reached counter 1 only
  ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportB, 2}, 2, Frontiers(ID{kOplogImportB, 1}), {"cd"})},
                                 log.arena())
                  .has_value());
  EXPECT_TRUE(log.pending().empty());
  EXPECT_EQ(log.dag().vv(), (VersionVector{{kOplogImportA, 1}, {kOplogImportB, 4}}));
  EXPECT_EQ(log.lamport_of_id({kOplogImportA, 0}), 5u);
}

// Peer 9 holds counters 0..7: "abc" then "xyzw" typed after it.
struct HeldHistory {
  static constexpr PeerID kP = 9;
  OpLog log;
  HeldHistory() { log.insert_new_change(text_change(log, {kP, 0}, 0, {}, {"abc", "xyzw"}), false); }
};

TEST(KnownHistory, RefusesAnIdUsedTwiceAtTheFirstDifferingCounter) {
  struct Case {
    const char* name;
    Frontiers deps;
    std::vector<std::string> inserts;
    ID refused;
  };
  const std::vector<Case> cases = {
      // The second insert agrees for two characters: refused at its counter (3) + 2.
      {"text parts", {}, {"abc", "xyQwVV"}, {HeldHistory::kP, 5}},
      {"first op", {}, {"aXc", "xyzwVV"}, {HeldHistory::kP, 1}},
      {"other deps at the start", Frontiers(ID{kOplogImportA, 0}), {"abc", "xyzwVV"}, {HeldHistory::kP, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldHistory h;
    h.log.insert_new_change(text_change(h.log, {kOplogImportA, 0}, 0, {}, {"k"}), false);
    auto r = check_known_history(h.log, {text_change(h.log, {HeldHistory::kP, 0}, 0, c.deps, c.inserts)}, h.log.arena());
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is<err::UsedOpID>());
    EXPECT_EQ(r.error().get<err::UsedOpID>()->id, c.refused);
  }
  HeldHistory h;
  auto r = check_known_history(h.log, {text_change(h.log, {HeldHistory::kP, 0}, 0, {}, {"abc", "xyQwV"})}, h.log.arena());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(),
            "Every op id should be unique. ID 5@9 has been used. You should use a new PeerID to edit the content. ");
  // Refused through the import too, leaving the log as it was.
  EXPECT_FALSE(h.log.import_changes({text_change(h.log, {HeldHistory::kP, 0}, 0, {}, {"abc", "xyQwV"})}, h.log.arena())
                   .has_value());
  EXPECT_EQ(h.log.dag().vv().counter_of(HeldHistory::kP), 7);
}

TEST(KnownHistory, CutsHeldPartsAndPassesWhatIsWhollyHeldUncompared) {
  HeldHistory h;
  constexpr PeerID kP = HeldHistory::kP;
  // A repeat that goes on beyond the held counters comes back cut to its new part.
  auto r = check_known_history(h.log, {text_change(h.log, {kP, 0}, 0, {}, {"abc", "xyzwVV"})}, h.log.arena());
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].id, (ID{kP, 7}));
  EXPECT_EQ((*r)[0].content_len(), 2);
  EXPECT_EQ((*r)[0].deps, Frontiers(ID{kP, 6}));
  // A batch held whole is never compared, even when its content differs.
  r = check_known_history(h.log, {text_change(h.log, {kP, 0}, 0, {}, {"ZZZ"})}, h.log.arena());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  r = check_known_history(h.log, {}, h.log.arena());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

TEST(KnownHistory, RefusesAChangeThatSkipsCountersOfItsPeer) {
  OpLog log;
  constexpr PeerID kP = 5;
  log.insert_new_change(text_change(log, {kP, 0}, 0, {}, {"abcdefg"}), false);
  auto r = check_known_history(log, {text_change(log, {kP, 10}, 10, {}, {"x"})}, log.arena());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(),
            "Decode error: (Invalid change 10@5: its deps are present but 9@5 is not, so it skips counters of its peer)");
  // Deps that are not all present leave the change to wait; two changes of one new peer in one
  // batch continue each other.
  r = check_known_history(log, {text_change(log, {kP, 10}, 10, Frontiers(ID{kOplogImportA, 3}), {"x"})}, log.arena());
  EXPECT_TRUE(r.has_value());
  r = check_known_history(log,
                          {text_change(log, {kOplogImportB, 0}, 0, {}, {"abcde"}),
                           text_change(log, {kOplogImportB, 5}, 5, Frontiers(ID{kOplogImportB, 4}), {"abcd"})},
                          log.arena());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 2u);
}

// A change that skips counters met before one that starts inside the held counters: the held
// part is compared first, so a differing repeat is refused as an id used twice, a matching one
// lets the skip be refused, and a batch held whole is passed whatever comes before.
TEST(KnownHistory, AHeldPartIsComparedBeforeASkipIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> repeat;  // peer 9 from counter 0 again
    bool skip_reaches_past;
    const char* refusal;  // none: passed
  };
  const std::vector<Case> cases = {
      {"differing repeat", {"abc", "xyQwV"}, true,
       "Every op id should be unique. ID 5@9 has been used. You should use a new PeerID to edit the content. "},
      {"matching repeat", {"abc", "xyzwV"}, true,
       "Decode error: (Invalid change 12@5: its deps are present but 11@5 is not, so it skips counters of its peer)"},
      {"held whole", {"abc"}, false, nullptr},
  };
  constexpr PeerID kSkipper = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldHistory h;
    h.log.insert_new_change(text_change(h.log, {kSkipper, 0}, 0, {}, {"abcdefghijk"}), false);
    // Counter 10 of peer 5 is held when the skip does not reach past; 12 skips 11.
    const Counter at = c.skip_reaches_past ? 12 : 10;
    std::vector<Change> batch{text_change(h.log, {kSkipper, at}, 20, {}, {"x"}),
                              text_change(h.log, {HeldHistory::kP, 0}, 0, {}, c.repeat)};
    auto r = check_known_history(h.log, std::move(batch), h.log.arena());
    if (!c.refusal) {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_TRUE(r->empty());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), c.refusal);
  }
}

// A batch that goes back and forth between peers, each change depending on the other peer's
// last one: every change continues its own peer exactly where the batch left it, which the check
// must see through every change of peer, however often a peer comes back.
TEST(KnownHistory, ABatchAlternatingBetweenPeersContinuesEachWhereTheBatchLeftIt) {
  constexpr PeerID kA = kOplogImportA, kB = kOplogImportB;
  struct Step {
    ID id;
    Frontiers deps;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> refusal;  // none: every change passes
  };
  const std::vector<Case> cases = {
      {"back once", {{{kA, 0}, {}, "abc"}, {{kB, 0}, Frontiers(ID{kA, 2}), "xy"}, {{kA, 3}, Frontiers(ID{kB, 1}), "d"}},
       std::nullopt},
      {"back and forth",
       {{{kA, 0}, {}, "abc"},
        {{kB, 0}, Frontiers(ID{kA, 2}), "xy"},
        {{kA, 3}, Frontiers(ID{kB, 1}), "de"},
        {{kB, 2}, Frontiers(ID{kA, 4}), "z"},
        {{kA, 5}, Frontiers(ID{kB, 2}), "f"}},
       std::nullopt},
      {"a gap after coming back",
       {{{kA, 0}, {}, "abc"}, {{kB, 0}, Frontiers(ID{kA, 2}), "xy"}, {{kA, 4}, Frontiers(ID{kB, 1}), "d"}},
       "Decode error: (Invalid change 4@" + std::to_string(kA) + ": its deps are present but 3@" + std::to_string(kA) +
           " is not, so it skips counters of its peer)"},
      {"a gap after coming back twice",
       {{{kA, 0}, {}, "abc"},
        {{kB, 0}, Frontiers(ID{kA, 2}), "xy"},
        {{kA, 3}, Frontiers(ID{kB, 1}), "de"},
        {{kB, 2}, Frontiers(ID{kA, 4}), "z"},
        {{kA, 6}, Frontiers(ID{kB, 2}), "f"}},
       "Decode error: (Invalid change 6@" + std::to_string(kA) + ": its deps are present but 5@" + std::to_string(kA) +
           " is not, so it skips counters of its peer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpLog log;
    std::vector<Change> batch;
    Lamport lamport = 0;
    for (const Step& s : c.steps) {
      batch.push_back(text_change(log, s.id, lamport, s.deps, {s.text}));
      lamport += static_cast<Lamport>(s.text.size());
    }
    auto r = check_known_history(log, std::move(batch), log.arena());
    if (c.refusal) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().to_string(), *c.refusal);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(r->size(), c.steps.size());
    }
  }
}

TEST(OpLogImport, PeerContinuityWithDetachedEditing) {
  OpLog log;
  log.insert_new_change(text_change(log, {kOplogImportA, 0}, 0, {}, {"abc"}), false);  // A holds 0..2
  log.insert_new_change(text_change(log, {kOplogImportB, 0}, 3, Frontiers(ID{kOplogImportA, 2}), {"x"}), false);
  log.insert_new_change(text_change(log, {kOplogImportA, 3}, 4, Frontiers(ID{kOplogImportB, 0}), {"de"}),
                        false);  // A holds 0..4
  EXPECT_TRUE(log.check_peer_continuity(kOplogImportA, 5, Frontiers(ID{kOplogImportA, 2}))
                  .has_value());  // detached editing off
  log.set_detached_editing(true);
  struct Case {
    Counter counter;
    Frontiers deps;
    std::optional<Counter> last;  // none: passes
  };
  const std::vector<Case> cases = {
      {0, {}, std::nullopt},
      {5, Frontiers(ID{kOplogImportA, 4}), std::nullopt},
      {5, Frontiers(ID{kOplogImportB, 0}), 2},
      {3, {}, -1},
  };
  for (const Case& c : cases) {
    auto r = log.check_peer_continuity(kOplogImportA, c.counter, c.deps);
    if (!c.last) {
      EXPECT_TRUE(r.has_value()) << c.counter;
      continue;
    }
    ASSERT_FALSE(r.has_value());
    const auto* e = r.error().get<err::ConcurrentOpsWithSamePeerID>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->last_counter, *c.last);
    EXPECT_EQ(e->current, c.counter);
  }
  auto r = log.check_peer_continuity(kOplogImportA, 5, Frontiers(ID{kOplogImportB, 0}));
  EXPECT_EQ(r.error().to_string(),
            "Concurrent ops with the same peer id is not allowed. PeerID: 1, LastCounter: 2, CurrentCounter: 5");
  r = log.check_peer_continuity(kOplogImportA, 5, Frontiers(ID{kOplogImportB, 7}));
  EXPECT_TRUE(r.error().is<err::FrontiersNotFound>());
}

TEST(OpLogImport, MovableListMovesAndSetsAreRecordedWhileAnImportIsOpen) {
  OpLog log;
  const ContainerIdx movable = *log.arena().register_container(ContainerID::root("m", {ContainerKind::MovableList}));
  const ContainerIdx list = *log.arena().register_container(ContainerID::root("l", {ContainerKind::List}));
  Change c;
  c.id = {kOplogImportA, 0};
  c.lamport = 10;
  c.ops.push_back({0, movable, ListOpContent{ListMoveOp{0, IdLp{kOplogImportB, 4}, 1}}});
  c.ops.push_back({1, movable, ListOpContent{ListSetOp{IdLp{kOplogImportB, 5}, VornValue::from_double(1.0)}}});
  c.ops.push_back({2, list, ListOpContent{ListMoveOp{0, IdLp{kOplogImportB, 6}, 1}}});
  c.ops.push_back(oplog_import_text_insert(log, 3, "t", 0));
  Change local = c;
  local.id = {kOplogImportB, 0};
  log.insert_new_change(std::move(local), false);
  EXPECT_EQ(log.import_record(), nullptr);

  log.begin_import_record(log.arena().checkpoint());
  log.insert_new_change(std::move(c), false);
  const auto& targets = log.import_record()->movable_targets;
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], (MovableListTarget{{kOplogImportA, 0}, IdLp{kOplogImportB, 4}, movable, 10}));
  EXPECT_EQ(targets[1], (MovableListTarget{{kOplogImportA, 1}, IdLp{kOplogImportB, 5}, movable, 11}));
  EXPECT_EQ(log.op_count(), 8u);
  log.end_import_record();
  EXPECT_EQ(log.import_record(), nullptr);
}

TEST(OpLogImport, ARolledBackImportLeavesBlocksGraphAndWaitingChangesAsTheyWere) {
  OpLog log;
  // A change waiting from before the import.
  ASSERT_TRUE(
      log.import_changes({text_change(log, {kOplogImportB, 5}, 5, Frontiers(ID{kOplogImportB, 4}), {"w"})}, log.arena())
          .has_value());
  log.insert_new_change(text_change(log, {kOplogImportA, 0}, 0, {}, {"abc"}), false);
  auto old_block = *log.change_store().get_parsed_block({kOplogImportA, 0});
  ASSERT_NE(old_block, nullptr);
  const std::size_t old_size = old_block->estimated_size;

  log.begin_import_record(log.arena().checkpoint());
  // Continues the last change and folds its insert into the last operation ("abc" + "de").
  Change typed_on = text_change(log, {kOplogImportA, 3}, 3, Frontiers(ID{kOplogImportA, 2}), {});
  typed_on.ops.push_back(oplog_import_text_insert(log, 3, "de", 3));
  log.insert_new_change(std::move(typed_on), false);
  // Made at another time: a change of its own in the same block.
  log.insert_new_change(text_change(log, {kOplogImportA, 5}, 5, Frontiers(ID{kOplogImportA, 4}), {"f"}, 100), false);
  log.insert_new_change(text_change(log, {kOplogImportB, 0}, 0, {}, {"01234"}), false);  // releases B's waiting change
  ASSERT_TRUE(log.try_apply_pending({ID{kOplogImportB, 4}}).has_value());
  EXPECT_TRUE(log.pending().empty());
  auto grown = *log.change_store().get_parsed_block({kOplogImportA, 0});
  ASSERT_EQ(grown->changes->size(), 2u);
  ASSERT_EQ((*grown->changes)[0].ops.size(), 1u);
  EXPECT_EQ((*grown->changes)[0].ops[0].atom_len(), 5);

  log.rollback_import();
  EXPECT_EQ(log.import_record(), nullptr);
  auto restored = *log.change_store().get_parsed_block({kOplogImportA, 0});
  ASSERT_NE(restored, nullptr);
  ASSERT_EQ(restored->changes->size(), 1u);
  const Change& last = (*restored->changes)[0];
  ASSERT_EQ(last.ops.size(), 1u);
  EXPECT_EQ(last.ops[0].atom_len(), 3);
  EXPECT_EQ(std::get<ListInsertText>(std::get<ListOpContent>(last.ops[0].content)).slice.text(), "abc");
  EXPECT_EQ(restored->counter_range.end, 3);
  EXPECT_EQ(restored->lamport_end, 3u);
  EXPECT_EQ(restored->estimated_size, old_size);
  EXPECT_EQ(*log.change_store().get_parsed_block({kOplogImportB, 0}), nullptr);  // created by the import
  EXPECT_EQ(log.dag().vv(), (VersionVector{{kOplogImportA, 3}}));
  EXPECT_EQ(log.op_count(), 3u);
  EXPECT_EQ(log.pending().size(), 1u);

  // The log goes on from where it was.
  ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportA, 3}, 3, Frontiers(ID{kOplogImportA, 2}), {"de"})},
                                 log.arena())
                  .has_value());
  EXPECT_EQ(log.dag().vv(), (VersionVector{{kOplogImportA, 5}}));
}

TEST(OpLogImport, AnImportBegunWithNothingWaitingLeavesNothingWaitingWhenRolledBack) {
  OpLog log;
  log.insert_new_change(text_change(log, {kOplogImportA, 0}, 0, {}, {"abc"}), false);
  log.begin_import_record(log.arena().checkpoint());
  // B's second change waits, its first releases it, and C's waits for history never sent.
  ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportB, 2}, 2, Frontiers(ID{kOplogImportB, 1}), {"c"}),
                                  text_change(log, {kOplogImportB, 0}, 0, {}, {"ab"}),
                                  text_change(log, {kOplogImportC, 4}, 4, Frontiers(ID{kOplogImportC, 3}), {"z"})},
                                 log.arena())
                  .has_value());
  EXPECT_EQ(log.dag().vv(), (VersionVector{{kOplogImportA, 3}, {kOplogImportB, 3}}));
  EXPECT_EQ(log.pending().size(), 1u);
  EXPECT_EQ(log.op_count(), 6u);

  log.rollback_import();
  EXPECT_TRUE(log.pending().empty());
  EXPECT_EQ(log.dag().vv(), (VersionVector{{kOplogImportA, 3}}));
  EXPECT_EQ(log.op_count(), 3u);
  // The same changes come in again as if never seen.
  ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportB, 2}, 2, Frontiers(ID{kOplogImportB, 1}), {"c"}),
                                  text_change(log, {kOplogImportB, 0}, 0, {}, {"ab"})},
                                 log.arena())
                  .has_value());
  EXPECT_EQ(log.dag().vv(), (VersionVector{{kOplogImportA, 3}, {kOplogImportB, 3}}));
  EXPECT_TRUE(log.pending().empty());
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(OpLogImportRefusal, AContinuingChangeThatClaimsALaterLamportTimeIsRefused) {
  OpLog log;
  ASSERT_TRUE(log.import_changes({text_change(log, {kOplogImportA, 0}, 0, {}, {"abc"})}, log.arena()).has_value());
  auto r = log.import_changes({text_change(log, {kOplogImportA, 3}, 9, Frontiers(ID{kOplogImportA, 2}), {"d"})},
                              log.arena());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(),
            "Decode error: (Invalid change 3@1: its Lamport time 9 does not follow its dependency 2@1)");
  EXPECT_EQ(log.dag().vv(), (VersionVector{{kOplogImportA, 3}}));
  EXPECT_EQ(log.import_record(), nullptr);
}

// A later change of a peer whose dependencies miss the peer's own previous change would sit at or
// before it in Lamport time once its time is raised from those dependencies; stored, it would
// give a block that no import reads back. History where the previous change is reached through
// another peer is what peers write, and is taken.
TEST(OpLogImportRefusal, ALaterChangeThatDoesNotFollowItsPeersPreviousChangeIsRefused) {
  struct Case {
    const char* name;
    Lamport lamport;
    Frontiers deps;
    const char* error;  // null: taken
  };
  const Case cases[] = {
      {"no dependencies", 3, Frontiers(),
       "Decode error: (Invalid change 3@1: its Lamport time 3 does not follow its peer's change 2@1)"},
      {"an earlier change of its own", 6, Frontiers(ID{kA, 0}),
       "Decode error: (Invalid change 3@1: its Lamport time 6 does not follow its peer's change 2@1)"},
      {"another peer that saw the previous change", 9, Frontiers(ID{kB, 6}), nullptr},
      // Raised above each of several dependencies, and so above the previous change among them.
      {"the previous change and another peer's", 0, Frontiers::from_ids(std::vector<ID>{{kA, 2}, {kB, 6}}), nullptr},
      {"an earlier change of its own and another peer's", 0, Frontiers::from_ids(std::vector<ID>{{kA, 0}, {kB, 4}}),
       "Decode error: (Invalid change 3@1: its Lamport time 6 does not follow its peer's change 2@1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpLog log;
    // B writes five atoms, A three on top of them (raised to Lamport time 5), B one more on top of A.
    ASSERT_TRUE(log.import_changes({text_change(log, {kB, 0}, 0, {}, {"abcde"}),
                                    text_change(log, {kA, 0}, 0, Frontiers(ID{kB, 4}), {"fgh"}),
                                    text_change(log, {kB, 5}, 8, Frontiers::from_ids(std::vector<ID>{{kA, 2}, {kB, 4}}),
                                                {"ij"})},
                                   log.arena())
                    .has_value());
    const VersionVector before = log.dag().vv();
    auto r = log.import_changes({text_change(log, {kA, 3}, c.lamport, c.deps, {"k"})}, log.arena());
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(log.dag().vv(), (VersionVector{{kA, 4}, {kB, 7}}));
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(log.dag().vv(), before);
  }
}

// A change of which the log holds the first part is the same change again, at the same times: its
// new part goes on right after the part held. One that claims other times was not written by the
// peer, and the graph could not join it to what it holds.
TEST(OpLogImportRefusal, AChangeOverlappingWhatTheLogHoldsKeepsItsTimes) {
  struct Case {
    const char* name;
    Lamport lamport;
    const char* error;  // null: taken
  };
  const Case cases[] = {
      {"the same times", 0, nullptr},
      {"later times", 9,
       "Decode error: (Invalid change 3@1: its Lamport time 12 does not follow its peer's change 2@1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both copies come in one import, so the second meets the first only once it is held.
    OpLog log;
    auto r = log.import_changes(
        {text_change(log, {kA, 0}, 0, {}, {"abc"}), text_change(log, {kA, 0}, c.lamport, {}, {"abcde"})}, log.arena());
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(log.dag().vv(), (VersionVector{{kA, 5}}));
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(log.dag().vv(), VersionVector{});
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

Change bare_change(PeerID peer, Counter counter, Counter len) {
  Change c;
  c.id = {peer, counter};
  for (Counter i = 0; i < len; ++i) c.ops.push_back({counter + i, ContainerIdx(), FutureOp{1.0, 0, {}}});
  return c;
}

TEST(PendingChanges, ReleasesEveryKeyUpToTheIdAndBacksUpWhatAnImportChanged) {
  PendingChanges pending;
  pending.file({kOplogImportB, 5}, bare_change(kOplogImportA, 0, 1));
  pending.file({kOplogImportB, 5}, bare_change(kOplogImportA, 1, 1));
  pending.file({kOplogImportB, 9}, bare_change(kOplogImportA, 2, 1));
  // An import starts: the key (B, 5) held two changes and gets a third.
  PendingBackup backup;
  pending.note_before_filing({kOplogImportB, 5}, backup);
  pending.file({kOplogImportB, 5}, bare_change(kOplogImportA, 3, 1));
  pending.note_before_filing({kOplogImportC, 0}, backup);
  pending.file({kOplogImportC, 0}, bare_change(kOplogImportA, 4, 1));

  auto taken = pending.take_up_to(kOplogImportB, 7, &backup);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].first, (ID{kOplogImportB, 5}));
  EXPECT_EQ(taken[0].second.size(), 3u);
  const auto& saved = std::get<std::vector<Change>>(backup.at({kOplogImportB, 5}));
  ASSERT_EQ(saved.size(), 2u);  // the two it held before the import
  EXPECT_EQ(saved[1].id, (ID{kOplogImportA, 1}));
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_TRUE(pending.take_up_to(kOplogImportB, 4, &backup).empty());

  pending.restore(std::move(backup));
  EXPECT_EQ(pending.size(), 3u);  // (B, 5) holds its two again, (C, 0) is gone
  auto back = pending.take_up_to(kOplogImportB, 100, nullptr);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].second.size(), 2u);
  EXPECT_TRUE(pending.take_up_to(kOplogImportC, 100, nullptr).empty());
  EXPECT_TRUE(pending.empty());
}

TEST(PendingChanges, APeerWhoseLastKeyWasTakenWaitsAgainFromEmpty) {
  PendingChanges pending;
  pending.file({kOplogImportB, 5}, bare_change(kOplogImportA, 0, 1));
  ASSERT_EQ(pending.take_up_to(kOplogImportB, 5, nullptr).size(), 1u);
  EXPECT_TRUE(pending.empty());
  EXPECT_FALSE(pending.any_change([](const Change&) { return true; }));
  pending.file({kOplogImportB, 8}, bare_change(kOplogImportA, 1, 1));
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending.take_up_to(kOplogImportB, 7, nullptr).empty());
  PendingChanges::Released out;
  pending.take_up_to(kOplogImportB, 8, nullptr, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second.at(0).id, (ID{kOplogImportA, 1}));
  EXPECT_TRUE(pending.empty());
}

TEST(PendingChanges, StateOfAChangeAgainstTheVersion) {
  const VersionVector vv{{kOplogImportA, 10}, {kOplogImportB, 3}};
  Change ready = bare_change(kOplogImportA, 8, 4);
  ready.deps = Frontiers(ID{kOplogImportB, 2});
  Change waits_for_b = bare_change(kOplogImportA, 10, 1);
  waits_for_b.deps = Frontiers(ID{kOplogImportB, 3});
  EXPECT_TRUE(std::holds_alternative<PendingCovered>(check_pending_state(vv, bare_change(kOplogImportA, 2, 8))));
  EXPECT_EQ(std::get<PendingReady>(check_pending_state(vv, ready)).known, 10);  // where A ends, read once
  EXPECT_EQ(std::get<PendingReady>(check_pending_state(vv, ready)).end, 12);
  EXPECT_EQ(std::get<PendingMissing>(check_pending_state(vv, bare_change(kOplogImportA, 12, 1))).dep,
            (ID{kOplogImportA, 11}));
  EXPECT_EQ(std::get<PendingMissing>(check_pending_state(vv, waits_for_b)).dep, (ID{kOplogImportB, 3}));
}

TEST(OpLogImport, SurveyAndPrefixCutOfAnIncomingBatch) {
  OpLog log;
  log.insert_new_change(text_change(log, {kOplogImportA, 0}, 0, {}, {"abcde"}), false);
  const ContainerIdx map = *log.arena().register_container(ContainerID::root("m", {ContainerKind::Map}));
  auto map_change = [&](ID id, Frontiers deps) {
    Change c;
    c.id = id;
    c.deps = std::move(deps);
    c.ops.push_back({id.counter, map, MapSet{InternalString("k"), VornValue::from_i64(1)}});
    return c;
  };

  // Held whole: nothing to report.
  auto s = log.survey_incoming_changes({text_change(log, {kOplogImportA, 0}, 0, {}, {"abc"})}, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->any_applicable || s->any_before_shallow_root || s->touches_sequence);
  // New map history only, then with a text change waiting for a dependency.
  s = log.survey_incoming_changes({map_change({kOplogImportB, 0}, Frontiers(ID{kOplogImportA, 4}))}, false);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->any_applicable);
  EXPECT_FALSE(s->touches_sequence);
  ASSERT_TRUE(
      log.import_changes({text_change(log, {kOplogImportC, 0}, 0, Frontiers(ID{kOplogImportB, 7}), {"x"})}, log.arena())
          .has_value());
  s = log.survey_incoming_changes({map_change({kOplogImportB, 0}, Frontiers(ID{kOplogImportA, 4}))}, false);
  EXPECT_TRUE(s->touches_sequence);
  s = log.survey_incoming_changes({map_change({kOplogImportB, 0}, Frontiers(ID{kOplogImportA, 4}))}, true);
  EXPECT_FALSE(s->touches_sequence);
  s = log.survey_incoming_changes({map_change({kOplogImportB, 1}, Frontiers(ID{kOplogImportB, 0}))}, false);
  EXPECT_FALSE(s->any_applicable);

  // The prefix cut: the tail of a change that starts inside the held counters.
  auto tail = log.trim_known_prefix(text_change(log, {kOplogImportA, 3}, 3, Frontiers(ID{kOplogImportA, 2}), {"defg"}));
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->id, (ID{kOplogImportA, 5}));
  EXPECT_EQ(tail->lamport, 5u);
  EXPECT_EQ(tail->deps, Frontiers(ID{kOplogImportA, 4}));
  EXPECT_EQ(tail->content_len(), 2);
  EXPECT_FALSE(log.trim_known_prefix(text_change(log, {kOplogImportA, 1}, 1, Frontiers(ID{kOplogImportA, 0}), {"bc"}))
                   .has_value());
  EXPECT_EQ(log.trim_known_prefix(bare_change(kOplogImportB, 0, 2))->id, (ID{kOplogImportB, 0}));
}

// The survey reads no more of a batch once its answer is settled, and it answers as a reading of
// the whole batch would: the order of the changes changes nothing, and a change the lookup
// refuses (a dependency below counter zero) refuses the survey wherever it stands.
TEST(OpLogImport, TheSurveyOfABatchAnswersAsAReadingOfEveryChange) {
  OpLog log;
  log.insert_new_change(text_change(log, {kOplogImportA, 0}, 0, {}, {"abcde"}), false);
  const ContainerIdx map = *log.arena().register_container(ContainerID::root("m", {ContainerKind::Map}));
  const auto map_change = [&](ID id, Frontiers deps) {
    Change c;
    c.id = id;
    c.deps = std::move(deps);
    c.ops.push_back({id.counter, map, MapSet{InternalString("k"), VornValue::from_i64(1)}});
    return c;
  };
  const Frontiers known(ID{kOplogImportA, 4}), unknown(ID{kOplogImportC, 9}), below_zero(ID{kOplogImportC, -1});
  struct Case {
    const char* name;
    std::vector<Change> batch;
    bool refused;
    bool applicable;
    bool sequence;
  };
  const Case cases[] = {
      {"text that applies, then waiting map history",
       {text_change(log, {kOplogImportB, 0}, 5, known, {"x"}), map_change({kOplogImportD, 0}, unknown)}, false, true, true},
      {"map history that applies, then waiting text",
       {map_change({kOplogImportB, 0}, known), text_change(log, {kOplogImportD, 0}, 5, unknown, {"x"})}, false, true, true},
      {"waiting text, then map history that applies",
       {text_change(log, {kOplogImportD, 0}, 5, unknown, {"x"}), map_change({kOplogImportB, 0}, known)}, false, true, true},
      {"map history alone", {map_change({kOplogImportB, 0}, known), map_change({kOplogImportD, 0}, unknown)}, false, true, false},
      {"a refused lookup after a settled answer",
       {text_change(log, {kOplogImportB, 0}, 5, known, {"x"}), map_change({kOplogImportD, 0}, below_zero)}, true, false, false},
      {"a refused lookup after a held change and a settled answer",
       {text_change(log, {kOplogImportB, 0}, 5, known, {"x"}), text_change(log, {kOplogImportA, 0}, 0, {}, {"ab"}),
        map_change({kOplogImportD, 0}, below_zero)},
       true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = log.survey_incoming_changes(c.batch, false);
    ASSERT_EQ(s.has_value(), !c.refused);
    if (c.refused) continue;
    EXPECT_EQ(s->any_applicable, c.applicable);
    EXPECT_EQ(s->touches_sequence, c.sequence);
    EXPECT_FALSE(s->any_before_shallow_root);
  }
}

}  // namespace
}  // namespace vorn
