/*
 * Exercises DocState in three areas: applying batches of diffs, applying local ops, and folding
 * recorded batches into events. A fixture builds the arena, store and state. Free helpers build
 * diffs, wrap them in entries and batches for apply_diff, and the tests then read back container
 * states, frontiers, recorded batches and events. Several refusal tests put a valid entry on
 * another list ahead of the bad one, so a batch that was applied in part would show up as a
 * changed list. Batches are kept only while recording is on, and they turn into an event once a
 * different origin or trigger arrives.
 */
#include "crdt/state/doc_state.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crdt/common/id_codec.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/state/diff_children.h"

namespace vorn {
namespace {

ContainerType kind(ContainerKind k) { return ContainerType{k, 0}; }

// The member order matters: store is constructed from arena and config, and state from store, and
// C++ initialises members in declaration order. Each test, or each pass of a table loop, makes its
// own fixture so that no state carries over.
struct DocStateFixture {
  SharedArena arena;
  Configure config = Configure::new_default();
  ContainerStore store{arena, config, std::make_shared<std::atomic<PeerID>>(7)};
  DocState state{store};

  ContainerIdx reg(const ContainerID& id) { return *arena.register_container(id); }
  // Linking to nullopt records that the container is known to have no parent, which differs from
  // having no link at all. That is why parent_link returns an optional inside an optional.
  ContainerIdx root(const char* name, ContainerKind k) {
    ContainerIdx idx = reg(ContainerID::root(name, kind(k)));
    arena.link_parent(idx, std::nullopt);
    return idx;
  }
  // A child container whose link to `parent` the arena already knows, as imports leave it.
  ContainerIdx child(ContainerIdx parent, const ContainerID& id) {
    ContainerIdx idx = reg(id);
    arena.link_parent(idx, parent);
    return idx;
  }
  // Stores an entry for the container whose header does not decode (parent flag 2).
  void damage(ContainerIdx idx) {
    const std::uint8_t code = idx.kind_code();
    // The bytes go straight into the key-value layer under the container's encoded id, not through
    // a container state, so the bad header is met only when something asks the store for this
    // container. The id is looked up in the arena, so idx has to be registered first.
    locked_kv_set(store.inner().kv(), container_id_to_bytes(*arena.idx_to_id(idx)),
                  Bytes::copy(std::vector<std::uint8_t>{code, 1, 2}));
  }
  // Returns a reference into the state that the store owns. The lookup result is dereferenced
  // unchecked and std::get throws for another kind, so idx must be a list whose state decodes; map
  // below has the same precondition.
  ListState& list(ContainerIdx idx) { return *std::get<std::unique_ptr<ListState>>(**store.get_decoded_state(idx)); }
  MapState& map(ContainerIdx idx) { return *std::get<std::unique_ptr<MapState>>(**store.get_decoded_state(idx)); }
};

// Values that are not I64 become -1 instead of being dropped, so the length and positions still
// match the list. A stored -1 cannot be told apart from such a value.
std::vector<std::int64_t> ints_of(const ListState& l) {
  std::vector<std::int64_t> out;
  for (const VornValue& v : l.values()) out.push_back(v.is(VornValue::Kind::I64) ? v.as_i64() : -1);
  return out;
}

// Builds a single insert with no retain before it, so the containers land at the front of the list
// in the order given.
ListDiff insert_containers(std::vector<ContainerID> ids, IdFull id) {
  std::vector<VornValue> values;
  for (ContainerID& c : ids) values.push_back(VornValue::container(std::move(c)));
  ListDiff d;
  d.items.push_back(ListDiffItem::insert(std::move(values), id));
  return d;
}

// A retain is emitted only for a nonzero position. For example, at 2 with {8} gives retain(2),
// insert([8]), while at 0 gives just the insert.
ListDiff insert_ints(std::uint64_t at, std::vector<std::int64_t> ints, IdFull id) {
  std::vector<VornValue> values;
  for (std::int64_t i : ints) values.push_back(VornValue::from_i64(i));
  ListDiff d;
  if (at > 0) d.items.push_back(ListDiffItem::retain(at));
  d.items.push_back(ListDiffItem::insert(std::move(values), id));
  return d;
}

// The last MapValue field is fixed at 1, so deltas built here differ only in key, value and lamp.
MapDelta set_key(const char* key, std::int64_t v, Lamport lamp) {
  MapDelta d;
  d.updated.emplace(key, MapValue{VornValue::from_i64(v), lamp, 1});
  return d;
}

// The mode stored in the entry is separate from the mode argument of apply_diff. Tests that need a
// mode other than Import pass the same one in both places.
StateDiffEntry internal(ContainerIdx idx, InternalDiff d, DiffApplyMode mode = DiffApplyMode::Import) {
  return StateDiffEntry{idx, std::move(d), std::nullopt, false, mode};
}

// The version in `to` is what the state's frontiers should equal after a successful apply. Origin
// and trigger matter only to tests that look at events, hence the defaults.
StateDiffBatch batch(std::vector<StateDiffEntry> entries, Frontiers to, const char* origin = "",
                     EventTrigger trigger = EventTrigger::Import) {
  StateDiffBatch b;
  b.origin = origin;
  b.trigger = trigger;
  b.diffs = std::move(entries);
  b.new_version = std::move(to);
  return b;
}

TEST(DocStateApplyDiff, AListDeletePastTheEndChangesNothing) {
  DocStateFixture f;
  ContainerIdx first = f.root("first", ContainerKind::List);
  ContainerIdx second = f.root("second", ContainerKind::List);
  f.list(second).insert_batch(0, {VornValue::from_i64(1), VornValue::from_i64(2)}, IdFull{1, 0, 0});
  // This id is deliberately not registered here. If the refused batch had got as far as inserting
  // it into the first list, the arena could know it, which the id_to_idx check below would reveal.
  const ContainerID child = ContainerID::normal(3, 0, kind(ContainerKind::Map));

  std::vector<StateDiffEntry> entries;
  entries.push_back(internal(first, insert_containers({child}, IdFull{3, 0, 0})));
  // The second list holds 2 values. Retaining 1 leaves 1, so deleting 4 runs past the end, and the
  // error reports the three numbers 4, 1 and 2.
  ListDiff too_far;
  too_far.items.push_back(ListDiffItem::retain(1));
  too_far.items.push_back(ListDiffItem::remove(4));
  entries.push_back(internal(second, too_far));
  // Recording is on so that the final check on recorded() means something: with it off, the list
  // would be empty whether or not the batch was refused.
  f.state.set_recording(true);
  auto r = f.state.apply_diff(batch(std::move(entries), Frontiers(ID{3, 0})), DiffApplyMode::Import);

  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().to_string().find("list diff deletes 4 at 1 but state only has 2"), std::string::npos)
      << r.error().to_string();
  EXPECT_EQ(f.list(first).len(), 0u);
  EXPECT_EQ(ints_of(f.list(second)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(f.arena.id_to_idx(child).has_value());
  EXPECT_TRUE(f.state.frontiers().empty());
  EXPECT_TRUE(f.state.recorded().empty());
}

TEST(DocStateApplyDiff, EntriesOfUnknownContainersAreSkipped) {
  DocStateFixture f;
  ContainerIdx list = f.root("l", ContainerKind::List);
  // The index is made by hand from a number the arena never handed out, so no container id stands
  // behind it. The entry must be passed over without failing the batch and without creating a slot
  // for the index.
  const ContainerIdx stranger = ContainerIdx::make(999, kind(ContainerKind::List));
  std::vector<StateDiffEntry> entries;
  entries.push_back(internal(stranger, insert_ints(0, {5}, IdFull{1, 0, 0})));
  entries.push_back(internal(list, insert_ints(0, {1, 2}, IdFull{1, 0, 0})));
  ASSERT_TRUE(f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, 1})), DiffApplyMode::Import).has_value());
  EXPECT_EQ(ints_of(f.list(list)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(f.state.frontiers(), Frontiers(ID{1, 1}));
  EXPECT_EQ(f.store.inner().slot(stranger), nullptr);
}

TEST(DocStateApplyDiff, AMapInsertedIntoAListIsDescribedWholeOnce) {
  DocStateFixture f;
  f.state.set_recording(true);
  ContainerIdx list = f.root("l", ContainerKind::List);
  const ContainerID child = ContainerID::normal(1, 0, kind(ContainerKind::Map));
  // The link to the list has to exist before the batch is applied, because the map's depth comes
  // from it and the entries are ordered by depth.
  ContainerIdx map = f.child(list, child);
  std::vector<StateDiffEntry> entries;
  entries.push_back(internal(map, set_key("k", 9, 1)));  // batch order does not matter: depth does
  entries.push_back(internal(list, insert_containers({child}, IdFull{1, 0, 0})));
  ASSERT_TRUE(f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, 1})), DiffApplyMode::Import).has_value());

  ASSERT_EQ(f.state.recorded().size(), 1u);
  const auto& out = f.state.recorded()[0].diffs;
  // The map is both a new child of the list and the owner of an entry. Two output diffs, not
  // three, show that these two reasons to describe it are merged, with the parent first although
  // the batch named the map first.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].idx, list);
  EXPECT_EQ(out[1].idx, map);
  const auto& list_diff = std::get<EventDiff>(out[0].payload);
  ASSERT_EQ(list_diff.variant().index(), 0u);
  // The text shows the counter before the peer: ContainerID::normal(1, 0, ...) is peer 1, counter
  // 0, and prints as 0@1.
  EXPECT_NE(debug_text(list_diff).find("Container(Normal(Map 0@1))"), std::string::npos) << debug_text(list_diff);
  const auto& map_diff = std::get<MapDelta>(std::get<EventDiff>(out[1].payload).variant());
  ASSERT_EQ(map_diff.updated.count("k"), 1u);
  EXPECT_EQ(*map_diff.updated.at("k")->value, VornValue::from_i64(9));
}

