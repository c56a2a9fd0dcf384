#include "crdt/diff/diff_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crdt/common/fault.h"
#include "crdt/diff/map_calculator.h"
#include "crdt/diff/richtext_calculator.h"
#include "crdt/diff/damaged_block_for_test.h"
#include "crdt/diff/diff_test_history.h"
#include "crdt/oplog/op_log.h"
#include "crdt/state/map_state.h"

namespace vorn {
namespace {

constexpr PeerID kDiffDriverA = 1, kDiffDriverB = 2, kDiffDriverC = 3;

// Builds history change by change in one op log: each change on the version given (its heads
// become the deps, its Lamport time follows them).
class Log {
 public:
  OpLog& log() { return log_; }
  const SharedArena& arena() { return log_.arena(); }
  ContainerIdx root(const char* name, ContainerKind kind) {
    return *log_.arena().register_container(ContainerID::root(name, {kind}));
  }

  // A change of `peer` at its next counter, on `deps` (the log's whole version when none).
  Change make(PeerID peer, std::vector<ChangeOp> ops, std::optional<VersionVector> on = std::nullopt) {
    Change c;
    c.id = log_.next_id(peer);
    const VersionVector deps_vv = on ? *on : log_.dag().vv();
    auto heads = log_.dag().vv_to_frontiers(deps_vv);
    EXPECT_TRUE(heads.has_value());
    c.deps = *heads;
    for (const ID& d : c.deps.ids()) {
      if (auto l = log_.dag().get_lamport(d); l && *l) c.lamport = std::max(c.lamport, **l + 1);
    }
    c.timestamp = 1000;
    Counter at = c.id.counter;
    for (ChangeOp& op : ops) {
      op.counter = at;
      at += op.atom_len();
      c.ops.push_back(std::move(op));
    }
    return c;
  }
  ID add(PeerID peer, std::vector<ChangeOp> ops, std::optional<VersionVector> on = std::nullopt) {
    Change c = make(peer, std::move(ops), std::move(on));
    const ID last = c.last_id();
    log_.insert_new_change(std::move(c), false);
    return last;
  }

  VersionVector vv() { return log_.dag().vv(); }
  Frontiers heads(const VersionVector& vv) {
    auto f = log_.dag().vv_to_frontiers(vv);
    EXPECT_TRUE(f.has_value());
    return f ? *f : Frontiers();
  }

  Result<DiffCalculator::Calculation> diff(DiffCalculator& calc, const VersionVector& from, const VersionVector& to,
                                           const DiffCalculator::ContainerFilter& filter = {}) {
    return calc.calc_diff(log_, from, heads(from), to, heads(to), filter);
  }

 private:
  OpLog log_;
};

ChangeOp map_set(ContainerIdx c, const char* key, std::optional<VornValue> value) { return {0, c, MapSet{key, std::move(value)}}; }
ChangeOp text_insert(const SharedArena& arena, ContainerIdx c, const char* text, std::uint32_t pos) {
  auto slice = arena.append_text(text);
  EXPECT_TRUE(slice.has_value());
  const auto units = static_cast<std::uint32_t>(std::string_view(text).size());
  return {0, c, ListOpContent{ListInsertText{slice->slice, units, pos}}};
}

// What a calculator was told, in order.
struct Fed {
  ContainerIdx idx;
  Counter counter = 0;
  Counter len = 0;
  Lamport lamport = 0;
  std::optional<VersionVector> version;
};
struct Journal {
  std::vector<Fed> fed;
  std::vector<std::pair<ContainerIdx, DiffMode>> started;
  std::vector<ContainerIdx> marked;
  std::vector<ContainerIdx> calculated;
};

// Records every call and answers a counter diff of 1, so that every started container comes back.
class RecordingCalculator final : public ContainerDiffCalculator {
 public:
  RecordingCalculator(ContainerIdx idx, Journal& journal) : idx_(idx), journal_(journal) {}
  CalculatorKind kind() const override { return calculator_kind_of(idx_); }
  Status start_tracking(OpLog&, const VersionVector&, DiffMode mode) override {
    journal_.started.emplace_back(idx_, mode);
    return {};
  }
  Status apply_change(OpLog&, const RichOp& op, const VersionVector* version) override {
    journal_.fed.push_back(
        {idx_, op.op().counter, op.end, op.lamport, version ? std::optional(*version) : std::nullopt});
    return {};
  }
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog&, const DiffCalcVersionInfo&,
                                        const NewContainerFn&) override {
    journal_.calculated.push_back(idx);
    return CalculatedDiff{InternalDiff(CounterDiff{1.0}), DiffMode::Linear};
  }
  void mark_for_rebuild() override { journal_.marked.push_back(idx_); }

