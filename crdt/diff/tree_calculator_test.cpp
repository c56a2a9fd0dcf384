#include "crdt/diff/tree_calculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "crdt/common/fault.h"
#include "crdt/kv_store/kv_store.h"
#include "crdt/oplog/change_store/block_key.h"
#include "crdt/history_cache/tree_history.h"
#include "crdt/oplog/op_log.h"
#include "crdt/state/tree_diff_calculator.h"
#include "crdt/state/tree_state.h"
#include "crdt/version/frontiers.h"
#include "crdt/version/version_vector.h"

namespace vorn {
namespace {

using Bytes8 = std::vector<std::uint8_t>;
using TreeAction = TreeDeltaItem::Action;

// One tree operation as the history holds it.
struct TreeEdit {
  ID id;
  Lamport lamport = 0;
  std::shared_ptr<const TreeOp> op;
};

// A document's history with one tree: each edit is a change of one operation.
struct TreeHistory {
  OpLog log;
  ContainerIdx tree = *log.arena().register_container(ContainerID::root("tree", {ContainerKind::Tree}));
  std::vector<TreeEdit> edits;

  // Peer `peer`'s next operation, over `deps` (its own previous operation is implied), one
  // Lamport time above every dependency.
  ID edit(PeerID peer, Frontiers deps, TreeOp::Kind kind, TreeID target, std::optional<TreeID> parent = std::nullopt,
          Bytes8 position = {0x80}) {
    const ID id = log.next_id(peer);
    if (id.counter > 0) deps = join(deps, Frontiers(ID{peer, id.counter - 1}));
    Lamport lamport = 0;
    for (const ID& d : deps.ids()) lamport = std::max(lamport, **log.dag().get_lamport(d) + 1);
    return edit_at(id, lamport, std::move(deps), kind, target, parent, std::move(position));
  }
  ID edit_at(ID id, Lamport lamport, Frontiers deps, TreeOp::Kind kind, TreeID target, std::optional<TreeID> parent,
             Bytes8 position) {
    auto op = std::make_shared<const TreeOp>(TreeOp{kind, target, parent, std::move(position)});
    Change c;
    c.id = id;
    c.lamport = lamport;
    c.deps = std::move(deps);
    c.timestamp = 1;
    c.ops.push_back(ChangeOp{id.counter, tree, op});
    log.insert_new_change(std::move(c), false);
    edits.push_back({id, lamport, op});
    return id;
  }
  // Creates a node of `peer` under `parent` (the root level when none); its id is the new node.
  TreeID create(PeerID peer, Frontiers deps, std::optional<TreeID> parent = std::nullopt, Bytes8 position = {0x80}) {
    const ID next = log.next_id(peer);
    const TreeID node{peer, next.counter};
    edit(peer, std::move(deps), TreeOp::Kind::Create, node, parent, std::move(position));
    return node;
  }

  // The version holding both.
  Frontiers join(const Frontiers& a, const Frontiers& b) {
    VersionVector vv = vv_of(a);
    vv.merge(vv_of(b));
    auto f = log.dag().vv_to_frontiers(vv);
    EXPECT_TRUE(f.has_value());
    return *f;
  }
  VersionVector vv_of(const Frontiers& f) {
    auto vv = log.dag().frontiers_to_vv(f);
    EXPECT_TRUE(vv && vv->has_value());
    return **vv;
  }
  Result<TreeDelta> diff(const Frontiers& from, const Frontiers& to) {
    return tree_diff_from_history(log, tree, vv_of(from), from, vv_of(to), to);
  }