TEST(DocStateApplyDiff, AChildWithoutItsOwnEntryIsRevivedWithItsContent) {
  DocStateFixture f;
  f.state.set_recording(true);
  ContainerIdx list = f.root("l", ContainerKind::List);
  const ContainerID child = ContainerID::normal(1, 0, kind(ContainerKind::Map));
  ContainerIdx map = f.child(list, child);
  // The content is written directly into the child's state, so the batch below carries nothing
  // about it. What is reported for the map must therefore come from its stored state.
  f.map(map).insert("a", MapValue{VornValue::from_i64(4), 1, 1});
  const ContainerID empty_child = ContainerID::normal(1, 1, kind(ContainerKind::Map));
  std::vector<StateDiffEntry> entries;
  entries.push_back(internal(list, insert_containers({child, empty_child}, IdFull{1, 0, 0})));
  ASSERT_TRUE(f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, 1})), DiffApplyMode::Import).has_value());
  const auto& out = f.state.recorded().at(0).diffs;
  ASSERT_EQ(out.size(), 2u);  // the empty child is not revived
  EXPECT_EQ(out[1].idx, map);
  EXPECT_TRUE(out[1].revival);
  // The batch was applied as an Import, yet the revived entry is marked Checkout and has no
  // incremental part, since it describes existing content and not a change that arrived.
  EXPECT_EQ(out[1].mode, DiffApplyMode::Checkout);
  EXPECT_FALSE(out[1].incremental.has_value());
}

