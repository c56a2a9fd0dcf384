// A container made inside another and filled by a later change must arrive filled, whatever the
// receiving document held before and however the changes are grouped: imported in one blob, in
// pieces, or reached by a checkout from the empty version.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crdt/doc/doc_core.h"
#include "crdt/doc/doc_for_test.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

const ContainerID kChildImportMeta = ContainerID::root("meta", {ContainerKind::Map});

Status child_import_apply_op(VornDoc& doc, const ContainerID& target, RawOpContent content) {
  const ContainerIdx idx = *DocInternal::core(doc).arena.register_container(target);
  auto slot = DocInternal::core(doc).txn.lock_txn();
  if (!slot->has_value()) return fail(err::AutoCommitNotStarted{});
  return (*slot)->apply_local_op(idx, std::move(content), InsertTextHint{}, DocInternal::core(doc));
}

// The id the next operation of `doc` gives a container it creates.
ContainerID next_child_id(VornDoc& doc, ContainerKind kind) {
  auto slot = DocInternal::core(doc).txn.lock_txn();
  EXPECT_TRUE(slot->has_value());
  return ContainerID::normal(doc.peer_id(), slot->has_value() ? (*slot)->next_counter() : 0, {kind});
}

// Makes a container of `kind` under `parent` (a map key or the end of a list) in a change of its own.
ContainerID make_child(VornDoc& doc, const ContainerID& parent, ContainerKind kind) {
  const ContainerID child = next_child_id(doc, kind);
  if (parent.type.kind == ContainerKind::List) {
    EXPECT_TRUE(child_import_apply_op(
        doc, parent, RawOpContent{RawListOp{RawInsertValues{std::vector<VornValue>{VornValue::container(child)}, 0}}}));
  } else {
    EXPECT_TRUE(
        child_import_apply_op(doc, parent, RawOpContent{MapSet{InternalString("note"), VornValue::container(child)}}));
  }
  EXPECT_TRUE(doc.commit());
  return child;
}

// Gives `child` content in a change of its own.
void fill(VornDoc& doc, const ContainerID& child) {
  switch (child.type.kind) {
    case ContainerKind::Map:
      EXPECT_TRUE(child_import_apply_op(doc, child,
                                        RawOpContent{MapSet{InternalString("in"), VornValue::from_string("side")}}));
      break;
    case ContainerKind::List: {
      std::vector<VornValue> values{VornValue::from_i64(4), VornValue::from_string("two")};
      EXPECT_TRUE(child_import_apply_op(doc, child, RawOpContent{RawListOp{RawInsertValues{std::move(values), 0}}}));
      break;
    }
    default: EXPECT_TRUE(TextHandler::create(doc, child)->insert(0, "inside")); break;
  }
  EXPECT_TRUE(doc.commit());
}

// The container's value in its printed form, which failures show readably.
std::string child_import_value_of(VornDoc& doc, const ContainerID& id) {
  auto idx = DocInternal::core(doc).arena.register_container(id);
  EXPECT_TRUE(idx.has_value());
  auto cell = DocInternal::core(doc).state.lock_state();
  auto value = cell->state.container_value(*idx);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().to_string());
  return value ? debug_text(*value) : std::string("(error)");
}

// The root, then each container made below the one before it.
struct Chain {
  VornDoc source = doc_with_peer(1);
  std::vector<ContainerID> ids{kChildImportMeta};

  std::vector<std::string> values(VornDoc& doc) const {
    std::vector<std::string> out;
    for (const ContainerID& id : ids) out.push_back(child_import_value_of(doc, id));
    return out;
  }
};

struct Shape {
  const char* name;
  std::vector<ContainerKind> kinds;  // of the containers made, outermost first
};

const std::vector<Shape> kShapes = {
    {"map child", {ContainerKind::Map}},
    {"list child", {ContainerKind::List}},
    {"text child", {ContainerKind::Text}},
    {"map in a map", {ContainerKind::Map, ContainerKind::Map}},
    {"text in a list in a map", {ContainerKind::List, ContainerKind::Text}},
};

// Each container is made in one change and filled by a later one, the innermost first.
Chain child_import_build(const Shape& shape) {
  Chain c;
  for (ContainerKind kind : shape.kinds) c.ids.push_back(make_child(c.source, c.ids.back(), kind));
  for (std::size_t i = c.ids.size() - 1; i > 0; --i) fill(c.source, c.ids[i]);
  return c;
}

VornDoc busy_doc(PeerID peer) {
  VornDoc doc = doc_with_peer(peer);
  EXPECT_TRUE(markdown_of(doc).insert(0, "held"));
  EXPECT_TRUE(child_import_apply_op(doc, kChildImportMeta,
                                    RawOpContent{MapSet{InternalString("other"), VornValue::from_i64(1)}}));
  EXPECT_TRUE(doc.commit());
  return doc;
}

