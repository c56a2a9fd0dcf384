// A movable list in a document opened from a trimmed-history snapshot takes in other peers'
// concurrent inserts, deletes, moves and sets and ends with the value the full document has.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crdt/doc/doc_core.h"
#include "crdt/doc/doc_for_test.h"
#include "crdt/doc/export.h"
#include "crdt/doc/txn.h"
#include "crdt/doc/vorn_doc.h"
#include "crdt/state/movable_list_state.h"

namespace vorn {
namespace {

const ContainerID kTrimmedList = ContainerID::root("ml", {ContainerKind::MovableList});

VornValue list_value(VornDoc& doc) {
  auto cell = DocInternal::core(doc).state.lock_state();
  auto idx = DocInternal::core(doc).arena.register_container(kTrimmedList);
  EXPECT_TRUE(idx.has_value());
  auto value = cell->state.container_value(*idx);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().to_string());
  return value ? *value : VornValue();
}

std::vector<MovableSlot> slots_of(VornDoc& doc) {
  auto cell = DocInternal::core(doc).state.lock_state();
  auto idx = DocInternal::core(doc).arena.register_container(kTrimmedList);
  auto got = cell->store.get_decoded_state(*idx);
  EXPECT_TRUE(got.has_value());
  return std::get<std::unique_ptr<MovableListState>>(**got)->slots();
}

Status trimmed_apply(VornDoc& doc, RawOpContent content) {
  const ContainerIdx idx = *DocInternal::core(doc).arena.register_container(kTrimmedList);
  auto slot = DocInternal::core(doc).txn.lock_txn();
  if (!slot->has_value()) return fail(err::AutoCommitNotStarted{});
  return (*slot)->apply_local_op(idx, std::move(content), InsertTextHint{}, DocInternal::core(doc));
}

// One random edit of the list at user positions: insert, delete, move or set.
void trimmed_edit(VornDoc& doc, std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::vector<MovableSlot> slots = slots_of(doc);
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].pointed_by) shown.push_back(i);
  }
  const auto op_index = [&](std::size_t user) { return user < shown.size() ? shown[user] : slots.size(); };
  const std::size_t what = shown.size() < 2 ? 0 : pick(5);
  const std::size_t u = shown.empty() ? 0 : pick(shown.size());
  if (what == 0) {
    std::vector<VornValue> values{VornValue::from_i64(static_cast<std::int64_t>(pick(100)))};
    ASSERT_TRUE(trimmed_apply(
        doc, RawOpContent{RawListOp{RawInsertValues{std::move(values), op_index(pick(shown.size() + 1))}}}));
  } else if (what == 1) {
    const MovableSlot& s = slots[shown[u]];
    DeleteSpanWithId del{ID{s.id.peer, s.id.counter}, DeleteSpan{static_cast<std::int64_t>(shown[u]), 1}};
    ASSERT_TRUE(trimmed_apply(doc, RawOpContent{RawListOp{del}}));
  } else if (what <= 3) {
    std::size_t v = pick(shown.size() - 1);
    if (v >= u) ++v;
    ListMoveOp move{static_cast<std::uint32_t>(shown[u]), *slots[shown[u]].pointed_by, static_cast<std::uint32_t>(shown[v])};
    ASSERT_TRUE(trimmed_apply(doc, RawOpContent{RawListOp{move}}));
  } else {
    ListSetOp set{*slots[shown[u]].pointed_by, VornValue::from_i64(static_cast<std::int64_t>(1000 + pick(100)))};
    ASSERT_TRUE(trimmed_apply(doc, RawOpContent{RawListOp{std::move(set)}}));
  }
}

void edits(VornDoc& doc, std::mt19937& rng, int n) {
  for (int i = 0; i < n && !::testing::Test::HasFatalFailure(); ++i) {
    trimmed_edit(doc, rng);
    ASSERT_TRUE(doc.commit());
  }
}

VornDoc open_blob(const std::vector<std::uint8_t>& blob) {
  auto doc = VornDoc::open_snapshot(blob);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().to_string());
  return doc ? std::move(*doc) : *VornDoc::create();
}

VersionVector vv_of(VornDoc& doc) { return doc.oplog_vv(); }

// Peer 1 builds a list, a trimmed snapshot is taken at a version of its history, and peers 1
// and 2 then edit apart from a common version after it. The trimmed document takes in both
// sides' changes (its own side first, then the other) and must show what the full document shows.
TEST(MovableListTrimmedHistory, ConcurrentEditsImportedIntoATrimmedDocumentMatchTheFullOne) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    VornDoc a = doc_with_peer(1);
    edits(a, rng, 12);
    const Frontiers root = a.oplog_frontiers();
    edits(a, rng, static_cast<int>(seed % 4));
    const VersionVector fork = vv_of(a);
    VornDoc b = open_blob(export_or_empty(a, {ExportMode::Snapshot{}}));
    ASSERT_TRUE(b.set_peer_id(2));
    ASSERT_TRUE(b.start_auto_commit());
    edits(a, rng, 6);
    edits(b, rng, 6);
    if (HasFatalFailure()) return;

    VornDoc trimmed = open_blob(export_or_empty(a, {ExportMode::ShallowSnapshot{root}}));
    ASSERT_EQ(list_value(trimmed), list_value(a));
    const std::vector<std::uint8_t> from_b = export_or_empty(b, {ExportMode::Updates{fork}});
    auto into_full = a.import_update_blob(from_b);
    ASSERT_TRUE(into_full.has_value()) << into_full.error().to_string();
    auto into_trimmed = trimmed.import_update_blob(from_b);
    ASSERT_TRUE(into_trimmed.has_value()) << into_trimmed.error().to_string();
    EXPECT_EQ(list_value(trimmed), list_value(a));

    // The other way round: the trimmed history is peer 2's, peer 1's edits come in.
    VornDoc b_trimmed = open_blob(export_or_empty(b, {ExportMode::ShallowSnapshot{root}}));
    auto into_b = b_trimmed.import_update_blob(export_or_empty(a, {ExportMode::Updates{fork}}));
    ASSERT_TRUE(into_b.has_value()) << into_b.error().to_string();
    EXPECT_EQ(list_value(b_trimmed), list_value(a));
  }
}

}  // namespace
}  // namespace vorn