TEST(DocStateApplyDiff, WithoutRecordingStatesChangeAndNothingIsKept) {
  DocStateFixture f;
  ContainerIdx list = f.root("l", ContainerKind::List);
  std::vector<StateDiffEntry> entries;
  entries.push_back(internal(list, insert_ints(0, {3}, IdFull{1, 0, 0})));
  ASSERT_TRUE(f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, 0})), DiffApplyMode::Import).has_value());
  EXPECT_EQ(ints_of(f.list(list)), (std::vector<std::int64_t>{3}));
  EXPECT_TRUE(f.state.recorded().empty());
  // An empty batch still moves the version.
  ASSERT_TRUE(f.state.apply_diff(batch({}, Frontiers(ID{1, 5})), DiffApplyMode::Import).has_value());
  EXPECT_EQ(f.state.frontiers(), Frontiers(ID{1, 5}));
}

// The batch is empty, so the open transaction is the only reason left for the refusal. The
// frontiers must stay empty too, even though an empty batch outside a transaction does move them.
TEST(DocStateApplyDiff, RefusedInsideATransaction) {
  DocStateFixture f;
  f.state.start_transaction(false);
  auto r = f.state.apply_diff(batch({}, Frontiers(ID{1, 0})), DiffApplyMode::Import);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Transaction error (apply_diff should not be called in a transaction)");
  EXPECT_TRUE(f.state.frontiers().empty());
}

// The counter also serves as the Lamport value, so items given rising counters are in causal order
// as well. Every node gets the same default fractional index, because these cases are about
// parents and not about sibling order.
TreeDeltaItem tree_item(TreeID target, TreeDeltaItem::Action action, TreeParent parent, Counter c) {
  return TreeDeltaItem{target, action, parent, default_fractional_index(), IdFull{1, static_cast<Lamport>(c), c}};
}

