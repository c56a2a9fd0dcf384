/*
 * Checks the history cache against small hand-made histories, shallow-root states and damaged
 * block bytes. A History commits each change to the change store and then to the cache, and the
 * tests compare the cache's answers at chosen versions with values worked out by hand. HeldStates
 * stands in for the shallow-root store, serving states built in memory or failing for chosen
 * containers. In the versions written here, {1, 2} means that counters 0 and 1 of peer 1 are held.
 * An IdLp is (peer, lamport) and an IdFull is (peer, lamport, counter), so the order of the
 * numbers matters when a case is changed.
 */
#include "crdt/history_cache/history_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "crdt/change/block_body.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/kv_store/kv_store.h"
#include "crdt/oplog/change_store/block_key.h"
#include "crdt/oplog/change_store/version_bytes.h"

namespace vorn {

// Declared before the unnamed namespace opens: inside it, the declaration would name a separate
// function with internal linkage.
std::shared_ptr<ShallowRootStates> stored_shallow_root_for_tests(const SharedArena& arena);

namespace {

VornValue s(const char* text) { return VornValue::from_string(text); }

// A document's history as the op log holds it: one arena, one change store, and the cache over
// them that every committed change is reported to.
struct History {
  // Members are initialized in the order they are declared. The cache is built from the arena and
  // the store, and the container indexes come from the arena, so these two stay first.
  SharedArena arena;
  ChangeStore store = ChangeStore::new_mem();
  HistoryCache cache{store, arena};
  ContainerIdx map = *arena.register_container(ContainerID::root("map", {ContainerKind::Map}));
  ContainerIdx list = *arena.register_container(ContainerID::root("list", {ContainerKind::MovableList}));
  ContainerIdx tree = *arena.register_container(ContainerID::root("tree", {ContainerKind::Tree}));
  ContainerIdx text = *arena.register_container(ContainerID::root("text", {ContainerKind::Text}));

  // One change of `peer` at (counter, lamport) holding `ops`, each one unit long unless given.
  Change commit(PeerID peer, Counter counter, Lamport lamport, std::vector<ChangeOp> ops) {
    Change c;
    c.id = {peer, counter};
    c.lamport = lamport;
    c.timestamp = 1;
    for (ChangeOp& op : ops) c.ops.push_back(std::move(op));
    // The store takes the change first, as in an op log: the entries the cache records name
    // operations that a later query reads back from the store.
    store.insert_change(c, arena, false);
    // Both flags are set, yet a part that is absent is skipped; before the first ensure call this
    // records nothing.
    cache.insert_change(c, true, true);
    return c;
  }
  // A value of none is a deletion of the key, which is a write like any other.
  ChangeOp set(Counter counter, const char* key, std::optional<VornValue> value) {
    return ChangeOp{counter, map, MapSet{key, std::move(value)}};
  }
  ChangeOp list_op(Counter counter, ListOpContent content) { return ChangeOp{counter, list, std::move(content)}; }
  ChangeOp tree_op(Counter counter, TreeOp::Kind kind, TreeID target, std::optional<TreeID> parent = std::nullopt) {
    auto op = std::make_shared<TreeOp>(TreeOp{kind, target, parent, {0x80}});
    return ChangeOp{counter, tree, std::shared_ptr<const TreeOp>(std::move(op))};
  }

  // The value a map key has at `vv` according to the cache: none when no write is visible.
  std::optional<MapValue> map_at(const char* key, const VersionVector& vv) {
    // The first call builds whichever parts are absent, so a test that expects them absent has to
    // look before it calls map_at.
    auto index = cache.checkout_index_for_map(map);
    EXPECT_TRUE(index.has_value());
    const auto number = (*index)->map.key_number(key);
    if (!number) return std::nullopt;
    const MapHistoryEntry* e = (*index)->map.last_entry_at(map, *number, vv);
    if (!e) return std::nullopt;
    auto v = cache.resolve_map_value(*e);
    EXPECT_TRUE(v.has_value());
    // The value inside can be none for a deleted key; that differs from the bare none returned
    // above when no write is visible.
    return *v;
  }
};

// The states at the shallow root, held decoded; a container listed in `broken` fails to decode.
class HeldStates : public ShallowRootStates {
 public:
  // Keyed by the raw container index, from which the kind is read back below.
  std::map<std::uint32_t, AnyContainerState> states;
  std::vector<ContainerIdx> broken;
  // Counts calls of read_state, including those that fail or find no state.
  int decodes = 0;