 private:
  ContainerIdx idx_;
  Journal& journal_;
};

DiffCalculator::CalculatorMaker recording(Journal& journal) {
  return [&journal](ContainerIdx idx) { return std::make_unique<RecordingCalculator>(idx, journal); };
}

TEST(DiffDriver, EqualVersionsGiveNothingWithoutReadingTheLog) {
  // Neither log holds the versions: asking it anything would fail.
  Log h;
  DiffCalculator calc(DiffCalculator::RetainMode::Once);
  const VersionVector from{{kDiffDriverA, 5}, {kDiffDriverB, 0}, {kDiffDriverC, -2}};
  const VersionVector to{{kDiffDriverA, 5}};
  auto got = calc.calc_diff(h.log(), from, Frontiers(ID{kDiffDriverA, 4}), to, Frontiers(ID{kDiffDriverA, 4}));
  ASSERT_TRUE(got.has_value()) << got.error().debug_text();
  EXPECT_TRUE(got->diffs.empty());
  EXPECT_EQ(got->mode, DiffMode::Linear);
  // Nothing was used up: the same `Once` calculator still serves a real calculation.
  const ContainerIdx map = h.root("m", ContainerKind::Map);
  h.add(kDiffDriverA, {map_set(map, "k", VornValue::from_i64(1))});
  auto real = h.diff(calc, VersionVector{}, h.vv());
  ASSERT_TRUE(real.has_value()) << real.error().debug_text();
  EXPECT_EQ(real->diffs.size(), 1u);
}

TEST(DiffDriver, OperationsStraddlingTheReplayedRangeAreFedAsTheirInnerSlice) {
  Log h;
  const ContainerIdx text = h.root("t", ContainerKind::Text);
  const ContainerIdx map = h.root("m", ContainerKind::Map);
  const ContainerIdx other = h.root("n", ContainerKind::Map);
  // A0-4 insert "hello", A5 and A6 write the map, A7 writes another map; Lamport 0 to 7.
  h.add(kDiffDriverA, {text_insert(h.arena(), text, "hello", 0), map_set(map, "k", VornValue::from_i64(1)),
                       map_set(map, "j", VornValue::from_i64(2)), map_set(other, "k", VornValue::from_i64(3))});
  // B0 on top: a later change, Lamport 8.
  h.add(kDiffDriverB, {map_set(map, "k", VornValue::from_i64(4))});
  struct Case {
    const char* name;
    VersionVector from, to;
    std::vector<Fed> fed;  // versions: the peer-A counter it holds, or none
  };
  const Case cases[] = {
      {"start cut inside the insert",
       VersionVector{{kDiffDriverA, 2}},
       VersionVector{{kDiffDriverA, 8}},
       {{text, 2, 3, 2, VersionVector{{kDiffDriverA, 2}}},
        {map, 5, 1, 5, VersionVector{{kDiffDriverA, 5}}},
        {map, 6, 1, 6, std::nullopt},
        {other, 7, 1, 7, VersionVector{{kDiffDriverA, 7}}}}},
      {"end cut inside the insert",
       VersionVector{},
       VersionVector{{kDiffDriverA, 3}},
       {{text, 0, 3, 0, VersionVector{}}}},
      {"both ends cut",
       VersionVector{{kDiffDriverA, 1}},
       VersionVector{{kDiffDriverA, 4}},
       {{text, 1, 3, 1, VersionVector{{kDiffDriverA, 1}}}}},
      {"a later change gets the version before it",
       VersionVector{{kDiffDriverA, 7}},
       VersionVector{{kDiffDriverA, 8}, {kDiffDriverB, 1}},
       {{other, 7, 1, 7, VersionVector{{kDiffDriverA, 7}}}, {map, 0, 1, 8, VersionVector{{kDiffDriverA, 8}}}}},
  };
  for (const Case& c : cases) {
    Journal journal;
    DiffCalculator calc(DiffCalculator::RetainMode::Once, recording(journal));
    auto got = h.diff(calc, c.from, c.to);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().debug_text();
    ASSERT_EQ(journal.fed.size(), c.fed.size()) << c.name;
    for (std::size_t i = 0; i < c.fed.size(); ++i) {
      const Fed& want = c.fed[i];
      const Fed& fed = journal.fed[i];
      EXPECT_EQ(fed.idx, want.idx) << c.name << " #" << i;
      EXPECT_EQ(fed.counter, want.counter) << c.name << " #" << i;
      EXPECT_EQ(fed.len, want.len) << c.name << " #" << i;
      EXPECT_EQ(fed.lamport, want.lamport) << c.name << " #" << i;
      ASSERT_EQ(fed.version.has_value(), want.version.has_value()) << c.name << " #" << i;
      if (want.version) {
        EXPECT_TRUE(*fed.version == *want.version) << c.name << " #" << i;
      }
    }
  }
}

TEST(DiffDriver, BranchesReplayFromTheirBaseAndModesFollowTheRetainMode) {
  Log h;
  const ContainerIdx map = h.root("m", ContainerKind::Map);
  const ContainerIdx text = h.root("t", ContainerKind::Text);
  h.add(kDiffDriverA, {map_set(map, "k", VornValue::from_i64(1)), text_insert(h.arena(), text, "ab", 0)});
  const VersionVector at_base = h.vv();
  // Two concurrent branches: the replay starts at their common base.
  h.add(kDiffDriverB, {map_set(map, "k", VornValue::from_i64(2)), text_insert(h.arena(), text, "x", 0)}, at_base);
  const VersionVector only_b = h.vv();
  h.add(kDiffDriverC, {map_set(map, "k", VornValue::from_i64(3))}, at_base);
  const VersionVector only_c{{kDiffDriverA, 3}, {kDiffDriverC, 1}};

  for (const auto retain : {DiffCalculator::RetainMode::Once, DiffCalculator::RetainMode::Keep}) {
    Journal journal;
    DiffCalculator calc(retain, recording(journal));
    auto got = h.diff(calc, only_b, only_c);
    ASSERT_TRUE(got.has_value()) << got.error().debug_text();
    EXPECT_EQ(got->mode, DiffMode::Checkout);
    // B's writes lie in `from` only and C's in `to` only: all three are fed, each with the
    // version just before it.
    ASSERT_EQ(journal.fed.size(), 3u);
    ASSERT_TRUE(journal.fed[0].version.has_value());
    EXPECT_TRUE(*journal.fed[0].version == (VersionVector{{kDiffDriverA, 3}}));
    for (const auto& [idx, mode] : journal.started) EXPECT_EQ(mode, DiffMode::Checkout);
    // Replaying behind the source leaves the text's tracker behind it: it is marked for rebuild.
    EXPECT_NE(std::find(journal.marked.begin(), journal.marked.end(), text), journal.marked.end());
    EXPECT_EQ(got->diffs.size(), 2u);
  }

  // A forward import from the base: a `Once` calculator hands the walk's mode to its
  // calculators, `Keep` makes them check out; the result carries the walk's mode either way.
  for (const auto retain : {DiffCalculator::RetainMode::Once, DiffCalculator::RetainMode::Keep}) {
    Journal journal;
    DiffCalculator calc(retain, recording(journal));
    auto got = h.diff(calc, at_base, only_b);
    ASSERT_TRUE(got.has_value()) << got.error().debug_text();
    const DiffMode walk_mode = got->mode;
    EXPECT_TRUE(walk_mode == DiffMode::Linear || walk_mode == DiffMode::ImportGreaterUpdates) << debug_text(walk_mode);
    const DiffMode want = retain == DiffCalculator::RetainMode::Once ? walk_mode : DiffMode::Checkout;
    ASSERT_EQ(journal.started.size(), 2u);
    for (const auto& [idx, mode] : journal.started) EXPECT_EQ(mode, want);
    EXPECT_TRUE(journal.marked.empty());
  }
}

TEST(DiffDriver, ContainersTouchedConcurrentlyWithTheSourceStartInImport) {
  Log h;
  const ContainerIdx shared = h.root("m", ContainerKind::Map);
  const ContainerIdx own = h.root("n", ContainerKind::Map);
  h.add(kDiffDriverA, {map_set(shared, "k", VornValue::from_i64(1))});
  const VersionVector base = h.vv();
  h.add(kDiffDriverB, {map_set(shared, "k", VornValue::from_i64(2))}, base);  // the source's own branch
  const VersionVector source = h.vv();
  // C, concurrent with B, writes the map B wrote and one B never touched.
  h.add(kDiffDriverC, {map_set(shared, "k", VornValue::from_i64(3)), map_set(own, "j", VornValue::from_i64(4))}, base);
  const VersionVector target = h.vv();

  for (const auto retain : {DiffCalculator::RetainMode::Once, DiffCalculator::RetainMode::Keep}) {
    Journal journal;
    DiffCalculator calc(retain, recording(journal));
    auto got = h.diff(calc, source, target);
    ASSERT_TRUE(got.has_value()) << got.error().debug_text();
    // The replay starts at the source: only C's writes are fed.
    ASSERT_EQ(journal.fed.size(), 2u);
    EXPECT_EQ(got->mode, DiffMode::ImportGreaterUpdates);
    std::map<std::uint32_t, DiffMode> started;
    for (const auto& [idx, mode] : journal.started) started[idx.raw] = mode;
    const DiffMode others = retain == DiffCalculator::RetainMode::Once ? DiffMode::ImportGreaterUpdates : DiffMode::Checkout;
    EXPECT_EQ(started, (std::map<std::uint32_t, DiffMode>{{shared.raw, DiffMode::Import}, {own.raw, others}}));
    // C's writes stand beside the source, not behind it: only the container both branches
    // touched may have to rebuild what it tracks.
    EXPECT_FALSE(journal.marked.empty());
    for (ContainerIdx marked : journal.marked) EXPECT_EQ(marked, shared);
  }
}

TEST(DiffDriver, ContainerFilterAndOnceUse) {
  Log h;
  const ContainerIdx map = h.root("m", ContainerKind::Map);
  h.add(kDiffDriverA, {map_set(map, "k", VornValue::from_i64(1))});
  Journal journal;
  DiffCalculator calc(DiffCalculator::RetainMode::Once, recording(journal));
  auto got = h.diff(calc, VersionVector{}, h.vv(), [](ContainerIdx) { return false; });
  ASSERT_TRUE(got.has_value()) << got.error().debug_text();
  EXPECT_TRUE(got->diffs.empty());
  EXPECT_EQ(got->mode, DiffMode::Linear);
  EXPECT_TRUE(journal.fed.empty());
  // A `Once` calculator refuses a second calculation as a broken invariant.
  try {
    (void)h.diff(calc, VersionVector{}, h.vv());
    ADD_FAILURE() << "a second calculation was served";
  } catch (const Fault& f) {
    EXPECT_EQ(f.text(), "DiffCalculator with retain_mode Once can only be used once");
  }
}

// The map calculator of one container, which links `child` under `parent` when it is first fed:
// the container's depth becomes known only during the replay.
class LinkingCalculator final : public ContainerDiffCalculator {
 public:
  LinkingCalculator(const SharedArena& arena, ContainerIdx child, ContainerIdx parent)
      : arena_(arena), child_(child), parent_(parent) {}
  CalculatorKind kind() const override { return CalculatorKind::Map; }
  Status start_tracking(OpLog& log, const VersionVector& base, DiffMode mode) override {
    return inner_.start_tracking(log, base, mode);
  }
  Status apply_change(OpLog& log, const RichOp& op, const VersionVector* v) override {
    arena_.link_parent(child_, parent_);
    return inner_.apply_change(log, op, v);
  }
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& log, const DiffCalcVersionInfo& info,
                                        const NewContainerFn& made) override {
    return inner_.calculate_diff(idx, log, info, made);
  }
  void finish_calculation() override { inner_.finish_calculation(); }

