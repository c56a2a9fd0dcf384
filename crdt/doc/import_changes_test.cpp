#include "crdt/doc/doc_core.h"
#include "crdt/doc/import_changes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crdt/doc/doc_for_test.h"
#include "crdt/doc/handler.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/encoding/export_header.h"
#include "crdt/change/block_body.h"
#include "crdt/common/leb128.h"
#include "crdt/oplog/import_pass.h"
#include "crdt/oplog/op_log.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

VornDoc opened(const Blob& snapshot, PeerID peer) {
  auto doc = VornDoc::open_snapshot(snapshot);
  EXPECT_TRUE(doc.has_value()) << doc.error().to_string();
  EXPECT_TRUE(doc->set_peer_id(peer).has_value());
  return std::move(*doc);
}

TextHandler text(const VornDoc& doc) { return *TextHandler::root(doc, "markdown"); }
std::string import_changes_text_of(const VornDoc& doc) { return *text(doc).to_string(); }

Blob import_changes_exported(VornDoc& doc, ExportMode mode) {
  auto blob = doc.export_with_mode(mode);
  EXPECT_TRUE(blob.has_value());
  return blob ? *blob : Blob{};
}
Blob updates_from(VornDoc& doc, VersionVector from) {
  return import_changes_exported(doc, {ExportMode::Updates{std::move(from)}});
}
Blob all_updates(VornDoc& doc) { return updates_from(doc, {}); }
Blob snapshot_of(VornDoc& doc) { return import_changes_exported(doc, {ExportMode::Snapshot{}}); }

ImportOutcome imported_ok(VornDoc& doc, const Blob& blob, std::string_view origin = "") {
  auto r = doc.import_update_blob(blob, origin);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return r ? *r : ImportOutcome{};
}

// A container's value as the document's state holds it.
VornValue value_of(VornDoc& doc, const ContainerID& id) {
  auto idx = DocInternal::core(doc).arena.register_container(id);
  EXPECT_TRUE(idx.has_value());
  auto cell = DocInternal::core(doc).state.lock_state();
  auto v = cell->state.container_value(*idx);
  EXPECT_TRUE(v.has_value());
  return v ? *v : VornValue();
}

// One local operation on a root container, committed as its own change.
void apply_op(VornDoc& doc, const ContainerID& id, RawOpContent content) {
  auto idx = DocInternal::core(doc).arena.register_container(id);
  ASSERT_TRUE(idx.has_value());
  {
    auto slot = DocInternal::core(doc).txn.lock_txn();
    ASSERT_TRUE(slot->has_value());
    ASSERT_TRUE((*slot)->apply_local_op(*idx, std::move(content), InsertTextHint{}, DocInternal::core(doc)).has_value());
  }
  ASSERT_TRUE(doc.commit().has_value());
}

RawOpContent import_changes_map_set(std::string key, std::optional<VornValue> value) {
  return {MapSet{InternalString(key), std::move(value)}};
}
RawOpContent import_changes_list_insert(std::uint64_t pos, std::vector<VornValue> values) {
  return {RawListOp{RawInsertValues{std::move(values), pos}}};
}

const ContainerID kMap = ContainerID::root("meta", ContainerType{ContainerKind::Map});
const ContainerID kImportChangesList = ContainerID::root("items", ContainerType{ContainerKind::List});

void expect_same_document(VornDoc& a, VornDoc& b, const char* what) {
  EXPECT_EQ(import_changes_text_of(a), import_changes_text_of(b)) << what;
  EXPECT_EQ(a.oplog_vv(), b.oplog_vv()) << what;
  EXPECT_EQ(a.oplog_frontiers(), b.oplog_frontiers()) << what;
  EXPECT_EQ(a.state_frontiers(), b.state_frontiers()) << what;
  EXPECT_EQ(all_updates(a), all_updates(b)) << what;
}

