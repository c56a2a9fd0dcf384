/*
 * Exports small single-peer documents in the trimmed and at-version modes, then checks what the
 * blobs hold and what they open to. A test types at known counters, exports, and either reads the
 * sections straight out of the blob or reopens it and compares text, versions and shallow root.
 * The expected versions follow from the counters, one per typed character. The exporting document
 * is checked as well, since an export may move it to another version and has to bring it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/doc/doc_core.h"
#include "crdt/common/id_codec.h"
#include "crdt/doc/doc_for_test.h"
#include "crdt/doc/export.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/shallow_export.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/kv_store/shared_kv.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

TextHandler text_named(const VornDoc& doc, const char* name = "markdown") { return *TextHandler::root(doc, name); }

// A failed read is recorded as a test failure and gives a marker text, so the caller's comparison
// still runs and prints something readable.
std::string shallow_checkout_value_of(const VornDoc& doc, const char* name = "markdown") {
  auto s = text_named(doc, name).to_string();
  EXPECT_TRUE(s.has_value());
  return s ? *s : std::string("<error>");
}

// Parses the blob in two steps, the header and then the sections of its body, so a test can tell
// an absent section from one that opening the document would have filled in by replay.
SnapshotSections body_of(const Blob& blob) {
  auto parsed = read_export_header(blob, true);
  EXPECT_TRUE(parsed.has_value());
  auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
  EXPECT_TRUE(sections.has_value());
  return sections ? *sections : SnapshotSections{};
}

// The keys of an exported state store.
std::vector<std::vector<std::uint8_t>> keys_in(const Bytes& table) {
  // The table goes into a new in-memory store, so the keys listed afterwards come from the table
  // alone.
  SharedKvStore kv = new_mem_kv();
  EXPECT_TRUE(locked_kv_import_all(kv, table).has_value());
  std::vector<std::vector<std::uint8_t>> out;
  auto keys = locked_kv_keys(kv);
  EXPECT_TRUE(keys.has_value());
  if (keys) {
    for (const Bytes& k : *keys) out.push_back(k.to_vector());
  }
  return out;
}

// A blob that does not open fails the test but still yields an empty document, so the caller's
// remaining checks run against that and fail too.
VornDoc reopen(const Blob& blob) {
  auto doc = VornDoc::open_snapshot(blob);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().to_string());
  return doc ? std::move(*doc) : *VornDoc::create();
}

Frontiers shallow_checkout_root_of(VornDoc& doc) {
  return DocInternal::core(doc).oplog.lock_oplog()->dag().shallow_root_frontiers();
}

// Inserts `n` characters at the front in one commit, which takes `n` counters. A failing ASSERT
// leaves this helper only; the calling test carries on.
void type_ops(VornDoc& doc, std::size_t n) {
  ASSERT_TRUE(text_named(doc).insert(0, std::string(n, 'x')));
  ASSERT_TRUE(doc.commit());
}

// The count compared with the limit is the latest end counter minus the start's own counter. After
// 255 characters at 3-257 it is 258 - 2 = 256, which is still replayed; one more makes 257 and the
// latest states are written.
TEST(ShallowCheckoutExport, LatestStatesAreWrittenOnlyBeyondTheReplayLimit) {
  // "zz" in another text (counters 0-1), then "a" (2): the start. 255 more operations make 256
  // after the start, the start's own included.
  VornDoc doc = doc_with_peer(1);
  ASSERT_TRUE(text_named(doc, "other").insert(0, "zz"));
  ASSERT_TRUE(doc.commit());
  ASSERT_TRUE(text_named(doc).insert(0, "a"));
  ASSERT_TRUE(doc.commit());
  const Frontiers start(ID{1, 2});
  type_ops(doc, 255);

  const Blob replayed = export_or_empty(doc, {ExportMode::ShallowSnapshot{start}});
  const SnapshotSections r = body_of(replayed);
  EXPECT_FALSE(r.state.has_value());
  {
    // Loaded, the document stands at its root with the root states, to be replayed from there.
    VornDoc a = *VornDoc::create();
    // The oplog is locked before the state, the same order the exporters use. Both guards end with
    // this block.
    auto log = DocInternal::core(a).oplog.lock_oplog();
    auto cell = DocInternal::core(a).state.lock_state();
    auto loaded = load_snapshot(*log, cell->state, cell->store, r, InternalString(""));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    // True means the blob came without latest states: the log already reaches the latest version
    // while the state still waits at the root.
    EXPECT_TRUE(*loaded);
    EXPECT_EQ(cell->state.frontiers(), start);
    EXPECT_EQ(log->dag().vv(), doc.oplog_vv());
    EXPECT_EQ(log->dag().shallow_root_frontiers(), start);
  }
  {
    // Opened, the replay from the root gives the latest text once, the root's part included.
    VornDoc opened = reopen(replayed);
    EXPECT_EQ(shallow_checkout_value_of(opened), shallow_checkout_value_of(doc));
    // This text was last edited before the start, so its value can come from the root states only.
    EXPECT_EQ(shallow_checkout_value_of(opened, "other"), "zz");
    EXPECT_EQ(opened.oplog_frontiers(), doc.oplog_frontiers());
    EXPECT_FALSE(opened.is_detached());
  }

  // The 257th operation from the start on, one over the limit.
  type_ops(doc, 1);
  const Blob stored = export_or_empty(doc, {ExportMode::ShallowSnapshot{start}});
  const SnapshotSections s = body_of(stored);
  ASSERT_TRUE(s.state.has_value());
  // Only the text that changed since the start differs from the root states.
  EXPECT_EQ(keys_in(*s.state),
            std::vector<std::vector<std::uint8_t>>{container_id_to_bytes(ContainerID::root("markdown", {ContainerKind::Text}))});
  // "other" is missing from the state section, so opening has to take it from the root states and
  // lay the changed text over them.
  VornDoc b = reopen(stored);
  EXPECT_EQ(shallow_checkout_value_of(b), shallow_checkout_value_of(doc));
  EXPECT_EQ(shallow_checkout_value_of(b, "other"), "zz");
  EXPECT_EQ(b.oplog_frontiers(), doc.oplog_frontiers());
  EXPECT_EQ(shallow_checkout_root_of(b), start);
  EXPECT_FALSE(doc.is_detached());
}

// "abc" at counters 0-2, then "defgh" at 3-7 as one change.
VornDoc two_changes() {
  VornDoc doc = doc_with_peer(1);
  EXPECT_TRUE(text_named(doc).insert(0, "abc"));
  EXPECT_TRUE(doc.commit());
  EXPECT_TRUE(text_named(doc).insert(3, "defgh"));
  EXPECT_TRUE(doc.commit());
  return doc;
}

// Counter 4 lies inside the change at 3-7. The cut keeps 3 and 4, "de", so the text is "abcde" and
// the end counter is 5.
TEST(ShallowCheckoutExport, SnapshotAtCutsTheChangeThatCrossesTheVersion) {
  VornDoc doc = two_changes();
  VornDoc at = reopen(export_or_empty(doc, {ExportMode::SnapshotAt{Frontiers(ID{1, 4})}}));
  EXPECT_EQ(at.oplog_vv().counter_of(1), 5);
  EXPECT_EQ(shallow_checkout_value_of(at), "abcde");
  // The history before the version is kept whole, so there is no shallow root.
  EXPECT_TRUE(shallow_checkout_root_of(at).empty());
  EXPECT_FALSE(at.is_detached());
  EXPECT_EQ(shallow_checkout_value_of(doc), "abcdefgh");
  EXPECT_FALSE(doc.is_detached());
}

// The end counter is 5 here as well, although the earlier operations are gone: a version counts
// what was trimmed away. The root is what tells this snapshot from the at-version one.
TEST(ShallowCheckoutExport, StateOnlyAtAnEarlierVersionOpensThere) {
  VornDoc doc = two_changes();
  VornDoc at = reopen(export_or_empty(doc, {ExportMode::StateOnly{Frontiers(ID{1, 4})}}));
  EXPECT_EQ(shallow_checkout_value_of(at), "abcde");
  EXPECT_EQ(at.oplog_vv().counter_of(1), 5);
  EXPECT_EQ(shallow_checkout_root_of(at), Frontiers(ID{1, 4}));
  EXPECT_EQ(shallow_checkout_value_of(doc), "abcdefgh");
}

TEST(ShallowCheckoutExport, ADetachedDocumentStaysWhereItWasWithoutEvents) {
  VornDoc doc = two_changes();
  ASSERT_TRUE(doc.checkout(Frontiers(ID{1, 2})));
  int events = 0;
  // Subscribed after the checkout above, so that checkout's own events are not counted.
  Subscription sub = doc.subscribe(std::nullopt, [&](const ContainerEvent&) { ++events; });
  const Frontiers latest = doc.oplog_frontiers();
  // The document stands at counter 2, and none of these versions is that one. Staying there with
  // "abc" therefore shows that the move back works, and the attached flag must not be switched on
  // by it.
  for (const ExportMode& mode :
       {ExportMode{ExportMode::ShallowSnapshot{latest}}, ExportMode{ExportMode::ShallowSnapshot{Frontiers(ID{1, 4})}},
        ExportMode{ExportMode::StateOnly{}}, ExportMode{ExportMode::SnapshotAt{Frontiers(ID{1, 4})}}}) {
    const Blob blob = export_or_empty(doc, mode);
    EXPECT_TRUE(doc.is_detached());
    EXPECT_EQ(doc.state_frontiers(), Frontiers(ID{1, 2}));
    EXPECT_EQ(shallow_checkout_value_of(doc), "abc");
  }
  EXPECT_EQ(events, 0);
  // The state-only snapshot holds the latest state even so.
  VornDoc latest_copy = reopen(export_or_empty(doc, {ExportMode::StateOnly{}}));
  EXPECT_EQ(shallow_checkout_value_of(latest_copy), "abcdefgh");
}

}  // namespace
}  // namespace vorn
