#include "crdt/dag/version_walk.h"

#include <gtest/gtest.h>

#include <set>

#include "crdt/kv_store/kv_store.h"
#include "crdt/oplog/change_store/block_key.h"
#include "crdt/oplog/op_log.h"

namespace vorn {
namespace {

constexpr PeerID kWalkR = 1, kWalkA = 2, kWalkB = 3, kWalkX = 9;

// A document's history built change by change: one operation per named container, each change
// at its peer's next counter, on the dependencies given.
class VersionWalkHistory {
 public:
  VersionWalkHistory()
      : map_(root("m", ContainerKind::Map)),
        text_(root("t", ContainerKind::Text)),
        counter_(root("c", ContainerKind::Counter)) {}

  ContainerIdx map() const { return map_; }
  ContainerIdx text() const { return text_; }
  ContainerIdx counter() const { return counter_; }
  OpLog& log() { return log_; }

  // The change's last id. A dependency the log does not hold is kept as it is (the change's
  // Lamport time then counts only the ones it holds).
  ID add(PeerID peer, std::vector<ContainerIdx> containers, std::vector<ID> deps) {
    Change c;
    c.id = log_.next_id(peer);
    c.deps = Frontiers::from_ids(deps);
    for (const ID& d : deps) {
      if (auto l = log_.dag().get_lamport(d); l && *l) c.lamport = std::max(c.lamport, **l + 1);
    }
    Counter at = c.id.counter;
    for (ContainerIdx target : containers) c.ops.push_back({at++, target, content(target)});
    const ChangeSummary s = c.summary();
    log_.change_store().insert_change(std::move(c), log_.arena(), false);
    log_.dag().handle_new_change(s);
    return ID{peer, at - 1};
  }

  VersionVector vv(std::vector<ID> heads) {
    auto v = log_.dag().frontiers_to_vv(Frontiers::from_ids(heads));
    EXPECT_TRUE(v.has_value() && v->has_value());
    return v && *v ? **v : VersionVector{};
  }

  // The whole history as stored bytes.
  Bytes stored() {
    auto bytes = log_.change_store().encode_all(log_.dag().vv(), log_.dag().frontiers());
    EXPECT_TRUE(bytes.has_value());
    return *bytes;
  }

 private:
  ContainerIdx root(const char* name, ContainerKind kind) { return *log_.arena().register_container(ContainerID::root(name, {kind})); }

  OpContent content(ContainerIdx target) {
    if (target == text_) return ListOpContent{ListInsertText{log_.arena().append_text("x")->slice, 1, 0}};
    if (target == counter_) return FutureOp{1.0, 0, {}};
    return MapSet{"k", VornValue::from_i64(1)};
  }

