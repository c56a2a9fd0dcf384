/*
 * Exercises exports through the public document call and reads the blobs back with the import and
 * snapshot code, comparing versions, texts or whole blobs. Updates and id ranges are taken into
 * the history of a second document, and a snapshot is loaded into an empty one. The remaining
 * tests cover what an export does to the document itself: it commits the open transaction, keeps
 * that transaction's options, and leaves a detached document detached.
 */
#include "crdt/doc/export.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "crdt/doc/doc_for_test.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/oplog/import_pass.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

TextHandler export_text(const VornDoc& doc) { return *TextHandler::root(doc, "markdown"); }

// Takes an updates blob into `doc`'s history.
ImportOutcome take_updates(VornDoc& doc, const Blob& blob) {
  auto parsed = read_export_header(blob, true);
  EXPECT_TRUE(parsed.has_value());
  // The import is given the op log alone, so the tests that use this helper compare versions and
  // do not read the receiver's text.
  auto log = DocInternal::core(doc).oplog.lock_oplog();
  auto outcome = import_blob_as_updates(*log, *parsed);
  EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().to_string());
  return outcome ? *outcome : ImportOutcome{};
}

// Three requests with nothing to send must give identical bytes: a version that covers everything,
// an empty list of spans, and a document without changes.
TEST(DocExport, NothingToSendIsTheBareHeader) {
  const Blob bare = {0x76, 0x6F, 0x72, 0x6E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0x03, 0x4B, 0x75, 0x00, 0x04};
  VornDoc doc = doc_with_peer(1);
  ASSERT_TRUE(export_text(doc).insert(0, "hello"));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(export_or_empty(doc, {ExportMode::Updates{doc.oplog_vv()}}), bare);
  EXPECT_EQ(export_or_empty(doc, {ExportMode::UpdatesInRange{}}), bare);
  VornDoc empty = doc_with_peer(2);
  EXPECT_EQ(export_or_empty(empty, {ExportMode::Updates{}}), bare);
}

TEST(DocExport, UpdatesCarryWhatTheVersionLacksAndRangesTheirSpans) {
  VornDoc a = doc_with_peer(3);
  TextHandler text = export_text(a);
  ASSERT_TRUE(text.insert(0, "ab"));
  ASSERT_TRUE(a.commit());
  const VersionVector first = a.oplog_vv();
  ASSERT_TRUE(text.insert(2, "cd"));
  // The export commits the pending "cd" before encoding.
  const Blob all = export_or_empty(a, {ExportMode::Updates{}});
  // "ab" takes counters 0 and 1 and "cd" takes 2 and 3, so the version ends at 4, which also
  // proves that the export committed the pending edit.
  EXPECT_EQ(a.oplog_vv().counter_of(3), 4);

  VornDoc b = doc_with_peer(4);
  ImportOutcome whole = take_updates(b, all);
  EXPECT_EQ(b.oplog_vv(), a.oplog_vv());
  EXPECT_EQ(whole.imported.at(3), (std::pair<Counter, Counter>{0, 4}));
  EXPECT_FALSE(whole.pending.has_value());

  // Only the second change, which waits in a document lacking the first.
  const Blob since = export_or_empty(a, {ExportMode::Updates{first}});
  // Asking by version and asking by range must agree to the byte: what `first` lacks is exactly
  // the half-open span 2 to 4.
  EXPECT_EQ(since, export_or_empty(a, {ExportMode::UpdatesInRange{{IdSpan{3, CounterSpan{2, 4}}}}}));
  VornDoc c = doc_with_peer(5);
  ImportOutcome early = take_updates(c, since);
  EXPECT_TRUE(early.imported.empty());
  ASSERT_TRUE(early.pending.has_value());
  EXPECT_EQ(early.pending->at(3), (std::pair<Counter, Counter>{2, 4}));

  const Blob head = export_or_empty(a, {ExportMode::UpdatesInRange{{IdSpan{3, CounterSpan{0, 2}}}}});
  ImportOutcome rest = take_updates(c, head);
  // The blob holds just 0 to 2, yet the outcome reports 0 to 4, because the waiting change 2 to 4
  // is taken in once the one it depends on arrives.
  EXPECT_EQ(rest.imported.at(3), (std::pair<Counter, Counter>{0, 4}));
  EXPECT_EQ(c.oplog_vv(), a.oplog_vv());
}

