/*
 * Checks how the container store moves containers between its key-value store of encoded entries
 * and its in-memory wrappers. Most tests build a table with a StoreWorld, import it into a Reader
 * that shares no arena with it, and compare values through container ids. The evidence is mainly
 * indirect: loaded_count() tells how many wrappers are held, `flushed` whether one still has to be
 * written, and the number of in-memory entries whether a flush wrote anything. Edits reach the
 * key-value store only on encode_into_kv() or an export, so tests flush before they look there.
 */
#include "crdt/state/container_store/container_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "crdt/common/id_codec.h"
#include "crdt/state/container_store/container_store_fixture.h"

namespace vorn {
namespace {

using namespace store_testing;

// Built from the counter alone, so writer and reader arrive at the same id without passing it
// along.
ContainerID map_id(Counter c) { return ContainerID::normal(7, c, ContainerType{ContainerKind::Map}); }

// `n` Map containers under the root map "top", each holding {"k": its number}, exported.
Bytes many_maps(int n) {
  StoreWorld w;
  // The root has an entry of its own, so many_maps(3) stores four containers.
  const ContainerIdx top = w.root("top", ContainerKind::Map);
  for (int i = 0; i < n; ++i) {
    const ContainerIdx m = w.child(top, map_id(i));
    // The value equals the counter in the map's id, so a read that lands on the wrong container
    // gives a wrong number.
    w.map_set(m, "k", VornValue::from_i64(i));
  }
  return w.export_state();
}

// A probe for writes: entries that came with an imported table are not counted until they are
// written again, so the count rises by one when one imported container is rewritten. The cast is
// to a reference and throws if the store is of another type.
std::size_t mem_entries(const SharedKvStore& kv) {
  auto g = kv->lock();
  return dynamic_cast<MemKvStore&>(**g).mem_entries();
}

TEST(ContainerStoreLoading, MissingContainerIsCreatedEmptyAndWrittenOnFlush) {
  StoreWorld w;
  const ContainerID id = ContainerID::root("fresh", ContainerType{ContainerKind::List});
  EXPECT_FALSE(w.store.contains_id(id).value());
  const ContainerIdx idx = w.root("fresh", ContainerKind::List);
  EXPECT_TRUE(w.store.contains_id(id).value());
  // Not yet written: contains_id() already answers true from the wrapper, while the key-value
  // store has no entry until the flush.
  EXPECT_FALSE(w.store.inner().slot(idx)->flushed);
  EXPECT_FALSE(locked_kv_get(w.store.inner().kv(), container_id_to_bytes(id)).value());
  ASSERT_TRUE(w.store.encode_into_kv());
  auto stored = locked_kv_get(w.store.inner().kv(), container_id_to_bytes(id)).value();
  ASSERT_TRUE(stored);
  // list, depth 1, no parent, no elements
  EXPECT_EQ(std::vector<std::uint8_t>(stored->data(), stored->data() + 4), bytes_of({1, 1, 0, 0}));
}

TEST(ContainerStoreLoading, LazyImportDecodesNothingUntilAsked) {
  const Bytes table = many_maps(3);
  Reader r;
  // The table carries no frontiers, which is a success with an empty optional, not an error.
  EXPECT_EQ(r.store.import_lazy(table).value(), std::nullopt);
  EXPECT_EQ(r.store.inner().loaded_count(), 0u);
  EXPECT_EQ(r.store.inner().load_level(), InnerStore::kSlotsOnly);
  const ContainerIdx m1 = r.idx(map_id(1));
  EXPECT_EQ(r.store.inner().map_get(m1, "k").value(), VornValue::from_i64(1));
  const ContainerWrapper* w = r.store.inner().slot(m1);
  ASSERT_NE(w, nullptr);
  // The value was read straight from the stored bytes and cached; the wrapper still has no decoded
  // state.
  EXPECT_TRUE(w->is_lazy());
  EXPECT_TRUE(w->has_cached_value());
  EXPECT_EQ(r.store.inner().loaded_count(), 1u);
  // The stored parent is known without loading the parent.
  EXPECT_EQ(r.arena.get_parent(m1).kind, ParentLookup::Kind::Parent);
  EXPECT_EQ(r.arena.idx_to_id(r.arena.get_parent(m1).parent), ContainerID::root("top", ContainerType{ContainerKind::Map}));

  // Registering reads the keys alone, so the load level rises while the number of wrappers stays
  // at one.
  ASSERT_TRUE(r.store.inner().register_all_ids());
  EXPECT_EQ(r.store.inner().load_level(), InnerStore::kIdsRegistered);
  EXPECT_EQ(r.store.inner().loaded_count(), 1u);
  ASSERT_TRUE(r.store.inner().load_all());
  EXPECT_EQ(r.store.inner().load_level(), InnerStore::kFullyLoaded);
  // The three maps and their root.
  EXPECT_EQ(r.store.inner().loaded_count(), 4u);
}

TEST(ContainerStoreEviction, ReadsKeepAtMostTheLimitOfDecodedValues) {
  // One more than the default limit of 2048, so a single pass already forces an eviction.
  const Bytes table = many_maps(2049);
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(table));
  const std::size_t before = mem_entries(r.store.inner().kv());
  for (int i = 0; i < 2049; ++i)
    ASSERT_EQ(r.store.inner().map_get(r.idx(map_id(i)), "k").value(), VornValue::from_i64(i));
  // The last read pushed out one earlier container; without eviction this would be 2049.
  EXPECT_EQ(r.store.inner().loaded_count(), 2048u);
  EXPECT_TRUE(r.store.inner().evicted());
  // An evicted container loads again from its entry.
  for (int i = 0; i < 2049; ++i) ASSERT_EQ(r.store.inner().map_get(r.idx(map_id(i)), "k").value(), VornValue::from_i64(i));
  EXPECT_EQ(r.store.inner().loaded_count(), 2048u);
  // Nothing read was written back.
  ASSERT_TRUE(r.store.encode_into_kv());
  // Equal counts show that neither reading nor evicting marked a container as changed.
  EXPECT_EQ(mem_entries(r.store.inner().kv()), before);
}

TEST(ContainerStoreEviction, RecentReadSurvivesAndEditedStateIsNeverDropped) {
  const Bytes table = many_maps(6);
  Reader r;
  // Lowers the limit to two, so that each eviction can be followed by hand.
  r.config.config_number_cell->store(2);
  ASSERT_TRUE(r.store.import_lazy(table));
  auto read = [&](int i) { ASSERT_TRUE(r.store.inner().map_get(r.idx(map_id(i)), "k")); };
  auto loaded = [&](int i) { return r.store.inner().slot(r.idx(map_id(i))) != nullptr; };
  // Container 0 is fetched for editing first. Dropping it later would lose changes that the
  // key-value store does not have, so it must outlive all the reads below.
  const ContainerIdx edited = r.idx(map_id(0));
  ASSERT_TRUE(r.store.get_decoded_state(edited));
  read(0);  // a decoded state is not queued
  EXPECT_EQ(r.store.inner().eviction_queue_len(), 0u);
  // Reading 1, 2 and 3 against a limit of two drops 1, the oldest, and leaves 2 and 3.
  for (int i = 1; i <= 3; ++i) read(i);
  EXPECT_TRUE(loaded(0));
  EXPECT_FALSE(loaded(1));
  EXPECT_TRUE(loaded(2) && loaded(3));
  // 2 is older than 3, but read again it gets a second chance.
  read(2);
  // The queue is over its limit again. 2 is at the front but was read since it was queued, so it
  // is passed over and 3 goes instead.
  read(4);
  EXPECT_TRUE(loaded(2));
  EXPECT_FALSE(loaded(3));
  EXPECT_TRUE(loaded(4));
  // Five further reads turn the queue over completely, yet container 0 is still there, because it
  // was never put in the queue.
  for (int i = 1; i < 6; ++i) read(i);
  EXPECT_TRUE(loaded(0));
  EXPECT_EQ(r.store.inner().loaded_count(), 3u);  // the edited one and two lazy ones
}

TEST(ContainerStoreFlush, ExportWritesOnlyChangedContainersAndIsStable) {
  const Bytes table = many_maps(20);
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(table));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(r.store.inner().map_get(r.idx(map_id(i)), "k"));
  ASSERT_TRUE(r.store.get_state(r.idx(map_id(3))));  // decoded, not changed
  const std::size_t before = mem_entries(r.store.inner().kv());
  ASSERT_TRUE(r.store.encode_into_kv());
  EXPECT_EQ(mem_entries(r.store.inner().kv()), before);

