/*
 * Exercises the questions asked about the container tree: what the roots reach, whether a
 * container is deleted, and where it sits. The reachability cases write a tree in a StoreWorld,
 * export it and import it lazily into a Reader, so the walk meets stored entries instead of live
 * wrappers. The deletion, path and position cases ask the StoreWorld's own store and edit its
 * states between calls to see the answers change. The deletion cases also look into the cache they
 * pass in, because which of its two sets a proof lands in is part of the contract.
 */
#include "crdt/state/container_store/container_paths.h"

#include <gtest/gtest.h>

#include "crdt/common/diag_log.h"
#include "crdt/common/mergeable.h"
#include "crdt/state/container_store/container_store_fixture.h"

namespace vorn {
namespace {

using namespace store_testing;

const ContainerID kTop = ContainerID::root("top", ContainerType{ContainerKind::Map});
const ContainerID kMid = ContainerID::normal(7, 100, ContainerType{ContainerKind::Map});
const ContainerID kLeaf = ContainerID::normal(7, 101, ContainerType{ContainerKind::List});
const ContainerID kTreeRoot = ContainerID::root("tree", ContainerType{ContainerKind::Tree});
// Shares peer and counter with TreeID{7, 50}; that match ties this map to the tree node, and the
// path test expects the map's position to be that node.
const ContainerID kNodeMeta = ContainerID::normal(7, 50, ContainerType{ContainerKind::Map});  // node 50@7

// top {"mid": mid {"leaf": leaf [1]}}, a tree with node 50@7 whose metadata map holds "x", and
// a map with no parent that is no root.
struct Nested : StoreWorld {
  ContainerIdx top, mid, leaf, tree, meta, detached;
  Nested() {
    top = root("top", ContainerKind::Map);
    mid = child(top, kMid);
    leaf = child(mid, kLeaf);
    map_set(top, "mid", VornValue::container(kMid));
    map_set(mid, "leaf", VornValue::container(kLeaf));
    list_push(leaf, VornValue::from_i64(1));
    tree = root("tree", ContainerKind::Tree);
    next = 50;
    tree_node(tree, TreeID{7, 50});
    meta = child(tree, kNodeMeta);
    map_set(meta, "x", VornValue::from_bool(true));
    detached = *arena.register_container(ContainerID::normal(7, 300, ContainerType{ContainerKind::Map}));
  }
};

// The expected set has five containers although Nested makes six: `detached` is left out because
// neither root leads to it.
TEST(ContainerReachability, WalksStoredContainersWithoutLoadingThem) {
  Nested w;
  const Bytes table = w.export_state();
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(table));
  const ContainerIdx roots[] = {r.idx(kTop), r.idx(kTreeRoot)};
  auto reached = collect_reachable_containers(r.store, roots);
  ASSERT_TRUE(reached) << reached.error().to_string();
  const std::unordered_set<ContainerIdx> expected{r.idx(kTop), r.idx(kMid), r.idx(kLeaf), r.idx(kTreeRoot),
                                                  r.idx(kNodeMeta)};
  EXPECT_EQ(*reached, expected);
  // The lazy import leaves the slots empty and a peek builds only a temporary wrapper, so the
  // count stays at zero; a walk that went through get_wrapper_mut would raise it.
  EXPECT_EQ(r.store.inner().loaded_count(), 0u);
  // The outer optional tells whether the arena knows the link and the inner one names the parent,
  // so this expects a known link from leaf to mid.
  EXPECT_EQ(r.arena.parent_link(r.idx(kLeaf)), std::optional<std::optional<ContainerIdx>>(r.idx(kMid)));
}

// The walk starts from `a` alone. It finds mid through the value held in `a`, then reads mid's own
// entry, which names `b`, and the error must quote both parents.
TEST(ContainerReachability, ParentThatDisagreesWithTheHolderIsRefused) {
  StoreWorld w;
  const ContainerIdx a = w.root("a", ContainerKind::Map);
  const ContainerIdx b = w.root("b", ContainerKind::Map);
  w.child(b, kMid);  // stored under b …
  w.map_set(a, "held", VornValue::container(kMid));  // … but held by a
  const Bytes table = w.export_state();
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(table));
  const ContainerIdx roots[] = {r.idx(ContainerID::root("a", ContainerType{ContainerKind::Map}))};
  auto reached = collect_reachable_containers(r.store, roots);
  ASSERT_FALSE(reached);
  EXPECT_EQ(reached.error().to_string(),
            "Decode error: (container Normal(Map 100@7) expects parent Some(Root(\"a\" Map)), but its snapshot state "
            "encodes parent Some(Root(\"b\" Map)))");
  (void)b;
}