  // The tree at `heads` by direct replay in (lamport, peer) order: a move that would put a node
  // under itself or one of its descendants is passed over.
  TreeState replay(const Frontiers& heads) {
    const VersionVector vv = vv_of(heads);
    std::vector<TreeEdit> held;
    for (const TreeEdit& e : edits)
      if (vv.includes(e.id)) held.push_back(e);
    std::sort(held.begin(), held.end(), [](const TreeEdit& a, const TreeEdit& b) {
      return std::tie(a.lamport, a.id.peer) < std::tie(b.lamport, b.id.peer);
    });
    TreeState state(tree, 1);
    for (const TreeEdit& e : held) {
      const TreeParent parent = parent_given_by(*e.op);
      if (parent == TreeParent::node(e.op->target) || state.is_ancestor_of(e.op->target, parent)) continue;
      EXPECT_TRUE(state.move_node(e.op->target, parent, IdFull{e.id.peer, e.lamport, e.id.counter},
                                  position_given_by(e.op), false));
    }
    return state;
  }
  // The tree at `to`, reached from the replayed tree at `from` through the calculated diff.
  TreeState through_diff(const Frontiers& from, const Frontiers& to) {
    TreeState state = replay(from);
    auto delta = diff(from, to);
    EXPECT_TRUE(delta.has_value());
    if (delta) {
      EXPECT_TRUE(state.apply_diff(*delta, DiffApplyMode::Checkout).has_value());
    }
    return state;
  }
};

std::vector<TreeAction> actions(const TreeDelta& d) {
  std::vector<TreeAction> out;
  for (const auto& item : d.diff) out.push_back(item.action);
  return out;
}
std::vector<TreeID> targets(const TreeDelta& d) {
  std::vector<TreeID> out;
  for (const auto& item : d.diff) out.push_back(item.target);
  return out;
}

TEST(TreeHistoryDiff, OfTwoMovesClosingACycleTheGreaterIsNotEffectiveFromEveryVersion) {
  struct Case {
    const char* name;
    Lamport lamport_3, lamport_2;  // of peer 3's move of a under b, and peer 2's of b under a
    bool a_under_b;                // which move wins
  };
  const Case cases[] = {
      {"equal Lamport times: the greater peer loses", 5, 5, false},
      {"peer 2 earlier", 6, 5, false},
      {"peer 3 earlier", 5, 6, true},
  };
  for (const Case& c : cases) {
    for (const bool peer_2_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (peer_2_first ? ", peer 2 inserted first" : ""));
      TreeHistory h;
      const TreeID a = h.create(1, {});
      const TreeID b = h.create(1, {});
      const Frontiers base(ID{1, 1});
      auto move_3 = [&] { return h.edit_at({3, 0}, c.lamport_3, base, TreeOp::Kind::Move, a, b, {0x80}); };
      auto move_2 = [&] { return h.edit_at({2, 0}, c.lamport_2, base, TreeOp::Kind::Move, b, a, {0x80}); };
      ID m1, m2;
      if (peer_2_first) {
        m2 = move_2();
        m1 = move_3();
      } else {
        m1 = move_3();
        m2 = move_2();
      }
      Frontiers both(m1);
      both.push(m2);
      const TreeState merged = h.replay(both);
      const TreeNodeRecord* na = merged.node(a);
      const TreeNodeRecord* nb = merged.node(b);
      ASSERT_TRUE(na && nb);
      EXPECT_EQ(na->parent, c.a_under_b ? TreeParent::node(b) : TreeParent::root());
      EXPECT_EQ(nb->parent, c.a_under_b ? TreeParent::root() : TreeParent::node(a));
      // Whatever version the record stood at, the diff reaches the same tree.
      for (const Frontiers& from : {Frontiers(), base, Frontiers(m1), Frontiers(m2), both}) {
        EXPECT_EQ(h.through_diff(from, both), merged);
        EXPECT_EQ(h.through_diff(both, from), h.replay(from));
      }
    }
  }
}

TEST(TreeHistoryDiff, DeletingASubtreeIsOneStepAndRevivingItRecreatesItFamilyByFamily) {
  TreeHistory h;
  const TreeID a = h.create(1, {});
  const TreeID a2 = h.create(1, {}, a, {0x90});
  const TreeID a1 = h.create(1, {}, a, {0x70});
  const TreeID a11 = h.create(1, {}, a1);
  const TreeID other = h.create(1, {});
  const Frontiers built(ID{1, 4});
  const Frontiers deleted(h.edit(1, {}, TreeOp::Kind::Delete, a));

  auto del = h.diff(built, deleted);
  ASSERT_TRUE(del.has_value());
  ASSERT_EQ(del->diff.size(), 1u);
  EXPECT_EQ(del->diff[0].action, TreeAction::Delete);
  EXPECT_EQ(del->diff[0].target, a);
  EXPECT_EQ(del->diff[0].parent, TreeParent::deleted());

  // Back: the node first, then its children in sibling order, then theirs.
  auto back = h.diff(deleted, built);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(actions(*back),
            (std::vector<TreeAction>{TreeAction::Create, TreeAction::Create, TreeAction::Create, TreeAction::Create}));
  EXPECT_EQ(targets(*back), (std::vector<TreeID>{a, a1, a2, a11}));
  EXPECT_EQ(back->diff[0].parent, TreeParent::root());
  EXPECT_EQ(back->diff[1].parent, TreeParent::node(a));
  EXPECT_EQ(back->diff[3].parent, TreeParent::node(a1));
  EXPECT_EQ(back->diff[3].last_effective_move_op_id, (IdFull{1, 3, 3}));

  // A later move out of the deleted area revives it the same way.
  const Frontiers revived(h.edit(1, {}, TreeOp::Kind::Move, a, other));
  auto forward = h.diff(deleted, revived);
  ASSERT_TRUE(forward.has_value());
  EXPECT_EQ(targets(*forward), (std::vector<TreeID>{a, a1, a2, a11}));
  EXPECT_EQ(forward->diff[0].parent, TreeParent::node(other));
  EXPECT_EQ(h.through_diff(deleted, revived), h.replay(revived));

  // Back to before the node existed: each undone creation is an UnCreate with no operation.
  auto gone = h.diff(revived, {});
  ASSERT_TRUE(gone.has_value());
  for (const auto& item : gone->diff) {
    if (item.action != TreeAction::UnCreate) continue;
    EXPECT_EQ(item.last_effective_move_op_id, (IdFull{kPeerIdMax, 0, 0}));
  }
  const std::vector<TreeAction> undone = actions(*gone);
  EXPECT_EQ(std::count(undone.begin(), undone.end(), TreeAction::UnCreate), 5);
}

TEST(TreeHistoryDiff, RandomConcurrentMovesReachEveryVersionAndSwappedVersionsUndoEachOther) {
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    TreeHistory h;
    std::vector<TreeID> nodes;
    std::vector<Frontiers> versions{Frontiers()};
    // Three peers, each building on a random earlier version, so that edits are concurrent.
    for (int step = 0; step < 40; ++step) {
      const PeerID peer = 1 + rng() % 3;
      Frontiers deps = versions[rng() % versions.size()];
      const VersionVector seen = h.vv_of(deps);
      std::vector<TreeID> known;
      for (const TreeID& n : nodes)
        if (seen.includes(ID{n.peer, n.counter})) known.push_back(n);
      ID made;
      const unsigned kind = known.empty() ? 0 : rng() % 4;
      const Bytes8 position{static_cast<std::uint8_t>(rng() % 256)};
      std::optional<TreeID> parent;
      if (!known.empty() && rng() % 3 != 0) parent = known[rng() % known.size()];
      if (kind == 0) {
        const TreeID n = h.create(peer, deps, parent, position);
        nodes.push_back(n);
        made = ID{n.peer, n.counter};
      } else if (kind == 3) {
        made = h.edit(peer, deps, TreeOp::Kind::Delete, known[rng() % known.size()]);
      } else {
        made = h.edit(peer, deps, TreeOp::Kind::Move, known[rng() % known.size()], parent, position);
      }
      // The new version: the change's own history, sometimes joined with another version.
      Frontiers next(made);
      if (rng() % 3 == 0) next = h.join(next, versions[rng() % versions.size()]);
      versions.push_back(std::move(next));
    }
    for (int pair = 0; pair < 30; ++pair) {
      const Frontiers& from = versions[rng() % versions.size()];
      const Frontiers& to = versions[rng() % versions.size()];
      TreeState state = h.replay(from);
      auto there = h.diff(from, to);
      ASSERT_TRUE(there.has_value());
      ASSERT_TRUE(state.apply_diff(*there, DiffApplyMode::Checkout).has_value());
      ASSERT_EQ(state, h.replay(to)) << "round " << round << " pair " << pair;
      auto back = h.diff(to, from);
      ASSERT_TRUE(back.has_value());
      ASSERT_TRUE(state.apply_diff(*back, DiffApplyMode::Checkout).has_value());
      ASSERT_EQ(state, h.replay(from)) << "round " << round << " pair " << pair;
    }
  }
}