  OpLog log_;
  ContainerIdx map_, text_, counter_;
};

std::set<ContainerIdx> version_walk_sorted(const ContainerSet& s) { return {s.begin(), s.end()}; }

std::vector<ID> visited_parts(CausalChangeWalk& walk) {
  std::vector<ID> out;
  for (auto step = walk.current; step; step = walk.nodes.next()) {
    out.push_back({step->node->peer, step->node->cnt + static_cast<Counter>(step->from)});
  }
  return out;
}

// A root R touching the map and the text; A and B branch off it concurrently, each touching
// `shared` (and B the counter too). The source version holds R and A, the target adds B.
struct Branches {
  VersionWalkHistory h;
  VersionVector from, to;
  Frontiers from_heads, to_heads;
  explicit Branches(bool on_text) {
    const ContainerIdx shared = on_text ? h.text() : h.map();
    const ID r = h.add(kWalkR, {h.map(), h.text()}, {});
    const ID a = h.add(kWalkA, {shared}, {r});
    const ID b = h.add(kWalkB, {shared, h.counter()}, {r});
    from = h.vv({a});
    to = h.vv({a, b});
    from_heads = Frontiers(a);
    to_heads = Frontiers::from_ids(std::vector<ID>{a, b});
  }
};

TEST(WalkBetweenVersions, AnImportTouchingOnlyMapsAndCountersStartsAtTheSource) {
  Branches s(false);
  auto w = s.h.log().walk_from_common_ancestors(s.from, s.from_heads, s.to, s.to_heads);
  ASSERT_TRUE(w.has_value()) << w.error().debug_text();
  EXPECT_EQ(w->mode, DiffWalkMode::ImportGreaterUpdates);
  ASSERT_TRUE(w->concurrent_containers.has_value());
  EXPECT_EQ(version_walk_sorted(*w->concurrent_containers), std::set<ContainerIdx>{s.h.map()});
  EXPECT_EQ(w->common_vv, s.from);
  EXPECT_EQ(w->walk.common_vv, s.from);
  EXPECT_EQ(w->walk.target, s.to);
  EXPECT_EQ(visited_parts(w->walk), (std::vector<ID>{{kWalkB, 0}}));
}

TEST(WalkBetweenVersions, AnOwnDependencyBelowThePreviousOperationGivesWayToIt) {
  // A1 names an id of its own peer below its previous operation, as damaged history may: what
  // the change follows holds A0 in that id's place, which the source has. A1 then branches off
  // inside the source, below X0's text, which A1 does not touch: the quick route holds.
  VersionWalkHistory h;
  const ID r = h.add(kWalkR, {h.map()}, {});
  const ID a0 = h.add(kWalkA, {h.map()}, {r});
  const ID x = h.add(kWalkX, {h.text()}, {r});
  const ID a1 = h.add(kWalkA, {h.map()}, {ID{kWalkA, -1}, r});
  const VersionVector from{{kWalkR, 1}, {kWalkA, 1}, {kWalkX, 1}};
  const VersionVector to{{kWalkR, 1}, {kWalkA, 2}, {kWalkX, 1}};
  auto route = h.log().route_between(from, Frontiers::from_ids(std::vector<ID>{a0, x}), to,
                                     Frontiers::from_ids(std::vector<ID>{a1, x}));
  ASSERT_TRUE(route.has_value()) << route.error().debug_text();
  EXPECT_EQ(route->mode, DiffWalkMode::ImportGreaterUpdates);
  ASSERT_TRUE(route->concurrent_containers.has_value());
  EXPECT_EQ(version_walk_sorted(*route->concurrent_containers), std::set<ContainerIdx>{h.text()});
  ASSERT_TRUE(route->common.has_value());
  EXPECT_TRUE(*route->common == Frontiers::from_ids(std::vector<ID>{a0, x}));
}

TEST(WalkBetweenVersions, ATextTouchedOnBothSidesTakesTheGeneralRoute) {
  Branches s(true);
  auto w = s.h.log().walk_from_common_ancestors(s.from, s.from_heads, s.to, s.to_heads);
  ASSERT_TRUE(w.has_value()) << w.error().debug_text();
  EXPECT_FALSE(w->concurrent_containers.has_value());
  EXPECT_EQ(w->mode, DiffWalkMode::Import);
  EXPECT_EQ(w->common_vv, (VersionVector{{kWalkR, 2}}));
  EXPECT_TRUE(w->common_is_exact);
  auto parts = visited_parts(w->walk);
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<ID>{{kWalkA, 0}, {kWalkB, 0}}));
}

