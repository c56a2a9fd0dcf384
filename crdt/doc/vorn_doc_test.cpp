/*
 * Exercises a document handle end to end: edits made through text handlers gather in an open
 * transaction, a commit moves them into the operation log, and subscribers hear about it along the
 * way. Documents from new_doc have a fixed peer and a transaction that opens by itself, while
 * those from VornDoc::create have none until a test opens one. Results are mostly read back as
 * counters per peer, which are exclusive ends: three characters typed by a fresh peer give 3.
 * Tests that look inside go through DocInternal and take the log, state or transaction lock,
 * giving it up before they call the document again.
 */
#include "crdt/doc/vorn_doc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "crdt/doc/doc_for_test.h"
#include "crdt/doc/handler.h"
#include "crdt/encoding/export_header.h"

namespace vorn {
namespace {

VornDoc new_doc(PeerID peer) { return doc_with_peer(peer); }
TextHandler markdown(const VornDoc& doc) { return markdown_of(doc); }

// The stored changes of `peer` from counter 0 up to its version.
std::vector<Change> changes_of(VornDoc& doc, PeerID peer) {
  // The log stays locked for the whole walk and each Change is copied out, so the caller keeps no
  // reference into the log's blocks once the guard is gone.
  auto log = DocInternal::core(doc).oplog.lock_oplog();
  // The version vector holds an exclusive end: with operations 0 to 3 stored, this is 4 and the
  // span below covers all four.
  const Counter end = log->dag().vv().counter_of(peer);
  std::vector<Change> out;
  for (const ChangeInBlock& c : log->iter_changes(IdSpan{peer, CounterSpan{0, end}})) {
    out.push_back((*c.block->changes)[c.index]);
  }
  return out;
}

TEST(DocHandle, ANewDocumentIsEmptyWithARandomPeer) {
  auto a = VornDoc::create();
  auto b = VornDoc::create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->peer_id(), b->peer_id());
  EXPECT_TRUE(a->oplog_vv().entries().empty());
  EXPECT_TRUE(a->state_frontiers().empty());
  EXPECT_FALSE(a->is_detached());
  // A created document leaves auto-commit off, which is why tests that start from create() open
  // their transactions by hand.
  EXPECT_FALSE(a->is_auto_commit());
  // A root with an ordinary name exists before anything is written to it.
  EXPECT_TRUE(a->has_container(ContainerID::root("never", ContainerType{ContainerKind::Map, 0})));
}

TEST(DocHandle, FrontiersNameTheVersionVectorOfTheirHistory) {
  VornDoc doc = new_doc(12);
  ASSERT_TRUE(markdown(doc).insert(0, "ab"));
  ASSERT_TRUE(doc.commit());
  VornDoc other = new_doc(13);
  ASSERT_TRUE(other.import_update_blob(*doc.export_with_mode({ExportMode::Updates{}})));
  ASSERT_TRUE(markdown(other).insert(2, "c"));
  // Nobody committed the "c", yet the export carries it: pending edits reach the log before the
  // updates are written. The cases for peer 13 below depend on that.
  ASSERT_TRUE(doc.import_update_blob(*other.export_with_mode({ExportMode::Updates{}})));
  // One row: the heads to look up, and the version vector they resolve to, or nullopt for heads
  // the document does not know.
  struct Case {
    Frontiers heads;
    std::optional<VersionVector> vv;
  };
  // Heads are inclusive ids while version vectors hold exclusive ends, so head {12, 0} covers one
  // operation and gives {12, 1}. Head {13, 0} was typed on top of both operations of peer 12, so
  // it brings {12, 2} along.
  const Case cases[] = {
      {Frontiers(), VersionVector{}},
      {Frontiers(ID{12, 0}), VersionVector{{12, 1}}},
      {Frontiers(ID{13, 0}), VersionVector{{12, 2}, {13, 1}}},
      {doc.oplog_frontiers(), doc.oplog_vv()},
      {Frontiers(ID{99, 0}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_text(c.heads));
    auto vv = doc.frontiers_to_vv(c.heads);
    // An unknown head is not an error: the call succeeds and carries an empty optional. That is
    // why success is asserted first and the optional compared afterwards.
    ASSERT_TRUE(vv) << vv.error().to_string();
    EXPECT_EQ(*vv, c.vv);
  }
}

TEST(DocHandle, TheReservedPeerIsRefused) {
  VornDoc doc = new_doc(1);
  // Inverting zero sets every bit and gives the largest peer value. The refusal must also leave
  // peer 1 in force.
  auto r = doc.set_peer_id(~PeerID{0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "You cannot set the `PeerID` with `PeerID::MAX`, which is an internal specific value");
  EXPECT_EQ(doc.peer_id(), 1u);
}

TEST(DocHandle, SettingThePeerCommitsPendingEditsAndAnnouncesTheNextCounter) {
  VornDoc doc = new_doc(1);
  std::vector<ID> announced;
  auto sub = doc.subscribe_peer_id_change([&](const ID& id) {
    announced.push_back(id);
    return true;
  });
  // One handler serves the whole test. It is not tied to the peer it was made under, so the later
  // insert through it is recorded for peer 2.
  TextHandler text = markdown(doc);
  ASSERT_TRUE(text.insert(0, "abc"));
  // The pending edits are committed under the peer that made them.
  ASSERT_TRUE(doc.set_peer_id(2));
  EXPECT_EQ(doc.oplog_vv().counter_of(1), 3);
  ASSERT_TRUE(text.insert(3, "d"));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(doc.oplog_vv().counter_of(2), 1);
  // Back to a peer with history: its next counter is announced.
  ASSERT_TRUE(doc.set_peer_id(1));
  // Peer 2 is new, so its next counter is 0. Peer 1 already owns operations 0 to 2, so it goes on
  // at 3; starting again at 0 would give two operations the same id.
  EXPECT_EQ(announced, (std::vector<ID>{ID{2, 0}, ID{1, 3}}));
  EXPECT_EQ(*text.to_string(), "abcd");
}

TEST(DocHandle, WithoutAutoCommitThePeerCannotChangeInsideATransaction) {
  auto doc = VornDoc::create();
  ASSERT_TRUE(doc);
  // Keeping the result in a local holds the transaction open across the set_peer_id call below.
  auto txn = doc->txn_with_origin("mine");
  ASSERT_TRUE(txn);
  const PeerID before = doc->peer_id();
  auto r = doc->set_peer_id(5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Transaction error (Cannot change peer id during transaction)");
  EXPECT_EQ(doc->peer_id(), before);
}

// A second handle on a document is not a copy of it: a document moves, and only the engine's
// text handlers share it.
static_assert(!std::is_copy_constructible_v<VornDoc> && !std::is_copy_assignable_v<VornDoc>);
static_assert(std::is_nothrow_move_constructible_v<VornDoc>);

TEST(DocHandle, DroppingTheLastHolderCommitsAndAnyOtherCommitsNothing) {
  std::vector<std::int64_t> committed;
  // The subscription and the kept handler are declared outside the inner block so that they
  // outlive the VornDoc, which is destroyed at its end.
  Subscription sub;
  std::optional<TextHandler> kept;
  {
    VornDoc doc = new_doc(3);
    sub = doc.subscribe_pre_commit([&](const PreCommitPayload& p) {
      committed.push_back(p.change.len);
      return true;
    });
    TextHandler text = markdown(doc);
    ASSERT_TRUE(text.insert(0, "hello"));
    { TextHandler copy = text; }
    // This copy still shares the document when the block ends, so neither the short-lived copy
    // above nor the VornDoc is the last holder.
    kept.emplace(text);
    EXPECT_TRUE(committed.empty());
  }
  // The handler outlived the handle it came from: the document is still there, uncommitted.
  EXPECT_TRUE(committed.empty());
  EXPECT_EQ(*kept->to_string(), "hello");
  // The kept handler is now the last holder. Releasing it commits the five pending characters, and
  // the pre-commit subscriber sees a change of length 5.
  kept.reset();
  EXPECT_EQ(committed, (std::vector<std::int64_t>{5}));
}

TEST(DocHandle, ADetachedDocumentRefusesEditsUntilDetachedEditingIsOn) {
  VornDoc doc = new_doc(4);
  TextHandler text = markdown(doc);
  ASSERT_TRUE(text.insert(0, "ab"));
  // A checkout commits with the slot held, moves the state and leaves the document detached.
  CommitOutcome out = DocInternal::commit_internal(doc, CommitOptions{}, true);
  // The returned guard still holds the transaction slot, so the flag changes before another thread
  // can open a transaction. Once the guard is released, the renewal finds a detached document and
  // leaves it without a transaction, which the errors below show.
  ASSERT_TRUE(out.guard.has_value());
  DocInternal::core(doc).detached.store(true);
  out.guard.reset();
  DocInternal::renew_auto_commit(doc, std::move(out.options));
  EXPECT_FALSE(doc.can_edit());

  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list.
  for (auto edit : {+[](TextHandler& t) { return t.insert(0, "x"); }, +[](TextHandler& t) { return t.remove(0, 1); }}) {
    auto r = edit(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Auto commit has not started. The doc is readonly when detached and detached editing is not enabled.");
  }
  auto txn = doc.txn_with_origin("");
  ASSERT_FALSE(txn);
  EXPECT_EQ(txn.error().to_string(),
            "Transaction error (VornDoc is in readonly detached mode. To make it writable in detached mode, call "
            "`set_detached_editing(true)`.)");
  EXPECT_EQ(*text.to_string(), "ab");

  // Switching detached editing on must itself make a transaction available, since the insert
  // follows with no other call in between.
  doc.set_detached_editing(true);
  ASSERT_TRUE(text.insert(2, "c"));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(*text.to_string(), "abc");
}

TEST(DocTxn, TwoInsertsInOneAutomaticTransactionAreOneChange) {
  VornDoc doc = new_doc(7);
  TextHandler text = markdown(doc);
  ASSERT_TRUE(text.insert(0, "ab"));
  ASSERT_TRUE(text.insert(2, "cd"));
  // Pending operations are counted as well: nothing has been committed yet, and the block below
  // still finds the operation in the open transaction.
  EXPECT_EQ(doc.op_count(), 4u);
  {
    // Typing on at the end of the last insert continues its event hint and its operation.
    auto slot = DocInternal::core(doc).txn.lock_txn();
    // Only one text was edited, so there is one entry, and its list holds a single hint whose
    // event_len grew from 2 to 4.
    ASSERT_EQ((*slot)->hints().size(), 1u);
    const std::vector<EventHint>& hints = (*slot)->hints().begin()->second;
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(std::get<InsertTextHint>(hints[0]).event_len, 4u);
    EXPECT_EQ((*slot)->ops().size(), 1u);
  }
  // The block above has to end first, because committing takes the same transaction slot that its
  // guard was holding.
  ASSERT_TRUE(doc.commit());
  const std::vector<Change> changes = changes_of(doc, 7);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].id, (ID{7, 0}));
  EXPECT_EQ(changes[0].content_len(), 4);
  // Four operations take counters 0 to 3, so the head is {7, 3}, while the next transaction starts
  // at 4.
  EXPECT_EQ(doc.state_frontiers(), Frontiers(ID{7, 3}));
  EXPECT_EQ(doc.oplog_frontiers(), Frontiers(ID{7, 3}));
  // The next transaction starts where the last one ended.
  auto slot = DocInternal::core(doc).txn.lock_txn();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->start_counter(), 4);
  EXPECT_TRUE((*slot)->is_empty());
}

TEST(DocTxn, ASecondTransactionIsRefusedWhileOneIsOpen) {
  VornDoc doc = new_doc(8);
  // The document already has its automatic transaction open, so this one explicit request is the
  // second.
  auto txn = doc.txn_with_origin("other");
  ASSERT_FALSE(txn);
  EXPECT_EQ(txn.error().to_string(), "Each AppState can only have one transaction at a time");
}

TEST(DocTxn, AnEmptyTransactionHandsItsOptionsToTheNext) {
  VornDoc doc = new_doc(9);
  {
    // The options go straight onto the open, still empty transaction. With no operations there
    // will be no change to store them in, so they must travel on by another way.
    auto slot = DocInternal::core(doc).txn.lock_txn();
    (*slot)->set_options(CommitOptions{}.set_commit_msg("kept").set_origin("o"));
  }
  // Commit then stop keeps the options, without the origin the commit itself named.
  CommitOutcome out = DocInternal::commit_internal(doc, CommitOptions{}.set_origin("new"), true);
  ASSERT_TRUE(out.options.has_value());
  EXPECT_FALSE(out.options->origin.has_value());
  ASSERT_TRUE(out.options->commit_msg);
  EXPECT_EQ(*out.options->commit_msg, "kept");
  // Until here the guard has kept the slot without a transaction. It is released before the
  // renewal, which opens the next transaction with the saved options, so "kept" lands on the first
  // real change.
  out.guard.reset();
  DocInternal::renew_auto_commit(doc, std::move(out.options));
  ASSERT_TRUE(markdown(doc).insert(0, "z"));
  ASSERT_TRUE(doc.commit());
  const std::vector<Change> changes = changes_of(doc, 9);
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_TRUE(changes[0].commit_msg);
  EXPECT_EQ(*changes[0].commit_msg, "kept");
  EXPECT_TRUE(doc.oplog_vv().get(9).has_value());
}

TEST(DocTxn, TimestampsAreSecondsNeverOlderThanTheHistory) {
  struct Case {
    double millis;
    std::int64_t seconds;
  };
  // Milliseconds round to the nearest second with halves going up: 1699999999499 gives 1699999999,
  // and one millisecond more gives 1700000000. Not-a-number gives 0, a case that a plain cast to
  // an integer would leave undefined.
  for (const Case& c : {Case{1699999999499.0, 1699999999}, Case{1699999999500.0, 1700000000}, Case{0.0, 0},
                        Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(change_seconds_from_millis(c.millis), c.seconds) << c.millis;
  }
  VornDoc doc = new_doc(10);
  TextHandler text = markdown(doc);
  ASSERT_TRUE(text.insert(0, "a"));
  ASSERT_TRUE(doc.commit_with(CommitOptions{.timestamp = 500}));
  ASSERT_TRUE(text.insert(1, "b"));
  // An explicit time older than the change it builds on is raised to that change's.
  ASSERT_TRUE(doc.commit_with(CommitOptions{.timestamp = 100}));
  ASSERT_TRUE(text.insert(2, "c"));
  // With no timestamp given, this change ends at 500 too, so history does not run backwards here
  // either.
  ASSERT_TRUE(doc.commit());
  std::vector<std::int64_t> times;
  {
    auto log = DocInternal::core(doc).oplog.lock_oplog();
    // Each counter is looked up on its own, so the check holds whether or not the store has merged
    // the three commits into one change.
    for (Counter at : {0, 1, 2}) {
      auto c = log->iter_changes(IdSpan{10, CounterSpan{at, at + 1}});
      ASSERT_EQ(c.size(), 1u);
      times.push_back((*c[0].block->changes)[c[0].index].timestamp);
    }
  }
  EXPECT_EQ(times, (std::vector<std::int64_t>{500, 500, 500}));
}

TEST(DocEvents, ThePeersFirstCommitIsAnnouncedOnceBeforePreCommit) {
  VornDoc doc = new_doc(11);
  std::vector<std::string> order;
  auto first = doc.subscribe_first_commit([&](const PeerID& p) {
    order.push_back("first " + std::to_string(p));
    return true;
  });
  auto pre = doc.subscribe_pre_commit([&](const PreCommitPayload& p) {
    order.push_back("pre " + std::to_string(p.change.len));
    // The modifier works on the change before it is stored, so the message shows up on the
    // committed change read back below.
    p.modifier->set_message("amended");
    return true;
  });
  TextHandler text = markdown(doc);
  ASSERT_TRUE(text.insert(0, "ab"));
  ASSERT_TRUE(doc.commit());
  ASSERT_TRUE(text.insert(2, "c"));
  ASSERT_TRUE(doc.commit());
  // Both notices come for the first commit, the peer's own ahead of the pre-commit one. The second
  // commit brings just a pre-commit of length 1, because peer 11 already has history by then.
  EXPECT_EQ(order, (std::vector<std::string>{"first 11", "pre 2", "pre 1"}));
  const std::vector<Change> changes = changes_of(doc, 11);
  ASSERT_FALSE(changes.empty());
  ASSERT_TRUE(changes.back().commit_msg);
  EXPECT_EQ(*changes.back().commit_msg, "amended");
}

TEST(DocEvents, AThrowingPreCommitSubscriberLetsTheOthersRunAndTheChangeCommit) {
  VornDoc doc = new_doc(12);
  int second_calls = 0;
  // The return type has to be spelled out: a body that only throws would otherwise be deduced as
  // returning void.
  auto thrower = doc.subscribe_pre_commit([](const PreCommitPayload&) -> bool {
    throw std::runtime_error("subscriber failed");
  });
  auto second = doc.subscribe_pre_commit([&](const PreCommitPayload&) {
    ++second_calls;
    return true;
  });
  TextHandler text = markdown(doc);
  ASSERT_TRUE(text.insert(0, "ab"));
  // The exception comes back as an error result, yet the change is in the log all the same, as the
  // counter of 2 shows. A caller who took this failure to mean that the edit was lost and typed it
  // again would have it twice.
  auto r = doc.commit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Unknown Error (subscriber failed)");
  EXPECT_EQ(second_calls, 1);
  EXPECT_EQ(doc.oplog_vv().counter_of(12), 2);
  // Nothing was poisoned and a transaction is open again.
  EXPECT_FALSE(DocInternal::core(doc).txn.is_poisoned());
  thrower.unsubscribe();
  ASSERT_TRUE(text.insert(2, "c"));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(doc.oplog_vv().counter_of(12), 3);
  EXPECT_EQ(*text.to_string(), "abc");
}

TEST(DocEvents, ContainerAndWholeDocumentSubscribersSeeTheCommittedText) {
  VornDoc doc = new_doc(13);
  TextHandler text = markdown(doc);
  // Subscriptions and diffs name a container by its index in the arena, so the handler's id is
  // translated once here. The dereference relies on the text being registered already.
  const ContainerIdx idx = *DocInternal::core(doc).arena.id_to_idx(text.id());
  std::vector<std::string> seen;
  auto whole = doc.subscribe(std::nullopt, [&](const ContainerEvent& e) {
    seen.push_back("doc " + std::to_string(e.diffs.size()) + " " + e.document_diff->origin.str());
  });
  auto one = doc.subscribe(idx, [&](const ContainerEvent& e) {
    // A fatal assertion inside a lambda leaves the lambda alone, not the test. A failure here
    // would therefore also show as a missing entry in the list compared at the end.
    ASSERT_TRUE(e.target.has_value());
    EXPECT_EQ(*e.target, text.id());
    ASSERT_EQ(e.diffs.size(), 1u);
    EXPECT_EQ(e.diffs[0]->first, idx);
    seen.push_back("text " + debug_text(e.diffs[0]->second));
  });
  // The transaction open when the subscription came records nothing; the next one does.
  ASSERT_TRUE(doc.commit());
  ASSERT_TRUE(text.insert(0, "ab"));
  ASSERT_TRUE(text.remove(0, 1));
  ASSERT_TRUE(doc.commit());
  // Inserting "ab" and removing its first character fold into one diff, which adds just "b". The
  // container's own subscriber is called before the one for the whole document.
  EXPECT_EQ(seen, (std::vector<std::string>{"text Text(+\"b\")", "doc 1 "}));
}

TEST(DocEvents, LocalUpdatesCarryEachCommittedChangeOnly) {
  VornDoc doc = new_doc(14);
  std::vector<std::vector<std::uint8_t>> got;
  auto sub = doc.subscribe_local_update([&](const LocalUpdate& b) {
    EXPECT_TRUE(b.has_value());
    if (b) got.push_back(*b);
    return true;
  });
  ASSERT_TRUE(sub);
  ASSERT_TRUE(markdown(doc).insert(0, "xyz"));
  ASSERT_TRUE(doc.commit());
  ASSERT_TRUE(doc.commit());  // nothing committed, nothing sent
  ASSERT_EQ(got.size(), 1u);
  ASSERT_GT(got[0].size(), kExportHeaderSize);
  EXPECT_EQ(std::string(got[0].begin(), got[0].begin() + 4), "vorn");
  EXPECT_EQ(got[0][20], 0);
  EXPECT_EQ(got[0][21], 4);

  // The encoder is asked for exactly the committed counters.
  std::vector<IdSpan> asked;
  // The replacement records the span and then hands over to encode_local_update, so the subscriber
  // still gets an update for this commit.
  DocInternal::set_local_update_encoder(doc, [&](OpLog& log, const IdSpan& span) {
    asked.push_back(span);
    return encode_local_update(log, span);
  });
  ASSERT_TRUE(markdown(doc).insert(3, "ab"));
  ASSERT_TRUE(doc.commit());
  // Counters 0 to 2 went out with the first commit, so the two new characters fill the half-open
  // span from 3 to 5.
  EXPECT_EQ(asked, (std::vector<IdSpan>{IdSpan{14, CounterSpan{3, 5}}}));
  EXPECT_EQ(got.size(), 2u);

  // Without an encoder no update could be produced, so subscribing is refused at once rather than
  // accepted and left silent.
  DocInternal::set_local_update_encoder(doc, nullptr);
  EXPECT_FALSE(doc.subscribe_local_update([](const LocalUpdate&) { return true; }));
}

TEST(DocTxn, TwoThreadsEditingOneDocumentKeepBothEdits) {
  VornDoc doc = new_doc(15);
  // Each thread makes its own handler on the shared document. Inserting at position 0 is valid
  // whatever the other thread has just done, so no index can go stale.
  auto work = [&](const char* s) {
    TextHandler text = markdown(doc);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(text.insert(0, s));
  };
  std::thread a(work, "a"), b(work, "b");
  a.join();
  b.join();
  ASSERT_TRUE(doc.commit());
  // The threads interleave differently on each run, so only totals are checked. Fifty inserts from
  // each make 100 characters and counters 0 to 99; a lost or doubled edit would change one of the
  // numbers.
  EXPECT_EQ(*markdown(doc).len_unicode(), 100u);
  EXPECT_EQ(doc.oplog_vv().counter_of(15), 100);
}


TEST(DocTxn, AnOwnedTransactionCommitsOnceAndWhenDropped) {
  auto doc = VornDoc::create();
  // The peer is fixed before a transaction opens, because a document without auto-commit refuses
  // to change it during one.
  ASSERT_TRUE(doc && doc->set_peer_id(20));
  TextHandler text = *TextHandler::root(*doc, "markdown");
  {
    auto txn = doc->txn_with_origin("by hand");
    ASSERT_TRUE(txn);
    // With auto-commit off, the edit is told explicitly which transaction records it.
    ASSERT_TRUE(text.insert_with_txn(*txn, 0, "ab", PosType::Unicode));
    PanicSlot panic;
    ASSERT_TRUE(txn->commit(panic));
    ASSERT_TRUE(txn->commit(panic));  // a finished transaction commits nothing more
  }
  EXPECT_EQ(doc->oplog_vv().counter_of(20), 2);
  {
    auto txn = doc->txn_with_origin("");
    ASSERT_TRUE(txn);
    // Nobody commits this one by hand. The destructor does it at the closing brace, which takes
    // the counter from 2 to 3.
    ASSERT_TRUE(text.insert_with_txn(*txn, 2, "c", PosType::Unicode));
  }
  EXPECT_EQ(doc->oplog_vv().counter_of(20), 3);
  EXPECT_EQ(changes_of(*doc, 20).size(), 1u);  // consecutive changes of one peer merge in the store
  EXPECT_EQ(*text.to_string(), "abc");
}

TEST(DocTxn, ATransactionRecordsOnlyForItsOwnDocument) {
  auto a = VornDoc::create();
  auto b = VornDoc::create();
  ASSERT_TRUE(a && b && a->set_peer_id(21) && b->set_peer_id(22));
  auto txn = a->txn_with_origin("");
  ASSERT_TRUE(txn);
  TextHandler other = *TextHandler::root(*b, "markdown");
  // The handler belongs to b and the transaction to a. The refusal names both peers, the handler's
  // document first, and leaves b's text and a's transaction as they were.
  auto r = other.insert_with_txn(*txn, 0, "x", PosType::Unicode);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Context's client_id(22) does not match Container's client_id(21)");
  EXPECT_EQ(*other.to_string(), "");
  EXPECT_TRUE(txn->is_empty());
}

TEST(DocHandle, RenewingThePeerDrawsAFreshOne) {
  VornDoc doc = new_doc(30);
  ASSERT_TRUE(markdown(doc).insert(0, "q"));
  // The pending edit is committed under the old peer before the new one is drawn, so peer 30 keeps
  // its one operation.
  ASSERT_TRUE(doc.renew_peer_id());
  EXPECT_NE(doc.peer_id(), 30u);
  EXPECT_EQ(doc.oplog_vv().counter_of(30), 1);
}

TEST(DocEvents, AnUpdateThatCannotBeEncodedGoesToTheSubscriberAndTheCommitStands) {
  VornDoc doc = new_doc(31);
  // Failing on every call shows that encoding stands apart from committing: the error travels
  // inside the LocalUpdate, and commit() still reports success.
  DocInternal::set_local_update_encoder(doc, [](OpLog&, const IdSpan&) -> Result<std::vector<std::uint8_t>> {
    return fail(VornError::unknown("encoder broke"));
  });
  std::vector<std::string> errors;
  auto sub = doc.subscribe_local_update([&](const LocalUpdate& u) {
    EXPECT_FALSE(u.has_value());
    if (!u) errors.push_back(u.error().to_string());
    return true;
  });
  ASSERT_TRUE(sub);
  TextHandler text = markdown(doc);
  ASSERT_TRUE(text.insert(0, "ab"));
  ASSERT_TRUE(doc.commit());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("encoder broke"), std::string::npos) << errors[0];
  EXPECT_EQ(doc.oplog_vv().counter_of(31), 2);
  // Neither lock may be left poisoned by the failed encoding, because the edit and the commit that
  // follow need both.
  EXPECT_FALSE(DocInternal::core(doc).txn.is_poisoned());
  EXPECT_FALSE(DocInternal::core(doc).oplog.is_poisoned());
  sub->unsubscribe();
  ASSERT_TRUE(text.insert(2, "c"));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(*text.to_string(), "abc");
}

// One local operation on a container, committed as its own change.
void apply_doc_op(VornDoc& doc, const ContainerID& id, RawOpContent content) {
  // Registering gives the container an index even if no handler was ever made for it, as is the
  // case for the containers in the next test.
  auto idx = DocInternal::core(doc).arena.register_container(id);
  ASSERT_TRUE(idx.has_value());
  {
    // The guard lives in its own block, so the slot is free again when commit() asks for it.
    auto slot = DocInternal::core(doc).txn.lock_txn();
    ASSERT_TRUE(slot->has_value());
    ASSERT_TRUE((*slot)->apply_local_op(*idx, std::move(content), InsertTextHint{}, DocInternal::core(doc)).has_value());
  }
  ASSERT_TRUE(doc.commit().has_value());
}

TEST(DocHandle, AContainerWhoseLinkIsForgottenFindsItsParentInTheHistory) {
  // A map made under "meta" and overwritten at once. The document takes it in as updates, so no
  // stored state can tell where a container lies; a rollback of the links (here of every link)
  // leaves only the history to tell.
  VornDoc source = new_doc(40);
  const ContainerID meta = ContainerID::root("meta", {ContainerKind::Map});
  // A container made by an operation carries the id of that operation. The map set just below is
  // the first one of peer 40, hence counter 0.
  const ContainerID gone = ContainerID::normal(40, 0, {ContainerKind::Map});
  apply_doc_op(source, meta, RawOpContent{MapSet{InternalString("k"), VornValue::container(gone)}});
  // After this the value under "k" is 5, so the child map can no longer be reached from the
  // current values.
  apply_doc_op(source, meta, RawOpContent{MapSet{InternalString("k"), VornValue::from_i64(5)}});
  auto updates = source.export_with_mode({ExportMode::Updates{}});
  ASSERT_TRUE(updates);
  for (const bool reset_first : {false, true}) {
    SCOPED_TRACE(reset_first ? "after the log was emptied under a new store" : "as made");
    VornDoc doc = new_doc(41);
    // In the second round the log is emptied before the import, which shows that the lookup reads
    // the store the log uses now and not one remembered from the document's creation.
    if (reset_first) {
      auto log = DocInternal::core(doc).oplog.lock_oplog();
      auto cell = DocInternal::core(doc).state.lock_state();
      log->reset_history(cell->state.dead_containers_cache(), DocInternal::core(doc).arena.checkpoint());
    }
    ASSERT_TRUE(doc.import_update_blob(*updates));
    const SharedArena& arena = DocInternal::core(doc).arena;
    const ContainerIdx idx = *arena.id_to_idx(gone);
    const ContainerIdx meta_idx = *arena.id_to_idx(meta);
    // The links are dropped again before each of the three queries, so none of them can lean on
    // what an earlier one restored.
    arena.reset_links_from(0);
    EXPECT_EQ(arena.get_parent(idx), (ParentLookup{ParentLookup::Kind::Parent, meta_idx}));
    arena.reset_links_from(0);
    std::vector<ContainerIdx> ancestors;
    ASSERT_TRUE(arena.visit_ancestors(idx, [&](ContainerIdx at) { ancestors.push_back(at); }));
    // The visit begins with the container itself and climbs to the root.
    EXPECT_EQ(ancestors, (std::vector<ContainerIdx>{idx, meta_idx}));
    arena.reset_links_from(0);
    // Depth starts at 1 for a root, so a map directly under one has depth 2.
    EXPECT_EQ(*arena.depth_of(idx), 2);
  }
}

}  // namespace
}  // namespace vorn