// Checks that the outcome depends on the mode as well as on the items. The same three items, a at
// the root, b under a, then a under b, are refused in a checkout but accepted in an import, which
// drops only the last move. The import leniency does not extend to a deletion under a missing
// node.
TEST(DocStateApplyDiff, ATreeDiffThatWouldBreakTheTreeRefusesTheWholeBatch) {
  const TreeID a{1, 0}, b{1, 1}, ghost{9, 9};
  struct Case {
    const char* name;
    std::vector<TreeDeltaItem> items;
    DiffApplyMode mode;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"a cycle in a checkout",
       {tree_item(a, TreeDeltaItem::Action::Create, TreeParent::root(), 0),
        tree_item(b, TreeDeltaItem::Action::Create, TreeParent::node(a), 1),
        tree_item(a, TreeDeltaItem::Action::Move, TreeParent::node(b), 2)},
       DiffApplyMode::Checkout, true},
      {"a node under itself", {tree_item(a, TreeDeltaItem::Action::Create, TreeParent::node(a), 0)}, DiffApplyMode::Linear, true},
      {"a missing parent in a checkout", {tree_item(a, TreeDeltaItem::Action::Create, TreeParent::node(ghost), 0)},
       DiffApplyMode::Checkout, true},
      {"a deletion under a missing node even in an import",
       {tree_item(a, TreeDeltaItem::Action::MoveInDelete, TreeParent::node(ghost), 0)}, DiffApplyMode::Import, true},
      {"an import skips the cyclic move itself",
       {tree_item(a, TreeDeltaItem::Action::Create, TreeParent::root(), 0),
        tree_item(b, TreeDeltaItem::Action::Create, TreeParent::node(a), 1),
        tree_item(a, TreeDeltaItem::Action::Move, TreeParent::node(b), 2)},
       DiffApplyMode::Import, false},
      {"a sound checkout", {tree_item(a, TreeDeltaItem::Action::Create, TreeParent::root(), 0),
                            tree_item(b, TreeDeltaItem::Action::Create, TreeParent::node(a), 1)},
       DiffApplyMode::Checkout, false},
  };
  for (const Case& c : cases) {
    DocStateFixture f;
    ContainerIdx list = f.root("l", ContainerKind::List);
    ContainerIdx tree = f.root("t", ContainerKind::Tree);
    std::vector<StateDiffEntry> entries;
    // This insert is valid in each case and comes before the tree entry. Its length of 0 or 1
    // afterwards tells whether the batch was refused as a whole or applied.
    entries.push_back(internal(list, insert_ints(0, {1}, IdFull{1, 0, 0}), c.mode));
    entries.push_back(internal(tree, TreeDelta{c.items}, c.mode));
    auto r = f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, 3})), c.mode);
    EXPECT_EQ(!r.has_value(), c.refused) << c.name << ": " << (r ? std::string() : r.error().to_string());
    EXPECT_EQ(f.list(list).len(), c.refused ? 0u : 1u) << c.name;
    EXPECT_EQ(f.state.frontiers().empty(), c.refused) << c.name;
    // Both accepted cases create a and b, and an optional holding false means the node is known
    // and alive. A further accepted case has to create both nodes too, or these checks will not
    // hold for it.
    if (!c.refused) {
      const TreeState& t = *std::get<std::unique_ptr<TreeState>>(**f.store.get_state(tree));
      EXPECT_EQ(t.is_node_deleted(a), std::optional<bool>(false)) << c.name;
      EXPECT_EQ(t.is_node_deleted(b), std::optional<bool>(false)) << c.name;
    }
  }
}

// Runs with recording off and on, since the refusal must not depend on whether diffs are being
// described for events.
TEST(DocStateApplyDiff, AStoredStateThatDoesNotDecodeRefusesBeforeAnythingChanges) {
  for (bool recording : {false, true}) {
    DocStateFixture f;
    f.state.set_recording(recording);
    ContainerIdx list = f.root("l", ContainerKind::List);
    ContainerIdx broken = f.root("m", ContainerKind::Map);
    f.damage(broken);
    std::vector<StateDiffEntry> entries;
    // The sound entry goes first. If decoding were tried only when an entry's turn came, the list
    // would already hold one value by the time the map failed.
    entries.push_back(internal(list, insert_ints(0, {1}, IdFull{1, 0, 0})));
    entries.push_back(internal(broken, set_key("k", 1, 1)));
    auto r = f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, 0})), DiffApplyMode::Import);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Decode error: (Decode container state failed)");
    EXPECT_EQ(f.list(list).len(), 0u);
    EXPECT_TRUE(f.state.frontiers().empty());

    // A damaged child that the diff brings refuses as well, when its content would be described.
    DocStateFixture g;
    g.state.set_recording(recording);
    ContainerIdx l2 = g.root("l", ContainerKind::List);
    const ContainerID child = ContainerID::normal(2, 0, kind(ContainerKind::Map));
    // Here the damaged container has no entry of its own; it is reached only as a value that the
    // list diff inserts. The refusal is expected for both settings of recording, and the failure
    // message prints which one was running.
    g.damage(g.child(l2, child));
    std::vector<StateDiffEntry> e2;
    e2.push_back(internal(l2, insert_containers({child}, IdFull{2, 0, 0})));
    auto r2 = g.state.apply_diff(batch(std::move(e2), Frontiers(ID{2, 0})), DiffApplyMode::Import);
    ASSERT_FALSE(r2.has_value()) << recording;
    EXPECT_EQ(g.list(l2).len(), 0u);
  }
}