 private:
  MapDiffCalculator inner_;
  const SharedArena& arena_;
  ContainerIdx child_, parent_;
};

TEST(DiffDriver, ContainersComeBackParentsFirstAndCreatedOnesAreBroughtBack) {
  Log h;
  const ContainerType map_type{ContainerKind::Map};
  const ContainerIdx root = h.root("m", ContainerKind::Map);
  // A0 creates c1 (no operations of its own) and A1 creates c2, which A2 writes.
  const ContainerID c1 = ContainerID::normal(kDiffDriverA, 0, map_type);
  const ContainerID c2 = ContainerID::normal(kDiffDriverA, 1, map_type);
  h.add(kDiffDriverA, {map_set(root, "c1", VornValue::container(c1)), map_set(root, "c2", VornValue::container(c2))});
  const ContainerIdx c2_idx = *h.arena().register_container(c2);
  h.add(kDiffDriverA, {map_set(c2_idx, "x", VornValue::from_i64(1))});
  // A map nobody links (its depth stays unknown) creates c3.
  const ContainerIdx loose = *h.arena().register_container(ContainerID::normal(kDiffDriverB, 40, map_type));
  const ContainerID c3 = ContainerID::normal(kDiffDriverA, 3, map_type);
  h.add(kDiffDriverA, {map_set(loose, "c3", VornValue::container(c3))});

  auto maker = [&](ContainerIdx idx) -> std::unique_ptr<ContainerDiffCalculator> {
    if (idx == c2_idx) return std::make_unique<LinkingCalculator>(h.arena(), c2_idx, root);
    return make_container_calculator(idx);
  };
  DiffCalculator calc(DiffCalculator::RetainMode::Keep, maker);
  auto got = h.diff(calc, VersionVector{}, h.vv());
  ASSERT_TRUE(got.has_value()) << got.error().debug_text();
  EXPECT_EQ(got->mode, DiffMode::Linear);

  struct Want {
    ContainerIdx idx;
    std::uint16_t depth;
    bool has_diff;
    bool bring_back;
  };
  const ContainerIdx c1_idx = *h.arena().register_container(c1);
  const ContainerIdx c3_idx = *h.arena().register_container(c3);
  // The loose map (depth unknown) first, then the root, then c2 in a later pass, after the root;
  // then the created containers without operations: c1 one below the root, c3 unknown.
  const std::vector<Want> want{{loose, 0, true, false}, {root, 1, true, false}, {c2_idx, 2, true, true}};
  ASSERT_EQ(got->diffs.size(), 5u);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const InternalContainerDiff& d = got->diffs[i];
    EXPECT_EQ(d.idx, want[i].idx) << i;
    EXPECT_EQ(d.depth, want[i].depth) << i;
    EXPECT_EQ(d.diff.has_value(), want[i].has_diff) << i;
    EXPECT_EQ(d.bring_back, want[i].bring_back) << i;
    EXPECT_EQ(d.diff_mode, DiffMode::Checkout) << i;
  }
  std::map<std::uint32_t, std::uint16_t> brought;
  for (std::size_t i = want.size(); i < got->diffs.size(); ++i) {
    const InternalContainerDiff& d = got->diffs[i];
    EXPECT_FALSE(d.diff.has_value());
    EXPECT_TRUE(d.bring_back);
    EXPECT_EQ(d.diff_mode, DiffMode::Checkout);
    brought[d.idx.raw] = d.depth;
  }
  EXPECT_EQ(brought, (std::map<std::uint32_t, std::uint16_t>{{c1_idx.raw, 2}, {c3_idx.raw, 0}}));
}