TEST(ChildContainerImport, OneBlobDeliversTheContentOfContainersItCreates) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Chain c = child_import_build(shape);
    const std::vector<std::string> want = c.values(c.source);
    const Blob all = export_or_empty(c.source, {ExportMode::Updates{}});

    VornDoc blank = doc_with_peer(2);
    ASSERT_TRUE(blank.import_update_blob(all));
    EXPECT_EQ(c.values(blank), want);
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      const SharedArena& arena = DocInternal::core(blank).arena;
      const ContainerIdx idx = *arena.register_container(c.ids[i]);
      EXPECT_EQ(arena.depth_of(idx).value(), i + 1) << i;
      if (i > 0) {
        EXPECT_EQ(arena.parent_link(idx), std::optional(std::optional(*arena.id_to_idx(c.ids[i - 1])))) << i;
      }
    }

    VornDoc busy = busy_doc(3);
    ASSERT_TRUE(busy.import_update_blob(all));
    const std::vector<std::string> got = c.values(busy);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(markdown_of(busy).to_string().value(), "held");

    // From nothing to everything by checkout, on the maker and on the receiver.
    for (VornDoc* doc : {&c.source, &blank}) {
      const Frontiers head = doc->oplog_frontiers();
      auto to_empty = doc->checkout(Frontiers());
      ASSERT_TRUE(to_empty) << to_empty.error().to_string();
      auto back = doc->checkout(head);
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(c.values(*doc), want);
    }
    VornDoc fresh = doc_with_peer(4);
    ASSERT_TRUE(fresh.import_update_blob(all));
    ASSERT_TRUE(fresh.checkout(Frontiers()));
    EXPECT_EQ(child_import_value_of(fresh, kChildImportMeta), debug_text(VornValue::empty_map()));
    ASSERT_TRUE(fresh.checkout(c.source.oplog_frontiers()));
    EXPECT_EQ(c.values(fresh), want);
  }
}

TEST(ChildContainerImport, TheImportEventNamesParentsBeforeTheirChildren) {
  Chain c = child_import_build(kShapes[4]);
  VornDoc doc = doc_with_peer(2);
  std::vector<ContainerIdx> order;
  auto sub = doc.subscribe(std::nullopt, [&](const ContainerEvent& e) {
    for (const auto* d : e.diffs) order.push_back(d->first);
  });
  ASSERT_TRUE(doc.import_update_blob(export_or_empty(c.source, {ExportMode::Updates{}})));
  std::vector<ContainerIdx> chain;
  for (const ContainerID& id : c.ids) chain.push_back(*DocInternal::core(doc).arena.register_container(id));
  std::vector<ContainerIdx> seen;
  for (ContainerIdx idx : order)
    if (std::find(chain.begin(), chain.end(), idx) != chain.end()) seen.push_back(idx);
  EXPECT_EQ(seen, chain);
}

// The filling change comes from another peer: in one blob with the maker's change, or alone
// first (held until its history comes) and then applied in the import that brings the maker's.
TEST(ChildContainerImport, AFillerFromAnotherPeerFillsTheContainerWhicheverArrivesFirst) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    VornDoc maker = doc_with_peer(90);
    std::vector<ContainerID> ids{kChildImportMeta};
    for (ContainerKind kind : shape.kinds) ids.push_back(make_child(maker, ids.back(), kind));
    VornDoc filler = doc_with_peer(3);
    ASSERT_TRUE(filler.import_update_blob(export_or_empty(maker, {ExportMode::Updates{}})));
    for (std::size_t i = ids.size() - 1; i > 0; --i) fill(filler, ids[i]);
    std::vector<std::string> want;
    for (const ContainerID& id : ids) want.push_back(child_import_value_of(filler, id));

    const Blob all = export_or_empty(filler, {ExportMode::Updates{}});
    const Blob made = export_or_empty(maker, {ExportMode::Updates{}});
    const Blob filled = export_or_empty(filler, {ExportMode::Updates{maker.oplog_vv()}});
    for (const bool busy : {false, true}) {
      VornDoc doc = busy ? busy_doc(8) : doc_with_peer(7);
      ASSERT_TRUE(doc.import_update_blob(all));
      for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(child_import_value_of(doc, ids[i]), want[i]) << i;
    }
    for (const bool busy : {false, true}) {
      VornDoc doc = busy ? busy_doc(8) : doc_with_peer(7);
      auto early = doc.import_update_blob(filled);
      ASSERT_TRUE(early);
      ASSERT_TRUE(early->pending.has_value());
      ASSERT_TRUE(doc.import_update_blob(made));
      for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(child_import_value_of(doc, ids[i]), want[i]) << i;
    }
  }
}

// A container that the latest version no longer holds has no stored state to name its parent in a
// document opened from a snapshot; its making change, read back from the stored history, must.
TEST(ChildContainerImport, AnOpenedSnapshotChecksOutToAContainerItsLatestVersionDropped) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Chain c = child_import_build(shape);
    const Frontiers filled = c.source.oplog_frontiers();
    const std::vector<std::string> want = c.values(c.source);
    ASSERT_TRUE(child_import_apply_op(c.source, kChildImportMeta,
                                      RawOpContent{MapSet{InternalString("note"), VornValue::from_i64(0)}}));
    ASSERT_TRUE(c.source.commit());

    auto opened = VornDoc::open_snapshot(export_or_empty(c.source, {ExportMode::Snapshot{}}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto back = opened->checkout(filled);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(c.values(*opened), want);
  }
}

}  // namespace
}  // namespace vorn