TEST(DocStateApplyDiff, ADamagedChildOfAContainerDescribedWholeRefusesBeforeAnythingChanges) {
  DocStateFixture f;
  f.state.set_recording(true);
  ContainerIdx first = f.root("a", ContainerKind::List);
  ContainerIdx described = f.root("l", ContainerKind::List);
  const ContainerID child = ContainerID::normal(4, 0, kind(ContainerKind::Map));
  // The child is already in the list's state before the batch, so no diff brings it in. It is
  // reached only because describing the list whole means going through its children.
  f.list(described).insert(0, VornValue::container(child), IdFull{4, 0, 0});
  f.damage(f.child(described, child));
  std::vector<StateDiffEntry> entries;
  entries.push_back(internal(first, insert_ints(0, {1}, IdFull{1, 0, 0})));
  // A std::monostate payload is an entry without a diff: it asks for the container to be described
  // from its current state. The damaged child below it must be found before the insert into the
  // first list takes effect.
  entries.push_back(StateDiffEntry{described, std::monostate{}, std::nullopt, false, DiffApplyMode::Import});
  auto r = f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, 0})), DiffApplyMode::Import);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Decode error: (Decode container state failed)");
  EXPECT_EQ(f.list(first).len(), 0u);
  EXPECT_TRUE(f.state.frontiers().empty());
}

// An import leaves under_map_or_list alone and empties under_tree_or_movable_list only when a tree
// or movable list is touched. A checkout empties both sets, even when the entry is for a text.
TEST(DocStateApplyDiff, DeadContainerSetsFollowTheModeAndKinds) {
  struct Case {
    const char* name;
    ContainerKind kind;
    DiffApplyMode mode;
    bool map_or_list_kept, tree_or_movable_kept;
  };
  const std::vector<Case> cases = {
      {"import of a text", ContainerKind::Text, DiffApplyMode::Import, true, true},
      {"import of a tree", ContainerKind::Tree, DiffApplyMode::Import, true, false},
      {"import of a movable list", ContainerKind::MovableList, DiffApplyMode::Import, true, false},
      {"checkout", ContainerKind::Text, DiffApplyMode::Checkout, false, false},
  };
  for (const Case& c : cases) {
    DocStateFixture f;
    ContainerIdx idx = f.root("x", c.kind);
    // The indexes 1 and 2 only make the sets non-empty; the checks ask whether the sets were
    // cleared, not which members they hold.
    f.state.dead_containers_cache().under_map_or_list.insert(ContainerIdx{1});
    f.state.dead_containers_cache().under_tree_or_movable_list.insert(ContainerIdx{2});
    std::vector<StateDiffEntry> entries;
    // With no diff in the entry, the kind of the container and the mode are all that can decide
    // which sets are cleared.
    entries.push_back(StateDiffEntry{idx, std::monostate{}, std::nullopt, false, c.mode});
    ASSERT_TRUE(f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, 0})), c.mode).has_value()) << c.name;
    EXPECT_EQ(!f.state.dead_containers_cache().under_map_or_list.empty(), c.map_or_list_kept) << c.name;
    EXPECT_EQ(!f.state.dead_containers_cache().under_tree_or_movable_list.empty(), c.tree_or_movable_kept) << c.name;
  }
}