  // Fetching the state this way marks the container for writing, unlike the get_state() call
  // above.
  auto* st = r.store.get_decoded_state(r.idx(map_id(5))).value();
  // Lamport 100 is above the 0 to 19 that many_maps(20) hands out, as for an edit made after them.
  std::get<std::unique_ptr<MapState>>(*st)->apply_local_op(MapSet{"k", VornValue::from_i64(500)}, IdFull{9, 100, 0});
  ASSERT_TRUE(r.store.encode_into_kv());
  // One entry more for one edited container; the 19 others and the root were not rewritten.
  EXPECT_EQ(mem_entries(r.store.inner().kv()), before + 1);
  const Bytes first = r.store.export_state().value();
  // With no edit in between, a second export must give the same bytes.
  const Bytes second = r.store.export_state().value();
  EXPECT_EQ(first, second);

  // A new reader sees only what the bytes hold: the edited map has its new value and its neighbour
  // the old one.
  Reader again;
  ASSERT_TRUE(again.store.import_lazy(first));
  EXPECT_EQ(again.store.inner().map_get(again.idx(map_id(5)), "k").value(), VornValue::from_i64(500));
  EXPECT_EQ(again.store.inner().map_get(again.idx(map_id(6)), "k").value(), VornValue::from_i64(6));
}