TEST(TreeHistoryDiff, CalculatorReportsTheMapOfEveryCreatedNodeAndHandsOverRecordedItems) {
  TreeHistory h;
  const TreeID a = h.create(1, {});
  const TreeID b = h.create(2, {}, std::nullopt, {0x40});
  Frontiers both(ID{1, 0});
  both.push({2, 0});
  TreeCalculator calc;
  const VersionVector none, all = h.vv_of(both);
  const Frontiers no_heads;
  const DiffCalcVersionInfo info{none, all, no_heads, both, none, false};
  ASSERT_TRUE(calc.start_tracking(h.log, none, DiffApplyMode::Checkout));
  std::vector<ContainerID> reported;
  auto result = calc.calculate_diff(h.tree, h.log, info, [&](const ContainerID& id) -> Result<ContainerIdx> {
    reported.push_back(id);
    return h.log.arena().register_container(id);
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->mode, DiffApplyMode::Checkout);
  const auto* delta = std::get_if<TreeDelta>(&std::get<InternalDiff>(result->diff));
  ASSERT_NE(delta, nullptr);
  EXPECT_EQ(targets(*delta), (std::vector<TreeID>{a, b}));
  const ContainerType map{ContainerKind::Map};
  EXPECT_EQ(reported, (std::vector<ContainerID>{ContainerID::normal(1, 0, map), ContainerID::normal(2, 0, map)}));
  calc.finish_calculation();

  // A refused registration is the calculation's error.
  ASSERT_TRUE(calc.start_tracking(h.log, none, DiffApplyMode::Import));
  auto refused = calc.calculate_diff(h.tree, h.log, DiffCalcVersionInfo{none, all, no_heads, both, none, false},
                                     [](const ContainerID&) -> Result<ContainerIdx> {
                                       return fail(VornError::unknown("no room"));
                                     });
  ASSERT_FALSE(refused.has_value());
  calc.finish_calculation();

  // Importing newer updates: sorted by (lamport, peer), equal keys kept in the order fed.
  ASSERT_TRUE(calc.start_tracking(h.log, none, DiffApplyMode::ImportGreaterUpdates));
  std::vector<ChangeOp> ops;
  for (const TreeID target : {TreeID{2, 9}, TreeID{1, 9}, TreeID{3, 9}, TreeID{4, 9}})
    ops.push_back(
        ChangeOp{0, h.tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Kind::Move, target, std::nullopt, {1}})});
  const std::pair<PeerID, Lamport> fed[] = {{2, 8}, {1, 8}, {3, 2}, {1, 8}};
  for (std::size_t i = 0; i < ops.size(); ++i)
    ASSERT_TRUE(calc.apply_change(h.log, RichOp::borrowed(ops[i], fed[i].first, 0, fed[i].second), nullptr));
  auto sorted = calc.calculate_diff(h.tree, h.log, info, [](const ContainerID&) -> Result<ContainerIdx> {
    ADD_FAILURE();
    return ContainerIdx{};
  });
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->mode, DiffApplyMode::ImportGreaterUpdates);
  EXPECT_EQ(targets(std::get<TreeDelta>(std::get<InternalDiff>(sorted->diff))),
            (std::vector<TreeID>{{3, 9}, {1, 9}, {4, 9}, {2, 9}}));
  EXPECT_EQ(sorted->mode, DiffApplyMode::ImportGreaterUpdates);
}