// A container created without operations of its own is one level below its creator, except at
// the 16-bit limit: a creator at depth 65,535 leaves the depth unknown (0) rather than wrapping.
TEST(DiffDriver, ACreatedContainerBelowTheDeepestLevelHasAnUnknownDepth) {
  Log h;
  const ContainerType map_type{ContainerKind::Map};
  const ContainerIdx root = h.root("m", ContainerKind::Map);
  // A chain of maps under the root: the k-th is at depth k + 1.
  std::vector<ContainerIdx> chain{root};
  for (Counter k = 1; k <= 65534; ++k) {
    const ContainerIdx next = *h.arena().register_container(ContainerID::normal(kDiffDriverB, k, map_type));
    h.arena().link_parent(next, chain.back());
    chain.push_back(next);
  }
  const struct {
    std::uint16_t creator_depth;
    std::uint16_t child_depth;
  } cases[] = {{65534, 65535}, {65535, 0}};
  for (const auto& c : cases) {
    const ContainerIdx creator = chain[c.creator_depth - 1];
    ASSERT_EQ(*h.arena().depth_of(creator), c.creator_depth);
    const ID made = h.log().next_id(kDiffDriverA);
    const ContainerID child = ContainerID::normal(kDiffDriverA, made.counter, map_type);
    h.add(kDiffDriverA, {map_set(creator, "child", VornValue::container(child))});
    DiffCalculator calc(DiffCalculator::RetainMode::Keep);
    VersionVector before = h.vv();
    before.set(kDiffDriverA, made.counter);
    auto got = h.diff(calc, before, h.vv());
    ASSERT_TRUE(got.has_value()) << got.error().debug_text();
    const ContainerIdx child_idx = *h.arena().register_container(child);
    bool found = false;
    for (const InternalContainerDiff& d : got->diffs) {
      if (d.idx != child_idx) continue;
      found = true;
      EXPECT_TRUE(d.bring_back);
      EXPECT_EQ(d.depth, c.child_depth) << "creator at depth " << c.creator_depth;
    }
    EXPECT_TRUE(found) << "creator at depth " << c.creator_depth;
  }
}