TEST(ContainerStoreImport, LazyAndEagerImportsGiveEqualValues) {
  StoreWorld w;
  const ContainerIdx top = w.root("top", ContainerKind::Map);
  const ContainerIdx list = w.child(top, ContainerID::normal(7, 50, ContainerType{ContainerKind::List}));
  const ContainerIdx text = w.root("markdown", ContainerKind::Text);
  const ContainerIdx tree = w.root("tree", ContainerKind::Tree);
  w.map_set(top, "list", VornValue::container(ContainerID::normal(7, 50, ContainerType{ContainerKind::List})));
  w.list_push(list, VornValue::from_string("x"));
  w.type(text, "some text");
  w.tree_node(tree, TreeID{7, 9});
  const Bytes table = w.export_state();

  Reader lazy, eager;
  ASSERT_TRUE(lazy.store.import_lazy(table));
  ASSERT_TRUE(eager.store.import_and_load(table, std::nullopt));
  // Root map, list, text and tree. The lazy reader has loaded none of them at this point.
  EXPECT_EQ(eager.store.inner().loaded_count(), 4u);
  EXPECT_EQ(lazy.store.inner().loaded_count(), 0u);
  // These indices come from the writer's arena, so each is turned into an id and looked up anew in
  // both readers.
  for (ContainerIdx idx : {top, list, text, tree}) {
    const ContainerID id = w.arena.idx_to_id(idx).value();
    SCOPED_TRACE(debug_text(std::vector<ContainerID>{id}));
    // The writer's live value is the reference, so an error shared by both import paths would
    // still show.
    const VornValue expected = w.store.inner().slot(idx)->get_value(idx, 7).value();
    auto a = lazy.store.inner().peek_value(lazy.idx(id)).value();
    auto b = eager.store.inner().peek_value(eager.idx(id)).value();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->second, expected);
    EXPECT_EQ(b->second, expected);
    EXPECT_EQ(a->first, b->first);
  }
  // The eager import learnt the parent links from the entries.
  EXPECT_EQ(eager.arena.parent_link(eager.idx(w.arena.idx_to_id(list).value())),
            std::optional<std::optional<ContainerIdx>>(eager.idx(w.arena.idx_to_id(top).value())));
  EXPECT_EQ(lazy.store.inner().loaded_count(), 0u);  // peeks keep nothing
}

TEST(ContainerStoreImport, OverlayEntriesWinAndFrontiersKeyIsTakenOut) {
  StoreWorld base;
  const ContainerIdx m = base.root("m", ContainerKind::Map);
  base.map_set(m, "v", VornValue::from_i64(1));
  // Exists so that the base table holds more than the one container whose value changes.
  const ContainerIdx only_base = base.root("only", ContainerKind::Counter);
  base.state<CounterState>(only_base).value = 4;
  const Bytes base_table = base.export_state();
  // Made after the base table was exported, so the two tables disagree on "m": 1 in the base and 2
  // in the overlay.
  base.map_set(m, "v", VornValue::from_i64(2));
  const Bytes overlay = base.export_state();

  Reader r;
  ASSERT_TRUE(r.store.import_and_load(base_table, overlay));
  EXPECT_EQ(r.store.inner().map_get(r.idx(ContainerID::root("m", ContainerType{ContainerKind::Map})), "v").value(),
            VornValue::from_i64(2));

  // A table carrying "fr" gives its frontiers, and the key is gone from the store.
  SharedKvStore kv = locked_kv_clone_store(base.store.inner().kv());
  // Two ids, so the round trip covers more than a single-id frontier.
  const Frontiers f = Frontiers::from_id_list(std::vector<ID>{{3, 4}, {1, 9}});
  locked_kv_set(kv, as_bytes("fr"), Bytes::take(f.encode()));
  const Bytes with_fr = locked_kv_export_all(kv).value();
  Reader lazy;
  EXPECT_EQ(lazy.store.import_lazy(with_fr).value(), std::optional<Frontiers>(f));
  EXPECT_FALSE(locked_kv_contains_key(lazy.store.inner().kv(), as_bytes("fr")).value());

  // These bytes do not decode as frontiers. The whole import fails then, although the container
  // entries are intact.
  locked_kv_set(kv, as_bytes("fr"), Bytes::copy(bytes_of({5, 1})));
  Reader broken;
  auto r2 = broken.store.import_lazy(locked_kv_export_all(kv).value());
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().to_string(), "Decode error: (Decode Frontiers error)");
}