TEST(DocStateRecording, BatchesCloseIntoEventsWhenOriginOrTriggerChanges) {
  DocStateFixture f;
  ContainerIdx map = f.root("m", ContainerKind::Map);
  // One number serves as value, Lamport and frontier counter, so calls must pass rising numbers
  // for later writes to win and versions to advance. An ASSERT that fails in here leaves only the
  // lambda, not the test.
  auto apply = [&](const char* origin, EventTrigger trigger, const char* key, Lamport lamp) {
    std::vector<StateDiffEntry> entries;
    entries.push_back(internal(map, set_key(key, lamp, lamp)));
    ASSERT_TRUE(f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, static_cast<Counter>(lamp)}), origin, trigger),
                                   DiffApplyMode::Import)
                    .has_value());
  };
  apply("sync", EventTrigger::Import, "a", 1);  // recording off: nothing kept
  EXPECT_TRUE(f.state.recorded().empty());
  // Announcing a transaction with a new origin would close recorded batches into an event, but
  // with nothing recorded there is nothing to close.
  f.state.pre_txn("other", EventTrigger::Local);
  EXPECT_TRUE(f.state.take_events().empty());

  f.state.set_recording(true);
  apply("sync", EventTrigger::Import, "b", 2);
  apply("sync", EventTrigger::Import, "c", 3);
  // Batches with the same origin and trigger are kept side by side and yield no event yet; folding
  // waits until the run ends.
  EXPECT_EQ(f.state.recorded().size(), 2u);
  EXPECT_TRUE(f.state.take_events().empty());

  // The new trigger closes the two "sync" batches into one event, and this batch then starts the
  // next run, so exactly one batch remains recorded.
  apply("sync", EventTrigger::Checkout, "d", 4);  // same origin, another trigger
  EXPECT_EQ(f.state.recorded().size(), 1u);
  std::vector<DocDiff> events = f.state.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].origin, InternalString("sync"));
  // The event starts at counter 1, the version left by the first apply while recording was off,
  // and ends at 3, the version of the last batch in the run. The batch at counter 4 is not part of
  // it.
  EXPECT_EQ(events[0].from, Frontiers(ID{1, 1}));
  EXPECT_EQ(events[0].to, Frontiers(ID{1, 3}));
  ASSERT_EQ(events[0].diffs.size(), 1u);  // both batches of the one map, folded
  const auto& folded = std::get<MapDelta>(events[0].diffs[0].second.variant());
  EXPECT_EQ(folded.updated.size(), 2u);

  apply("local", EventTrigger::Checkout, "e", 5);  // another origin
  // Only the event for key "d" comes back, because the earlier take_events call already removed
  // the first one.
  EXPECT_EQ(f.state.take_events().size(), 1u);
  EXPECT_EQ(f.state.recorded().size(), 1u);

  // An empty batch is not kept.
  ASSERT_TRUE(f.state.apply_diff(batch({}, Frontiers(ID{1, 6}), "local", EventTrigger::Checkout), DiffApplyMode::Import)
                  .has_value());
  EXPECT_EQ(f.state.recorded().size(), 1u);
}

TEST(DocStateLocalOps, ChildrenAreLinkedAndSlotsMade) {
  DocStateFixture f;
  ContainerIdx list = f.root("l", ContainerKind::List);
  f.state.start_transaction(true);
  // The child sits at index 1 of an insert that starts at counter 0, hence its counter 1. It is
  // not registered here: applying the op must register it, link it to the list and make its slot.
  const ContainerID child = ContainerID::normal(7, 1, kind(ContainerKind::Map));
  std::vector<VornValue> values = {VornValue::from_i64(1), VornValue::container(child), VornValue::from_i64(2)};
  // The op is passed in two forms that must agree: the raw content with the values themselves, and
  // the arena form that the change stores. Both describe the same three values at position 0.
  RawOpContent raw{RawListOp{RawInsertValues{values, 0}}};
  ChangeOp op{0, list, ListOpContent{ListInsert{list_values_from_vec(values), 0}}};
  ASSERT_TRUE(f.state.apply_local_op(raw, op, IdFull{7, 0, 0}).has_value());
  ContainerIdx child_idx = *f.arena.id_to_idx(child);
  EXPECT_EQ(f.arena.parent_link(child_idx), std::optional<std::optional<ContainerIdx>>(list));
  // Depths count from 1 at a root, so a direct child of a root has depth 2.
  EXPECT_EQ(*f.arena.depth_of(child_idx), 2u);
  EXPECT_TRUE(*f.store.contains_id(child));
  EXPECT_EQ(f.list(list).len(), 3u);
  EXPECT_TRUE(f.state.changed_in_transaction().contains(list));

  // A counter keeps the value it had before the transaction first changed it.
  ContainerIdx counter = f.root("c", ContainerKind::Counter);
  std::get<CounterState>(**f.store.get_decoded_state(counter)).value = 10;
  // The counter goes 10, then 11.5, then 13.5. The start value must still be 10 after the second
  // op, so a later change must not overwrite the value saved by the first.
  for (double inc : {1.5, 2.0}) {
    ChangeOp cop{1, counter, FutureOp{inc, 0, {}}};
    ASSERT_TRUE(f.state.apply_local_op(RawOpContent{inc}, cop, IdFull{7, 1, 1}).has_value());
  }
  EXPECT_EQ(f.state.counter_start_values()->at(counter), 10.0);
  EXPECT_EQ(std::get<CounterState>(**f.store.get_state(counter)).value, 13.5);
}