  // Map containers with a held state are left out. The cache folds a map in when a query first
  // names it, not during a build.
  Result<std::vector<ContainerIdx>> tree_and_movable_list_ids() override {
    std::vector<ContainerIdx> out;
    for (const auto& [raw, state] : states) {
      const ContainerKind k = ContainerIdx{raw}.container_type().kind;
      if (k == ContainerKind::Tree || k == ContainerKind::MovableList) out.push_back(ContainerIdx{raw});
    }
    // Broken containers are listed whatever their kind, so a build runs into their error.
    for (ContainerIdx b : broken) out.push_back(b);
    return out;
  }
  Status read_state(ContainerIdx idx, const std::function<void(const AnyContainerState*)>& read) override {
    ++decodes;
    for (ContainerIdx b : broken) {
      if (b == idx) return decode_error("Decode container state failed");
    }
    auto it = states.find(idx.raw);
    // A container without a state gets a null pointer and a successful status, which the cache
    // takes as nothing to fold in.
    read(it == states.end() ? nullptr : &it->second);
    return {};
  }
};

// Both writes of "k" have lamport 5, so the peer decides: 2 beats 1 wherever the version holds
// both.
TEST(MapHistoryCache, EqualLamportWritesResolveToTheGreaterPeerAtEveryVersionHoldingBoth) {
  History h;
  h.commit(1, 0, 5, {h.set(0, "k", s("from 1"))});
  h.commit(2, 0, 5, {h.set(0, "k", s("from 2"))});
  // A write of another key by peer 1. Versions reaching counter 1 hold it, and the answer for "k"
  // must not change.
  h.commit(1, 1, 4, {h.set(1, "other", s("x"))});
  struct Case {
    VersionVector vv;
    std::optional<const char*> value;
  };
  // Covers both writes held exactly, versions reaching past the stored counters, one write held at
  // a time, and two ways of holding nothing: zero counters and no peers.
  const std::vector<Case> cases = {
      {{{1, 1}, {2, 1}}, "from 2"},
      {{{1, 2}, {2, 1}}, "from 2"},
      {{{1, 5}, {2, 9}}, "from 2"},
      {{{1, 1}}, "from 1"},
      {{{2, 1}}, "from 2"},
      {{{1, 0}, {2, 0}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = h.map_at("k", c.vv);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    // Both sides are none here, since the assertion above has compared them.
    if (!got) continue;
    EXPECT_EQ(got->value, std::optional<VornValue>(s(*c.value)));
    EXPECT_EQ(got->lamp, 5u);
    EXPECT_EQ(got->peer, *c.value == std::string("from 2") ? 2u : 1u);
  }
}

TEST(MapHistoryCache, AnEmptyVersionHidesEveryStoredWriteButNotTheShallowRootsValues) {
  History h;
  // The writes get lamports 1 and 2, above the lamport 0 of the shallow root's values, so they win
  // once a version holds them.
  h.commit(1, 0, 1, {h.set(0, "k", s("new")), h.set(1, "gone", std::nullopt)});
  auto states = std::make_unique<HeldStates>();
  auto root_map = std::make_unique<MapState>(h.map);
  // The shallow root's writes come from peer 7, which none of the versions below names; they are
  // visible all the same.
  root_map->insert("k", MapValue{s("old"), 0, 7});
  root_map->insert("gone", MapValue{s("was"), 0, 7});
  states->states.emplace(h.map.raw, std::move(root_map));
  // Setting the store reads nothing yet. The map is folded in on the first query below.
  h.cache.set_shallow_root_store(std::shared_ptr<ShallowRootStates>(std::move(states)));

  EXPECT_EQ(h.map_at("k", {}), (MapValue{s("old"), 0, 7}));
  EXPECT_EQ(h.map_at("gone", {}), (MapValue{s("was"), 0, 7}));
  // A later write of peer 1 hides the shallow root's value once the version holds it.
  EXPECT_EQ(h.map_at("k", {{1, 1}}), (MapValue{s("new"), 1, 1}));
  // Version {1, 2} holds the deletion at counter 1, lamport 2. The answer is that write with no
  // value, not the older "was" and not a bare none.
  EXPECT_EQ(h.map_at("gone", {{1, 2}}), (MapValue{std::nullopt, 2, 1}));
}

TEST(MapHistoryCache, TheShallowRootOfAMapIsFoldedOnceUntilTheStoreIsReplaced) {
  History h;
  h.commit(1, 0, 0, {h.set(0, "a", s("x"))});
  auto make_store = [&](const char* value) {
    auto states = std::make_unique<HeldStates>();
    auto root_map = std::make_unique<MapState>(h.map);
    root_map->insert("b", MapValue{s(value), 0, 7});
    states->states.emplace(h.map.raw, std::move(root_map));
    return states;
  };
  auto first = make_store("first");
  // Ownership moves to the cache on the next line; this pointer serves to read the count, and must
  // not be used once the store is replaced.
  HeldStates* first_view = first.get();
  h.cache.set_shallow_root_store(std::shared_ptr<ShallowRootStates>(std::move(first)));
  ASSERT_TRUE(h.cache.checkout_index_for_map(h.map).has_value());
  // The second request finds the container already marked and does not read its state again.
  ASSERT_TRUE(h.cache.checkout_index_for_map(h.map).has_value());
  // The store holds just a map, so the build itself reads no state and the single read is the fold
  // of that map.
  EXPECT_EQ(first_view->decodes, 1);
  // One entry is the stored write of "a", the other the shallow root's "b".
  EXPECT_EQ(h.cache.checkout()->map.size(), 2u);

  // A new store is folded in again; its entry for the same write keeps the one present.
  h.cache.set_shallow_root_store(std::shared_ptr<ShallowRootStates>(make_store("second")));
  // Both stores give the write of peer 7 at lamport 0, so the entry is the same one and its first
  // value stays.
  EXPECT_EQ(h.map_at("b", {}), (MapValue{s("first"), 0, 7}));
  EXPECT_EQ(h.cache.checkout()->map.size(), 2u);
}

// The two commits are one peer's counters 0 to 2 and 3 to 5, so version {1, 3} ends between them.
TEST(MapHistoryCache, DiffBetweenVersionsReportsChangedKeysOnly) {
  History h;
  h.commit(1, 0, 0, {h.set(0, "same", s("s")), h.set(1, "changed", s("old")), h.set(2, "deleted", s("d"))});
  h.commit(1, 3, 3, {h.set(3, "changed", s("new")), h.set(4, "deleted", std::nullopt), h.set(5, "added", s("a"))});
  // "same" has one write, seen from both versions, and "never written" has no number in the index.
  // Both must be absent from the diff, which leaves three keys.
  const std::vector<InternalString> keys = {"same", "changed", "deleted", "added", "never written"};

  auto forward = h.cache.map_diff_from_history(h.map, keys, {{1, 3}}, {{1, 6}});
  ASSERT_TRUE(forward.has_value());
  EXPECT_EQ(forward->updated.size(), 3u);
  EXPECT_EQ(forward->updated.at("changed"), (MapValue{s("new"), 3, 1}));
  // The deletion at counter 4 is the winning write, so the key maps to a MapValue that carries the
  // deletion's lamport and peer.
  EXPECT_EQ(forward->updated.at("deleted"), (MapValue{std::nullopt, 4, 1}));
  EXPECT_EQ(forward->updated.at("added"), (MapValue{s("a"), 5, 1}));

  // Back to the start: what was not written then is gone.
  auto back = h.cache.map_diff_from_history(h.map, keys, {{1, 6}}, {{1, 3}});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->updated.size(), 3u);
  EXPECT_EQ(back->updated.at("changed"), (MapValue{s("old"), 1, 1}));
  EXPECT_EQ(back->updated.at("deleted"), (MapValue{s("d"), 2, 1}));
  // At {1, 3} the key has no write at all, so the entry is a bare none, unlike the deletion
  // checked above.
  EXPECT_EQ(back->updated.at("added"), std::nullopt);
}

TEST(HistoryCacheBuild, NothingIsRecordedUntilAPartIsBuiltThenTheBuildReadsTheWholeStore) {
  History h;
  // Changes stored while both parts are absent are not recorded as they come ...
  h.commit(1, 0, 0, {h.set(0, "k", s("a"))});
  // Peer 2's change starts at lamport 1, which puts its write of "k" after peer 1's at lamport 0,
  // and its tree operation at lamport 2.
  h.commit(2, 0, 1, {h.set(0, "k", s("b")), h.tree_op(1, TreeOp::Kind::Create, {2, 1})});
  EXPECT_EQ(h.cache.checkout(), nullptr);
  EXPECT_FALSE(h.cache.has_importing_index());
  // ... and building with no part present, or with no flag, does nothing.
  ASSERT_TRUE(h.cache.build_index(true, true).has_value());
  EXPECT_EQ(h.cache.checkout(), nullptr);

  // The tree diff's need builds the tree part alone.
  ASSERT_TRUE(h.cache.ensure_importing_index().has_value());
  EXPECT_EQ(h.cache.checkout(), nullptr);
  // The one entry is the creation at counter 1 of peer 2, read back from the store since it was
  // committed before the part existed.
  EXPECT_EQ(h.cache.tree_move_cache(h.tree)->lock()->all_moves.size(), 1u);

  // A map checkout builds the missing part from every stored change.
  EXPECT_EQ(h.map_at("k", {{1, 1}, {2, 2}}), (MapValue{s("b"), 1, 2}));
  EXPECT_EQ(h.map_at("k", {{1, 1}}), (MapValue{s("a"), 0, 1}));
  EXPECT_EQ(h.cache.checkout()->map.size(), 2u);
  // The tree part was not built twice.
  EXPECT_EQ(h.cache.tree_move_cache(h.tree)->lock()->all_moves.size(), 1u);

  // From then on new changes are recorded as they come.
  h.commit(1, 1, 2, {h.set(1, "k", s("c"))});
  EXPECT_EQ(h.map_at("k", {{1, 2}, {2, 2}}), (MapValue{s("c"), 2, 1}));

  // A rolled-back import drops both parts; the next need builds them again.
  h.cache.clear();
  EXPECT_EQ(h.cache.checkout(), nullptr);
  // The write "c" reached the store as well as the cache, so the rebuilt index finds it again.
  EXPECT_EQ(h.map_at("k", {{1, 2}, {2, 2}}), (MapValue{s("c"), 2, 1}));
}

TEST(HistoryCacheBuild, RecordingAChangeAgainOrAChangeOfOtherKindsLeavesTheIndexAsItWas) {
  History h;
  ASSERT_TRUE(h.cache.ensure_all_indexes().has_value());
  // The list operations name element {1, 9}, which nothing created. Recording does not look for
  // the creation; a query does when it needs it.
  const Change c = h.commit(1, 0, 0,
                            {h.set(0, "k", s("a")), h.list_op(1, ListSetOp{IdLp{1, 9}, s("v")}),
                             h.list_op(2, ListMoveOp{0, IdLp{1, 9}, 1}), h.tree_op(3, TreeOp::Kind::Create, {1, 3})});
  // Gives, in order, the entries for map writes, list sets, list moves and tree moves, so one
  // comparison covers both parts.
  auto sizes = [&] {
    const CheckoutIndex* index = h.cache.checkout();
    return std::vector<std::size_t>{index->map.size(), index->movable_list.set_count(),
                                    index->movable_list.move_count(),
                                    h.cache.tree_move_cache(h.tree)->lock()->all_moves.size()};
  };
  const std::vector<std::size_t> once = {1, 1, 1, 1};
  EXPECT_EQ(sizes(), once);
  // The same change again must land on the entries it made the first time.
  h.cache.insert_change(c, true, true);
  EXPECT_EQ(sizes(), once);

  const ContainerIdx counter = *h.arena.register_container(ContainerID::root("n", {ContainerKind::Counter}));
  const ContainerIdx plain = *h.arena.register_container(ContainerID::root("l", {ContainerKind::List}));
  const StrAlloc typed = *h.arena.append_text("hi");
  FutureOp add;
  add.counter = 2.0;
  // The text insert is two units long and takes counters 4 and 5, so the next operation is at 6.
  // Positions inside a change have to follow the lengths of the operations before them.
  h.commit(1, 4, 4,
           {ChangeOp{4, h.text, ListOpContent{ListInsertText{typed.slice, 2, 0}}},
            ChangeOp{6, plain, ListOpContent{ListInsert{ListValueRun::one(s("x")), 0}}}, ChangeOp{7, counter, add},
            // A list insert and delete of the movable list make no entry either.
            h.list_op(8, ListInsert{ListValueRun::one(s("y")), 0})});
  EXPECT_EQ(sizes(), once);
  // Asking for the record of a text container creates an empty one, so a size of 0 shows that
  // nothing was recorded there.
  EXPECT_EQ(h.cache.tree_move_cache(h.text)->lock()->all_moves.size(), 0u);
}

TEST(MovableListHistoryCache, PositionAndValueOfAnElementAtEachVersion) {
  History h;
  // Peer 1 inserts two elements (counters 0, 1 at lamports 0, 1); peer 2 then sets and moves
  // the second one; peer 1 sets it once more concurrently with the same lamport as peer 2's set.
  auto values = std::make_shared<std::vector<VornValue>>(std::vector<VornValue>{s("a"), s("b")});
  // One operation creates both elements. The second is named by its lamport, as IdLp{1, 1}, and
  // its value is found at offset 1 of the run.
  h.commit(1, 0, 0, {h.list_op(0, ListInsert{ListValueRun::range(values, 0, 2), 0})});
  h.commit(2, 0, 2, {h.list_op(0, ListSetOp{IdLp{1, 1}, s("B by 2")})});
  h.commit(2, 1, 3, {h.list_op(1, ListMoveOp{1, IdLp{1, 1}, 0})});
  h.commit(1, 2, 2, {h.list_op(2, ListSetOp{IdLp{1, 1}, s("B by 1")})});
  ASSERT_TRUE(h.cache.ensure_all_indexes().has_value());

  // `pos` is the operation that places element {1, 1}, and `value` comes with the operation that
  // gave it.
  struct Case {
    VersionVector vv;
    std::optional<IdFull> pos;
    std::optional<ValueWithId> value;
  };
  // With {2, 2} alone, peer 2's set and move answer although the insert is not held. {1, 1} stops
  // short of the element's counter 1, so there is nothing. {1, 2} with {2, 1} holds the set but
  // not the move, so the position is still the insert's. With both sets held, each at lamport 2,
  // peer 2 wins over peer 1.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{{2, 2}}, IdFull{2, 3, 1}, ValueWithId{s("B by 2"), {2, 2}}},
      {{{1, 1}}, std::nullopt, std::nullopt},
      {{{1, 2}}, IdFull{1, 1, 1}, ValueWithId{s("b"), {1, 1}}},
      {{{1, 2}, {2, 1}}, IdFull{1, 1, 1}, ValueWithId{s("B by 2"), {2, 2}}},
      {{{1, 2}, {2, 2}}, IdFull{2, 3, 1}, ValueWithId{s("B by 2"), {2, 2}}},
      {{{1, 3}}, IdFull{1, 1, 1}, ValueWithId{s("B by 1"), {1, 2}}},
      {{{1, 3}, {2, 2}}, IdFull{2, 3, 1}, ValueWithId{s("B by 2"), {2, 2}}},
  };
  for (const Case& c : cases) {
    auto pos = h.cache.last_pos_at(IdLp{1, 1}, c.vv);
    ASSERT_TRUE(pos.has_value()) << pos.error().to_string();
    EXPECT_EQ(*pos, c.pos);
    auto value = h.cache.value_at(IdLp{1, 1}, c.vv);
    ASSERT_TRUE(value.has_value()) << value.error().to_string();
    EXPECT_EQ(*value, c.value);
  }
  // The first element was never set or moved. Its value is at offset 0 of the insert, and its id
  // is the element's own.
  auto first = h.cache.value_at(IdLp{1, 0}, {{1, 1}});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (ValueWithId{s("a"), {1, 0}}));
}

TEST(MovableListHistoryCache, ElementsNoStoredInsertCreatedAreRefusedNotTrusted) {
  History h;
  const StrAlloc typed = *h.arena.append_text("xy");
  // "xy" takes counters 0 and 1 at lamports 0 and 1, so IdLp{1, 1} falls on its second character.
  h.commit(1, 0, 0, {ChangeOp{0, h.text, ListOpContent{ListInsertText{typed.slice, 2, 0}}}});
  // Received operations naming an element that does not exist, and one that is a text insert.
  h.commit(2, 0, 5, {h.list_op(0, ListSetOp{IdLp{7, 3}, s("v")}), h.list_op(1, ListMoveOp{0, IdLp{1, 1}, 1})});
  ASSERT_TRUE(h.cache.ensure_all_indexes().has_value());
  // Holds the text but neither operation of peer 2, so both lookups below pass over the set and
  // the move and go looking for the creation.
  const VersionVector before_ops{{1, 2}};
  // No stored change of peer 7 covers lamport 3. The error comes before the version is compared,
  // although the version holds nothing of peer 7.
  auto unknown = h.cache.last_pos_at(IdLp{7, 3}, before_ops);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().is<err::DecodeError>());
  // The creation is found at counter 1 and is held by the version, but its operation is a text
  // insert and has no list value to give.
  auto text_elem = h.cache.value_at(IdLp{1, 1}, before_ops);
  ASSERT_FALSE(text_elem.has_value());
  EXPECT_TRUE(text_elem.error().is<err::DecodeError>());
  // A visible set answers without looking for the creation.
  auto set = h.cache.value_at(IdLp{7, 3}, {{2, 1}});
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(*set, (ValueWithId{s("v"), {2, 5}}));
}