TEST(ContainerStoreImport, RefusedTablesAndKeysAreDecodeErrors) {
  Reader r;
  // Not a table at all, which even a lazy import notices.
  auto bad = r.store.import_lazy(Bytes::copy(bytes_of({1, 2, 3})));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<err::DecodeError>());

  SharedKvStore kv = new_mem_kv();
  // Here the table itself is well formed, but one key is not a container id.
  locked_kv_set(kv, as_bytes("xyz"), Bytes::copy(bytes_of({5, 1, 0})));
  const Bytes table = locked_kv_export_all(kv).value();
  Reader eager;
  // Loading eagerly has to decode each key, so the bad one is reported by the import itself.
  auto e = eager.store.import_and_load(table, std::nullopt);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "Decode error: (Decode container id failed)");
  Reader lazy;
  ASSERT_TRUE(lazy.store.import_lazy(table));
  // The lazy import accepted the same table because it had not decoded the keys. The error comes
  // up in the first pass over all entries, with the same text.
  EXPECT_EQ(lazy.store.inner().load_all().error().to_string(), "Decode error: (Decode container id failed)");
  EXPECT_EQ(lazy.store.inner().register_all_ids().error().to_string(), "Decode error: (Decode container id failed)");
}

TEST(ContainerStoreFlush, EmptyOmittedRootsAreRemoved) {
  StoreWorld w;
  const ContainerID md = ContainerID::root("markdown", ContainerType{ContainerKind::Text});
  const auto key = container_id_to_bytes(md);
  const ContainerIdx text = w.root("markdown", ContainerKind::Text);
  w.type(text, "hi");
  // Puts an entry in the key-value store first, so that the later check shows a removal and not
  // merely an entry that was skipped.
  w.export_state();
  ASSERT_TRUE(locked_kv_contains_key(w.store.inner().kv(), key).value());

  // Being listed here is not enough to lose the entry; the root must also be empty when the store
  // is flushed.
  omit_when_empty_roots(w.config).value.insert(md);
  ASSERT_TRUE(w.state<RichtextState>(text).delete_text(0, 2, PosType::Unicode));
  w.export_state();
  EXPECT_FALSE(locked_kv_contains_key(w.store.inner().kv(), key).value());
  // Removing the entry settles the wrapper just as writing it would, so nothing is left pending.
  EXPECT_TRUE(w.store.inner().slot(text)->flushed);

  // Typing marks the container as changed again, and the next export brings the entry back.
  w.type(text, "back");
  w.export_state();
  EXPECT_TRUE(locked_kv_contains_key(w.store.inner().kv(), key).value());
}