TEST(DiffDriver, DamagedHistoryEndsTheCalculationWithTheBlockError) {
  Log h;
  const ContainerIdx map = h.root("m", ContainerKind::Map);
  h.add(kDiffDriverA,
        {map_set(map, "k", VornValue::from_i64(1)), map_set(map, "j", VornValue::from_string("long enough text"))});
  h.add(kDiffDriverB, {map_set(map, "k", VornValue::from_i64(2))});
  auto stored = h.log().change_store().encode_all(h.vv(), h.heads(h.vv()));
  ASSERT_TRUE(stored.has_value());
  auto damaged = with_damaged_operations(*stored, {kDiffDriverA, 0});
  ASSERT_TRUE(damaged.has_value()) << "no byte of the operations could be damaged alone";
  OpLog opened;
  ASSERT_TRUE(opened.import_history(*damaged).has_value());
  DiffCalculator calc(DiffCalculator::RetainMode::Once);
  const VersionVector all = h.vv();
  auto got = calc.calc_diff(opened, VersionVector{}, Frontiers(), all, h.heads(all));
  ASSERT_FALSE(got.has_value());
  ASSERT_TRUE(got.error().is<err::DecodeError>()) << got.error().debug_text();
  EXPECT_EQ(got.error().get<err::DecodeError>()->text.rfind("cannot parse change block 0@1: ", 0), 0u)
      << got.error().debug_text();
}

// Three peers writing four keys of one map, each change on what its peer has seen so far; peers
// now and then take in another's history. The changes are kept in the order they were made.
struct MapHistory {
  std::vector<Change> changes;
  std::vector<VersionVector> versions;  // what some peer knew at some point, empty and all included
};

MapHistory random_map_history(std::uint32_t seed, ContainerIdx map, Log& maker) {
  std::mt19937 rng(seed);
  const PeerID peers[] = {kDiffDriverA, kDiffDriverB, kDiffDriverC};
  const char* keys[] = {"a", "b", "c", "d"};
  std::map<PeerID, VersionVector> known;
  MapHistory out;
  out.versions.push_back(VersionVector{});
  for (int step = 0; step < 24; ++step) {
    const PeerID p = peers[rng() % 3];
    if (rng() % 3 == 0) known[p].merge(known[peers[rng() % 3]]);
    std::vector<ChangeOp> ops;
    const int n = 1 + static_cast<int>(rng() % 2);
    for (int i = 0; i < n; ++i) {
      std::optional<VornValue> value;
      if (rng() % 4 != 0) value = VornValue::from_i64(static_cast<std::int64_t>(rng() % 100));
      ops.push_back(map_set(map, keys[rng() % 4], value));
    }
    Change c = maker.make(p, std::move(ops), known[p]);
    known[p].set(p, c.id.counter + c.content_len());
    out.changes.push_back(c);
    maker.log().insert_new_change(std::move(c), false);
    out.versions.push_back(known[p]);
  }
  out.versions.push_back(maker.vv());
  return out;
}

// The visible entries of the map at `vv`: per key the write with the greatest (Lamport, peer).
std::map<std::string, MapValue> map_at(const std::vector<Change>& changes, const VersionVector& vv) {
  std::map<std::string, MapValue> winners;
  for (const Change& c : changes) {
    if (!vv.includes(c.id)) continue;
    for (const ChangeOp& op : c.ops) {
      const auto& set = std::get<MapSet>(op.content);
      const MapValue v{set.value, c.lamport + static_cast<Lamport>(op.counter - c.id.counter), c.id.peer};
      auto [it, fresh] = winners.try_emplace(set.key.str(), v);
      if (!fresh && (v.lamp > it->second.lamp || (v.lamp == it->second.lamp && v.peer > it->second.peer))) it->second = v;
    }
  }
  return winners;
}

std::map<std::string, VornValue> visible(const std::map<std::string, MapValue>& entries) {
  std::map<std::string, VornValue> out;
  for (const auto& [k, v] : entries)
    if (v.value) out.emplace(k, *v.value);
  return out;
}

