/*
 * Checks the snapshot codec by round trips over a small document with one root map. `edit` fills
 * the history and the state by hand, `snapshot_codec_snapshot_of` encodes them to a blob, and
 * `load_blob` parses a blob and loads it into another document. The tests cover equal bytes after
 * reloading, refusal by documents that hold something, and a snapshot without its state section.
 */
#include "crdt/state/snapshot_codec.h"

#include <gtest/gtest.h>

#include "crdt/oplog/op_log.h"
#include "crdt/state/container_store/container_store_fixture.h"
#include "crdt/state/doc_state.h"
#include "crdt/state/map_state.h"

namespace vorn {
namespace {

using store_testing::peer_cell;

// An op log, the state store over its arena and the state, as one document holds them.
struct SnapshotCodecDoc {
  // The order of these members matters: the store is built over the log's arena and the config,
  // and the state over the store, so each must exist before the next.
  OpLog log;
  Configure config = Configure::new_default();
  ContainerStore store{log.arena(), config, peer_cell(5)};
  DocState state{store};
};

const ContainerID kMapId = ContainerID::root("m", ContainerType{ContainerKind::Map});

// Two changes setting keys of the root map, in the history and in the state alike.
void edit(SnapshotCodecDoc& d) {
  auto idx = d.store.get_or_create_wrapper(kMapId);
  ASSERT_TRUE(idx.has_value());
  // The first pass sets "a" to 10 at counter 0, and the second sets "b" to 11 at counter 1,
  // depending on operation 0 of peer 5.
  for (Counter c = 0; c < 2; ++c) {
    MapSet set{InternalString(c == 0 ? "a" : "b"), VornValue::from_i64(10 + c)};
    Change change;
    change.id = {5, c};
    change.lamport = static_cast<Lamport>(c);
    if (c > 0) change.deps = Frontiers(ID{5, c - 1});
    change.ops.push_back({c, *idx, set});
    d.log.insert_new_change(std::move(change), false);
    auto st = d.store.get_decoded_state(*idx);
    ASSERT_TRUE(st.has_value());
    // Inserting the change fills only the history, so the same operation is applied to the decoded
    // map with the matching id.
    std::get<std::unique_ptr<MapState>>(**st)->apply_local_op(set, IdFull{5, static_cast<Lamport>(c), c});
  }
  // The state was edited directly, so its version is set by hand to agree with the log.
  d.state.set_frontiers(d.log.dag().frontiers());
}

std::vector<std::uint8_t> snapshot_codec_snapshot_of(SnapshotCodecDoc& d) {
  auto sections = encode_snapshot_sections(d.log, d.store);
  // This helper returns a value, where a fatal assertion cannot be used, so failures are reported
  // without stopping here.
  EXPECT_TRUE(sections.has_value());
  auto blob = write_snapshot_blob(*sections);
  EXPECT_TRUE(blob.has_value());
  return *blob;
}

Result<bool> load_blob(SnapshotCodecDoc& d, const std::vector<std::uint8_t>& blob) {
  auto parsed = read_export_header(blob, true);
  if (!parsed) return fail(parsed.error());
  if (auto mode = check_snapshot_mode(parsed->mode); !mode) return fail(mode.error());
  auto sections = read_snapshot_sections(Bytes::copy(parsed->body));
  if (!sections) return fail(sections.error());
  return load_snapshot(d.log, d.state, d.store, *sections, InternalString("sync"));
}

TEST(SnapshotCodec, ADocumentLoadsFromItsSnapshotAndWritesTheSameBytesAgain) {
  SnapshotCodecDoc source;
  edit(source);
  const auto blob = snapshot_codec_snapshot_of(source);
  EXPECT_EQ(snapshot_codec_snapshot_of(source), blob);  // an unchanged document exports the same bytes

  SnapshotCodecDoc copy;
  auto loaded = load_blob(copy, blob);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_FALSE(*loaded);  // the state came with it
  EXPECT_EQ(copy.log.dag().vv(), source.log.dag().vv());
  EXPECT_EQ(copy.log.dag().frontiers(), source.log.dag().frontiers());
  EXPECT_EQ(copy.state.frontiers(), source.log.dag().frontiers());
  auto idx = copy.log.arena().register_container(kMapId);
  auto value = copy.state.container_value(*idx);
  ASSERT_TRUE(value.has_value());
  auto expected = source.state.container_value(*source.log.arena().id_to_idx(kMapId));
  EXPECT_EQ(*value, *expected);
  // Re-encoding the loaded copy gives the source's bytes, so nothing the encoding records was lost
  // or reordered on the way in.
  EXPECT_EQ(snapshot_codec_snapshot_of(copy), blob);
  // The span is half-open: counters 0 and 1 of peer 5.
  EXPECT_EQ(spans_from_start(copy.log.dag().vv()), (VersionSpans{{5, {0, 2}}}));
}

TEST(SnapshotCodec, OnlyAnEmptyDocumentLoadsASnapshot) {
  SnapshotCodecDoc source;
  edit(source);
  const auto blob = snapshot_codec_snapshot_of(source);

  // This document has operations in its log, so the first check in `load_snapshot` refuses it.
  SnapshotCodecDoc busy;
  edit(busy);
  EXPECT_EQ(load_blob(busy, blob).error().to_string(),
            VornError::decode("decode_snapshot: cannot import snapshot into a non-empty doc").to_string());

  // Here the log is empty and only the state's version is set, which gets past the log check and
  // reaches the one on the state's frontiers.
  SnapshotCodecDoc moved;
  moved.state.set_frontiers(Frontiers(ID{1, 0}));
  EXPECT_EQ(load_blob(moved, blob).error().to_string(),
            VornError::decode("decode_snapshot: app state frontiers must be empty before import").to_string());
}

TEST(SnapshotCodec, WithoutAStateSectionOnlyTheHistoryIsLoaded) {
  SnapshotCodecDoc source;
  edit(source);
  auto sections = encode_snapshot_sections(source.log, source.store);
  ASSERT_TRUE(sections.has_value());
  // Dropping the state makes a valid blob that holds the history alone.
  sections->state.reset();
  auto blob = write_snapshot_blob(*sections);
  ASSERT_TRUE(blob.has_value());
  // The absent state is the single byte "E".
  EXPECT_EQ(blob->size(), kExportHeaderSize + 12 + sections->history.size() + 1);

  SnapshotCodecDoc copy;
  auto loaded = load_blob(copy, *blob);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_TRUE(*loaded);  // the caller computes the state by a checkout
  EXPECT_EQ(copy.log.dag().vv(), source.log.dag().vv());
  auto idx = copy.log.arena().register_container(kMapId);
  // The history is complete, yet the map reads as empty because no checkout has run.
  EXPECT_EQ(*copy.state.container_value(*idx), VornValue::map_from_entries({}));
}

}  // namespace
}  // namespace vorn