TEST(DocImportChanges, ParagraphEditsOfThreePeersConvergeInEveryOrder) {
  VornDoc base = doc_with_peer(7);
  ASSERT_TRUE(text(base).insert(0, "P1\n\nP2\n\nP3\n"));
  ASSERT_TRUE(base.commit());
  const Blob snapshot = snapshot_of(base);
  const VersionVector shared = base.oplog_vv();

  std::vector<VornDoc> docs;
  for (PeerID p = 1; p <= 3; ++p) docs.push_back(opened(snapshot, p));
  // Each change's span, to hand the changes out one by one.
  std::vector<IdSpan> changes;
  std::vector<VersionVector> committed(3, shared);
  auto commit_noting = [&](std::size_t i) {
    ASSERT_TRUE(docs[i].commit());
    for (const IdSpan& s : docs[i].oplog_vv().spans_beyond(committed[i])) changes.push_back(s);
    committed[i] = docs[i].oplog_vv();
  };
  const std::vector<std::string> rewritten = {"One\n\nP2\n\nP3\n", "P1\n\nTwo\n\nP3\n", "P1\n\nP2\n\nThree\n"};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(text(docs[i]).update(rewritten[i], UpdateOptions{}));
    commit_noting(i);
  }
  // Peers 1 and 2 insert at one same place: the start of the second paragraph.
  ASSERT_TRUE(text(docs[0]).insert(5, "[a]"));
  commit_noting(0);
  ASSERT_TRUE(text(docs[1]).insert(4, "[b]"));
  commit_noting(1);

  std::vector<Blob> blobs;
  for (VornDoc& d : docs) blobs.push_back(updates_from(d, shared));
  const std::vector<std::vector<std::size_t>> orders = {{1, 2}, {2, 0}, {0, 1}};
  const std::vector<std::vector<std::size_t>> reversed = {{2, 1}, {0, 2}, {1, 0}};
  // Each document takes the two others' blobs; a second set of documents takes them the other way.
  std::vector<VornDoc> second;
  for (std::size_t i = 0; i < 3; ++i) second.push_back(opened(snapshot, i + 1));
  for (std::size_t i = 0; i < 3; ++i) {
    const Blob own = updates_from(docs[i], shared);
    ASSERT_FALSE(imported_ok(second[i], own).imported.empty());
    for (std::size_t j : orders[i]) EXPECT_FALSE(imported_ok(docs[i], blobs[j]).imported.empty());
    for (std::size_t j : reversed[i]) EXPECT_FALSE(imported_ok(second[i], blobs[j]).imported.empty());
  }

  // A fourth document takes every change as its own blob, latest first: what comes early waits.
  VornDoc fourth = opened(snapshot, 4);
  std::vector<Blob> singles;
  for (const IdSpan& s : changes) {
    VornDoc& from = docs[s.peer - 1];
    singles.push_back(import_changes_exported(from, {ExportMode::UpdatesInRange{{s}}}));
  }
  bool saw_pending = false;
  for (std::size_t k = singles.size(); k-- > 0;) {
    const ImportOutcome r = imported_ok(fourth, singles[k]);
    if (r.pending) {
      saw_pending = true;
      EXPECT_TRUE(r.imported.empty());
    }
  }
  EXPECT_TRUE(saw_pending);

  const std::string merged = import_changes_text_of(docs[0]);
  for (const char* piece : {"One", "Two", "Three", "[a]", "[b]"})
    EXPECT_NE(merged.find(piece), std::string::npos) << piece << " in " << merged;
  // The two same-place inserts sit in one order everywhere.
  const bool a_first = merged.find("[a]") < merged.find("[b]");
  for (VornDoc* d : {&docs[1], &docs[2], &second[0], &second[1], &second[2], &fourth}) {
    expect_same_document(docs[0], *d, "merged");
    EXPECT_EQ(import_changes_text_of(*d).find("[a]") < import_changes_text_of(*d).find("[b]"), a_first);
  }
  // A blob taken again adds nothing and leaves nothing waiting.
  for (const Blob& b : blobs) {
    const ImportOutcome again = imported_ok(fourth, b);
    EXPECT_TRUE(again.imported.empty());
    EXPECT_FALSE(again.pending.has_value());
  }
  expect_same_document(docs[0], fourth, "after taking blobs again");

  // A toy that replaces its whole text by each text it receives keeps only the last one.
  std::string toy = rewritten[0];
  for (std::size_t j : orders[0]) toy = rewritten[j];
  EXPECT_EQ(toy.find("One"), std::string::npos);
}

