/*
 * Checks trimmed and at-version exports at two depths: the raw sections of a blob, and the
 * document it loads or opens into. Most tests start from one peer's "hello world", typed as two
 * changes over counters 0-10, and compare section presence, operation counts and shallow roots.
 * Others cover refusals: versions outside the history, sections that do not belong together, and
 * imports built on trimmed history. Loading through the helper stops before any replay, while
 * `open_snapshot` yields a document at its latest version.
 */
#include "crdt/doc/shallow_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/doc/doc_for_test.h"
#include "crdt/doc/export.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/state/snapshot_codec.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

TextHandler shallow_export_text_of(const VornDoc& doc) { return *TextHandler::root(doc, "markdown"); }

std::string text_value(const VornDoc& doc) {
  auto s = shallow_export_text_of(doc).to_string();
  EXPECT_TRUE(s.has_value());
  return s ? *s : std::string("<error>");
}

SnapshotSections sections_of(const Blob& blob) {
  auto parsed = read_export_header(blob, true);
  EXPECT_TRUE(parsed.has_value());
  // Plain, shallow, state-only and at-version snapshots share this one mode, so the sections alone
  // tell them apart.
  EXPECT_EQ(parsed->mode, EncodeMode::FastSnapshot);
  auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
  EXPECT_TRUE(sections.has_value()) << sections.error().to_string();
  return sections ? *sections : SnapshotSections{};
}

// Loads a snapshot blob into a new, empty document; `needs_replay` tells whether it came without
// latest states.
VornDoc shallow_export_load_blob(const Blob& blob, bool* needs_replay = nullptr) {
  // Goes straight to `load_snapshot` and does no replay afterwards. Without latest states the
  // document therefore shows the text of its root.
  VornDoc doc = *VornDoc::create();
  const SnapshotSections sections = sections_of(blob);
  {
    auto log = DocInternal::core(doc).oplog.lock_oplog();
    // Oplog before state, and both released at the end of the block, before the document is handed
    // out.
    auto cell = DocInternal::core(doc).state.lock_state();
    auto loaded = load_snapshot(*log, cell->state, cell->store, sections, InternalString(""));
    EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
    if (needs_replay && loaded) *needs_replay = *loaded;
  }
  return doc;
}

// Peer 1 types "hello", then " world" as a second change.
VornDoc typed_doc() {
  // "hello" takes counters 0-4 and " world" 5-10, so the last operation is 10 and the version ends
  // at 11.
  VornDoc doc = doc_with_peer(1);
  EXPECT_TRUE(shallow_export_text_of(doc).insert(0, "hello"));
  EXPECT_TRUE(doc.commit());
  EXPECT_TRUE(shallow_export_text_of(doc).insert(5, " world"));
  EXPECT_TRUE(doc.commit());
  return doc;
}

TEST(ShallowExport, VersionsOutsideTheHistoryAreNotFound) {
  VornDoc doc = typed_doc();
  const Frontiers unknown(ID{99, 5});
  const Frontiers beyond(ID{1, 11});  // the peer's counters end at 11
  // Six cases: a peer that was never seen, and a counter one past the last, each in three modes.
  for (const Frontiers& f : {unknown, beyond}) {
    for (const ExportMode& mode : {ExportMode{ExportMode::SnapshotAt{f}}, ExportMode{ExportMode::ShallowSnapshot{f}},
                                   ExportMode{ExportMode::StateOnly{f}}}) {
      auto blob = doc.export_with_mode(mode);
      ASSERT_FALSE(blob.has_value());
      EXPECT_EQ(blob.error().kind, VornEncodeError::Kind::FrontiersNotFound);
      // The text is the bare version without the name of an export mode, so the three modes fail
      // alike.
      EXPECT_EQ(blob.error().text, debug_text(f));
    }
  }
  EXPECT_EQ(debug_text(unknown), "Frontiers(5@99)");
  // The refused exports must not have moved the document.
  EXPECT_EQ(text_value(doc), "hello world");
}

// The start is counter 10 and the version ends at 11, so 11 - 10 = 1 operation is kept.
TEST(ShallowExport, AShallowSnapshotAtTheLatestVersionKeepsOnlyTheLastOperation) {
  VornDoc doc = typed_doc();
  const Frontiers latest = doc.oplog_frontiers();
  const Blob blob = export_or_empty(doc, {ExportMode::ShallowSnapshot{latest}});
  const SnapshotSections s = sections_of(blob);
  EXPECT_FALSE(s.state.has_value());  // one operation follows the start: replayed, not stored
  EXPECT_FALSE(s.shallow_root_state.empty());

  bool needs_replay = false;
  VornDoc copy = shallow_export_load_blob(blob, &needs_replay);
  EXPECT_TRUE(needs_replay);
  EXPECT_EQ(copy.oplog_frontiers(), latest);
  // The versions are equal although ten operations were trimmed, because a version records end
  // counters and not what is stored. The operation count shows the difference.
  EXPECT_EQ(copy.oplog_vv(), doc.oplog_vv());
  EXPECT_EQ(copy.op_count(), 1u);
  EXPECT_EQ(DocInternal::core(copy).oplog.lock_oplog()->dag().shallow_root_frontiers(), latest);
  // The root is the latest version here, so the root states are the whole text.
  EXPECT_EQ(text_value(copy), "hello world");
}