TEST(TreeHistoryCache, MovesAreKeptInLamportOrderForTheTreeDiff) {
  History h;
  h.commit(1, 0, 0, {h.tree_op(0, TreeOp::Kind::Create, {1, 0}), h.tree_op(1, TreeOp::Kind::Create, {1, 1})});
  h.commit(2, 0, 2, {h.tree_op(0, TreeOp::Kind::Move, {1, 1}, TreeID{1, 0})});
  // This deletion and peer 2's move share lamport 2; the expected orders below put peer 1's first.
  h.commit(1, 2, 2, {h.tree_op(2, TreeOp::Kind::Delete, {1, 0})});
  ASSERT_TRUE(h.cache.ensure_importing_index().has_value());
  auto cache = h.cache.tree_move_cache(h.tree);
  auto locked = cache->lock();
  // Reduces each move to its peer and counter, which is enough to tell the four operations apart.
  auto ids = [](const std::vector<TreeMoveRecord>& moves) {
    std::vector<std::pair<PeerID, Counter>> out;
    for (const TreeMoveRecord& m : moves) out.emplace_back(m.peer, m.counter);
    return out;
  };
  using Ids = std::vector<std::pair<PeerID, Counter>>;
  // Lamports run 0, 1, 2, 2 and the tie is ordered by peer. The cases after it leave out one
  // operation at a time and keep the order of the rest.
  EXPECT_EQ(ids(locked->moves_in({{1, 3}, {2, 1}})), (Ids{{1, 0}, {1, 1}, {1, 2}, {2, 0}}));
  EXPECT_EQ(ids(locked->moves_in({{1, 2}, {2, 1}})), (Ids{{1, 0}, {1, 1}, {2, 0}}));
  EXPECT_EQ(ids(locked->moves_in({{1, 3}})), (Ids{{1, 0}, {1, 1}, {1, 2}}));
  EXPECT_TRUE(locked->moves_in({}).empty());
  // The version skips peer 1, so the move is returned even though the creations it builds on are
  // not held.
  const auto moved = locked->moves_in({{2, 1}});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].op->kind, TreeOp::Kind::Move);
  EXPECT_EQ(moved[0].op->parent, (std::optional<TreeID>{TreeID{1, 0}}));
}