TEST(DocImportChanges, MapListAndTextOfThreePeersConvergeThroughUpdatesAndSnapshots) {
  std::vector<VornDoc> docs;
  for (PeerID p = 1; p <= 3; ++p) docs.push_back(doc_with_peer(p));
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string tag = std::to_string(i + 1);
    ASSERT_TRUE(text(docs[i]).insert(0, "t" + tag));
    ASSERT_TRUE(docs[i].commit());
    apply_op(docs[i], kMap, import_changes_map_set("k", VornValue::from_string("v" + tag)));
    apply_op(docs[i], kMap, import_changes_map_set("only" + tag, VornValue::from_i64(static_cast<std::int64_t>(i))));
    apply_op(docs[i], kImportChangesList,
             import_changes_list_insert(0, {VornValue::from_i64(10 + static_cast<std::int64_t>(i))}));
  }
  std::vector<Blob> blobs;
  for (VornDoc& d : docs) blobs.push_back(all_updates(d));
  const Blob snapshot3 = snapshot_of(docs[2]);

  // Doc 1 takes updates, one twice; doc 2 takes them the other way round; doc 3 takes a snapshot
  // of doc 1 once it holds everything.
  imported_ok(docs[0], blobs[1]);
  imported_ok(docs[0], blobs[1]);
  imported_ok(docs[0], blobs[2]);
  imported_ok(docs[1], snapshot3);
  imported_ok(docs[1], blobs[0]);
  imported_ok(docs[1], blobs[2]);
  imported_ok(docs[2], snapshot_of(docs[0]));

  for (std::size_t i = 1; i < 3; ++i) {
    expect_same_document(docs[0], docs[i], "peers");
    EXPECT_EQ(value_of(docs[0], kMap), value_of(docs[i], kMap));
    EXPECT_EQ(value_of(docs[0], kImportChangesList), value_of(docs[i], kImportChangesList));
  }
  EXPECT_EQ(value_of(docs[0], kMap).as_map().size(), 4u);
  EXPECT_EQ(value_of(docs[0], kImportChangesList).as_list().size(), 3u);
  EXPECT_EQ(import_changes_text_of(docs[0]).size(), 6u);
  EXPECT_EQ(snapshot_of(docs[1]), snapshot_of(docs[1]));
  EXPECT_EQ(all_updates(docs[1]), all_updates(docs[1]));
}

TEST(DocImportChanges, ImportedChangesReachSubscribersWithTheirOrigin) {
  VornDoc a = doc_with_peer(1);
  ASSERT_TRUE(text(a).insert(0, "hello"));
  ASSERT_TRUE(a.commit());
  VornDoc b = doc_with_peer(2);
  std::vector<std::string> origins;
  std::size_t diffs = 0;
  auto sub = b.subscribe(std::nullopt, [&](const ContainerEvent& e) {
    origins.push_back(std::string(e.document_diff->origin.as_str()));
    EXPECT_EQ(e.document_diff->trigger, EventTrigger::Import);
    diffs += e.diffs.size();
  });
  const ImportOutcome r = imported_ok(b, all_updates(a), "sync");
  EXPECT_EQ(r.imported.at(1), (std::pair<Counter, Counter>{0, 5}));
  EXPECT_EQ(origins, std::vector<std::string>{"sync"});
  EXPECT_EQ(diffs, 1u);
  EXPECT_EQ(import_changes_text_of(b), "hello");
  // Nothing new: no event.
  imported_ok(b, all_updates(a), "again");
  EXPECT_EQ(origins.size(), 1u);
}