TEST(ShallowExport, StateOnlyWithoutAVersionExportsTheLatestState) {
  VornDoc doc = typed_doc();
  const Blob blob = export_or_empty(doc, {ExportMode::StateOnly{}});
  // Leaving the version out has to give the same bytes as naming the latest one.
  EXPECT_EQ(blob, export_or_empty(doc, {ExportMode::StateOnly{doc.oplog_frontiers()}}));
  const SnapshotSections s = sections_of(blob);
  EXPECT_TRUE(s.state.has_value());  // always written
  EXPECT_FALSE(s.shallow_root_state.empty());

  auto opened = VornDoc::open_snapshot(blob);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(text_value(*opened), "hello world");
  EXPECT_EQ(opened->oplog_frontiers(), doc.oplog_frontiers());
  // The state came with the blob, so the opened document stands at the latest version, which is
  // also its root.
  EXPECT_EQ(opened->state_frontiers(), doc.oplog_frontiers());
  EXPECT_EQ(DocInternal::core(*opened).oplog.lock_oplog()->dag().shallow_root_frontiers(), doc.oplog_frontiers());
}

TEST(ShallowExport, ASnapshotOfAShallowDocumentIsShallowAtItsOwnRoot) {
  VornDoc doc = typed_doc();
  // The state-only copy serves as a document whose history is already trimmed, with its root at
  // counter 10.
  auto shallow = VornDoc::open_snapshot(export_or_empty(doc, {ExportMode::StateOnly{}}));
  ASSERT_TRUE(shallow.has_value()) << shallow.error().to_string();
  const Blob again = export_or_empty(*shallow, {ExportMode::Snapshot{}});
  const SnapshotSections s = sections_of(again);
  EXPECT_FALSE(s.shallow_root_state.empty());
  // The root is the latest version, so one operation counts as following it, far below the limit
  // for writing latest states.
  EXPECT_FALSE(s.state.has_value());
  // Nothing changed: the stored root states travel byte for byte, and a second export agrees.
  EXPECT_EQ(s.shallow_root_state, DocInternal::core(*shallow).state.lock_state()->store.shallow_root_store()->bytes);
  EXPECT_EQ(again, export_or_empty(*shallow, {ExportMode::Snapshot{}}));

  VornDoc copy = shallow_export_load_blob(again);
  EXPECT_EQ(text_value(copy), "hello world");
  EXPECT_EQ(copy.oplog_vv(), doc.oplog_vv());
  // The whole-history form is refused for it.
  auto at = shallow->export_with_mode({ExportMode::SnapshotAt{shallow->oplog_frontiers()}});
  ASSERT_FALSE(at.has_value());
  // The refusal arrives as an internal error, so the text is what identifies it.
  EXPECT_EQ(at.error().kind, VornEncodeError::Kind::InternalError);
  EXPECT_EQ(at.error().text, "Not implemented: fork_at on shallow docs");
}

TEST(ShallowExport, SnapshotAtTheLatestVersionIsTheWholeSnapshot) {
  VornDoc doc = typed_doc();
  const Blob at = export_or_empty(doc, {ExportMode::SnapshotAt{doc.oplog_frontiers()}});
  const SnapshotSections mine = sections_of(at);
  const SnapshotSections whole = sections_of(export_or_empty(doc, {ExportMode::Snapshot{}}));
  // The history is cut afresh at the version, so its blocks may be packed differently; what it
  // holds is checked on the reopened document below.
  EXPECT_EQ(mine.state, whole.state);
  // An empty shallow-root section together with the full count of 11 operations is what separates
  // this from a shallow snapshot.
  EXPECT_TRUE(mine.shallow_root_state.empty());
  auto opened = VornDoc::open_snapshot(at);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(text_value(*opened), "hello world");
  EXPECT_EQ(opened->oplog_vv(), doc.oplog_vv());
  EXPECT_EQ(opened->oplog_frontiers(), doc.oplog_frontiers());
  EXPECT_EQ(opened->op_count(), 11u);
  EXPECT_TRUE(DocInternal::core(*opened).oplog.lock_oplog()->dag().shallow_root_frontiers().empty());
  EXPECT_FALSE(opened->is_detached());
}