TEST(DocStateLocalOps, ATextInsertLinksNothingAndMarksTheText) {
  DocStateFixture f;
  ContainerIdx text = f.root("t", ContainerKind::Text);
  f.state.start_transaction(false);
  // Taken after the text root is registered and before the op, so any container that the insert
  // registered by mistake would change the count.
  const auto registered = f.arena.sizes().first;
  RawOpContent raw{RawListOp{RawInsertText{std::string("hi"), 2, 0}}};
  auto op = f.arena.stored_op_from_raw(raw, 0, text);
  ASSERT_TRUE(op.has_value());
  ASSERT_TRUE(f.state.apply_local_op(raw, *op, IdFull{7, 0, 0}).has_value());
  EXPECT_EQ(f.arena.sizes().first, registered);
  EXPECT_TRUE(f.state.changed_in_transaction().contains(text));
  EXPECT_EQ(*f.state.text_len(text, PosType::Unicode), std::optional<std::uint64_t>(2));
  // Ending the transaction must clear the set of changed containers, or the next transaction would
  // begin with this text already marked.
  f.state.end_transaction();
  EXPECT_TRUE(f.state.changed_in_transaction().empty());
}

TEST(DocStateLocalOps, TreeOpsLinkTheNodeMetadataAndMovesEmptyTheTreeDeadSet) {
  DocStateFixture f;
  ContainerIdx tree = f.root("t", ContainerKind::Tree);
  // A placeholder member that shows when the set is cleared: creating a node must leave it there,
  // and moving the node must remove it.
  f.state.dead_containers_cache().under_tree_or_movable_list.insert(ContainerIdx{3});
  auto create = std::make_shared<const TreeOp>(TreeOp{TreeOp::Kind::Create, TreeID{7, 0}, std::nullopt, {0x80}});
  ASSERT_TRUE(f.state.apply_local_op(RawOpContent{create}, ChangeOp{0, tree, create}, IdFull{7, 0, 0}).has_value());
  // The id of the metadata map is derived from the tree id alone, so the test can look it up
  // without the op naming it. The dereference relies on the create having registered it.
  ContainerIdx meta = *f.arena.id_to_idx(tree_node_meta_id(TreeID{7, 0}));
  EXPECT_EQ(f.arena.parent_link(meta), std::optional<std::optional<ContainerIdx>>(tree));
  EXPECT_FALSE(f.state.dead_containers_cache().under_tree_or_movable_list.empty());

  auto move = std::make_shared<const TreeOp>(TreeOp{TreeOp::Kind::Move, TreeID{7, 0}, std::nullopt, {0x81}});
  ASSERT_TRUE(f.state.apply_local_op(RawOpContent{move}, ChangeOp{1, tree, move}, IdFull{7, 1, 1}).has_value());
  EXPECT_TRUE(f.state.dead_containers_cache().under_tree_or_movable_list.empty());
}

// The two diffs differ in one field: the partial one leaves the first optional of ElementDelta
// empty. Nothing is applied; the entries are only inspected.
TEST(DocStateMovableLists, DiffsLackingElementDataAreIncomplete) {
  DocStateFixture f;
  ContainerIdx ml = f.root("ml", ContainerKind::MovableList);
  MovableListInnerDelta full, partial;
  full.elements.emplace(IdLp{1, 0}, ElementDelta{IdLp{1, 0}, VornValue::from_i64(1), true, IdLp{1, 0}});
  partial.elements.emplace(IdLp{1, 0}, ElementDelta{std::nullopt, VornValue::from_i64(1), true, IdLp{1, 0}});
  std::vector<StateDiffEntry> a, b;
  a.push_back(internal(ml, full));
  b.push_back(internal(ml, partial));
  EXPECT_FALSE(*f.state.movable_list_diff_incomplete(a));
  EXPECT_TRUE(*f.state.movable_list_diff_incomplete(b));
}