TEST(DocImportChanges, WaitingChangesShowTheirRootContainersAndApplyWhenTheirHistoryComes) {
  VornDoc a = doc_with_peer(1);
  ASSERT_TRUE(text(a).insert(0, "ab"));
  ASSERT_TRUE(a.commit());
  const VersionVector first = a.oplog_vv();
  apply_op(a, kMap, import_changes_map_set("late", VornValue::from_bool(true)));
  ASSERT_TRUE(text(a).insert(2, "cd"));
  ASSERT_TRUE(a.commit());

  VornDoc b = doc_with_peer(2);
  ASSERT_TRUE(text(b).insert(0, "z"));
  ASSERT_TRUE(b.commit());
  const ImportOutcome early = imported_ok(b, updates_from(a, first));
  EXPECT_TRUE(early.imported.empty());
  ASSERT_TRUE(early.pending.has_value());
  EXPECT_EQ(early.pending->at(1), (std::pair<Counter, Counter>{2, 5}));
  EXPECT_TRUE(b.has_container(kMap));
  EXPECT_EQ(value_of(b, kMap).as_map().size(), 0u);
  EXPECT_EQ(import_changes_text_of(b), "z");

  const ImportOutcome rest = imported_ok(b, all_updates(a));
  EXPECT_EQ(rest.imported.at(1), (std::pair<Counter, Counter>{0, 5}));
  EXPECT_FALSE(rest.pending.has_value());
  EXPECT_EQ(value_of(b, kMap), value_of(a, kMap));
  const std::string t = import_changes_text_of(b);
  EXPECT_TRUE(t == "abcdz" || t == "zabcd") << t;
  // Local editing goes on after the import.
  ASSERT_TRUE(text(b).insert(0, ">"));
  ASSERT_TRUE(b.commit());
  EXPECT_EQ(import_changes_text_of(b)[0], '>');
}

TEST(DocImportChanges, ADetachedDocumentGrowsItsHistoryOnly) {
  VornDoc a = doc_with_peer(1);
  ASSERT_TRUE(text(a).insert(0, "new"));
  ASSERT_TRUE(a.commit());
  VornDoc b = doc_with_peer(2);
  ASSERT_TRUE(text(b).insert(0, "old"));
  ASSERT_TRUE(b.commit());
  int events = 0;
  auto sub = b.subscribe(std::nullopt, [&](const ContainerEvent&) { ++events; });
  DocInternal::core(b).detached.store(true);
  const Frontiers state_before = b.state_frontiers();

  const ImportOutcome r = imported_ok(b, all_updates(a));
  EXPECT_EQ(r.imported.at(1), (std::pair<Counter, Counter>{0, 3}));
  EXPECT_EQ(b.oplog_vv().counter_of(1), 3);
  EXPECT_EQ(b.state_frontiers(), state_before);
  EXPECT_EQ(import_changes_text_of(b), "old");
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(b.is_detached());
}

TEST(DocImportChanges, ASnapshotLoadsABlankDocumentAndMergesIntoAnyOther) {
  VornDoc a = doc_with_peer(1);
  ASSERT_TRUE(text(a).insert(0, "abc"));
  ASSERT_TRUE(a.commit());
  apply_op(a, kMap, import_changes_map_set("k", VornValue::from_i64(1)));
  const Blob snap = snapshot_of(a);

  VornDoc blank = doc_with_peer(2);
  const ImportOutcome r = imported_ok(blank, snap);
  EXPECT_EQ(r.imported.size(), 1u);
  EXPECT_EQ(r.imported.at(1), (std::pair<Counter, Counter>{0, 4}));
  EXPECT_FALSE(r.pending.has_value());
  expect_same_document(a, blank, "blank");
  EXPECT_EQ(value_of(blank, kMap), value_of(a, kMap));

  VornDoc edited = doc_with_peer(3);
  ASSERT_TRUE(text(edited).insert(0, "x"));
  ASSERT_TRUE(edited.commit());
  const ImportOutcome merged = imported_ok(edited, snap);
  EXPECT_EQ(merged.imported.at(1), (std::pair<Counter, Counter>{0, 4}));
  EXPECT_EQ(import_changes_text_of(edited).size(), 4u);
  EXPECT_EQ(value_of(edited, kMap), value_of(a, kMap));

  // An outdated snapshot is refused by a blank document too, and leaves it blank.
  Blob outdated = snap;
  outdated[21] = 2;
  unsigned int md5_len = 0;
  ASSERT_EQ(EVP_Digest(outdated.data() + 20, outdated.size() - 20, outdated.data() + 4, &md5_len, EVP_md5(), nullptr), 1);
  VornDoc still_blank = doc_with_peer(4);
  auto refused = still_blank.import_update_blob(outdated);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Import failed: Deprecated encoding mode");
  EXPECT_EQ(still_blank.oplog_vv(), VersionVector{});
  imported_ok(still_blank, snap);
  expect_same_document(a, still_blank, "after a refusal");
}