TEST(HistoryCacheShallowRoot, TreeAndMovableListStatesAreFoldedInWhenBuilt) {
  History h;
  auto states = std::make_unique<HeldStates>();
  // Tree: A at the root with A1 under it; D deleted with D1 under it.
  auto tree = std::make_unique<TreeState>(h.tree, 1);
  auto create = [](TreeID target, std::optional<TreeID> parent) {
    return TreeOp{TreeOp::Kind::Create, target, parent, {0x80}};
  };
  // Each id is the (peer, counter) of the creating operation, and must match the peer and counter
  // of the IdFull passed when the node is created below.
  const TreeID a{1, 0}, a1{1, 1}, d{2, 5}, d1{2, 6};
  ASSERT_TRUE(tree->apply_local_op(create(a, std::nullopt), {1, 0, 0}).has_value());
  ASSERT_TRUE(tree->apply_local_op(create(a1, a), {1, 1, 1}).has_value());
  ASSERT_TRUE(tree->apply_local_op(create(d, std::nullopt), {2, 5, 5}).has_value());
  ASSERT_TRUE(tree->apply_local_op(create(d1, d), {2, 6, 6}).has_value());
  // Deleting D does not touch D1, which stays a child of D and is reached through it in the
  // deleted area.
  ASSERT_TRUE(tree->apply_local_op(TreeOp{TreeOp::Kind::Delete, d, std::nullopt, {}}, {3, 9, 2}).has_value());
  states->states.emplace(h.tree.raw, std::move(tree));
  // Movable list: "x" inserted by peer 4, then moved by peer 5 and set by peer 6.
  auto list = std::make_unique<MovableListState>(h.list);
  list->apply_local_op(ListInsert{ListValueRun::one(s("x")), 0}, IdFull{4, 0, 0});
  list->apply_local_op(ListInsert{ListValueRun::one(s("y")), 1}, IdFull{4, 1, 1});
  // The move has lamport 3 and counter 7. The lamport is compared between writes, while the
  // counter decides whether a version holds the move.
  list->apply_local_op(ListMoveOp{0, IdLp{4, 0}, 1}, IdFull{5, 3, 7});
  list->apply_local_op(ListSetOp{IdLp{4, 0}, s("X")}, IdFull{6, 4, 2});
  states->states.emplace(h.list.raw, std::move(list));
  h.cache.set_shallow_root_store(std::shared_ptr<ShallowRootStates>(std::move(states)));

  ASSERT_TRUE(h.cache.ensure_all_indexes().has_value());
  {
    auto locked = h.cache.tree_move_cache(h.tree)->lock();
    // Five operations built the tree, but there is one record per node: D's creation is replaced
    // by its deletion.
    ASSERT_EQ(locked->all_moves.size(), 4u);
    EXPECT_EQ(locked->max_lamport, 9u);
    // For each peer, one past the greatest counter among the records: peer 1 has 0 and 1, peer 2
    // has 6 from D1, and peer 3 has 2 from the deletion.
    EXPECT_EQ(locked->covered, (VersionVector{{1, 2}, {2, 7}, {3, 3}}));
    const auto& deleted = *locked->node_moves.at(d).begin();
    EXPECT_EQ(deleted.op->kind, TreeOp::Kind::Delete);
    EXPECT_EQ(std::make_pair(deleted.peer, deleted.lamport), std::make_pair(PeerID{3}, Lamport{9}));
    // D1 sits under a deleted node but not directly in the deleted area, so its record is a
    // creation with D as the parent.
    const auto& under_deleted = *locked->node_moves.at(d1).begin();
    EXPECT_EQ(under_deleted.op->kind, TreeOp::Kind::Create);
    EXPECT_EQ(under_deleted.op->parent, std::optional<TreeID>(d));
    EXPECT_EQ(locked->node_moves.at(a1).begin()->op->parent, std::optional<TreeID>(a));
    EXPECT_EQ(locked->node_moves.at(a).begin()->op->parent, std::nullopt);
  }
  // The element is where the move put it, with the value of the last set, at any version that
  // holds the move; the shallow root's value is seen even by an empty version.
  auto pos = h.cache.last_pos_at(IdLp{4, 0}, {{5, 8}});
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(*pos, (std::optional<IdFull>{IdFull{5, 3, 7}}));
  auto value = h.cache.value_at(IdLp{4, 0}, {});
  ASSERT_TRUE(value.has_value());
  // The value is the one peer 6 set, but its id is the move's (5, 3) and not the set's (6, 4),
  // because the fold records the value under the slot's id.
  EXPECT_EQ(*value, (std::optional<ValueWithId>{ValueWithId{s("X"), {5, 3}}}));
  EXPECT_TRUE(*h.cache.shallow_has_movable_list_element(h.list, {4, 0}));
  EXPECT_FALSE(*h.cache.shallow_has_movable_list_element(h.list, {4, 9}));
  // A container of another kind answers false; it is neither an error nor a fault.
  EXPECT_FALSE(*h.cache.shallow_has_movable_list_element(h.tree, {4, 0}));
}