TEST(DiffDriverConvergence, MapDiffsTurnEachVersionIntoTheOtherInEveryInsertionOrder) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    Log first;
    const ContainerIdx map = first.root("m", ContainerKind::Map);
    const ContainerID map_id = ContainerID::root("m", {ContainerKind::Map});
    const MapHistory history = random_map_history(seed, map, first);

    // Two more logs holding the same changes, inserted in other causal orders.
    std::mt19937 rng(seed * 7919);
    std::vector<std::unique_ptr<Log>> others;
    for (int n = 0; n < 2; ++n) {
      auto log = std::make_unique<Log>();
      ASSERT_EQ(log->root("m", ContainerKind::Map), map);
      std::vector<Change> waiting = history.changes;
      while (!waiting.empty()) {
        std::vector<std::size_t> ready;
        const VersionVector have = log->vv();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
          const Change& c = waiting[i];
          const auto deps = c.deps.ids();
          if (have.counter_of(c.id.peer) == c.id.counter &&
              std::all_of(deps.begin(), deps.end(), [&](const ID& d) { return have.includes(d); }))
            ready.push_back(i);
        }
        ASSERT_FALSE(ready.empty());
        const std::size_t pick = ready[rng() % ready.size()];
        log->log().insert_new_change(waiting[pick], false);
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(pick));
      }
      others.push_back(std::move(log));
    }

    for (int trial = 0; trial < 40; ++trial) {
      const VersionVector& from = history.versions[rng() % history.versions.size()];
      const VersionVector& to = history.versions[rng() % history.versions.size()];
      const std::map<std::string, MapValue> at_from = map_at(history.changes, from);
      const std::map<std::string, VornValue> want = visible(map_at(history.changes, to));
      for (Log* log : {&first, others[0].get(), others[1].get()}) {
        for (const auto retain : {DiffCalculator::RetainMode::Once, DiffCalculator::RetainMode::Keep}) {
          DiffCalculator calc(retain);
          auto got = log->diff(calc, from, to);
          ASSERT_TRUE(got.has_value()) << got.error().debug_text();
          // The state at `from`, as a checkout would leave it (deleted keys keep their write).
          MapState state(map);
          MapDelta start;
          for (const auto& [k, v] : at_from) start.updated.emplace(k, v);
          state.apply_diff(std::move(start), DiffApplyMode::Checkout, map_id);
          ASSERT_LE(got->diffs.size(), 1u);
          for (InternalContainerDiff& d : got->diffs) {
            ASSERT_EQ(d.idx, map);
            ASSERT_TRUE(d.diff.has_value());
            state.apply_diff(std::get<MapDelta>(std::get<InternalDiff>(std::move(*d.diff))), d.diff_mode, map_id);
          }
          EXPECT_EQ(visible(state.entries()), want) << "seed " << seed << " trial " << trial << " mode "
                                                    << debug_text(got->mode);
        }
      }
    }
  }
}

// Every call passed on to the container's own calculator but a run's: fed one operation at a
// time, as the driver fed every operation before runs, so that a run fed in one call can be
// compared with it.
class OneOpAtATime final : public ContainerDiffCalculator {
 public:
  explicit OneOpAtATime(ContainerIdx idx) : inner_(make_container_calculator(idx)) {}
  CalculatorKind kind() const override { return inner_->kind(); }
  Status start_tracking(OpLog& log, const VersionVector& base, DiffMode mode) override {
    return inner_->start_tracking(log, base, mode);
  }
  Status apply_change(OpLog& log, const RichOp& op, const VersionVector* version) override {
    return inner_->apply_change(log, op, version);
  }
  Result<CalculatedDiff> calculate_diff(ContainerIdx idx, OpLog& log, const DiffCalcVersionInfo& info,
                                        const NewContainerFn& on_new) override {
    return inner_->calculate_diff(idx, log, info, on_new);
  }
  void finish_calculation() override { inner_->finish_calculation(); }
  void mark_for_rebuild() override { inner_->mark_for_rebuild(); }
  bool answers_without_replay(OpLog& log, ContainerIdx idx) override { return inner_->answers_without_replay(log, idx); }

 private:
  std::unique_ptr<ContainerDiffCalculator> inner_;
};

// A text diff's items with their ids, or a map diff's count of keys, appended to `out`.
void append_payload_text(std::string& out, const TextInternalDiff* text, const InternalDiff* other) {
  if (text) {
    text->delta.for_each([&](LeafIndex, const RichtextDeltaItem& item) {
      if (item.is_retain()) {
        out += " r" + std::to_string(item.as_retain().len);
        return;
      }
      const auto& r = item.as_replace();
      if (r.value.is_text()) {
        const TextChunk& t = r.value.text();
        out += " +" + std::string(t.text.text()) + "@" + to_string(ID{t.peer, t.counter}) + "/" + std::to_string(t.lamport);
      }
      if (r.del) out += " -" + std::to_string(r.del);
    });
  } else if (const auto* map = other ? std::get_if<MapDelta>(other) : nullptr) {
    out += " keys " + std::to_string(map->updated.size());
  }
}

// A calculation's diffs in order, texts item by item with their ids, as "idx: mode items".
std::string calculation_text(const Result<DiffCalculator::Calculation>& got) {
  if (!got) return "error " + got.error().debug_text();
  std::string out = debug_text(got->mode);
  for (const InternalContainerDiff& d : got->diffs) {
    out += "\n" + std::to_string(d.idx.raw) + (d.bring_back ? " back " : " ") + debug_text(d.diff_mode) + ":";
    if (!d.diff) continue;
    append_payload_text(out, std::get_if<TextInternalDiff>(&*d.diff), std::get_if<InternalDiff>(&*d.diff));
  }
  return out;
}

// State entries in the same form: "idx: mode items", "none" for an entry without a payload.
std::string entries_text(DiffMode mode, const std::vector<StateDiffEntry>& entries) {
  std::string out = debug_text(mode);
  for (const StateDiffEntry& e : entries) {
    out += "\n" + std::to_string(e.idx.raw) + (e.revival ? " back " : " ") + debug_text(e.mode) + ":";
    if (std::holds_alternative<std::monostate>(e.payload)) out += " none";
    append_payload_text(out, std::get_if<TextInternalDiff>(&e.payload), std::get_if<InternalDiff>(&e.payload));
  }
  return out;
}