TEST(DocImportChanges, ABatchOfUnseenPeersWritingNewRootMapsIsDiffedAlone) {
  // Peers 5 and 6 only write entries of root maps; the receiving document has its own text.
  VornDoc p5 = doc_with_peer(5);
  apply_op(p5, kMap, import_changes_map_set("a", VornValue::from_i64(1)));
  apply_op(p5, kMap, import_changes_map_set("b", VornValue::from_string("x")));
  apply_op(p5, kMap, import_changes_map_set("a", std::nullopt));
  VornDoc p6 = doc_with_peer(6);
  const ContainerID other = ContainerID::root("other", ContainerType{ContainerKind::Map});
  apply_op(p6, other, import_changes_map_set("c", VornValue::from_double(2.5)));
  imported_ok(p6, all_updates(p5));
  const Blob batch = all_updates(p6);

  VornDoc receiver = doc_with_peer(1);
  ASSERT_TRUE(text(receiver).insert(0, "mine"));
  ASSERT_TRUE(receiver.commit());
  {
    auto log = DocInternal::core(receiver).oplog.lock_oplog();
    auto parsed = read_export_header(batch, true);
    ASSERT_TRUE(parsed.has_value());
    auto changes = decode_changes_by_mode(*log, *parsed);
    ASSERT_TRUE(changes.has_value());
    auto fresh = FreshBatch::from_changes(*log, *changes);
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE(fresh->has_value());
    EXPECT_EQ((*fresh)->version, (VersionVector{{5, 3}, {6, 1}}));
    EXPECT_EQ((*fresh)->root_names, (std::set<std::string>{"meta", "other"}));
    // A batch whose first change does not start its peer at counter 0 does not qualify.
    std::vector<Change> gap = *changes;
    gap.front().id.counter += 1;
    EXPECT_FALSE(FreshBatch::from_changes(*log, gap)->has_value());
  }
  imported_ok(receiver, batch);
  // The same state as a document that took the whole history in one go from nothing.
  VornDoc whole = doc_with_peer(2);
  imported_ok(whole, all_updates(receiver));
  for (const ContainerID& id : {kMap, other}) {
    EXPECT_EQ(value_of(receiver, id), value_of(whole, id));
    EXPECT_EQ(value_of(receiver, id), value_of(p6, id));
  }
  EXPECT_EQ(import_changes_text_of(receiver), "mine");
  // Once the receiver holds the maps, a new peer's batch writing them no longer qualifies.
  VornDoc p8 = doc_with_peer(8);
  apply_op(p8, kMap, import_changes_map_set("z", VornValue::from_i64(0)));
  {
    auto log = DocInternal::core(receiver).oplog.lock_oplog();
    const Blob blob = all_updates(p8);
    auto parsed = read_export_header(blob, true);
    ASSERT_TRUE(parsed.has_value());
    auto changes = decode_changes_by_mode(*log, *parsed);
    ASSERT_TRUE(changes.has_value());
    auto fresh = FreshBatch::from_changes(*log, *changes);
    ASSERT_TRUE(fresh.has_value() && fresh->has_value());
    auto cell = DocInternal::core(receiver).state.lock_state();
    auto kept = FreshBatch::keep_if_roots_absent(std::move(*fresh), cell->store);
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->has_value());
  }
  // A batch with a text operation does not qualify either.
  {
    auto log = DocInternal::core(receiver).oplog.lock_oplog();
    VornDoc p9 = doc_with_peer(9);
    ASSERT_TRUE(text(p9).insert(0, "t"));
    ASSERT_TRUE(p9.commit());
    const Blob blob = all_updates(p9);
    auto parsed = read_export_header(blob, true);
    ASSERT_TRUE(parsed.has_value());
    auto changes = decode_changes_by_mode(*log, *parsed);
    ASSERT_TRUE(changes.has_value());
    EXPECT_FALSE(FreshBatch::from_changes(*log, *changes)->has_value());
  }
}