TEST(HistoryCacheShallowRoot, AStateThatDoesNotDecodeFailsTheBuildAndLeavesNoPartBehind) {
  History h;
  // This write is indexed before the fold reaches the broken state, so the build is partly done
  // when it fails.
  h.commit(1, 0, 0, {h.set(0, "k", s("a"))});
  auto states = std::make_unique<HeldStates>();
  states->broken.push_back(h.tree);
  h.cache.set_shallow_root_store(std::shared_ptr<ShallowRootStates>(std::move(states)));
  auto built = h.cache.ensure_all_indexes();
  ASSERT_FALSE(built.has_value());
  // The store's error comes through unchanged.
  EXPECT_EQ(built.error().to_string(), VornError::decode("Decode container state failed").to_string());
  EXPECT_EQ(h.cache.checkout(), nullptr);
  EXPECT_FALSE(h.cache.has_importing_index());
  // With the parts absent the query tries the build again, meets the same state and must return
  // its error, not an empty diff.
  auto diff = h.cache.map_diff_from_history(h.map, std::vector<InternalString>{"k"}, {}, {{1, 1}});
  EXPECT_FALSE(diff.has_value());
  // The state cannot be read, so its kind is never compared: the answer is an error, where a
  // readable tree gives false.
  EXPECT_FALSE(h.cache.shallow_has_movable_list_element(h.tree, {1, 0}).has_value());
}