TEST(ContainerStoreFlush, OmittedRootsJudgedOnlyByKnownValues) {
  struct Case {
    const char* name;
    double value;
    bool kept;
  };
  // Negative zero compares equal to zero and so counts as empty. NaN equals nothing, not even
  // itself, and so has to be kept.
  const Case cases[] = {{"zero", 0.0, false},
                        {"negative zero", -0.0, false},
                        {"nan", std::numeric_limits<double>::quiet_NaN(), true},
                        {"one", 1.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so no omitted root or entry carries over to the next.
    StoreWorld w;
    const ContainerID id = ContainerID::root(c.name, ContainerType{ContainerKind::Counter});
    const ContainerIdx idx = w.root(c.name, ContainerKind::Counter);
    w.state<CounterState>(idx).value = c.value;
    omit_when_empty_roots(w.config).value.insert(id);
    w.export_state();
    EXPECT_EQ(locked_kv_contains_key(w.store.inner().kv(), container_id_to_bytes(id)).value(), c.kept);
  }

  // An omitted root that is stored empty but never read keeps its entry.
  StoreWorld src;
  const ContainerID md = ContainerID::root("markdown", ContainerType{ContainerKind::Text});
  src.root("markdown", ContainerKind::Text);
  const Bytes table = src.export_state();
  Reader r;
  omit_when_empty_roots(r.config).value.insert(md);
  // Eager loading creates the wrapper but does not read the text, so whether it is empty is not
  // yet known, and the export leaves the entry alone.
  ASSERT_TRUE(r.store.import_and_load(table, std::nullopt));
  ASSERT_TRUE(r.store.export_state());
  EXPECT_TRUE(locked_kv_contains_key(r.store.inner().kv(), container_id_to_bytes(md)).value());
  // Once its value is read, it is judged empty and removed.
  ASSERT_TRUE(r.store.inner().get_wrapper_mut(r.idx(md)).value()->text_len_utf8(r.idx(md), 1));
  // The container was only read, not edited, so the removal does not depend on it being marked as
  // changed.
  ASSERT_TRUE(r.store.export_state());
  EXPECT_FALSE(locked_kv_contains_key(r.store.inner().kv(), container_id_to_bytes(md)).value());
}

TEST(ContainerStoreLoading, LoadAllKeepsNewerWrappers) {
  const Bytes table = many_maps(3);
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(table));
  const ContainerIdx m = r.idx(map_id(2));
  // Edits container 2 before the rest is loaded. Its stored entry still says 2, and the slot now
  // says -2.
  auto* st = r.store.get_decoded_state(m).value();
  std::get<std::unique_ptr<MapState>>(*st)->apply_local_op(MapSet{"k", VornValue::from_i64(-2)}, IdFull{9, 100, 0});
  // Must fill only the slots that are still empty; reloading this container from its entry would
  // undo the edit.
  ASSERT_TRUE(r.store.inner().load_all());
  EXPECT_EQ(r.store.inner().map_get(m, "k").value(), VornValue::from_i64(-2));
  // The edit is still waiting to be written, so the load must not have marked it as done.
  EXPECT_FALSE(r.store.inner().slot(m)->flushed);
}

TEST(ContainerStoreLoading, TreeAndMovableListIdsFromStoreAndSlots) {
  StoreWorld w;
  const ContainerIdx top = w.root("top", ContainerKind::Map);
  const ContainerIdx tree_root = w.root("t", ContainerKind::Tree);
  const ContainerIdx list_root = w.root("l", ContainerKind::MovableList);
  const ContainerIdx tree = w.child(top, ContainerID::normal(7, 1, ContainerType{ContainerKind::Tree}));
  const ContainerIdx mlist = w.child(top, ContainerID::normal(7, 2, ContainerType{ContainerKind::MovableList}));
  // Neither a tree nor a movable list, so it must be missing from the result, as must the map
  // "top".
  w.root("other", ContainerKind::List);
  const Bytes table = w.export_state();

  Reader r;
  ASSERT_TRUE(r.store.import_lazy(table));
  const ContainerID loaded_only = ContainerID::root("new", ContainerType{ContainerKind::Tree});
  // Made after the import and not flushed, so it exists only as a wrapper. The other four expected
  // containers are known only from the stored entries, so both sources have to be searched.
  const ContainerIdx fresh = r.store.get_or_create_wrapper(loaded_only).value();
  auto ids = r.store.inner().tree_and_movable_list_ids().value();
  // Both lists are sorted before comparing, so the test does not depend on the order in which the
  // ids are found.
  std::sort(ids.begin(), ids.end());
  std::vector<ContainerIdx> expected{fresh};
  // The expected containers are translated into the reader's arena, since the result uses its
  // indices.
  for (ContainerIdx i : {tree_root, list_root, tree, mlist}) expected.push_back(r.idx(w.arena.idx_to_id(i).value()));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
}