TEST(DocImportChanges, ABlobThatFailsToDecodeHalfwayLeavesTheDocumentAsItWas) {
  // Two peers' changes make two blocks; damage in the second block (under a right checksum) is
  // met after the first block was decoded.
  VornDoc a = doc_with_peer(1);
  ASSERT_TRUE(text(a).insert(0, "first block text"));
  ASSERT_TRUE(a.commit());
  VornDoc c = doc_with_peer(3);
  apply_op(c, kImportChangesList, import_changes_list_insert(0, {VornValue::from_string("second block")}));
  ASSERT_TRUE(text(c).insert(0, "more text"));
  ASSERT_TRUE(c.commit());
  imported_ok(a, all_updates(c));
  const Blob good = all_updates(a);

  VornDoc base = doc_with_peer(2);
  ASSERT_TRUE(text(base).insert(0, "keep"));
  ASSERT_TRUE(base.commit());
  const Blob base_snapshot = snapshot_of(base);
  int refused = 0;
  // Damage from the middle of the body on, one byte at a time.
  for (std::size_t at = kExportHeaderSize + (good.size() - kExportHeaderSize) / 2; at < good.size(); ++at) {
    Blob bad = good;
    bad[at] ^= 0x5A;
    seal_export_blob(bad);
    VornDoc doc = opened(base_snapshot, 2);
    const auto text_bytes = DocInternal::core(doc).arena.sizes().second;
    const Blob before = all_updates(doc);
    auto r = doc.import_update_blob(bad);
    if (r) continue;
    ++refused;
    EXPECT_EQ(DocInternal::core(doc).arena.sizes().second, text_bytes) << at;
    EXPECT_EQ(import_changes_text_of(doc), "keep") << at;
    EXPECT_EQ(all_updates(doc), before) << at;
    EXPECT_EQ(doc.oplog_vv(), base.oplog_vv()) << at;
    // The document still takes the good blob.
    imported_ok(doc, good);
    EXPECT_EQ(doc.oplog_vv().counter_of(3), a.oplog_vv().counter_of(3)) << at;
  }
  EXPECT_GT(refused, 0);
}

// An updates blob of one change of `peer` at counter 0 over `deps` holding `ops`, written by
// hand: what a peer that does not follow the rules could send.
Blob crafted_updates(SharedArena& arena, PeerID peer, Frontiers deps, std::vector<ChangeOp> ops) {
  Change c;
  c.id = {peer, 0};
  c.lamport = deps.empty() ? 0 : 1;
  c.deps = std::move(deps);
  for (ChangeOp& op : ops) c.ops.push_back(std::move(op));
  const std::vector<std::uint8_t> block = encode_block(std::span(&c, 1), arena);
  Blob blob = begin_export_blob(EncodeMode::FastUpdates, kExportHeaderSize);
  write_uleb(blob, block.size());
  blob.insert(blob.end(), block.begin(), block.end());
  seal_export_blob(blob);
  return blob;
}

TEST(DocImportChanges, ARefusedImportLeavesTheLinksOfKnownContainersAsTheyWere) {
  VornDoc doc = doc_with_peer(1);
  const ContainerID other_map = ContainerID::root("other", {ContainerKind::Map});
  apply_op(doc, other_map, import_changes_map_set("y", VornValue::from_i64(1)));
  // Peer 3 writes into the map peer 2's first operation makes; without peer 2's change it waits,
  // and the document knows the map without knowing where it lies.
  const ContainerID child = ContainerID::normal(2, 0, {ContainerKind::Map});
  SharedArena craft;
  const ContainerIdx in_child = *craft.register_container(child);
  std::vector<ChangeOp> waiting;
  waiting.push_back({0, in_child, MapSet{InternalString("in"), VornValue::from_i64(2)}});
  ASSERT_TRUE(doc.import_update_blob(crafted_updates(craft, 3, Frontiers(ID{2, 0}), std::move(waiting))));
  const SharedArena& arena = DocInternal::core(doc).arena;
  const auto child_idx = arena.id_to_idx(child);
  ASSERT_TRUE(child_idx.has_value());
  ASSERT_FALSE(arena.parent_link(*child_idx).has_value());

  // Peer 2's change makes the map in "other", then moves an element its history does not hold:
  // it is refused after the log took it (and released peer 3's change).
  const ContainerIdx other = *craft.register_container(other_map);
  const ContainerIdx moves = *craft.register_container(ContainerID::root("moves", {ContainerKind::MovableList}));
  std::vector<ChangeOp> ops;
  ops.push_back({0, other, MapSet{InternalString("x"), VornValue::container(child)}});
  ops.push_back({1, moves, ListOpContent{ListMoveOp{0, {9, 0}, 0}}});
  const Blob history = all_updates(doc);
  auto r = doc.import_update_blob(crafted_updates(craft, 2, Frontiers(), std::move(ops)));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<err::DecodeError>()) << r.error().to_string();
  EXPECT_EQ(all_updates(doc), history);
  EXPECT_FALSE(arena.parent_link(*child_idx).has_value());

  // The same change without the move is taken, and the map is found where it was made.
  std::vector<ChangeOp> good;
  good.push_back({0, other, MapSet{InternalString("x"), VornValue::container(child)}});
  ASSERT_TRUE(doc.import_update_blob(crafted_updates(craft, 2, Frontiers(), std::move(good))));
  EXPECT_EQ(arena.get_parent(*child_idx), (ParentLookup{ParentLookup::Kind::Parent, *arena.id_to_idx(other_map)}));
  EXPECT_EQ(doc.oplog_vv(), (VersionVector{{1, 1}, {2, 1}, {3, 1}}));
}

