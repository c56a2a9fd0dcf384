/*
 * Tests what happens when a document takes in exported bytes, either by importing a blob into a
 * live document or by opening a new one from a snapshot. Small helpers build a committed document,
 * export it, and damage or re-sign the bytes, so that a chosen check is the one that refuses them.
 * The tests then compare error texts, version vectors, frontiers, pending spans and re-exported
 * bytes. The last test drives two twin documents through the same random steps, one importing
 * normally and one committing first, and compares the traces their callbacks leave in shared logs.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crdt/doc/doc_core.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/kv_store/little_endian.h"
#include "crdt/kv_store/sstable.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

// Builds a document with a fixed peer and auto commit on, and commits the text so that it is
// history, not an open edit, when the caller starts. One operation is counted per character here:
// "ab" takes counters 0 and 1, so the version vector then says 2. Empty text adds no operation,
// yet the commit must still succeed.
VornDoc import_doc(PeerID peer, std::string_view text) {
  auto doc = VornDoc::create();
  EXPECT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->set_peer_id(peer).has_value());
  EXPECT_TRUE(doc->start_auto_commit().has_value());
  if (!text.empty()) {
    EXPECT_TRUE(TextHandler::root(*doc, "markdown")->insert(0, text));
  }
  EXPECT_TRUE(doc->commit());
  return std::move(*doc);
}

std::string doc_import_text_of(const VornDoc& doc) { return *TextHandler::root(doc, "markdown")->to_string(); }

// A failed export is recorded as a test failure and gives an empty blob, so the caller carries on
// instead of reading a missing value.
Blob exported(VornDoc& doc, ExportMode mode) {
  auto blob = doc.export_with_mode(mode);
  EXPECT_TRUE(blob.has_value());
  return blob ? *blob : Blob{};
}

// Puts another mode in the header and makes the checksum fit it. The mode must be written first,
// because the digest covers everything from byte 20 on. Its 16 bytes fill bytes 4 to 19 and so end
// just before the range they cover. The blob is taken by value, so the caller's copy stays as it
// was.
Blob with_md5(Blob blob, std::uint8_t mode) {
  blob[21] = mode;
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(blob.data() + 20, blob.size() - 20, blob.data() + 4, &length, EVP_md5(), nullptr), 1);
  return blob;
}

// Each bad blob has its own expected error, which shows which check refused it. After each refusal
// the version, the text and the exported bytes must equal those taken before the loop.
TEST(DocImport, BadBytesAreRefusedAndLeaveTheDocumentAsItWas) {
  VornDoc other = import_doc(2, "xyz");
  const Blob good = exported(other, {ExportMode::Updates{}});
  ASSERT_GT(good.size(), kExportHeaderSize);
  Blob wrong_magic = good;
  wrong_magic[0] = 'w';
  // Bytes 20 and 21 hold the mode. This blob and the next keep their old checksum, so the mode
  // errors expected for them also show that the mode is judged before the checksum.
  Blob auto_mode = good;
  auto_mode[20] = 0x00;
  auto_mode[21] = 0xFF;
  Blob future = good;
  future[21] = 5;
  // One bit of the first body byte changes while the header stays valid, so only the checksum can
  // tell.
  Blob flipped = good;
  flipped[kExportHeaderSize] ^= 0x01;
  struct Case {
    const char* name;
    Blob bytes;
    std::string text;
  };
  // The two outdated cases carry a fitting MD5 digest, so they get past the checksum and are
  // refused for their mode alone, with an import error and not a decode error.
  const std::vector<Case> cases = {
      {"empty", {}, "Decode error: (Invalid import data)"},
      {"21 bytes", Blob(good.begin(), good.begin() + 21), "Decode error: (Invalid import data)"},
      {"magic", wrong_magic, "Decode error: (Invalid magic bytes)"},
      {"auto", auto_mode, "Decode error: (Invalid import mode `Auto` in encoded blob)"},
      {"future", future,
       "Decode error: Encoding version \"5\" is incompatible. Vorn's encoding is backward compatible but not forward "
       "compatible. Please upgrade the version of Vorn to support this version of the exported data."},
      {"flipped", flipped, "Decode error: Checksum mismatch. The data is corrupted."},
      {"outdated snapshot", with_md5(good, 2), "Import failed: Deprecated encoding mode"},
      {"outdated updates", with_md5(good, 1), "Import failed: Deprecated encoding mode"},
  };
  VornDoc doc = import_doc(1, "ab");
  const VersionVector vv = doc.oplog_vv();
  // Taken once, before any case runs. All cases share this one document, so a trace left by one
  // refusal would also show up in the cases after it.
  const Blob before = exported(doc, {ExportMode::Updates{}});
  for (const Case& c : cases) {
    auto r = doc.import_update_blob(c.bytes);
    // Stops the test if a blob is accepted, since there would be no error to read.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.text) << c.name;
    EXPECT_EQ(doc.oplog_vv(), vv) << c.name;
    EXPECT_EQ(doc_import_text_of(doc), "ab") << c.name;
    EXPECT_EQ(exported(doc, {ExportMode::Updates{}}), before) << c.name;
  }
}

// The blob's checksum written again over a changed body, so that only the tables' own checks
// can find the change.
Blob with_blob_sum(Blob blob) {
  // Covers the mode and the body, from byte 20 to the end, and goes into bytes 16 to 19 with the
  // low byte first: a sum of 0x11223344 is stored as 44 33 22 11.
  const std::uint32_t sum = xxhash32({blob.data() + 20, blob.size() - 20});
  for (int i = 0; i < 4; ++i) blob[16 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  return blob;
}

// The tables' block checksums are worked out while the body is copied; every block of each table
// is still checked, whether the fault is in its payload or in its stored checksum, and a
// fault the blob's own checksum finds is reported as before.
TEST(DocImport, ASnapshotsTableBlocksAreCheckedAsTheBodyIsCopied) {
  std::string text;
  // The multiplier scatters the numbers, so no two lines are alike: i = 1 gives 7919, and i = 13
  // gives 102947 % 100003 = 2944. A line is at most 28 characters long, so more than ten thousand
  // of them are needed.
  for (int i = 0; text.size() < 300'000; ++i) text += "line " + std::to_string(i * 7919 % 100'003) + " of a pasted page\n";
  VornDoc a = import_doc(4, text);
  // A second, short text: a normal block beside the page's large one.
  ASSERT_TRUE(TextHandler::root(a, "notes")->insert(0, "a short note"));
  ASSERT_TRUE(a.commit());
  const Blob good = exported(a, {ExportMode::Snapshot{}});
  // The body: the history's length and bytes, then the state's length and its table.
  const std::size_t history = u32_at(good.data() + kExportHeaderSize);
  // Skips the history's 4-byte length, the history and the state's own 4-byte length. With a
  // history of 1000 bytes the state's table starts 1008 bytes after the header, and its length
  // field is the 4 bytes just before that.
  const std::size_t state_at = kExportHeaderSize + 4 + history + 4;
  const std::size_t state_size = u32_at(good.data() + state_at - 4);
  auto payloads = table_block_payloads({good.data() + state_at, state_size});
  ASSERT_TRUE(payloads);
  // Exactly two blocks are required because the lines below pick the short and the large one by
  // index.
  ASSERT_EQ(payloads->size(), 2u);
  // The order of the blocks in the table is not assumed; their sizes decide which is which.
  const bool large_first = (*payloads)[0].size > (*payloads)[1].size;
  const auto& first = (*payloads)[large_first ? 1 : 0];  // the short note's block
  const auto& last = (*payloads)[large_first ? 0 : 1];
  ASSERT_GT(last.size, 64u * 1024) << "the page's text is one large block, copied in several pieces";

  // Payload offsets count from the start of the table, so the table's place in the blob is added.
  // Flipping one bit guarantees that the byte really differs, and each call starts again from the
  // intact blob.
  auto changed = [&](std::size_t at) {
    Blob b = good;
    b[state_at + at] ^= 0x20;
    return b;
  };
  // The history's table lies first, and holds the pasted text too.
  const std::size_t history_at = kExportHeaderSize + 4;
  auto history_payloads = table_block_payloads({good.data() + history_at, history});
  ASSERT_TRUE(history_payloads);
  // front() and back() below need at least one block. With a single block both name the same one,
  // and the cases still hit different bytes.
  ASSERT_FALSE(history_payloads->empty());
  auto history_changed = [&](std::size_t at) {
    Blob b = good;
    b[history_at + at] ^= 0x20;
    return b;
  };
  const auto& h_first = history_payloads->front();
  const auto& h_last = history_payloads->back();
  // The same mismatch text appears bare when the blob's own checksum finds the fault and wrapped
  // when a table's block checksum does. The expected strings therefore tell which of the two
  // checks spoke.
  const std::string blob_mismatch = "Decode error: Checksum mismatch. The data is corrupted.";
  // The state store hands on the table's refusal inside its own decode error.
  const std::string mismatch = "Decode error: (" + blob_mismatch + ")";
  struct Case {
    const char* name;
    Blob bytes;
    std::string want;
  };
  // A block's stored checksum follows its payload directly, so offset + size is its first byte,
  // and + 2 and + 3 reach later ones. All damaged cases but one renew the blob's checksum; that
  // one keeps the old sum and must get the bare error. The length case alters no table byte, yet
  // the state no longer ends where its length says.
  const std::vector<Case> cases = {
      {"intact", good, ""},
      {"short block's payload", with_blob_sum(changed(first.offset)), mismatch},
      {"short block's stored checksum", with_blob_sum(changed(first.offset + first.size)), mismatch},
      {"large block's payload, in its middle", with_blob_sum(changed(last.offset + last.size / 2)), mismatch},
      {"large block's last payload byte", with_blob_sum(changed(last.offset + last.size - 1)), mismatch},
      {"large block's stored checksum", with_blob_sum(changed(last.offset + last.size + 2)), mismatch},
      {"history's first payload byte", with_blob_sum(history_changed(h_first.offset)), mismatch},
      {"history's last block's payload", with_blob_sum(history_changed(h_last.offset + h_last.size / 2)), mismatch},
      {"history's last stored checksum", with_blob_sum(history_changed(h_last.offset + h_last.size + 3)), mismatch},
      {"a changed body under the old blob checksum", changed(last.offset + last.size / 2), blob_mismatch},
      {"the state's length", with_blob_sum([&] {
         Blob b = good;
         b[state_at - 4] ^= 0x01;
         return b;
       }()),
       "Decode error: (decode_snapshot: trailing bytes after snapshot)"},
  };
  for (const Case& c : cases) {
    auto opened = VornDoc::open_snapshot(c.bytes);
    // An empty expected error marks the intact blob. It must open, show both texts and export
    // again to the very same bytes, so that the refusals below can't come from a reader that
    // refuses everything.
    if (c.want.empty()) {
      ASSERT_TRUE(opened) << c.name << ": " << opened.error().to_string();
      EXPECT_EQ(doc_import_text_of(*opened), text) << c.name;
      EXPECT_EQ(*TextHandler::root(*opened, "notes")->to_string(), "a short note") << c.name;
      EXPECT_EQ(exported(*opened, {ExportMode::Snapshot{}}), good) << c.name;
    } else {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().to_string(), c.want) << c.name;
    }
  }
}

// A blob of updates is valid for import but is refused here for its mode. A snapshot that opens
// must carry over the version, the frontiers and auto commit, and remain editable.
TEST(DocImport, OnlySnapshotsOpenADocument) {
  VornDoc a = import_doc(3, "P1\n\nP2\n");
  const Blob updates = exported(a, {ExportMode::Updates{}});
  auto refused = VornDoc::open_snapshot(updates);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Decode error: (Invalid encode mode)");
  auto outdated = VornDoc::open_snapshot(with_md5(updates, 2));
  ASSERT_FALSE(outdated);
  EXPECT_EQ(outdated.error().to_string(), "Import failed: Deprecated encoding mode");

  const Blob snapshot = exported(a, {ExportMode::Snapshot{}});
  auto b = VornDoc::open_snapshot(snapshot);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(doc_import_text_of(*b), "P1\n\nP2\n");
  EXPECT_EQ(b->oplog_vv(), a.oplog_vv());
  EXPECT_EQ(b->oplog_frontiers(), a.oplog_frontiers());
  EXPECT_TRUE(b->is_auto_commit());
  // Opening and exporting again must give identical bytes, so nothing is lost or reordered on the
  // way.
  EXPECT_EQ(exported(*b, {ExportMode::Snapshot{}}), snapshot);
  // Its own history, in either form, brings nothing new.
  for (const Blob& blob : {snapshot, updates}) {
    auto again = b->import_update_blob(blob);
    ASSERT_TRUE(again) << again.error().to_string();
    // Changes already held are not an error: the import succeeds and reports no new spans and
    // nothing pending.
    EXPECT_TRUE(again->imported.empty());
    EXPECT_FALSE(again->pending.has_value());
  }
  // Editing goes on under the opened document's own peer.
  ASSERT_TRUE(TextHandler::root(*b, "markdown")->insert(0, ">"));
  ASSERT_TRUE(b->commit());
  EXPECT_EQ(doc_import_text_of(*b), ">P1\n\nP2\n");
}

// The second half of a peer's history arrives before the first. It must be accepted but held back,
// and take effect once the whole history comes.
TEST(DocImport, ChangesWaitingForTheirHistoryArePendingUntilItComes) {
  VornDoc a = import_doc(4, "ab");
  const VersionVector first = a.oplog_vv();
  ASSERT_TRUE(TextHandler::root(a, "markdown")->insert(2, "cd"));
  // "cd" has not been committed by hand, yet the export must contain it, as the pending span
  // expected below shows. The blob starts at counter 2 because the version vector taken earlier
  // covers 0 and 1.
  const Blob late = exported(a, {ExportMode::Updates{first}});

  VornDoc b = import_doc(5, "z");
  auto early = b.import_update_blob(late);
  ASSERT_TRUE(early) << early.error().to_string();
  EXPECT_TRUE(early->imported.empty());
  ASSERT_TRUE(early->pending.has_value());
  // Spans are half open: counters 2 and 3 wait for 0 and 1, which this document has not seen. The
  // visible text stays "z".
  EXPECT_EQ(early->pending->at(4), (std::pair<Counter, Counter>{2, 4}));
  EXPECT_EQ(doc_import_text_of(b), "z");

  auto whole = b.import_update_blob(exported(a, {ExportMode::Updates{}}));
  ASSERT_TRUE(whole) << whole.error().to_string();
  // The report covers all four operations from counter 0, including the two that were waiting, and
  // nothing stays pending.
  EXPECT_EQ(whole->imported.at(4), (std::pair<Counter, Counter>{0, 4}));
  EXPECT_FALSE(whole->pending.has_value());
  EXPECT_EQ(b.oplog_vv(), (VersionVector{{4, 4}, {5, 1}}));
  const std::string merged = doc_import_text_of(b);
  // Both peers inserted at position 0 without knowing of each other, so either order is accepted.
  // Their characters must not be interleaved.
  EXPECT_TRUE(merged == "abcdz" || merged == "zabcd") << merged;
  ASSERT_TRUE(TextHandler::root(b, "markdown")->insert(0, "!"));
  ASSERT_TRUE(b.commit());
  EXPECT_EQ(doc_import_text_of(b), "!" + merged);
}

// The change a peer made at `counter`, as the history holds it.
Change change_at_counter(VornDoc& doc, PeerID peer, Counter counter) {
  // The lock is held until the function returns. The change is returned by value, so the caller
  // can go on using it after the lock is gone.
  auto log = DocInternal::core(doc).oplog.lock_oplog();
  // A span of one counter must hit exactly one change, although that change may cover more
  // counters than the one asked for.
  const auto found = log->iter_changes(IdSpan{peer, CounterSpan{counter, counter + 1}});
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? Change{} : (*found[0].block->changes)[found[0].index];
}

// Whatever an import did, the next edit must depend on all current heads and take the lamport
// after the highest of them. Options set on the open transaction must also outlive the import,
// even if it is refused or only leaves changes pending.
TEST(DocImport, EditsAfterAnImportBuildOnTheVersionItLeftWithTheOpenTransactionsOptions) {
  VornDoc a = import_doc(21, "ab");
  const VersionVector first = a.oplog_vv();
  ASSERT_TRUE(TextHandler::root(a, "markdown")->insert(2, "cd"));
  const Blob whole = exported(a, {ExportMode::Updates{}});
  const Blob late = exported(a, {ExportMode::Updates{first}});
  Blob damaged = whole;
  damaged[kExportHeaderSize] ^= 0x01;
  struct Case {
    const char* name;
    std::vector<Blob> blobs;
    bool edit_before = false;  // pending edits become their own change before the import
  };
  const Case cases[] = {
      {"new changes", {whole}},
      {"changes already held", {whole, whole}},
      {"changes waiting for their history", {late}},
      {"a refused blob", {damaged}},
      {"pending edits, then new changes", {whole}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VornDoc b = import_doc(22, "z");
    TextHandler text = *TextHandler::root(b, "markdown");
    if (c.edit_before) {
      ASSERT_TRUE(text.insert(0, "<"));
    }
    {
      // The inner scope releases the transaction before the import, which has to deal with that
      // same transaction.
      auto slot = DocInternal::core(b).txn.lock_txn();
      (*slot)->set_options(CommitOptions{}.set_commit_msg("kept"));
    }
    // The result is dropped on purpose, since some of these blobs are refused or stay pending.
    // Only the state left behind matters here.
    for (const Blob& blob : c.blobs) (void)b.import_update_blob(blob);
    const Frontiers before_edit = b.oplog_frontiers();
    Lamport next = 0;
    {
      auto log = DocInternal::core(b).oplog.lock_oplog();
      // Works out the expected lamport independently of the commit: heads with lamports 3 and 0
      // give 4. The log is locked only for this block, so the edit and commit below can use it.
      for (const ID& head : before_edit.ids()) next = std::max(next, *log->lamport_of_id(head) + 1);
    }
    // Read after the import, because pending edits may have used a counter. "z" has counter 0, so
    // ">" normally gets 1; with "<" committed by the import it gets 2.
    const Counter counter = b.oplog_vv().counter_of(22);
    ASSERT_TRUE(text.insert(0, ">"));
    ASSERT_TRUE(b.commit());
    const Change made = change_at_counter(b, 22, counter);
    EXPECT_EQ(made.id, (ID{22, counter}));
    EXPECT_EQ(made.deps, before_edit);
    EXPECT_EQ(made.lamport, next);
    // The options belong to the transaction that was open: the pending edits' change takes them.
    const Change& optioned = c.edit_before ? change_at_counter(b, 22, 1) : made;
    ASSERT_TRUE(optioned.commit_msg);
    EXPECT_EQ(*optioned.commit_msg, "kept");
    if (c.edit_before) {
      // The message was used up by the change holding "<", so it must not appear a second time on
      // the edit that follows.
      EXPECT_FALSE(made.commit_msg);
    }
    // The new change depends on all earlier heads, so it replaces them as the only head.
    EXPECT_EQ(b.oplog_frontiers(), Frontiers(ID{22, counter}));
    EXPECT_EQ(b.state_frontiers(), b.oplog_frontiers());
  }
}

// Everything a document shows its users and its own code: what the subscribers saw, the history,
// the state and the open transaction.
struct WatchedDoc {
  VornDoc doc;
  // The callbacks hold their own copies of this pointer and of the flag below, not a pointer to
  // this struct, so what they use stays alive as long as they do.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> throw_on_import = std::make_shared<bool>(false);
  std::vector<Subscription> subs;

  explicit WatchedDoc(VornDoc d) : doc(std::move(d)) {}
  void watch_events() {
    // The event is written down before the subscriber may throw, so a failing import still leaves
    // its event in the trace. Only events triggered by an import can throw.
    subs.push_back(doc.subscribe(std::nullopt, [seen = seen, boom = throw_on_import](const ContainerEvent& e) {
      const DocDiff& d = *e.document_diff;
      seen->push_back("event " + d.origin.str() + " " + std::to_string(static_cast<int>(d.trigger)) + " " +
                      debug_text(d.from) + " " + debug_text(d.to) + " " + std::to_string(d.diffs.size()));
      if (*boom && d.trigger == EventTrigger::Import) throw std::runtime_error("a subscriber fails");
    }));
  }
  void watch_commits() {
    subs.push_back(doc.subscribe_pre_commit([seen = seen](const PreCommitPayload& p) {
      const ChangeMeta& c = p.change;
      seen->push_back("pre-commit " + to_string(c.id) + " " + std::to_string(c.lamport) + " " +
                      std::to_string(c.timestamp) + " " + (c.commit_msg ? *c.commit_msg : "-") + " " +
                      debug_text(c.deps) + " " + std::to_string(c.len) + " " + p.origin);
      return true;
    }));
    subs.push_back(doc.subscribe_first_commit([seen = seen](const PeerID& peer) {
      seen->push_back("first commit " + std::to_string(peer));
      return true;
    }));
    // Subscribing can fail, so the result is checked before it is moved out. The update's bytes
    // are logged as a size and a hash to keep the trace short; such hashes are only comparable
    // within one run of the program, which is enough for twins.
    auto local = doc.subscribe_local_update([seen = seen](const LocalUpdate& u) {
      seen->push_back(u ? "local update " + std::to_string(u->size()) + " " + std::to_string(std::hash<std::string>{}(std::string(u->begin(), u->end())))
                        : "local update error " + u.error().to_string());
      return true;
    });
    EXPECT_TRUE(local.has_value());
    if (local) subs.push_back(std::move(*local));
  }
  std::string now() {
    std::string out = "text " + doc_import_text_of(doc) + " vv " + debug_text(doc.oplog_frontiers()) + " state " +
                      debug_text(doc.state_frontiers()) + " ops " + std::to_string(doc.op_count());
    // Shows the open transaction's peer, counters, next lamport and flags, so a transaction that
    // was put back must look just like a newly opened one. Having none is a state of its own in
    // the trace.
    auto slot = DocInternal::core(doc).txn.lock_txn();
    if (!slot->has_value()) return out + " no transaction";
    const Transaction& t = **slot;
    return out + " transaction " + std::to_string(t.peer()) + " " + std::to_string(t.start_counter()) + " " +
           std::to_string(t.next_counter()) + " " + std::to_string(t.next_lamport()) + " " +
           std::to_string(t.is_empty()) + " " + std::to_string(t.finished());
  }
};

// Makes a result comparable as text. The spans are sorted by peer, so the map's order has no
// effect: 101 with 0-3 and 100 with 2-5 give "imported 100:2-5 101:0-3". Pending changes are shown
// only as a flag.
std::string import_result_text(const Result<ImportOutcome>& r) {
  if (!r) return "refused " + r.error().to_string();
  std::vector<std::pair<PeerID, std::pair<Counter, Counter>>> spans(r->imported.begin(), r->imported.end());
  std::sort(spans.begin(), spans.end());
  std::string out = "imported";
  for (const auto& [peer, span] : spans)
    out += " " + std::to_string(peer) + ":" + std::to_string(span.first) + "-" + std::to_string(span.second);
  return out + (r->pending ? " with pending" : "");
}

// Imports that set an empty automatic transaction aside and take it up again afterwards must
// leave every trace that committing it and opening the next one leaves: a twin document takes
// the same steps with every import committing first.
TEST(DocImport, SettingTheEmptyTransactionAsideLooksLikeCommittingAndRenewingIt) {
  // The fixed seed lets a failing trial come back on the next run of the same build.
  std::mt19937 rng(7021);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Other peers' histories, as the blobs each of their commits sends, with merges between them.
    std::vector<VornDoc> remotes;
    for (PeerID peer : {PeerID{100}, PeerID{101}}) remotes.push_back(import_doc(peer, ""));
    std::vector<Blob> blobs;
    for (int step = 0; step < 16; ++step) {
      VornDoc& r = remotes[pick(2)];
      // About one step in four merges the other remote instead of editing. These merges send no
      // blob of their own, so later blobs can depend on changes the receiver lacks, which gives
      // the twins pending imports.
      if (rng() % 4 == 0) {
        VornDoc& other = &r == &remotes[0] ? remotes[1] : remotes[0];
        // The way under test is kept out of the set-up: the twins alone compare it.
        const Blob missing = exported(other, {ExportMode::Updates{r.oplog_vv()}});
        ASSERT_TRUE(DocInternal::import_committing_first(r, missing, ""));
        continue;
      }
      // Taken before the edit, so the blob exported below holds just what this step adds.
      const VersionVector before = r.oplog_vv();
      TextHandler text = *TextHandler::root(r, "markdown");
      ASSERT_TRUE(text.insert(pick(*text.len_unicode() + 1), std::string(1 + pick(3), static_cast<char>('a' + pick(26)))));
      ASSERT_TRUE(r.commit());
      blobs.push_back(exported(r, {ExportMode::Updates{before}}));
    }
    // Besides the small blobs, the pool gets each remote's whole history, one snapshot and one
    // damaged blob. Random picks thus meet duplicates, gaps, both export forms and refusals.
    for (VornDoc& r : remotes) blobs.push_back(exported(r, {ExportMode::Updates{}}));
    blobs.push_back(exported(remotes[0], {ExportMode::Snapshot{}}));
    Blob damaged = blobs[pick(blobs.size())];
    // The changed byte lies behind the header, and XOR with a nonzero value can't leave it as it
    // was.
    damaged[kExportHeaderSize + pick(damaged.size() - kExportHeaderSize)] ^= 0x5a;
    blobs.push_back(damaged);

    WatchedDoc fast(import_doc(7, ""));
    WatchedDoc slow(import_doc(7, ""));
    // Most trials listen from the start: events, commits, both or neither.
    const unsigned listening = static_cast<unsigned>(rng() % 4);
    for (WatchedDoc* w : {&fast, &slow}) {
      if (listening & 1) w->watch_events();
      if (listening & 2) w->watch_commits();
    }
    for (int step = 0; step < 40; ++step) {
      // Drawn once for both twins. Values 0 to 4 all mean an import, so 5 of the 12 values test
      // the code in question; the others change what the next import finds.
      const std::size_t action = pick(12);
      std::string did;
      for (WatchedDoc* w : {&fast, &slow}) {
        // The seed differs for each step, as step stays below 1000: trial 2, step 5 gives 2005.
        // Both twins must make their draws in the same order, so a draw added for only one of them
        // would make the traces differ for no real reason.
        std::mt19937 same(static_cast<unsigned>(trial * 1000 + step));  // both twins draw alike
        TextHandler text = *TextHandler::root(w->doc, "markdown");
        if (action < 5) {
          const Blob& blob = blobs[same() % blobs.size()];
          *w->throw_on_import = same() % 3 == 0;  // a subscriber fails in the middle of the import
          // The only place where the twins differ. Both branches draw once for the origin, so they
          // stay in step.
          const auto r = w == &fast ? w->doc.import_update_blob(blob, same() % 2 ? "sync" : "")
                                    : DocInternal::import_committing_first(w->doc, blob, same() % 2 ? "sync" : "");
          *w->throw_on_import = false;
          did = "import " + import_result_text(r);
        } else if (action == 5) {
          // Edits may be refused, for example while the document is readonly after a checkout. The
          // outcome goes into the trace and is compared, not asserted.
          did = "insert " + std::to_string(static_cast<bool>(text.insert(same() % (*text.len_unicode() + 1), "<")));
        } else if (action == 6) {
          CommitOptions options;
          if (same() % 2) options.set_commit_msg("note " + std::to_string(step));
          if (same() % 2) options.set_origin("from " + std::to_string(step));
          if (same() % 2) options.timestamp = 1000 + step;
          // Released at the end of this branch, before now() locks the same transaction for the
          // trace.
          auto slot = DocInternal::core(w->doc).txn.lock_txn();
          if (slot->has_value()) (*slot)->set_options(options);
          did = "options";
        } else if (action == 7) {
          CommitOptions options;
          if (same() % 2) options.set_commit_msg("commit " + std::to_string(step));
          did = "commit " + std::to_string(static_cast<bool>(w->doc.commit_with(options)));
        } else if (action == 8) {
          did = "peer " + std::to_string(static_cast<bool>(w->doc.set_peer_id(7 + same() % 3)));
        } else if (action == 9) {
          // A move to an earlier version leaves the document readonly until it attaches again.
          const Frontiers here = w->doc.oplog_frontiers();
          // With no history there is no earlier version to move to, so the step counts as done
          // without a checkout.
          did = "checkout " + std::to_string(static_cast<bool>(here.empty() || w->doc.checkout(Frontiers())));
        } else if (action == 10) {
          did = "attach " + std::to_string(static_cast<bool>(w->doc.attach()));
        } else if (w->subs.size() < 4) {
          // The limit counts subscriptions, not calls: events add one and commits three. At the
          // limit the step does nothing, but its line is still logged.
          if (same() % 2) w->watch_events();
          else w->watch_commits();
          did = "watch";
        }
        // Written after the step's callbacks have logged theirs, so the trace also fixes the order
        // of callbacks and steps.
        w->seen->push_back(did + " | " + w->now());
      }
      // Compared after each step, so the trial stops at the first difference and names its step.
      ASSERT_EQ(*fast.seen, *slow.seen) << "step " << step;
    }
    // The last steps may have left the twins at an earlier version, so both attach before the
    // final comparison. The logs are compared once more because attaching and exporting can also
    // reach the listeners.
    ASSERT_TRUE(fast.doc.attach());
    ASSERT_TRUE(slow.doc.attach());
    EXPECT_EQ(exported(fast.doc, {ExportMode::Updates{}}), exported(slow.doc, {ExportMode::Updates{}}));
    EXPECT_EQ(*fast.seen, *slow.seen);
  }
}

}  // namespace
}  // namespace vorn