TEST(ContainerStoreShallowRoot, KeepsMatchingBytesAndRewritesOthers) {
  StoreWorld w;
  const ContainerIdx m = w.root("m", ContainerKind::Map);
  w.map_set(m, "a", VornValue::from_i64(1));
  w.export_state();
  const Frontiers f = Frontiers(ID{7, 3});
  SharedKvStore kv = locked_kv_clone_store(w.store.inner().kv());
  // Labels the table with frontiers `f`, which the two decodes below compare with the frontiers
  // they are asked for.
  locked_kv_set(kv, as_bytes("fr"), Bytes::take(f.encode()));
  const Bytes table = locked_kv_export_all(kv).value();

  Reader same;
  EXPECT_EQ(same.store.decode_shallow_root_store(table, f, same.config).value(), std::optional<Frontiers>(f));
  ASSERT_NE(same.store.shallow_root_store(), nullptr);
  // Compares addresses, not contents: when the frontiers match, the given bytes are kept without
  // copying or encoding them again.
  EXPECT_EQ(same.store.shallow_root_store()->bytes.data(), table.data());
  auto snap = same.store.shallow_root_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->first, table);

  Reader other;
  const Frontiers g = Frontiers(ID{7, 9});
  // Asks for other frontiers than the table names. The call still returns those found in the
  // table, while the bytes it keeps are rewritten to carry `g`.
  EXPECT_EQ(other.store.decode_shallow_root_store(table, g, other.config).value(), std::optional<Frontiers>(f));
  const Bytes rewritten = other.store.shallow_root_store()->bytes;
  EXPECT_NE(rewritten, table);
  Reader check;
  // Importing the rewritten bytes reads their label back, which shows that it is now `g`.
  EXPECT_EQ(check.store.import_lazy(rewritten).value(), std::optional<Frontiers>(g));
  // The states themselves are those of the table.
  auto g2 = other.store.shallow_root_store()->store.lock();
  const ContainerIdx mi = other.idx(ContainerID::root("m", ContainerType{ContainerKind::Map}));
  EXPECT_EQ(g2->map_get(mi, "a").value(), VornValue::from_i64(1));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(ContainerStoreLoading, StateReadsKeepOrClearFlushedAndAnswerNoneForUnknownContainers) {
  const Bytes table = many_maps(3);
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(table));
  EXPECT_TRUE(r.store.contains_id(map_id(1)).value());
  // An id found nowhere is a plain false, not an error.
  EXPECT_FALSE(r.store.contains_id(map_id(99)).value());
  EXPECT_EQ(r.store.inner().loaded_count(), 0u);  // answered from the state store

  // Known to the arena but absent from the store. All three lookups must succeed with a null
  // pointer, so callers have to check for an error and for null separately.
  const ContainerIdx nowhere = r.idx(map_id(99));
  EXPECT_EQ(r.store.get_state(nowhere).value(), nullptr);
  EXPECT_EQ(r.store.get_state_mut(nowhere).value(), nullptr);
  EXPECT_EQ(r.store.inner().get_wrapper_mut(nowhere).value(), nullptr);
  // The failed lookups left no empty wrapper behind, unlike get_or_create_wrapper(), which would
  // have made one.
  EXPECT_EQ(r.store.inner().loaded_count(), 0u);

  const ContainerIdx read = r.idx(map_id(1));
  ASSERT_NE(r.store.get_state(read).value(), nullptr);
  EXPECT_TRUE(r.store.inner().slot(read)->flushed);
  const ContainerIdx edited = r.idx(map_id(2));
  ASSERT_NE(r.store.get_state_mut(edited).value(), nullptr);
  // The flag is cleared when the state is handed out, before any edit, so a caller that changes
  // nothing still causes a write.
  EXPECT_FALSE(r.store.inner().slot(edited)->flushed);
}

// A stored entry must be of the kind its key names, or a state of one kind would reach the code
// of another.
TEST(ContainerStoreLoading, EntryOfAnotherKindThanItsKeyIsRefused) {
  Reader r;
  const ContainerID list = ContainerID::root("l", ContainerType{ContainerKind::List});
  locked_kv_set(r.store.inner().kv(), container_id_to_bytes(list), Bytes::copy(bytes_of({5, 1, 0})));  // a counter
  const ContainerIdx idx = r.idx(list);
  // Generic because the four calls return different result types; a success becomes "no error" and
  // so fails the comparison.
  auto text = [](const auto& result) { return result ? std::string("no error") : result.error().to_string(); };
  const std::string expected = "Decode error: (Decode container state failed)";
  EXPECT_EQ(text(r.store.get_state(idx)), expected);
  EXPECT_EQ(text(r.store.get_decoded_state(idx)), expected);
  EXPECT_EQ(text(r.store.inner().peek_value(idx)), expected);
  EXPECT_EQ(text(r.store.inner().stored_parent(idx)), expected);
  // A refused entry leaves no wrapper, so later reads meet the same error instead of a half-loaded
  // container.
  EXPECT_EQ(r.store.inner().loaded_count(), 0u);
}

}  // namespace
}  // namespace vorn