// Events list their containers from the root down whatever order they changed in, each with its
// path, and leave out a container no root reaches.
TEST(DocStateEvents, ContainersComeRootFirstWithTheirPaths) {
  DocStateFixture f;
  ContainerIdx l = f.root("l", ContainerKind::List);
  ContainerIdx m = f.root("m", ContainerKind::Map);
  ContainerIdx c = f.root("c", ContainerKind::Counter);
  // The counters are picked so that sorting by counter disagrees with list position: c1 (counter
  // 4) is at index 0 and c3 (counter 1) at index 1. Both have depth 2, so c3 must come first in
  // the event.
  const ContainerID c1_id = ContainerID::normal(1, 4, kind(ContainerKind::Map));
  const ContainerID c3_id = ContainerID::normal(1, 1, kind(ContainerKind::Map));
  const ContainerID c2_id = ContainerID::normal(1, 2, kind(ContainerKind::List));
  const ContainerID d_id = ContainerID::normal(1, 9, kind(ContainerKind::List));
  ContainerIdx c1 = f.child(l, c1_id);
  ContainerIdx c3 = f.child(l, c3_id);
  ContainerIdx c2 = f.child(c1, c2_id);
  ContainerIdx d = f.child(l, d_id);  // linked to the list, which never holds it
  {
    // The tree of containers is set up before recording starts, so this batch does not appear in
    // the event, while the paths can still be resolved from the states it leaves.
    std::vector<StateDiffEntry> entries;
    entries.push_back(internal(l, insert_containers({c1_id, c3_id}, IdFull{1, 0, 0})));
    MapDelta hold;
    hold.updated.emplace("xs", MapValue{VornValue::container(c2_id), 1, 1});
    entries.push_back(internal(c1, hold));
    ASSERT_TRUE(f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, 4})), DiffApplyMode::Import).has_value());
  }
  f.state.set_recording(true);
  Counter at = 10;
  auto apply = [&](ContainerIdx idx, InternalDiff diff) {
    std::vector<StateDiffEntry> entries;
    entries.push_back(internal(idx, std::move(diff)));
    ASSERT_TRUE(f.state.apply_diff(batch(std::move(entries), Frontiers(ID{1, at++}), "sync"), DiffApplyMode::Import)
                    .has_value());
  };
  // Eight changes touch seven containers, with deep ones deliberately first. The roots first
  // change in the order c, m, l, which gives the start of the expected order; d is dropped because
  // the list does not hold it.
  apply(c2, insert_ints(0, {7}, IdFull{1, 10, 2}));
  apply(c3, set_key("q", 1, 3));
  apply(d, insert_ints(0, {5}, IdFull{1, 11, 3}));
  apply(c, CounterDiff{2.0});
  apply(c1, set_key("z", 2, 4));
  apply(m, set_key("k", 3, 5));
  apply(c, CounterDiff{-2.0});
  // The value goes in after the two child containers, so c1 and c3 keep positions 0 and 1, which
  // the path checks below rely on.
  apply(l, insert_ints(2, {8}, IdFull{1, 12, 6}));
  // The differing origin closes the "sync" batches into one event without another diff having to
  // be applied.
  f.state.pre_txn("local", EventTrigger::Local);

  std::vector<DocDiff> events = f.state.take_events();
  ASSERT_EQ(events.size(), 1u);
  const DocDiff& e = events[0];
  std::vector<ContainerIdx> order;
  for (const auto& [idx, diff] : e.diffs) order.push_back(idx);
  // Roots keep the order they first changed in; children follow by depth, then by counter.
  EXPECT_EQ(order, (std::vector<ContainerIdx>{c, m, l, c3, c1, c2}));
  // Paths and diffs run in parallel: index i of one belongs to index i of the other, so paths[5]
  // is that of c2 and paths[3] that of c3.
  ASSERT_EQ(e.paths.size(), e.diffs.size());
  // Two counter changes that cancel still report a change of 0.
  EXPECT_EQ(debug_text(e.diffs[0].second), "Counter(0.0)");
  EXPECT_EQ(e.paths[0], (std::vector<PathStep>{{ContainerID::root("c", kind(ContainerKind::Counter)),
                                                 ContainerPosition::of_key("c")}}));
  // Each step pairs a container with its position in its parent: the root by its name, c1 by its
  // index in the list, and c2 by the map key that holds it.
  const std::vector<PathStep> c2_path = {
      {ContainerID::root("l", kind(ContainerKind::List)), ContainerPosition::of_key("l")},
      {c1_id, ContainerPosition::of_seq(0)},
      {c2_id, ContainerPosition::of_key("xs")},
  };
  EXPECT_EQ(e.paths[5], c2_path);
  EXPECT_EQ(e.paths[3].back().position, ContainerPosition::of_seq(1));
}

}  // namespace
}  // namespace vorn