TEST(WalkBetweenVersions, RelatesVersionsAlongTheGeneralRoute) {
  VersionWalkHistory h;
  const ID r = h.add(kWalkR, {h.map()}, {});
  const ID a = h.add(kWalkA, {h.text(), h.text()}, {r});
  const ID b = h.add(kWalkB, {h.text()}, {r});
  struct Case {
    const char* name;
    std::vector<ID> from, to;
    DiffWalkMode mode;
    VersionVector common;
    std::vector<ID> parts;  // in walk order
  };
  const std::vector<Case> cases = {
      {"equal versions", {a}, {a}, DiffWalkMode::Checkout, {{kWalkR, 1}, {kWalkA, 2}}, {}},
      {"back to an ancestor", {a}, {r}, DiffWalkMode::Checkout, {{kWalkR, 1}}, {{kWalkA, 0}}},
      {"forward along a chain", {r}, {a}, DiffWalkMode::ImportGreaterUpdates, {{kWalkR, 1}}, {{kWalkA, 0}}},
      {"to a concurrent branch", {a}, {b}, DiffWalkMode::Checkout, {{kWalkR, 1}}, {{kWalkB, 0}, {kWalkA, 0}}},
      {"from nothing", {}, {a}, DiffWalkMode::Linear, {}, {{kWalkR, 0}, {kWalkA, 0}}},
      {"to nothing", {a}, {}, DiffWalkMode::Checkout, {}, {{kWalkR, 0}, {kWalkA, 0}}},
  };
  // The same history opened from its stored bytes: the walks parse what they reach.
  OpLog opened;
  ASSERT_TRUE(opened.import_history(h.stored()).has_value());
  for (OpLog* log : {&h.log(), &opened}) {
    for (const Case& c : cases) {
      auto w = log->walk_from_common_ancestors(h.vv(c.from), Frontiers::from_ids(c.from), h.vv(c.to), Frontiers::from_ids(c.to));
      ASSERT_TRUE(w.has_value()) << c.name << ": " << w.error().debug_text();
      EXPECT_EQ(w->mode, c.mode) << c.name;
      EXPECT_EQ(w->common_vv, c.common) << c.name;
      EXPECT_FALSE(w->concurrent_containers.has_value()) << c.name;
      EXPECT_EQ(visited_parts(w->walk), c.parts) << c.name;
    }
  }
}

TEST(WalkBetweenVersions, BranchesMeetingAtTheShallowRootStartThere) {
  // R0, A0 on it, then B0 and X0 on A0, each typing into the text; the stored history keeps A0
  // and what follows it.
  VersionWalkHistory h;
  const ID r = h.add(kWalkR, {h.map()}, {});
  const ID a = h.add(kWalkA, {h.map()}, {r});
  const ID b = h.add(kWalkB, {h.text()}, {a});
  const ID c = h.add(kWalkX, {h.text()}, {a});
  // The store starts before A0, which becomes the first kept change: the shallow root.
  auto bytes = h.log().change_store().export_from(VersionVector{{kWalkR, 1}}, Frontiers(a), h.log().dag().vv(),
                                                  h.log().dag().frontiers(), h.log().arena());
  ASSERT_TRUE(bytes.has_value()) << bytes.error().debug_text();
  OpLog shallow;
  ASSERT_TRUE(shallow.import_history(*bytes).has_value());
  ASSERT_TRUE(shallow.dag().shallow_root_frontiers() == Frontiers(a));

  const Frontiers both = Frontiers::from_ids(std::vector<ID>{b, c});
  auto w = shallow.walk_from_common_ancestors(h.vv({b}), Frontiers(b), h.vv({b, c}), both);
  ASSERT_TRUE(w.has_value()) << w.error().debug_text();
  EXPECT_FALSE(w->concurrent_containers.has_value());  // the text is touched on both sides
  EXPECT_EQ(w->mode, DiffWalkMode::Import);
  EXPECT_EQ(w->common_vv, (VersionVector{{kWalkR, 1}, {kWalkA, 1}}));
  auto parts = visited_parts(w->walk);
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<ID>{{kWalkB, 0}, {kWalkX, 0}}));
}

TEST(ContainersTouched, CollectsBothDirectionsFromTheSpanStartOn) {
  VersionWalkHistory h;
  const ID r = h.add(kWalkR, {h.map(), h.map(), h.text(), h.counter()}, {});  // counters 0..3
  const ID a = h.add(kWalkA, {h.text()}, {r});
  const ID b = h.add(kWalkB, {h.counter(), h.counter()}, {r});
  struct Case {
    const char* name;
    VersionVector x, y;
    std::set<ContainerIdx> expected;
  };
  const std::vector<Case> cases = {
      {"equal versions", h.vv({a, b}), h.vv({a, b}), {}},
      {"a peer absent from the other side", {{kWalkR, 2}}, {}, {h.map()}},
      {"a span starting inside a change", {{kWalkR, 4}}, {{kWalkR, 2}}, {h.text(), h.counter()}},
      {"a negative counter counts as none", {{kWalkR, 1}}, {{kWalkR, -3}}, {h.map()}},
      {"both directions", h.vv({a}), h.vv({b}), {h.text(), h.counter()}},
  };
  for (const Case& c : cases) {
    auto got = h.log().containers_touched_between(c.x, c.y);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().debug_text();
    EXPECT_EQ(version_walk_sorted(*got), c.expected) << c.name;
  }
}