TEST(ShallowExport, ExportsLeaveTheDocumentAsItWasWithoutEvents) {
  VornDoc doc = typed_doc();
  int events = 0;
  // Subscribed after the typing, so an event counted here could come only from an export.
  Subscription sub = doc.subscribe(std::nullopt, [&](const ContainerEvent&) { ++events; });
  const Frontiers version = doc.state_frontiers();
  // The last version lies beyond the history, so its export fails. The document has to be
  // unchanged after a failure too, which is why the results are ignored.
  for (const ExportMode& mode :
       {ExportMode{ExportMode::ShallowSnapshot{version}}, ExportMode{ExportMode::StateOnly{}},
        ExportMode{ExportMode::SnapshotAt{version}}, ExportMode{ExportMode::SnapshotAt{Frontiers(ID{1, 99})}}}) {
    (void)doc.export_with_mode(mode);
    EXPECT_EQ(doc.state_frontiers(), version);
    EXPECT_FALSE(doc.is_detached());
    // A document left detached or in a half-finished move would show here.
    EXPECT_TRUE(doc.can_edit());
  }
  EXPECT_EQ(events, 0);
  EXPECT_EQ(text_value(doc), "hello world");
}

// A trimmed history and its root states are valid only as a pair. Each case breaks the pair from
// one side by mixing the sections of two good exports.
TEST(ShallowExport, ALoadedSnapshotMustPairATrimmedHistoryWithItsRootStates) {
  VornDoc doc = typed_doc();
  SnapshotSections trimmed = sections_of(export_or_empty(doc, {ExportMode::StateOnly{}}));
  SnapshotSections whole = sections_of(export_or_empty(doc, {ExportMode::Snapshot{}}));
  struct Case {
    std::string name;
    SnapshotSections sections;
    std::string text;
  };
  // Keeps the trimmed history and empties the root section.
  SnapshotSections no_root = trimmed;
  no_root.shallow_root_state = Bytes();
  // Keeps the whole history and adds root states it has no use for.
  SnapshotSections stray_root = whole;
  stray_root.shallow_root_state = trimmed.shallow_root_state;
  const std::vector<Case> cases = {
      {"trimmed history alone", no_root, "decode_snapshot: trimmed history without shallow root states"},
      {"root states alone", stray_root, "decode_snapshot: shallow root states without a trimmed history"},
  };
  for (const Case& c : cases) {
    // A new target for each case, so one failed load cannot affect the next.
    VornDoc target = *VornDoc::create();
    auto log = DocInternal::core(target).oplog.lock_oplog();
    auto cell = DocInternal::core(target).state.lock_state();
    auto loaded = load_snapshot(*log, cell->state, cell->store, c.sections, InternalString(""));
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error().to_string(), "Decode error: (" + c.text + ")") << c.name;
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// B's operation follows counter 4 of peer 1, while the root of A's copy is counter 10. The copy
// cannot place the change, so the import has to fail as a whole.
TEST(ShallowExport, ChangesBuiltOnHistoryBeforeTheRootAreRefused) {
  // B starts from A's "hello" and types; A goes on. A state-only copy of A keeps only A's last
  // operation, so B's change stands on history that copy no longer has.
  VornDoc a = doc_with_peer(1);
  ASSERT_TRUE(shallow_export_text_of(a).insert(0, "hello"));
  auto b = VornDoc::open_snapshot(export_or_empty(a, {ExportMode::Snapshot{}}));
  ASSERT_TRUE(b.has_value()) << b.error().to_string();
  // B needs a peer id of its own, or its edit would take counters that A uses for " world".
  ASSERT_TRUE(b->set_peer_id(2));
  ASSERT_TRUE(shallow_export_text_of(*b).insert(0, "X"));
  ASSERT_TRUE(b->commit());
  ASSERT_TRUE(shallow_export_text_of(a).insert(5, " world"));
  ASSERT_TRUE(a.commit());

  auto shallow = VornDoc::open_snapshot(export_or_empty(a, {ExportMode::StateOnly{}}));
  ASSERT_TRUE(shallow.has_value()) << shallow.error().to_string();
  const VersionVector before = shallow->oplog_vv();
  // Only what A's version lacks is exported, and that version covers B's share of "hello", so the
  // update carries just the "X".
  auto imported = shallow->import_update_blob(export_or_empty(*b, {ExportMode::Updates{a.oplog_vv()}}));
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(imported.error().get<err::ImportUpdatesThatDependsOnOutdatedVersion>() != nullptr)
      << imported.error().to_string();
  // The refused import must leave no trace, neither in the history nor in the text.
  EXPECT_EQ(shallow->oplog_vv(), before);
  EXPECT_EQ(text_value(*shallow), "hello world");
}

}  // namespace
}  // namespace vorn