TEST(TreeHistoryDiff, ANodeNamedAsItsOwnParentNeverTakesEffect) {
  TreeHistory h;
  const TreeID a = h.create(1, {});
  // A create that names its own node as parent, and a move of a node under itself.
  const ID self{2, 0};
  h.edit(2, {}, TreeOp::Kind::Create, TreeID{2, 0}, TreeID{2, 0});
  const ID loop = h.edit(1, {}, TreeOp::Kind::Move, a, a);
  Frontiers all(loop);
  all.push(self);
  auto delta = h.diff({}, all);
  ASSERT_TRUE(delta.has_value());
  EXPECT_EQ(targets(*delta), (std::vector<TreeID>{a}));
  EXPECT_EQ(h.through_diff({}, all), h.replay(all));
}

// A crafted history moves a node before the change that creates it. Stepping back over the
// creation breaks an invariant of the move record; that calculation fails, but the record's lock
// must not stay poisoned: later diffs of the tree are calculated as before.
TEST(TreeHistoryDiff, AFaultWhileSteppingBackLeavesTheTreeUsable) {
  TreeHistory h;
  for (int k = 0; k < 5; ++k) h.create(1, {});
  const TreeID late{1, 5};
  const ID early_move = h.edit_at(ID{2, 0}, 0, {}, TreeOp::Kind::Move, late, std::nullopt, {0x40});
  ASSERT_EQ(h.create(1, {}), late);
  const ID creation{1, 5};
  Frontiers all(creation);
  all.push(early_move);
  const Frontiers before_creation = h.join(Frontiers(ID{1, 4}), Frontiers(early_move));

  auto whole = h.diff({}, all);
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  const std::vector<TreeID> want = targets(*whole);

  for (int round = 0; round < 2; ++round) {
    Result<TreeDelta> back = guard_entry([&]() -> Result<TreeDelta> { return h.diff(all, before_creation); });
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().to_string().find("poisoned"), std::string::npos) << back.error().to_string();
    auto again = guard_entry([&]() -> Result<TreeDelta> { return h.diff({}, all); });
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(targets(*again), want);
  }
}