TEST(DocExport, ASnapshotLoadsAnEmptyDocumentAndExportsAgainAlike) {
  VornDoc a = doc_with_peer(6);
  ASSERT_TRUE(export_text(a).insert(0, "P1\n\nP2\n"));
  const Blob snapshot = export_or_empty(a, {ExportMode::Snapshot{}});
  auto parsed = read_export_header(snapshot, true);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->mode, EncodeMode::FastSnapshot);
  auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
  ASSERT_TRUE(sections);

  auto opened = VornDoc::create();
  ASSERT_TRUE(opened);
  VornDoc b = std::move(*opened);
  {
    // The op log is locked before the state, the same order the snapshot encoder uses. The block
    // ends before the text is read, since the handler locks the state itself.
    auto log = DocInternal::core(b).oplog.lock_oplog();
    auto cell = DocInternal::core(b).state.lock_state();
    auto needs_checkout = load_snapshot(*log, cell->state, cell->store, *sections, InternalString(""));
    ASSERT_TRUE(needs_checkout) << needs_checkout.error().to_string();
    EXPECT_FALSE(*needs_checkout);
  }
  EXPECT_EQ(*export_text(b).to_string(), "P1\n\nP2\n");
  EXPECT_EQ(b.oplog_vv(), a.oplog_vv());
  EXPECT_EQ(b.oplog_frontiers(), a.oplog_frontiers());
  // Equal bytes show that loading lost nothing the encoder writes and that encoding the same
  // content twice gives the same blob.
  EXPECT_EQ(export_or_empty(b, {ExportMode::Snapshot{}}), snapshot);
}

TEST(DocExport, ExportingKeepsTheOpenTransactionsOptions) {
  VornDoc doc = doc_with_peer(8);
  {
    // The options go onto a transaction that has no edits yet. The export below ends that
    // transaction, so the message reaches "z" only if it is carried over to the next one. The slot
    // is released first because the export needs it.
    auto slot = DocInternal::core(doc).txn.lock_txn();
    (*slot)->set_options(CommitOptions{}.set_commit_msg("kept"));
  }
  export_or_empty(doc, {ExportMode::Updates{}});
  ASSERT_TRUE(export_text(doc).insert(0, "z"));
  ASSERT_TRUE(doc.commit());
  auto log = DocInternal::core(doc).oplog.lock_oplog();
  // The inserted "z" is the first atom of peer 8, hence the span 0 to 1 and a single change.
  const auto changes = log->iter_changes(IdSpan{8, CounterSpan{0, 1}});
  ASSERT_EQ(changes.size(), 1u);
  const Change& change = (*changes[0].block->changes)[changes[0].index];
  ASSERT_TRUE(change.commit_msg);
  EXPECT_EQ(*change.commit_msg, "kept");
}

TEST(DocExport, AThrowingPreCommitSubscriberFailsOnlyTheExportThatCommitted) {
  VornDoc doc = doc_with_peer(9);
  auto thrower = doc.subscribe_pre_commit([](const PreCommitPayload&) -> bool {
    throw std::runtime_error("subscriber failed");
  });
  TextHandler text = export_text(doc);
  ASSERT_TRUE(text.insert(0, "ab"));
  auto failed = doc.export_with_mode({ExportMode::Updates{}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("subscriber failed"), std::string::npos) << failed.error().to_string();
  EXPECT_FALSE(DocInternal::core(doc).txn.is_poisoned());
  // The export failed but the commit it made did not: both characters of "ab" are in the history,
  // so the version ends at 2.
  EXPECT_EQ(doc.oplog_vv().counter_of(9), 2);
  // Nothing new to commit: the next export runs no subscriber and succeeds.
  VornDoc other = doc_with_peer(10);
  take_updates(other, export_or_empty(doc, {ExportMode::Updates{}}));
  EXPECT_EQ(other.oplog_vv(), doc.oplog_vv());
  thrower.unsubscribe();
  ASSERT_TRUE(text.insert(2, "c"));
  ASSERT_TRUE(doc.commit());
  EXPECT_EQ(*text.to_string(), "abc");
}

TEST(DocExport, ADetachedDocumentExportsItsSnapshotAndUpdatesAndStaysDetached) {
  VornDoc doc = doc_with_peer(11);
  ASSERT_TRUE(export_text(doc).insert(0, "ab"));
  // Makes the document detached by hand. The flag is set while the guard returned by the commit is
  // still held, and the guard is dropped before auto-commit is renewed with the options the commit
  // gave back.
  CommitOutcome out = DocInternal::commit_internal(doc, CommitOptions{}, true);
  DocInternal::core(doc).detached.store(true);
  out.guard.reset();
  DocInternal::renew_auto_commit(doc, std::move(out.options));

  // A detached snapshot checks the document out to the latest version and back, so the flag is
  // tested again after it. A blob longer than its header shows that something was encoded.
  EXPECT_GT(export_or_empty(doc, {ExportMode::Snapshot{}}).size(), kExportHeaderSize);
  EXPECT_TRUE(doc.is_detached());
  EXPECT_GT(export_or_empty(doc, {ExportMode::Updates{}}).size(), kExportHeaderSize);
  EXPECT_TRUE(doc.is_detached());
}

}  // namespace
}  // namespace vorn