TEST(ContainerReachability, RegisteredParentMustAgreeToo) {
  Nested w;
  // The arena already links mid under the tree root: the walk from top refuses it.
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(w.export_state()));
  // The stored entry still names top, in agreement with the map that holds mid, so this
  // contradicting link in the arena is the only thing that can make the walk fail.
  r.arena.link_parent(r.idx(kMid), r.idx(kTreeRoot));
  const ContainerIdx roots[] = {r.idx(kTop)};
  auto reached = collect_reachable_containers(r.store, roots);
  ASSERT_FALSE(reached);
  EXPECT_NE(reached.error().to_string().find("but its registered parent is Some(Root(\"tree\" Tree))"), std::string::npos);
}

// The map holds only a marker, and the child is never created in the writer, so there is no entry
// to read for it. Its id is derived from the parent's id, the key and the kind, and the walk must
// still count it as reached.
TEST(ContainerReachability, MergeableMarkerReachesAChildWithoutAnEntry) {
  StoreWorld w;
  const ContainerIdx top = w.root("top", ContainerKind::Map);
  const ContainerType text{ContainerKind::Text};
  w.map_set(top, "notes", mergeable_marker(kTop, "notes", text));
  const ContainerID child = mergeable_child_id(kTop, "notes", text);
  const Bytes table = w.export_state();
  Reader r;
  ASSERT_TRUE(r.store.import_lazy(table));
  const ContainerIdx roots[] = {r.idx(kTop)};
  auto reached = collect_reachable_containers(r.store, roots);
  ASSERT_TRUE(reached) << reached.error().to_string();
  EXPECT_TRUE(reached->contains(r.idx(child)));
  // Walked from the child as a root, it expects the map it derives from.
  const ContainerIdx from_child[] = {r.idx(child)};
  auto again = collect_reachable_containers(r.store, from_child);
  ASSERT_TRUE(again);
  // Only the child comes back: expecting a parent does not add that parent to the reached set.
  EXPECT_EQ(*again, std::unordered_set<ContainerIdx>{r.idx(child)});
}

// Dropping mid from top cuts off leaf as well. One question about leaf therefore records both
// containers below the cut, while top, which is still alive, stays out of the cache.
TEST(ContainerDeletion, MapAncestorDropProvesDeletionOnceAndCachesIt) {
  Nested w;
  DeadContainersCache cache;
  EXPECT_FALSE(is_container_deleted(w.store, cache, w.leaf).value());
  EXPECT_FALSE(is_container_deleted(w.store, cache, w.top).value());
  w.map_set(w.top, "mid", std::nullopt);
  EXPECT_TRUE(is_container_deleted(w.store, cache, w.leaf).value());
  EXPECT_EQ(cache.under_map_or_list, (std::unordered_set<ContainerIdx>{w.leaf, w.mid}));
  EXPECT_TRUE(cache.under_tree_or_movable_list.empty());
  // Answered from the cache even once the map holds it again.
  w.map_set(w.top, "mid", VornValue::container(kMid));
  EXPECT_TRUE(is_container_deleted(w.store, cache, w.leaf).value());
  // Detached containers are deleted, uncached.
  DeadContainersCache fresh;
  EXPECT_TRUE(is_container_deleted(w.store, fresh, w.detached).value());
  EXPECT_TRUE(fresh.under_map_or_list.empty());
}

// The same proof with a Tree as the holder goes to the other set, since a later move can bring the
// node back while a drop from a Map is taken as stable.
TEST(ContainerDeletion, DeletedTreeNodeCachesUnderTreeOnly) {
  Nested w;
  DeadContainersCache cache;
  EXPECT_FALSE(is_container_deleted(w.store, cache, w.meta).value());
  ASSERT_TRUE(w.state<TreeState>(w.tree).apply_local_op(TreeOp{TreeOp::Kind::Delete, TreeID{7, 50}, std::nullopt, {}},
                                                         w.next_id()));
  EXPECT_TRUE(is_container_deleted(w.store, cache, w.meta).value());
  EXPECT_EQ(cache.under_tree_or_movable_list, std::unordered_set<ContainerIdx>{w.meta});
  EXPECT_TRUE(cache.under_map_or_list.empty());
}

