/*
 * Checks how a document's state moves between versions of its history, when it may be edited
 * there, and what stays untouched when a move fails. Many cases start from the six letters of
 * three_versions() and compare the text, the state's version and the detached flag. The public
 * checkout and attach calls come first; locked_checkout() then drives the inner step, which needs
 * the transaction slot held by a commit's guard. The snapshot cases take a blob apart, change one
 * section and open the result, to tell apart what is read from the stored state and what is
 * computed from the history.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/diff/damaged_block_for_test.h"
#include "crdt/doc/doc_for_test.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

VornDoc checkout_doc(PeerID peer) { return doc_with_peer(peer); }
TextHandler md(const VornDoc& doc) { return markdown_of(doc); }
std::string text_of(const VornDoc& doc) { return *md(doc).to_string(); }

// "ab", then "abcd", then "abcdef" as three commits of peer 7: versions 1@7, 3@7 and 5@7.
VornDoc three_versions() {
  VornDoc doc = checkout_doc(7);
  for (const char* part : {"ab", "cd", "ef"}) {
    // Each letter takes one counter of peer 7: "ab" has 0 and 1, "cd" 2 and 3, "ef" 4 and 5.
    // Version 3@7 therefore reads "abcd".
    EXPECT_TRUE(md(doc).insert(*md(doc).len_unicode(), part));
    EXPECT_TRUE(doc.commit());
  }
  return doc;
}

// Runs `checkout_locked` holding the slot, as the encoders and imports do.
Status locked_checkout(VornDoc& doc, const Frontiers& target, bool shrink) {
  // The returned guard keeps the transaction slot held, which checkout_locked() demands, so it is
  // released only after that call has returned.
  CommitOutcome out = DocInternal::commit_internal(doc, CommitOptions{}, true);
  Status done = DocInternal::checkout_locked(doc, target, shrink, InternalString("checkout"), EventTrigger::Checkout);
  out.guard.reset();
  return done;
}

TEST(DocCheckout, MovesTheStateBetweenVersionsAndBack) {
  VornDoc doc = three_versions();
  const Frontiers latest = doc.oplog_frontiers();
  EXPECT_EQ(latest, Frontiers(ID{7, 5}));
  struct Step {
    Frontiers to;
    const char* text;
    bool detached;
  };
  // 4@7 ends after the first letter of "ef" and 0@7 after the first of "ab", so commits have to be
  // applied and undone in part. All steps run on one document, each starting where the one before
  // left the state.
  const std::vector<Step> steps = {
      {Frontiers(ID{7, 1}), "ab", true},    {Frontiers(ID{7, 3}), "abcd", true}, {Frontiers(), "", true},
      {Frontiers(ID{7, 4}), "abcde", true}, {latest, "abcdef", false},          {Frontiers(ID{7, 0}), "a", true},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(doc.checkout(s.to)) << debug_text(s.to);
    EXPECT_EQ(text_of(doc), s.text) << debug_text(s.to);
    EXPECT_EQ(doc.state_frontiers(), s.to);
    // Checking out the latest version through the public call attaches the document again, unlike
    // checkout_locked(), which leaves that to a second call.
    EXPECT_EQ(doc.is_detached(), s.detached) << debug_text(s.to);
    EXPECT_EQ(doc.can_edit(), !s.detached);
  }
  ASSERT_TRUE(doc.attach());
  EXPECT_EQ(text_of(doc), "abcdef");
  EXPECT_FALSE(doc.is_detached());
  // Attached again, the automatic transaction is back and edits go on under the same peer.
  ASSERT_TRUE(md(doc).insert(6, "g"));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(doc.oplog_frontiers(), Frontiers(ID{7, 6}));
}

TEST(DocCheckout, AnOlderVersionIsReadonlyWithoutDetachedEditing) {
  VornDoc doc = three_versions();
  ASSERT_TRUE(doc.checkout(Frontiers(ID{7, 1})));
  // The automatic transaction is absent while detached, so this edit has nowhere to go. Asking for
  // a transaction explicitly, below, is refused with a different message.
  const Status refused = md(doc).insert(0, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Auto commit has not started. The doc is readonly when detached and detached editing is not enabled.");
  auto txn = doc.txn_with_origin("");
  ASSERT_FALSE(txn);
  EXPECT_EQ(txn.error().to_string(),
            "Transaction error (VornDoc is in readonly detached mode. To make it writable in detached mode, call "
            "`set_detached_editing(true)`.)");
  EXPECT_EQ(text_of(doc), "ab");
  EXPECT_EQ(doc.oplog_frontiers(), Frontiers(ID{7, 5}));
}

TEST(DocCheckout, DetachedEditingEditsTheOlderVersionUnderNewPeers) {
  VornDoc doc = three_versions();
  doc.set_detached_editing(true);
  ASSERT_TRUE(doc.checkout(Frontiers(ID{7, 1})));
  EXPECT_TRUE(doc.is_detached());
  // The id 2@7 already belongs to "c", so an edit following 1@7 could not go on under peer 7
  // without using an id twice.
  const PeerID at_checkout = doc.peer_id();
  EXPECT_NE(at_checkout, 7u);
  ASSERT_TRUE(md(doc).insert(2, "X"));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(text_of(doc), "abX");
  // The vector holds the end of a peer's counters, so 1 means a single operation with counter 0.
  EXPECT_EQ(doc.oplog_vv().counter_of(at_checkout), 1);
  EXPECT_TRUE(doc.is_detached());

  ASSERT_TRUE(doc.attach());
  EXPECT_FALSE(doc.is_detached());
  EXPECT_NE(doc.peer_id(), at_checkout);
  EXPECT_NE(doc.peer_id(), 7u);
  // Both lines of edits meet at the latest version. "X" and "cd" were typed concurrently right
  // after "ab": the smaller peer's comes first.
  const std::string merged = at_checkout < 7 ? "abXcdef" : "abcdefX";
  EXPECT_EQ(text_of(doc), merged);
  ASSERT_TRUE(md(doc).insert(0, ">"));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(doc.oplog_vv().counter_of(doc.peer_id()), 1);
  EXPECT_EQ(text_of(doc), ">" + merged);
}

TEST(DocCheckout, EventsOfACheckoutAreDeliveredWithTheCheckoutTrigger) {
  VornDoc doc = three_versions();
  std::vector<std::pair<EventTrigger, std::string>> seen;
  auto sub = doc.subscribe(std::nullopt, [&](const ContainerEvent& e) {
    seen.emplace_back(e.document_diff->trigger, e.document_diff->origin.str());
  });
  ASSERT_TRUE(doc.checkout(Frontiers(ID{7, 1})));
  ASSERT_TRUE(doc.attach());
  // Each move changes only the text and gives one event. The move made by attach() carries the
  // same trigger and origin as a checkout.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [trigger, origin] : seen) {
    EXPECT_EQ(trigger, EventTrigger::Checkout);
    EXPECT_EQ(origin, "checkout");
  }
}

TEST(DocCheckoutLocked, EdgeCasesOfTheVersionTest) {
  struct Case {
    const char* name;
    Frontiers target;
    std::string error;  // empty: succeeds
  };
  // The last operation is 5@7, so 6@7 is the first counter outside the history. One unknown id is
  // enough to refuse a target: {2@7, 0@9} fails on 0@9 although 2@7 is known.
  const std::vector<Case> cases = {
      {"the peer's own next counter", Frontiers(ID{7, 6}), "The given ID (6@7) is not contained by the doc"},
      {"far beyond the history", Frontiers(ID{7, 60}), "The given ID (60@7) is not contained by the doc"},
      {"a negative counter", Frontiers(ID{7, -1}), "The given ID (-1@7) is not contained by the doc"},
      {"a peer the history lacks", Frontiers(ID{8, 0}), "The given ID (0@8) is not contained by the doc"},
      {"one good and one unknown id", Frontiers::from_ids(std::vector<ID>{{7, 2}, {9, 0}}),
       "The given ID (0@9) is not contained by the doc"},
      {"the last id", Frontiers(ID{7, 5}), ""},
  };
  for (const Case& c : cases) {
    VornDoc doc = three_versions();
    Status done = locked_checkout(doc, c.target, false);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.name;
      continue;
    }
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().to_string(), c.error) << c.name;
    // The target is tested before anything moves, so a refusal leaves the text, the version and
    // the flag as they were.
    EXPECT_EQ(text_of(doc), "abcdef") << c.name;
    EXPECT_EQ(doc.state_frontiers(), Frontiers(ID{7, 5})) << c.name;
    EXPECT_FALSE(doc.is_detached()) << c.name;
  }
}

// A call that moves the state sets the flag, whatever the target. A call that finds the state
// already at the target sets the flag by the version: cleared at the latest, set at an older one.
TEST(DocCheckoutLocked, TheDetachedFlagFollowsWhereTheStateStands) {
  VornDoc doc = three_versions();
  const Frontiers latest = doc.oplog_frontiers();
  // To the latest version through the plain checkout: already there, so the flag is cleared.
  ASSERT_TRUE(locked_checkout(doc, latest, false));
  EXPECT_FALSE(doc.is_detached());
  // Moving there from elsewhere marks the document detached all the same.
  ASSERT_TRUE(locked_checkout(doc, Frontiers(ID{7, 2}), false));
  EXPECT_TRUE(doc.is_detached());
  ASSERT_TRUE(locked_checkout(doc, latest, false));
  // The state has reached the latest version, but by moving there, so the flag stays set until the
  // next call finds nothing to move.
  EXPECT_TRUE(doc.is_detached());
  EXPECT_EQ(text_of(doc), "abcdef");
  // Where the state already stands at the latest version, the flag is cleared.
  ASSERT_TRUE(locked_checkout(doc, latest, false));
  EXPECT_FALSE(doc.is_detached());
  // An equal older version sets it.
  ASSERT_TRUE(locked_checkout(doc, Frontiers(ID{7, 2}), false));
  // The flag is cleared by hand while the state stays at 2@7. Otherwise it would still be set from
  // the call before, and the check below would prove nothing.
  DocInternal::core(doc).detached.store(false);
  ASSERT_TRUE(locked_checkout(doc, Frontiers(ID{7, 2}), false));
  EXPECT_TRUE(doc.is_detached());
}

TEST(DocCheckoutLocked, ShrinkingToTheCurrentVersionLeavesTheFlagAlone) {
  VornDoc doc = checkout_doc(1);
  ASSERT_TRUE(md(doc).insert(0, "a"));
  ASSERT_TRUE(doc.commit());
  // Changing the peer between the commits makes the second operation depend on one of another
  // peer, which gives the redundant pair of ids below.
  ASSERT_TRUE(doc.set_peer_id(2));
  ASSERT_TRUE(md(doc).insert(1, "b"));
  ASSERT_TRUE(doc.commit());
  // 0@2 depends on 0@1, so {0@1, 0@2} shrinks to {0@2}, where the state stands.
  const Frontiers redundant = Frontiers::from_ids(std::vector<ID>{{1, 0}, {2, 0}});
  for (const bool flag : {false, true}) {
    DocInternal::core(doc).detached.store(flag);
    ASSERT_TRUE(locked_checkout(doc, redundant, true));
    EXPECT_EQ(doc.is_detached(), flag);
    EXPECT_EQ(doc.state_frontiers(), Frontiers(ID{2, 0}));
  }
  // Without shrinking the two ids are another form of the version, and the state moves there.
  ASSERT_TRUE(locked_checkout(doc, redundant, false));
  // Both forms cover the same history, so the text is unchanged; the flag is set because the
  // versions are compared as sets of ids.
  EXPECT_EQ(text_of(doc), "ab");
  EXPECT_TRUE(doc.is_detached());
}

TEST(DocCheckoutLocked, RefusedWithoutTheTransactionSlotHeld) {
  VornDoc doc = three_versions();
  {
    // The slot is locked and released again within this block. Having held it earlier does not
    // count: checkout_locked() needs it held during the call.
    auto slot = DocInternal::core(doc).txn.lock_txn();
  }
  Status done = DocInternal::checkout_locked(doc, Frontiers(ID{7, 1}), false, InternalString("checkout"), EventTrigger::Checkout);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(), "Transaction error (checkout requires the transaction mutex to be held)");
  EXPECT_EQ(text_of(doc), "abcdef");
  EXPECT_FALSE(doc.is_detached());
}

TEST(DocCheckoutLocked, AStateVersionOutsideTheHistoryIsNotFound) {
  VornDoc doc = three_versions();
  CommitOutcome out = DocInternal::commit_internal(doc, CommitOptions{}, true);
  // Plants a version whose peer the log does not know, while the guard keeps the slot held. The
  // target 1@7 is valid, so the failure comes from the starting point, and the error names 3@42.
  DocInternal::core(doc).state.lock_state()->state.set_frontiers(Frontiers(ID{42, 3}));
  Status done = DocInternal::checkout_locked(doc, Frontiers(ID{7, 1}), false, InternalString("checkout"), EventTrigger::Checkout);
  out.guard.reset();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(), "Cannot find (Cannot find the current state version Frontiers(3@42))");
  EXPECT_FALSE(doc.is_detached());
}

TEST(DocCheckoutLocked, DamagedHistoryMetByTheDiffFailsTheCheckout) {
  VornDoc source = three_versions();
  auto parsed_blob = source.export_with_mode({ExportMode::Snapshot{}});
  ASSERT_TRUE(parsed_blob);
  auto parsed = read_export_header(*parsed_blob, true);
  ASSERT_TRUE(parsed);
  auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
  ASSERT_TRUE(sections);
  auto damaged = with_damaged_operations(sections->history, ID{7, 0});
  ASSERT_TRUE(damaged.has_value());
  // Only the history section is replaced. The state section stays intact, which is why opening
  // succeeds and the damage shows only when a checkout needs the operations.
  sections->history = *damaged;
  auto blob = write_snapshot_blob(*sections);
  ASSERT_TRUE(blob);
  // The stored state opens without reading the operations; going back needs them.
  auto opened = VornDoc::open_snapshot(*blob);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(text_of(*opened), "abcdef");
  Status done = opened->checkout(Frontiers(ID{7, 1}));
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().to_string().find("cannot parse change block"), std::string::npos)
      << done.error().to_string();
  EXPECT_EQ(text_of(*opened), "abcdef");
}

TEST(DocCheckoutSnapshot, ADetachedDocumentsSnapshotHoldsTheLatestStateAndItStaysDetached) {
  VornDoc doc = three_versions();
  const Blob attached = export_or_empty(doc, {ExportMode::Snapshot{}});
  std::size_t events = 0;
  auto sub = doc.subscribe(std::nullopt, [&](const ContainerEvent&) { ++events; });
  ASSERT_TRUE(doc.checkout(Frontiers(ID{7, 2})));
  // The checkout above has already delivered its event, so the count restarts here to cover the
  // export alone.
  events = 0;
  const Blob snapshot = export_or_empty(doc, {ExportMode::Snapshot{}});
  // The blob holds the latest state although the document stands at 2@7. Subscribers must not hear
  // of any work the export does on the state for that.
  EXPECT_EQ(events, 0u);
  EXPECT_TRUE(doc.is_detached());
  EXPECT_EQ(doc.state_frontiers(), Frontiers(ID{7, 2}));
  EXPECT_EQ(text_of(doc), "abc");

  auto opened = VornDoc::open_snapshot(snapshot);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(text_of(*opened), "abcdef");
  EXPECT_FALSE(opened->is_detached());
  // The history is the attached document's byte for byte. (The state section may cut the text
  // into other runs after the checkouts; its content is the same.)
  const auto history_of = [](const Blob& blob) {
    auto parsed = read_export_header(blob, true);
    auto sections = read_snapshot_sections(Bytes::copy(parsed.value().body));
    return sections.value().history.to_vector();
  };
  EXPECT_EQ(history_of(snapshot), history_of(attached));
  ASSERT_TRUE(doc.attach());
  EXPECT_EQ(text_of(doc), "abcdef");
}

TEST(DocCheckoutSnapshot, ASnapshotWithoutStoredStateComputesItFromTheHistory) {
  VornDoc a = checkout_doc(3);
  ASSERT_TRUE(md(a).insert(0, "P1\n\nP3\n"));
  ASSERT_TRUE(a.commit());
  ASSERT_TRUE(a.set_peer_id(4));
  // Position 4 follows "P1" and its two line breaks, so "P2" lands between the paragraphs. The
  // removal then takes the first "P", which leaves a text made by two peers with a deletion in it.
  ASSERT_TRUE(md(a).insert(4, "P2\n\n"));
  ASSERT_TRUE(md(a).remove(0, 1));
  ASSERT_TRUE(a.commit());
  const Blob full = export_or_empty(a, {ExportMode::Snapshot{}});
  auto parsed = read_export_header(full, true);
  ASSERT_TRUE(parsed);
  auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
  ASSERT_TRUE(sections);
  // Without the state section, opening has to compute the text from the operations. The size check
  // below confirms that the section is really gone from the blob.
  sections->state.reset();
  auto stateless = write_snapshot_blob(*sections);
  ASSERT_TRUE(stateless);
  ASSERT_LT(stateless->size(), full.size());

  auto opened = VornDoc::open_snapshot(*stateless);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(text_of(*opened), "1\n\nP2\n\nP3\n");
  EXPECT_EQ(opened->state_frontiers(), a.oplog_frontiers());
  EXPECT_EQ(opened->oplog_vv(), a.oplog_vv());
  EXPECT_FALSE(opened->is_detached());
  EXPECT_TRUE(opened->can_edit());
  // The computed state exports as the stored one did.
  // The computed state exports as the stored one did: the same text ids, chunk by chunk.
  EXPECT_EQ(export_or_empty(*opened, {ExportMode::Snapshot{}}), full);
}

}  // namespace
}  // namespace vorn