TEST(TreeHistoryDiff, DamagedStoredHistoryGivesAnErrorOrADiffNeverAFault) {
  TreeHistory h;
  const TreeID a = h.create(1, {});
  const TreeID b = h.create(2, {}, std::nullopt, {0x30});
  h.create(1, {}, a);
  h.edit(2, Frontiers(ID{1, 1}), TreeOp::Kind::Move, b, a);
  h.edit(1, {}, TreeOp::Kind::Delete, a);
  auto stored = h.log.change_store().encode_all(h.log.dag().vv(), h.log.dag().frontiers());
  ASSERT_TRUE(stored.has_value());
  // The stored blocks, to be damaged one byte at a time and stored again whole (the store's
  // own checksum then agrees, as it does for damage done before a save).
  MemKvStore kv;
  ASSERT_TRUE(kv.import_all(*stored).has_value());
  std::vector<KvPair> blocks;
  for (auto it = kv.scan(Bound::unbounded(), Bound::unbounded()); auto pair = it->next();)
    if (block_key_id(ByteSpan(pair->first.data(), pair->first.size()))) blocks.push_back(*pair);
  ASSERT_FALSE(blocks.empty());

  auto diff_of = [](Bytes bytes) -> std::optional<Result<TreeDelta>> {
    OpLog log;
    const ContainerIdx tree = *log.arena().register_container(ContainerID::root("tree", {ContainerKind::Tree}));
    if (!log.import_history(std::move(bytes))) return std::nullopt;
    const VersionVector vv = log.dag().vv();
    // The graph's own loading is not what this test is about: histories whose graph cannot be
    // loaded whole are counted as refused before the diff.
    for (const auto& [peer, end] : vv.entries()) {
      Status loaded = guard_entry([&]() -> Status { return log.dag().ensure_loaded(ID{peer, 0}); });
      if (!loaded) return std::nullopt;
    }
    const Frontiers heads = log.dag().frontiers();
    return tree_diff_from_history(log, tree, {}, {}, vv, heads);
  };
  auto whole = diff_of(*stored);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(targets(**whole).size(), 5u);
  int refused = 0;
  for (const auto& [key, value] : blocks) {
    const std::vector<std::uint8_t> good(value.data(), value.data() + value.size());
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        std::vector<std::uint8_t> damaged = good;
        damaged[i] ^= flip;
        kv.set(ByteSpan(key.data(), key.size()), Bytes::take(std::move(damaged)));
        auto bytes = kv.export_all();
        ASSERT_TRUE(bytes.has_value());
        std::optional<Result<TreeDelta>> got;
        ASSERT_NO_THROW(got = diff_of(*bytes)) << "byte " << i << " flip " << int{flip};
        if (got && !*got) ++refused;
      }
    }
    kv.set(ByteSpan(key.data(), key.size()), value);
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace vorn