// The containers noted for a batch of changes, against a reading unit by unit: for every counter
// the versions part by, the operation that holds it. Changes of one to four operations on three
// containers, some left out so that the batch has holes, with versions that start and end
// inside changes and operations.
TEST(DocImportChanges, ChangesTouchAgreesWithAUnitByUnitReading) {
  OpLog log;
  const std::array<ContainerIdx, 3> containers{
      *log.arena().register_container(ContainerID::root("a", {ContainerKind::Text})),
      *log.arena().register_container(ContainerID::root("b", {ContainerKind::Text})),
      *log.arena().register_container(ContainerID::root("c", {ContainerKind::Text}))};
  const StrAlloc letters = *log.arena().append_text("xxxx");
  std::mt19937 rng(52);
  for (int round = 0; round < 200; ++round) {
    std::vector<Change> batch;
    std::map<PeerID, Counter> ends;
    for (PeerID peer = 1; peer <= 3; ++peer) {
      Counter next = 0;
      const int changes = static_cast<int>(rng() % 6);
      for (int i = 0; i < changes; ++i) {
        Change c;
        c.id = ID{peer, next};
        for (std::uint32_t k = 0, n = 1 + rng() % 4; k < n; ++k) {
          const auto len = static_cast<std::uint32_t>(1 + rng() % 4);
          // Runs of one container are common: every other pick repeats the last.
          const ContainerIdx at = (k > 0 && rng() % 2) ? c.ops.back().container : containers[rng() % 3];
          c.ops.push_back({next, at, ListOpContent{ListInsertText{letters.slice.slice(0, len), len, 0}}});
          next += static_cast<Counter>(len);
        }
        // One change in four is left out: the noted counters then have holes.
        if (rng() % 4 != 0) batch.push_back(std::move(c));
      }
      ends[peer] = next;
    }
    std::shuffle(batch.begin(), batch.end(), rng);
    const ChangesTouch touch(batch);
    for (int pick = 0; pick < 8; ++pick) {
      VersionVector before, after;
      for (const auto& [peer, end] : ends) {
        const Counter from = static_cast<Counter>(rng() % (end + 1));
        // Now and then past every change of the peer: counters no change holds.
        const Counter to = rng() % 8 == 0 ? end + 1 : from + static_cast<Counter>(rng() % (end - from + 1));
        if (from > 0) before.set(peer, from);
        if (to > 0) after.set(peer, to);
      }
      std::optional<ContainerSet> expected = ContainerSet{};
      for (const auto& [peer, to] : after.entries()) {
        for (Counter k = std::max(before.counter_of(peer), Counter{0}); k < to && expected; ++k) {
          const ChangeOp* holder = nullptr;
          for (const Change& c : batch) {
            for (const ChangeOp& op : c.ops) {
              if (c.id.peer == peer && op.counter <= k && k < op.counter + op.atom_len()) holder = &op;
            }
          }
          if (holder) expected->insert(holder->container);
          else expected.reset();
        }
      }
      EXPECT_EQ(touch.between(before, after), expected) << "round " << round << " pick " << pick;
    }
  }
}

}  // namespace
}  // namespace vorn