// Random histories of three peers whose changes hold several operations (text inserts and
// deletes, map writes between them), loaded into two logs alike: the diffs between random
// versions, of a fresh load, an import from a version and a calculator kept over several
// checkouts, are the same when the driver feeds each text run in one call as when every
// operation is fed on its own.
TEST(DiffDriver, RunsFedInOneCallGiveTheDiffsOfOperationsFedOneByOne) {
  constexpr PeerID kPeers[3] = {kDiffDriverA, kDiffDriverB, kDiffDriverC};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed * 7919);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Log h;
    const ContainerIdx text = h.root("t", ContainerKind::Text);
    const ContainerIdx map = h.root("m", ContainerKind::Map);
    // Shows each peer's version as it edits, so that deletes name what is there.
    RichtextTracker sim;
    VersionVector known[3];
    std::vector<VersionVector> versions{VersionVector{}};
    for (int step = 0; step < 40; ++step) {
      const int who = pick(3);
      if (pick(3) == 0) known[who].merge(known[pick(3)]);
      const VersionVector at = known[who];
      const PeerID peer = kPeers[who];
      Lamport lamport = 0;
      for (const ID& d : h.heads(at).ids()) {
        if (auto l = h.log().dag().get_lamport(d); l && *l) lamport = std::max(lamport, **l + 1);
      }
      ASSERT_TRUE(sim.tracker->try_checkout(at, false).has_value());
      const Counter first = h.log().next_id(peer).counter;
      Counter next = first;
      std::vector<ChangeOp> ops;
      for (int k = 1 + pick(6); k > 0; --k) {
        ChangeOp op{next, map, MapSet{"k" + std::to_string(pick(3)), VornValue::from_i64(next)}};
        const std::vector<ID> shown = diff_test::visible_ids(*sim.tracker);
        const auto len = static_cast<std::int64_t>(shown.size());
        const int kind = pick(6);
        if (kind >= 2 && kind <= 3 && len > 0) {
          const std::int64_t pos = pick(static_cast<int>(len));
          const std::int64_t n = 1 + pick(static_cast<int>(diff_test::run_of_ids_at(shown, pos, 3)));
          op.container = text;
          op.content = ListOpContent{DeleteSpanWithId{shown[pos], kind == 2 ? DeleteSpan{pos, n} : DeleteSpan{pos + n - 1, -n}}};
        } else if (kind >= 2) {
          std::string letters;
          for (int u = 1 + pick(4); u > 0; --u) letters.push_back(static_cast<char>('a' + pick(26)));
          op = text_insert(h.arena(), text, letters.c_str(), static_cast<std::uint32_t>(pick(static_cast<int>(len) + 1)));
          op.counter = next;
        }
        if (op.container == text) {
          const RichOp rich = RichOp::borrowed(op, peer, 0, lamport + static_cast<Lamport>(next - first));
          ASSERT_TRUE(feed_richtext_op(sim, rich, h.log(), text, false).has_value());
        }
        next += op.atom_len();
        ops.push_back(std::move(op));
      }
      h.add(peer, std::move(ops), at);
      known[who].set(peer, next);
      versions.push_back(known[who]);
    }
    auto stored = h.log().change_store().encode_all(h.vv(), h.log().dag().frontiers());
    ASSERT_TRUE(stored.has_value());
    OpLog runs, one_by_one;
    ASSERT_TRUE(runs.import_history(*stored).has_value());
    ASSERT_TRUE(one_by_one.import_history(*stored).has_value());
    const auto heads = [](OpLog& log, const VersionVector& v) {
      auto f = log.dag().vv_to_frontiers(v);
      EXPECT_TRUE(f.has_value());
      return f ? *f : Frontiers();
    };
    const auto any = [&] { return versions[static_cast<std::size_t>(pick(static_cast<int>(versions.size())))]; };
    const DiffCalculator::CalculatorMaker apart = [](ContainerIdx idx) { return std::make_unique<OneOpAtATime>(idx); };
    DiffCalculator kept_runs(DiffCalculator::RetainMode::Keep), kept_apart(DiffCalculator::RetainMode::Keep, apart);
    for (int trial = 0; trial < 12; ++trial) {
      const VersionVector from = trial == 0 ? VersionVector{} : any();
      VersionVector to = any();
      if (trial % 3 == 0) to.merge(from);
      DiffCalculator once_runs(DiffCalculator::RetainMode::Once), once_apart(DiffCalculator::RetainMode::Once, apart);
      const std::string want = calculation_text(once_apart.calc_diff(one_by_one, from, heads(one_by_one, from), to, heads(one_by_one, to)));
      EXPECT_EQ(calculation_text(once_runs.calc_diff(runs, from, heads(runs, from), to, heads(runs, to))), want)
          << "seed " << seed << " trial " << trial;
      EXPECT_EQ(want.rfind("error", 0), std::string::npos) << want;
      // A checkout of the kept calculators, from where the last one left them.
      const VersionVector there = any();
      const VersionVector& here = trial == 0 ? VersionVector{} : versions[static_cast<std::size_t>(trial) % versions.size()];
      EXPECT_EQ(calculation_text(kept_runs.calc_diff(runs, here, heads(runs, here), there, heads(runs, there))),
                calculation_text(kept_apart.calc_diff(one_by_one, here, heads(one_by_one, here), there, heads(one_by_one, there))))
          << "seed " << seed << " trial " << trial;
    }
  }
}