// Stored bytes of `h` whose block of peer A has one byte changed.
Bytes with_damaged_block(VersionWalkHistory& h) {
  MemKvStore kv;
  EXPECT_TRUE(kv.import_all(h.stored()).has_value());
  const Bytes key = block_key({kWalkA, 0});
  auto value = kv.get(key);
  EXPECT_TRUE(value.has_value() && value->has_value());
  auto bytes = (*value)->to_vector();
  bytes[6] ^= 0x01;
  kv.set(key, Bytes::take(std::move(bytes)));
  auto out = kv.export_all();
  EXPECT_TRUE(out.has_value());
  return *out;
}

TEST(ContainersTouched, ADamagedBlockInsideASpanFailsTheQueryAndTheWalk) {
  VersionWalkHistory h;
  const ID r = h.add(kWalkR, {h.map()}, {});
  const ID a = h.add(kWalkA, {h.text(), h.text()}, {r});
  const ID b = h.add(kWalkB, {h.map()}, {a});  // the head: A's block is not read on opening
  OpLog opened;
  ASSERT_TRUE(opened.import_history(with_damaged_block(h)).has_value());
  const VersionVector all = h.vv({b});

  auto untouched = opened.containers_touched_between(all, VersionVector{{kWalkR, 1}, {kWalkA, 2}});
  ASSERT_TRUE(untouched.has_value()) << untouched.error().debug_text();  // the damaged span is not walked

  auto touched = opened.containers_touched_between(all, VersionVector{{kWalkR, 1}});
  ASSERT_FALSE(touched.has_value());
  ASSERT_TRUE(touched.error().is<err::DecodeError>());
  EXPECT_EQ(touched.error().get<err::DecodeError>()->text.rfind("cannot parse change block 0@2", 0), 0u)
      << touched.error().debug_text();

  auto walk = opened.walk_from_common_ancestors(VersionVector{{kWalkR, 1}}, Frontiers(r), all, Frontiers(b));
  ASSERT_FALSE(walk.has_value());
  EXPECT_EQ(walk.error().to_string(), touched.error().to_string());
}

TEST(WalkBetweenVersions, HistoryNamingUnknownIdsGivesErrors) {
  // B's first change depends on X5, which was never sent; the rest of the history is sound.
  VersionWalkHistory h;
  const ID r = h.add(kWalkR, {h.map()}, {});
  const ID b = h.add(kWalkB, {h.map()}, {{kWalkX, 5}});
  const ID a = h.add(kWalkA, {h.map()}, {r, b});
  OpLog opened;
  ASSERT_TRUE(opened.import_history(h.stored()).has_value());
  struct Case {
    const char* name;
    VersionVector from_vv;
    std::vector<ID> from;
    VersionVector to_vv;
    std::vector<ID> to;
    ID missing;
  };
  const VersionVector all{{kWalkR, 1}, {kWalkB, 1}, {kWalkA, 1}};
  const std::vector<Case> cases = {
      {"a dependency never sent", {{kWalkB, 1}}, {b}, all, {a}, {kWalkX, 5}},
      {"source heads past the version", {{kWalkR, 1}}, {{kWalkR, 4}}, all, {a}, {kWalkR, 4}},
      {"target heads past the version", {{kWalkR, 1}}, {r}, {{kWalkR, 1}, {kWalkA, 7}}, {{kWalkA, 6}}, {kWalkA, 6}},
  };
  for (OpLog* log : {&h.log(), &opened}) {
    for (const Case& c : cases) {
      auto w = log->walk_from_common_ancestors(c.from_vv, Frontiers::from_ids(c.from), c.to_vv, Frontiers::from_ids(c.to));
      ASSERT_FALSE(w.has_value()) << c.name;
      ASSERT_TRUE(w.error().is<err::FrontiersNotFound>()) << c.name << ": " << w.error().debug_text();
      EXPECT_EQ(w.error().get<err::FrontiersNotFound>()->id, c.missing) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorn
