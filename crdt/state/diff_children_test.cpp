/*
 * Checks which children the event and internal forms of a diff report, how NewChildren sorts them
 * by its flags, which indices the target filter accepts, and when resolve_event_diff drops a diff
 * as empty. The diffs are built by hand and run against a fresh SharedArena where indices are
 * needed. Because visiting registers children as a side effect, the tests also read the arena
 * afterwards to tell a visited child from a skipped one.
 */
#include "crdt/state/diff_children.h"

#include <gtest/gtest.h>

#include <vector>

#include "crdt/common/mergeable.h"
#include "crdt/delta/delta_rope.h"
#include "crdt/state/state_diff.h"

namespace vorn {
namespace {

ContainerType diff_children_kind(ContainerKind k) { return ContainerType{k, 0}; }

// Keeps the visiting order and any duplicates, which a set would hide. The status is checked with
// EXPECT, so a refusal marks the test failed but still returns what was gathered.
std::vector<ContainerIdx> children(const EventDiff& d, const SharedArena& arena) {
  std::vector<ContainerIdx> out;
  EXPECT_TRUE(visit_child_containers(d, arena, [&](ContainerIdx i) { out.push_back(i); }).has_value());
  return out;
}

TEST(DiffChildren, OnlyInsertedSetAndCreatedContainersCount) {
  SharedArena arena;
  const ContainerID a = ContainerID::normal(1, 0, diff_children_kind(ContainerKind::Map));
  const ContainerID b = ContainerID::normal(1, 1, diff_children_kind(ContainerKind::Text));

  DeltaBuilder<ListPayload> list;
  list.retain(2);
  list.insert({VornValue::from_i64(1), VornValue::container(a)});
  // The flag marks the run as moved, so b must be passed over before it gets registered; the
  // lookup of b below depends on that.
  list.insert({VornValue::container(b)}, ListDeltaMeta{true});  // moved, not inserted
  list.del(1);
  auto from_list = children(EventDiff::list(std::move(list).build()), arena);
  EXPECT_EQ(from_list, (std::vector<ContainerIdx>{*arena.id_to_idx(a)}));
  EXPECT_FALSE(arena.id_to_idx(b).has_value());

  MapDelta map;
  // A key can lack a value in two ways, an entry whose value is absent and no entry at all.
  // Neither brings a child, and neither does a plain number.
  map.updated.emplace("gone", MapValue{std::nullopt, 1, 1});
  map.updated.emplace("removed", std::nullopt);
  map.updated.emplace("plain", MapValue{VornValue::from_i64(3), 1, 1});
  EXPECT_TRUE(children(EventDiff::map(map), arena).empty());
  map.updated.emplace("child", MapValue{VornValue::container(b), 1, 1});
  auto from_map = children(EventDiff::map(map), arena);
  EXPECT_EQ(from_map, (std::vector<ContainerIdx>{*arena.id_to_idx(b)}));

  TreeDiff tree;
  tree.diff.push_back(TreeDiffItem{TreeID{5, 1}, TreeDiffItem::Action::Create, TreeParent::root()});
  tree.diff.push_back(TreeDiffItem{TreeID{5, 2}, TreeDiffItem::Action::Move, TreeParent::root()});
  tree.diff.push_back(TreeDiffItem{TreeID{5, 3}, TreeDiffItem::Action::Delete, TreeParent::deleted()});
  auto got = children(EventDiff::tree(tree), arena);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(arena.idx_to_id(got[0]),
            ContainerID::normal(5, 1, diff_children_kind(ContainerKind::Map)));  // registered on the way

  EXPECT_TRUE(children(EventDiff::counter(2), arena).empty());
  EXPECT_TRUE(children(EventDiff::unknown(), arena).empty());
}

// Of the list items only the insert counts, and of its two values only the container. Of the two
// tree items only the created node 4 is named; the moved node 5 already has its map.
TEST(DiffChildren, InternalDiffsNameTheChildrenTheyCreate) {
  const ContainerID a = ContainerID::normal(1, 0, diff_children_kind(ContainerKind::List));
  ListDiff list;
  list.items.push_back(ListDiffItem::retain(1));
  list.items.push_back(ListDiffItem::insert({VornValue::from_i64(1), VornValue::container(a)}, IdFull{1, 0, 0}));
  EXPECT_EQ(internal_diff_children(list), (std::vector<ContainerID>{a}));
  TreeDelta tree;
  tree.diff.push_back(TreeDeltaItem{TreeID{2, 4}, TreeDeltaItem::Action::Create, TreeParent::root(), nullptr, {}});
  tree.diff.push_back(TreeDeltaItem{TreeID{2, 5}, TreeDeltaItem::Action::Move, TreeParent::root(), nullptr, {}});
  EXPECT_EQ(internal_diff_children(tree), (std::vector<ContainerID>{tree_node_meta_id(TreeID{2, 4})}));
}

TEST(DiffChildren, NewChildrenGoToTheNextLayerByFlags) {
  SharedArena arena;
  const ContainerID parent = ContainerID::root("m", diff_children_kind(ContainerKind::Map));
  ContainerIdx plain = *arena.register_container(ContainerID::normal(1, 0, diff_children_kind(ContainerKind::Map)));
  ContainerIdx merge =
      *arena.register_container(mergeable_child_id(parent, "k", diff_children_kind(ContainerKind::Text)));
  ASSERT_TRUE(is_mergeable_idx(arena, merge));
  // Index 4000 lies far beyond what this test registered, so it has no id to inspect and the
  // answer is false.
  EXPECT_FALSE(is_mergeable_idx(arena, ContainerIdx::make(4000, diff_children_kind(ContainerKind::Map))));
  struct Case {
    const char* name;
    bool skip, reviving, listed;
    std::unordered_set<ContainerIdx> present;
    std::unordered_set<ContainerIdx> met, next;
  };
  // Columns are skip, reviving, listed, the children held before, then the expected `met` and
  // `next`. In the last row both children were held: plain stops at `met`, while the mergeable one
  // is queued again regardless.
  const std::vector<Case> cases = {
      {"not reviving: plain met only, mergeable also next", false, false, false, {}, {plain, merge}, {merge}},
      {"skipping mergeable children while not reviving", true, false, false, {}, {plain}, {}},
      {"reviving, not listed: met only", true, true, false, {}, {plain, merge}, {}},
      {"reviving and listed, nothing held: all next", false, true, true, {}, {plain, merge}, {plain, merge}},
      {"reviving and listed, both held: only mergeable next", false, true, true, {plain, merge}, {plain, merge}, {merge}},
  };
  // Both children go through the same object, so each row shows the plain and the mergeable
  // outcome under one set of flags.
  for (const Case& c : cases) {
    std::unordered_set<ContainerIdx> met, next;
    NewChildren v{c.skip, c.reviving, c.listed, &c.present, &met, &next};
    v(arena, plain);
    v(arena, merge);
    EXPECT_EQ(met, c.met) << c.name;
    EXPECT_EQ(next, c.next) << c.name;
  }
}

TEST(DiffChildren, TargetFilterNeedsAKnownKindAndAListedIndex) {
  const ContainerIdx text = ContainerIdx::make(3, diff_children_kind(ContainerKind::Text));
  // Made from raw bits so that its kind code falls in the unknown range. It is put in the list on
  // purpose: only the kind test can then refuse it.
  const ContainerIdx unknown{0x80000003};
  const std::vector<ContainerIdx> listed = {text, unknown};
  EXPECT_TRUE(diff_target_filter(text, listed));
  EXPECT_FALSE(diff_target_filter(unknown, listed));
  // Same kind as the listed text but at position 4 instead of 3, so the whole index has to match.
  EXPECT_FALSE(diff_target_filter(ContainerIdx::make(4, diff_children_kind(ContainerKind::Text)), listed));
}

TEST(ResolveEventDiff, EmptyDiffsGiveNone) {
  auto entry = [](EventDiff d) { return StateDiffEntry{ContainerIdx{}, std::move(d)}; };
  EXPECT_FALSE(resolve_event_diff(std::nullopt, entry(EventDiff::counter(0.0))).has_value());
  // Negative zero compares equal to zero yet is kept, so the emptiness test for counters must tell
  // the two apart by sign and not by a plain comparison.
  EXPECT_TRUE(resolve_event_diff(std::nullopt, entry(EventDiff::counter(-0.0))).has_value());
  EXPECT_FALSE(resolve_event_diff(std::nullopt, entry(EventDiff::unknown())).has_value());
  EXPECT_FALSE(resolve_event_diff(std::nullopt, entry(EventDiff::map(MapDelta{}))).has_value());
  EXPECT_FALSE(resolve_event_diff(std::nullopt, entry(EventDiff::tree(TreeDiff{}))).has_value());
  auto kept = resolve_event_diff(std::nullopt, entry(EventDiff::counter(2.5)));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(std::get<4>(kept->variant()), 2.5);
  // A resolved diff in the slot is returned as it is.
  auto cached = resolve_event_diff(EventDiff::counter(1.0), entry(EventDiff::unknown()));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(std::get<4>(cached->variant()), 1.0);
}

}  // namespace
}  // namespace vorn