// The state entries a calculation makes as it goes are those its diffs make afterwards, in the
// same order: texts item by item, maps, and containers brought back without changes of their
// own, over a fresh load, imports and a calculator kept over checkouts.
TEST(DiffDriver, StateEntriesMadeWhileCalculatingAreThoseOfTheDiffs) {
  Log h;
  const ContainerType map_type{ContainerKind::Map};
  const ContainerIdx root = h.root("m", ContainerKind::Map);
  const ContainerIdx text = h.root("t", ContainerKind::Text);
  // A0 creates c1 (never written) and c2, which A2 writes; A3 and B, concurrently, write the text.
  const ContainerID c1 = ContainerID::normal(kDiffDriverA, 0, map_type);
  const ContainerID c2 = ContainerID::normal(kDiffDriverA, 1, map_type);
  h.add(kDiffDriverA, {map_set(root, "c1", VornValue::container(c1)), map_set(root, "c2", VornValue::container(c2))});
  const VersionVector made = h.vv();
  h.add(kDiffDriverA, {map_set(*h.arena().register_container(c2), "x", VornValue::from_i64(1))});
  h.add(kDiffDriverA, {text_insert(h.arena(), text, "abc", 0)});
  const VersionVector a_only = h.vv();
  h.add(kDiffDriverB, {text_insert(h.arena(), text, "xy", 0), map_set(root, "k", VornValue::from_i64(2))}, made);
  h.add(kDiffDriverA, {text_insert(h.arena(), text, "q", 1)});
  const VersionVector all = h.vv();

  auto stored = h.log().change_store().encode_all(all, h.log().dag().frontiers());
  ASSERT_TRUE(stored.has_value());
  OpLog diffs_log, entries_log;
  ASSERT_TRUE(diffs_log.import_history(*stored).has_value());
  ASSERT_TRUE(entries_log.import_history(*stored).has_value());
  const auto heads = [](OpLog& log, const VersionVector& v) {
    auto f = log.dag().vv_to_frontiers(v);
    EXPECT_TRUE(f.has_value());
    return f ? *f : Frontiers();
  };
  const auto as_entries = [](const Result<DiffCalculator::Calculation>& got) {
    if (!got) return "error " + got.error().debug_text();
    std::vector<InternalContainerDiff> diffs = got->diffs;
    return entries_text(got->mode, to_state_entries(std::move(diffs)));
  };
  const auto made_entries = [](const Result<DiffCalculator::StateCalculation>& got) {
    return got ? entries_text(got->mode, got->entries) : "error " + got.error().debug_text();
  };

  struct Case {
    const char* name;
    VersionVector from, to;
  };
  const std::vector<Case> cases{
      {"fresh load", VersionVector{}, all},        {"import", a_only, all}, {"import of one peer", made, a_only},
      {"load of one peer", VersionVector{}, a_only}, {"back", all, made},     {"equal", all, all},
  };
  DiffCalculator kept_diffs(DiffCalculator::RetainMode::Keep), kept_entries(DiffCalculator::RetainMode::Keep);
  for (const Case& c : cases) {
    DiffCalculator once_diffs(DiffCalculator::RetainMode::Once), once_entries(DiffCalculator::RetainMode::Once);
    const std::string want =
        as_entries(once_diffs.calc_diff(diffs_log, c.from, heads(diffs_log, c.from), c.to, heads(diffs_log, c.to)));
    EXPECT_EQ(want.rfind("error", 0), std::string::npos) << c.name << ": " << want;
    EXPECT_EQ(made_entries(once_entries.calc_state_diff(entries_log, c.from, heads(entries_log, c.from), c.to,
                                                        heads(entries_log, c.to))),
              want)
        << c.name;
    // The kept calculators go through the cases one after another, as a document's checkouts do.
    EXPECT_EQ(made_entries(kept_entries.calc_state_diff(entries_log, c.from, heads(entries_log, c.from), c.to,
                                                        heads(entries_log, c.to))),
              as_entries(kept_diffs.calc_diff(diffs_log, c.from, heads(diffs_log, c.from), c.to, heads(diffs_log, c.to))))
        << c.name;
  }
  // A checkout from the empty version to A's changes brings c1 back without a payload, and gives
  // the text's diff as a text payload.
  DiffCalculator checkout(DiffCalculator::RetainMode::Keep);
  auto loaded = checkout.calc_state_diff(entries_log, VersionVector{}, Frontiers(), a_only, heads(entries_log, a_only));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_text();
  const std::string shown = entries_text(loaded->mode, loaded->entries);
  const ContainerIdx c1_idx = *entries_log.arena().register_container(c1);
  const auto entry_of = [&](ContainerIdx idx) {
    return std::find_if(loaded->entries.begin(), loaded->entries.end(), [&](const StateDiffEntry& e) { return e.idx == idx; });
  };
  const auto back = entry_of(c1_idx);
  ASSERT_NE(back, loaded->entries.end()) << shown;
  EXPECT_TRUE(back->revival);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(back->payload));
  const auto written = entry_of(*entries_log.arena().register_container(ContainerID::root("t", {ContainerKind::Text})));
  ASSERT_NE(written, loaded->entries.end()) << shown;
  EXPECT_TRUE(std::holds_alternative<TextInternalDiff>(written->payload)) << shown;
  EXPECT_FALSE(written->revival);
}

}  // namespace
}  // namespace vorn