TEST(ContainerPaths, PathsFromTheRootAndMissingOnes) {
  Nested w;
  auto path = container_path(w.store, w.leaf).value();
  ASSERT_TRUE(path);
  // A path runs from the root downwards and includes both ends. The root's own step uses its name
  // as the key, so asking for top alone gives just the first of these steps.
  const std::vector<PathStep> expected{{kTop, ContainerPosition::of_key("top")},
                                       {kMid, ContainerPosition::of_key("mid")},
                                       {kLeaf, ContainerPosition::of_key("leaf")}};
  EXPECT_EQ(*path, expected);
  auto root_path = container_path(w.store, w.top).value();
  EXPECT_EQ(root_path, std::optional(std::vector<PathStep>{expected[0]}));
  auto node_path = container_path(w.store, w.meta).value();
  ASSERT_TRUE(node_path);
  EXPECT_EQ(node_path->back().position, ContainerPosition::of_node(TreeID{7, 50}));

  // Both missing paths answer none without an error, so the log is what tells them apart:
  // `detached` has no parent to ask, whereas leaf has a chain of parents that breaks where top no
  // longer holds mid.
  std::vector<std::string> logged;
  set_log_sink([&](const LogRecord& r) { logged.push_back(r.message); }, LogLevel::Info);
  EXPECT_EQ(container_path(w.store, w.detached).value(), std::nullopt);
  w.map_set(w.top, "mid", std::nullopt);
  EXPECT_EQ(container_path(w.store, w.leaf).value(), std::nullopt);
  // The sink writes to `logged` by reference, so it must be taken out before that local goes away
  // at the end of the test.
  set_log_sink({});
  EXPECT_EQ(logged, (std::vector<std::string>{"Missing parent - container is deleted", "Missing in parent's children"}));
}

TEST(ContainerChildPositions, EachParentKindPlacesItsChild) {
  StoreWorld w;
  const ContainerType map_kind{ContainerKind::Map};
  const ContainerType text_kind{ContainerKind::Text};
  const ContainerID held = ContainerID::normal(7, 900, map_kind);

  const ContainerIdx list = w.root("l", ContainerKind::List);
  w.list_push(list, VornValue::from_i64(1));
  w.list_push(list, VornValue::from_i64(2));
  w.list_push(list, VornValue::container(held));

  const ContainerIdx movable = w.root("ml", ContainerKind::MovableList);
  w.movable_push(movable, VornValue::from_i64(1));
  w.movable_push(movable, VornValue::container(held));
  // Removes the first of two elements, so `held` moves from position 1 to position 0. An answer of
  // 1 would mean that the deleted element was still being counted.
  w.state<MovableListState>(movable).apply_local_op(DeleteSpanWithId{{}, DeleteSpan{0, 1}}, w.next_id());

  const ContainerIdx top = w.root("top", ContainerKind::Map);
  const ContainerIdx other_map = w.root("other", ContainerKind::Map);
  w.map_set(top, "k", mergeable_marker(kTop, "k", text_kind));
  w.map_set(top, "copied", mergeable_marker(kTop, "k", text_kind));  // a marker of another key
  const ContainerID mergeable_text = mergeable_child_id(kTop, "k", text_kind);
  // The key "copied" holds a marker made for "k", so it does not match the child derived from
  // "copied", and the expected position of that child is none.
  const ContainerID copied_text = mergeable_child_id(kTop, "copied", text_kind);

  const ContainerIdx text = w.root("t", ContainerKind::Text);
  const ContainerIdx counter = w.root("c", ContainerKind::Counter);
  w.type(text, "abc");

  using P = std::optional<ContainerPosition>;
  struct Case {
    const char* name;
    ContainerIdx parent;
    ContainerID child;
    P expected;
  };
  // Each row asks one parent about one child. Where `expected` is none the call must still
  // succeed: a parent that does not hold the child, or whose kind holds no children, is an
  // ordinary answer and not an error.
  const std::vector<Case> cases = {
      {"third element of a list", list, held, ContainerPosition::of_seq(2)},
      {"movable list counts alive elements", movable, held, ContainerPosition::of_seq(0)},
      {"mergeable child under its key", top, mergeable_text, ContainerPosition::of_key("k")},
      {"marker copied from another key", top, copied_text, std::nullopt},
      {"mergeable child asked of a list", list, mergeable_text, std::nullopt},
      {"mergeable child asked of another map", other_map, mergeable_text, std::nullopt},
      {"a list that does not hold it", list, ContainerID::normal(7, 901, map_kind), std::nullopt},
      {"text parent", text, held, std::nullopt},
      {"counter parent", counter, held, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = child_position(w.store, c.parent, c.child);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
  // Overwriting or deleting the marker detaches the mergeable child.
  w.map_set(top, "k", VornValue::from_i64(3));
  EXPECT_EQ(child_position(w.store, top, mergeable_text).value(), std::nullopt);
  w.map_set(top, "k", std::nullopt);
  EXPECT_EQ(child_position(w.store, top, mergeable_text).value(), std::nullopt);
}

}  // namespace
}  // namespace vorn