TEST(HistoryCacheShallowRoot, WithoutAStoreEveryLookupIsEmpty) {
  History h;
  const IdSpan span{1, {0, 10}};
  EXPECT_TRUE(h.cache.shallow_list_items_in_span(h.list, span)->empty());
  EXPECT_TRUE(h.cache.shallow_text_chunks_in_span(h.text, span)->empty());
  EXPECT_TRUE(h.cache.shallow_text_chunks(h.text)->empty());
  EXPECT_EQ(*h.cache.shallow_style_op(h.text, {1, 0}), std::nullopt);
  EXPECT_FALSE(*h.cache.shallow_has_movable_list_element(h.list, {1, 0}));
  // A store without the container answers the same.
  h.cache.set_shallow_root_store(std::make_shared<HeldStates>());
  EXPECT_TRUE(h.cache.shallow_list_items_in_span(h.list, span)->empty());
  EXPECT_TRUE(h.cache.shallow_text_chunks(h.text)->empty());
}

TEST(HistoryCacheShallowRoot, ListItemsInASpanForwardAndReversed) {
  History h;
  const ContainerIdx plain = *h.arena.register_container(ContainerID::root("l", {ContainerKind::List}));
  auto states = std::make_unique<HeldStates>();
  auto list = std::make_unique<ListState>(plain);
  // Counters 3, 1, 2 of peer 1 in list order, and counter 2 of peer 2.
  list->insert(0, s("c3"), IdFull{1, 3, 3});
  list->insert(0, s("c1"), IdFull{1, 1, 1});
  list->insert(2, s("c2"), IdFull{1, 2, 2});
  list->insert(3, s("p2"), IdFull{2, 2, 2});
  states->states.emplace(plain.raw, std::move(list));
  h.cache.set_shallow_root_store(std::shared_ptr<ShallowRootStates>(std::move(states)));
  // Asks for peer 1 throughout, so "p2" must stay out even where its counter 2 is in the span.
  auto counters = [&](CounterSpan span) {
    std::vector<Counter> out;
    auto items = h.cache.shallow_list_items_in_span(plain, IdSpan{1, span});
    EXPECT_TRUE(items.has_value());
    for (const ShallowListItem& item : *items) {
      // An item of a plain List has no element id.
      EXPECT_EQ(item.elem_id, std::nullopt);
      out.push_back(item.id.counter);
    }
    return out;
  };
  EXPECT_EQ(counters({1, 3}), (std::vector<Counter>{1, 2}));
  EXPECT_EQ(counters({0, 9}), (std::vector<Counter>{1, 2, 3}));
  // A reversed span keeps its start and leaves out its end: from 3 down to, but not including, 1.
  EXPECT_EQ(counters({3, 1}), (std::vector<Counter>{2, 3}));  // reversed: 2 and 3
  EXPECT_EQ(counters({2, 2}), (std::vector<Counter>{}));
}

TEST(HistoryCacheShallowRoot, TextChunksInASpanGiveEachCounterOnce) {
  History h;
  StrArena arena;
  auto text = std::make_shared<RichtextState>();
  // "abcdef" typed by peer 1 at counters 0..5, then a style over "bc" (operation counter 6).
  ASSERT_TRUE(text->insert_text(0, PosType::Unicode, "abcdef", arena, IdFull{1, 0, 0}).has_value());
  auto bold = std::make_shared<const StyleOp>(StyleOp{6, 1, 6, "bold", VornValue::from_bool(true), TextStyleInfo{0}});
  // Anchors go in around "bc", which cuts the text into "a", "bc" and "def"; the cases below show
  // these pieces.
  text->apply_style_range(1, 3, bold);
  auto states = std::make_unique<HeldStates>();
  states->states.emplace(h.text.raw, text);
  h.cache.set_shallow_root_store(std::shared_ptr<ShallowRootStates>(std::move(states)));

  // Writes a text chunk as its text and first counter, and an anchor as start or end, so that one
  // string shows pieces and order together.
  auto describe = [](const std::vector<RichtextStateChunk>& chunks) {
    std::string out;
    for (const RichtextStateChunk& c : chunks) {
      if (c.is_text()) {
        out += std::string(c.text().text.text()) + "@" + std::to_string(c.text().counter) + " ";
      } else {
        out += std::get<StyleAnchor>(c.value).is_start ? "<start> " : "<end> ";
      }
    }
    return out;
  };
  struct Case {
    CounterSpan span;
    const char* chunks;
  };
  // Chunks are cut at both ends to fit the span: {2, 5} takes "c" from "bc" and "de" from "def".
  // The style operation has counter 6 and is given once, by its start anchor; {7, 9} lies past it
  // and gives nothing.
  const std::vector<Case> cases = {
      {{0, 6}, "a@0 bc@1 def@3 "},
      {{2, 5}, "c@2 de@3 "},          // a span starting inside a chunk takes its tail
      {{4, 7}, "ef@4 <start> "},      // both anchors in the span: the start alone
      {{6, 7}, "<start> "},
      {{5, 1}, "c@2 def@3 "},         // reversed: counters 2 … 5
      {{7, 9}, ""},
  };
  for (const Case& c : cases) {
    auto got = h.cache.shallow_text_chunks_in_span(h.text, IdSpan{1, c.span});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(describe(*got), c.chunks) << c.span.start << ".." << c.span.end;
  }
  // Unlike the span lookup, the whole walk gives both anchors, each where it stands in the text.
  EXPECT_EQ(describe(*h.cache.shallow_text_chunks(h.text)), "a@0 <start> bc@1 <end> def@3 ");
  auto style = h.cache.shallow_style_op(h.text, {1, 6});
  ASSERT_TRUE(style.has_value() && style->has_value());
  EXPECT_EQ((*style)->key, InternalString("bold"));
  // Counter 5 is the character "f", so no style is found there, and that is no error.
  EXPECT_EQ(*h.cache.shallow_style_op(h.text, {1, 5}), std::nullopt);
}

// A stored history of peer 5 whose one block is `block`, as a document opened from bytes holds
// it; none when opening refuses the bytes.
std::optional<ChangeStore> history_cache_stored_history(Bytes block, Counter end) {
  MemKvStore kv;
  // The block is filed under the id of its first operation, counter 0 of peer 5.
  kv.set(block_key({5, 0}), block);
  // The version vector holds the end, one past the last counter, and the frontier below names the
  // last operation itself: with an end of 6 they say 6 and 5.
  kv.set(Bytes::from("vv"), Bytes::take(encode_version_vector({{5, end}})));
  kv.set(Bytes::from("fr"), Bytes::take(Frontiers(ID{5, end - 1}).encode()));
  auto bytes = kv.export_all();
  EXPECT_TRUE(bytes.has_value());
  ChangeStore store = ChangeStore::new_mem();
  if (!store.decode_all(*bytes)) return std::nullopt;
  return store;
}

TEST(HistoryCacheBuild, DamagedStoredHistoryGivesAnErrorOrACorrectIndexNeverAFault) {
  // Peer 5 writes three keys of a map, moves a list element and creates a tree node.
  SharedArena arena;
  const ContainerIdx map = *arena.register_container(ContainerID::root("map", {ContainerKind::Map}));
  const ContainerIdx list = *arena.register_container(ContainerID::root("list", {ContainerKind::MovableList}));
  const ContainerIdx tree = *arena.register_container(ContainerID::root("tree", {ContainerKind::Tree}));
  Change c;
  c.id = {5, 0};
  c.timestamp = 9;
  // The operations take counters 0 to 5, one unit each, which is why the stored history is opened
  // with an end of 6.
  c.ops.push_back(ChangeOp{0, map, MapSet{"a", VornValue::from_i64(1)}});
  c.ops.push_back(ChangeOp{1, map, MapSet{"b", s("two")}});
  c.ops.push_back(ChangeOp{2, map, MapSet{"a", std::nullopt}});
  c.ops.push_back(ChangeOp{3, list, ListOpContent{ListInsert{ListValueRun::one(s("x")), 0}}});
  // Sets the element created just before: its insert at counter 3 has lamport 3 when the change
  // starts at lamport 0, hence IdLp{5, 3}.
  c.ops.push_back(ChangeOp{4, list, ListOpContent{ListSetOp{IdLp{5, 3}, s("y")}}});
  c.ops.push_back(ChangeOp{5, tree, std::shared_ptr<const TreeOp>(std::make_shared<TreeOp>(
                                        TreeOp{TreeOp::Kind::Create, TreeID{5, 5}, std::nullopt, {0x80}}))});
  const std::vector<std::uint8_t> good = encode_block(std::span<const Change>(&c, 1), arena);

  {
    auto store = history_cache_stored_history(Bytes::copy(good), 6);
    ASSERT_TRUE(store.has_value());
    // A fresh arena shows that the containers are found from the stored bytes, without the arena
    // they were encoded with.
    HistoryCache cache(*store, SharedArena{});
    ASSERT_TRUE(cache.ensure_all_indexes().has_value());
    // Counts writes, not keys: "a" is set and later deleted, "b" is set once.
    EXPECT_EQ(cache.checkout()->map.size(), 3u);
    EXPECT_EQ(cache.checkout()->movable_list.set_count(), 1u);
  }
  int refused = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Each byte is tried with its lowest bit, its highest bit and all eight bits inverted. No mask
    // is zero, so the block always differs from the good one.
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<std::uint8_t> damaged = good;
      damaged[i] ^= flip;
      auto store = history_cache_stored_history(Bytes::take(std::move(damaged)), 6);
      if (!store) continue;  // refused on opening, before the cache is asked
      // A new arena for each round keeps the containers read from one damaged block out of the
      // next round. The cache shares it, so its roots can be listed after the build.
      SharedArena fresh;
      HistoryCache cache(*store, fresh);
      Status built;
      // An error in the returned status is an accepted outcome here; an exception is not.
      ASSERT_NO_THROW(built = cache.ensure_all_indexes()) << "byte " << i << " flip " << int{flip};
      if (!built) {
        ++refused;
        // A failed build must leave neither part behind, or later queries would read a half-filled
        // index.
        EXPECT_EQ(cache.checkout(), nullptr);
        EXPECT_FALSE(cache.has_importing_index());
        continue;
      }
      // What was read is answered without a fault, whatever it holds.
      for (const ContainerIdx idx : fresh.roots()) {
        const std::vector<InternalString> keys = {"a", "b"};
        if (idx.kind_code() == 0) {
          // The result is dropped on purpose: damaged bytes may give an error or other values, and
          // the test asks just that nothing is thrown.
          ASSERT_NO_THROW((void)cache.map_diff_from_history(idx, keys, {}, {{5, 6}}));
        }
      }
      // The element the insert created in the undamaged block. The damaged one may lack it or hold
      // something else at that lamport.
      ASSERT_NO_THROW((void)cache.value_at(IdLp{5, 3}, {{5, 6}}));
      ASSERT_NO_THROW((void)cache.last_pos_at(IdLp{5, 3}, {{5, 6}}));
    }
  }
  // Without this the test would pass even if opening had refused each damaged block and the cache
  // had never met one.
  EXPECT_GT(refused, 0);
}

TEST(HistoryCacheShallowRoot, TheContainerStoresShallowRootFeedsTheCache) {
  SharedArena arena;
  // The change store is empty, so the answers below can come from nowhere but the shallow root.
  HistoryCache cache(ChangeStore::new_mem(), arena);
  cache.set_shallow_root_store(stored_shallow_root_for_tests(arena));
  const auto map = arena.register_container(ContainerID::root("m", ContainerType{ContainerKind::Map}));
  const auto list = arena.register_container(ContainerID::root("l", ContainerType{ContainerKind::MovableList}));
  const auto missing = arena.register_container(ContainerID::root("none", ContainerType{ContainerKind::Map}));
  ASSERT_TRUE(map && list && missing);

  auto index = cache.checkout_index_for_map(*map);
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  const auto key = (*index)->map.key_number("a");
  ASSERT_TRUE(key.has_value());
  // An empty version is enough, since values folded in from the shallow root are visible at any
  // version.
  const MapHistoryEntry* entry = (*index)->map.last_entry_at(*map, *key, {});
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(cache.resolve_map_value(*entry).value(), (MapValue{VornValue::from_i64(1), 0, 7}));
  // A map that the shallow root has no state for still gets the index, with nothing added to it.
  EXPECT_TRUE(cache.checkout_index_for_map(*missing).has_value());

  // No stored change created this element. The value folded in with the list's state answers
  // before the creation is looked for.
  auto value = cache.value_at(IdLp{7, 1}, {});
  ASSERT_TRUE(value.has_value()) << value.error().to_string();
  EXPECT_EQ(*value, (std::optional<ValueWithId>{ValueWithId{s("x"), {7, 1}}}));
  EXPECT_TRUE(cache.shallow_has_movable_list_element(*list, {7, 1}).value());
  EXPECT_FALSE(cache.shallow_has_movable_list_element(*list, {7, 2}).value());
}

}  // namespace
}  // namespace vorn
