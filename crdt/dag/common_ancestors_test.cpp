/*
 * Tests how VornDag relates two versions of a history: what they have in common, the walk mode for
 * going from the first to the second, whether one reaches given operations, and their common
 * dominator. Small hand-built graphs pin exact answers, including for absent or cyclic
 * dependencies. The last test generates seeded random histories instead, gives the same changes to
 * a dag and to a plain link-by-link reading, and compares the two. That reading is the yardstick,
 * so changing how it follows links changes what the dag is held to. Every graph is filled through
 * handle_new_change before it is queried.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "crdt/dag/dag_test_history.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {
namespace {

// An ID pairs one of these peers with a counter that starts at 0, so {kAncestorsA, 3}, written A3
// in the comments, is A's fourth operation.
constexpr PeerID kAncestorsR = 1, kAncestorsA = 2, kAncestorsB = 3, kAncestorsC = 4, kAncestorsD = 5;
using Mode = DiffWalkMode;

Frontiers heads(std::vector<ID> ids) { return Frontiers::from_ids(ids); }

// R0..R2 is the root run; A and B branch off it concurrently; A continues to A0..A3, B to B0..B1,
// a later change of B (B2) merges A3 in, and D0 builds on A3 alone. C is an unrelated history
// of its own.
void branches(VornDag& dag) {
  // The arguments are peer, first counter, length, Lamport time of the first operation, and
  // dependencies. R0..R2 take Lamport times 0..2, which is why both A0 and B0 start at 3.
  dag.handle_new_change(change_summary(kAncestorsR, 0, 3, 0, {}));
  dag.handle_new_change(change_summary(kAncestorsA, 0, 4, 3, {{kAncestorsR, 2}}));
  dag.handle_new_change(change_summary(kAncestorsB, 0, 2, 3, {{kAncestorsR, 2}}));
  // A merge takes one more than its latest dependency: A3 stands at 3 + 3 = 6 and B1 at 4, so B2
  // gets 7. D0 gets 7 as well, from A3 alone.
  dag.handle_new_change(change_summary(kAncestorsB, 2, 1, 7, {{kAncestorsB, 1}, {kAncestorsA, 3}}));
  dag.handle_new_change(change_summary(kAncestorsC, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kAncestorsD, 0, 1, 7, {{kAncestorsA, 3}}));
}

struct Case {
  const char* name;
  std::vector<ID> a;
  std::vector<ID> b;
  // Two different answers: an empty list means the common version is the empty one, while nullopt
  // means the two versions share no operation at all.
  std::optional<std::vector<ID>> common;
  Mode mode;
};

TEST(CommonAncestors, JudgesHowTwoVersionsRelate) {
  // The order of the two versions matters. From A1 to A3 is Linear and from A3 to A1 is Checkout,
  // though A1 is the common version both times. From an empty source, A3 is reached through R and
  // then A, one chain, so Linear; B2 needs both A3 and B1, so the mode is ImportGreaterUpdates.
  const std::vector<Case> cases = {
      {"empty target", {{kAncestorsA, 3}}, {}, std::vector<ID>{}, Mode::Checkout},
      {"empty source, one chain to a root", {}, {{kAncestorsA, 3}}, std::vector<ID>{}, Mode::Linear},
      {"empty source, a merge on the way", {}, {{kAncestorsB, 2}}, std::vector<ID>{}, Mode::ImportGreaterUpdates},
      {"empty source, two heads",
       {},
       {{kAncestorsA, 3}, {kAncestorsC, 1}},
       std::vector<ID>{},
       Mode::ImportGreaterUpdates},
      {"same id", {{kAncestorsA, 2}}, {{kAncestorsA, 2}}, std::vector<ID>{{kAncestorsA, 2}}, Mode::Checkout},
      {"earlier in the same node",
       {{kAncestorsA, 1}},
       {{kAncestorsA, 3}},
       std::vector<ID>{{kAncestorsA, 1}},
       Mode::Linear},
      {"later in the same node",
       {{kAncestorsA, 3}},
       {{kAncestorsA, 1}},
       std::vector<ID>{{kAncestorsA, 1}},
       Mode::Checkout},
      {"concurrent heads over one root",
       {{kAncestorsA, 3}},
       {{kAncestorsB, 1}},
       std::vector<ID>{{kAncestorsR, 2}},
       Mode::Checkout},
      {"an ancestor on another peer",
       {{kAncestorsA, 3}},
       {{kAncestorsD, 0}},
       std::vector<ID>{{kAncestorsA, 3}},
       Mode::ImportGreaterUpdates},
      {"the target behind the source",
       {{kAncestorsD, 0}},
       {{kAncestorsA, 3}},
       std::vector<ID>{{kAncestorsA, 3}},
       Mode::Checkout},
      {"no common operation", {{kAncestorsA, 3}}, {{kAncestorsC, 1}}, std::nullopt, Mode::Checkout},
      {"two heads, the target merges both",
       {{kAncestorsA, 3}, {kAncestorsB, 1}},
       {{kAncestorsB, 2}},
       std::vector<ID>{{kAncestorsA, 3}, {kAncestorsB, 1}},
       Mode::ImportGreaterUpdates},
  };
  // One graph serves all the cases, so a query must leave nothing behind that alters the answer to
  // a later one.
  VornDag dag(ChangeStore::new_mem());
  branches(dag);
  for (const Case& c : cases) {
    auto r = dag.find_common_ancestors(heads(c.a), heads(c.b));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().debug_text();
    EXPECT_EQ(r->mode, c.mode) << c.name;
    // This has to be an ASSERT: the comparison below dereferences the answer's frontiers whenever
    // the case expects some.
    ASSERT_EQ(r->frontiers.has_value(), c.common.has_value()) << c.name;
    if (c.common) {
      EXPECT_TRUE(*r->frontiers == heads(*c.common)) << c.name;
    }
  }
}

TEST(CommonAncestors, CrissCrossKeepsOnlyUnrelatedMeetIds) {
  // A and B each merge the other's first change: both first changes are common ancestors of
  // the two heads, and neither reaches the other.
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kAncestorsA, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kAncestorsB, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kAncestorsA, 1, 1, 1, {{kAncestorsA, 0}, {kAncestorsB, 0}}));
  dag.handle_new_change(change_summary(kAncestorsB, 1, 1, 1, {{kAncestorsA, 0}, {kAncestorsB, 0}}));
  // A1 and B1 both name A0 and B0, and those two have no dependencies. Neither can stand in for
  // the other, so the answer needs two ids.
  auto r = dag.find_common_ancestors(heads({{kAncestorsA, 1}}), heads({{kAncestorsB, 1}}));
  ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  ASSERT_TRUE(r->frontiers.has_value());
  EXPECT_TRUE(*r->frontiers == heads({{kAncestorsA, 0}, {kAncestorsB, 0}}));
  EXPECT_EQ(r->mode, Mode::Checkout);

  // With B's first change on top of A's, only B's first change stays: A's is reachable from it.
  VornDag chained(ChangeStore::new_mem());
  chained.handle_new_change(change_summary(kAncestorsA, 0, 1, 0, {}));
  chained.handle_new_change(change_summary(kAncestorsB, 0, 1, 1, {{kAncestorsA, 0}}));
  chained.handle_new_change(change_summary(kAncestorsA, 1, 1, 2, {{kAncestorsA, 0}, {kAncestorsB, 0}}));
  chained.handle_new_change(change_summary(kAncestorsC, 0, 1, 2, {{kAncestorsA, 0}, {kAncestorsB, 0}}));
  // A1 and C0 again name both A0 and B0, but B0 now builds on A0. Keeping A0 beside B0 would add
  // nothing to the version, so one id is expected.
  auto reduced = chained.find_common_ancestors(heads({{kAncestorsA, 1}}), heads({{kAncestorsC, 0}}));
  ASSERT_TRUE(reduced.has_value());
  ASSERT_TRUE(reduced->frontiers.has_value());
  EXPECT_TRUE(*reduced->frontiers == heads({{kAncestorsB, 0}}));
}

TEST(CommonAncestors, HeadsTheGraphLacksAreErrors) {
  VornDag dag(ChangeStore::new_mem());
  branches(dag);
  // Counter 9 lies past the end of both peers' runs: A stops at A3 and B at B2. The pairs put the
  // unknown head in the source, in the target, and in the target of an empty source. The last pair
  // has both heads on one peer, where comparing counters alone would give A1 without noticing that
  // A9 does not exist.
  for (const auto& [a, b] :
       std::vector<std::pair<std::vector<ID>, std::vector<ID>>>{{{{kAncestorsA, 9}}, {{kAncestorsB, 1}}},
                                                                {{{kAncestorsA, 3}}, {{kAncestorsB, 9}}},
                                                                {{}, {{kAncestorsB, 9}}},
                                                                {{{kAncestorsA, 9}}, {{kAncestorsA, 1}}}}) {
    auto r = dag.find_common_ancestors(heads(a), heads(b));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<err::FrontiersNotFound>()) << r.error().debug_text();
  }
}

TEST(CommonAncestors, DependenciesNeverSentCountAsMissingHistory) {
  // B's change names A0, which never arrived: the walks treat it as history they cannot see.
  VornDag dag(ChangeStore::new_mem());
  // C0 is present and complete, which gives the queries below a version that touches no missing
  // history to set against B's.
  dag.handle_new_change(change_summary(kAncestorsC, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kAncestorsB, 0, 2, 5, {{kAncestorsA, 0}}));
  dag.handle_new_change(change_summary(kAncestorsB, 2, 1, 7, {{kAncestorsB, 1}, {kAncestorsC, 0}}));
  // B1 leads through B0 to the absent A0, and C0 has no dependencies. Nothing is shared, so the
  // result is a value with no frontiers rather than an error: both heads exist, and only something
  // beneath one of them is absent.
  auto r = dag.find_common_ancestors(heads({{kAncestorsC, 0}}), heads({{kAncestorsB, 1}}));
  ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  EXPECT_FALSE(r->frontiers.has_value());
  EXPECT_EQ(r->mode, Mode::Checkout);
  EXPECT_TRUE(dag.touches_missing_history(heads({{kAncestorsB, 1}})).value());
  EXPECT_FALSE(dag.touches_missing_history(heads({{kAncestorsC, 0}})).value());
  EXPECT_EQ(dag.find_common_dominator(heads({{kAncestorsC, 0}}), heads({{kAncestorsB, 1}})).value(), Frontiers());
  // Versions that need the missing dependency's version give an error, not a fault.
  auto vv = dag.frontiers_to_vv(heads({{kAncestorsB, 2}}));
  ASSERT_FALSE(vv.has_value());
  // The error names A0, the operation that is absent, and not B2, the head that was asked for.
  EXPECT_EQ(vv.error().get<err::FrontiersNotFound>()->id, (ID{kAncestorsA, 0}));
}

TEST(CommonAncestors, ACycleInDamagedHistoryEndsTheWalks) {
  // Each of A and B claims to build on the other: Lamport times say one of them lies.
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kAncestorsA, 0, 1, 0, {{kAncestorsB, 0}}));
  dag.handle_new_change(change_summary(kAncestorsB, 0, 1, 0, {{kAncestorsA, 0}}));
  dag.handle_new_change(change_summary(kAncestorsC, 0, 1, 1, {{kAncestorsA, 0}}));
  // Success is required here along with Checkout, but the frontiers are left unchecked, as the
  // damaged links give no single right answer.
  auto r = dag.find_common_ancestors(heads({{kAncestorsB, 0}}), heads({{kAncestorsC, 0}}));
  ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  EXPECT_EQ(r->mode, Mode::Checkout);
  EXPECT_TRUE(dag.find_common_ancestors({}, heads({{kAncestorsC, 0}})).has_value());
  // The links do lead from C0 to A0 and on to B0, yet A0 and B0 both have Lamport time 0. A link
  // that does not rise is not followed, so B0 counts as unreachable.
  EXPECT_FALSE(dag.all_reachable(heads({{kAncestorsC, 0}}), {{kAncestorsB, 0}}).value());
  EXPECT_TRUE(dag.find_common_dominator(heads({{kAncestorsB, 0}}), heads({{kAncestorsC, 0}})).has_value());
  // A version vector needs the whole history below its head, and with a cycle there is none to
  // complete, so an error is expected here although the queries above return values.
  EXPECT_FALSE(dag.frontiers_to_vv(heads({{kAncestorsC, 0}})).has_value());
}

TEST(CommonAncestors, ReachabilityAndTheDominator) {
  VornDag dag(ChangeStore::new_mem());
  branches(dag);
  EXPECT_TRUE(
      dag.all_reachable(heads({{kAncestorsB, 2}}), {{kAncestorsR, 0}, {kAncestorsA, 3}, {kAncestorsB, 0}}).value());
  // Every listed operation has to be reachable. B1 reaches R0 through R2 but not A0, so one miss
  // makes the answer false.
  EXPECT_FALSE(dag.all_reachable(heads({{kAncestorsB, 1}}), {{kAncestorsR, 0}, {kAncestorsA, 0}}).value());
  // With nothing to look for, the answer is true whatever the heads are.
  EXPECT_TRUE(dag.all_reachable(heads({{kAncestorsB, 1}}), {}).value());
  // An unknown target is merely unreachable and gives false, whereas an unknown head in
  // find_common_ancestors is an error.
  EXPECT_FALSE(dag.all_reachable(heads({{kAncestorsB, 1}}), {{kAncestorsA, 9}}).value());
  EXPECT_TRUE(dag.builds_on_all_of(heads({{kAncestorsA, 3}, {kAncestorsB, 1}}), heads({{kAncestorsB, 2}})).value());
  // A3 is below neither B1 nor C1, so this is false even though B1 itself is among the heads.
  EXPECT_FALSE(
      dag.builds_on_all_of(heads({{kAncestorsA, 3}, {kAncestorsB, 1}}), heads({{kAncestorsB, 1}, {kAncestorsC, 1}}))
          .value());

  EXPECT_EQ(dag.find_common_dominator(heads({{kAncestorsA, 3}}), heads({{kAncestorsB, 1}})).value(),
            heads({{kAncestorsR, 2}}));
  EXPECT_EQ(dag.find_common_dominator(heads({{kAncestorsA, 1}}), heads({{kAncestorsA, 3}})).value(),
            heads({{kAncestorsA, 1}}));
  // Histories with no shared root have no dominator, which comes back as empty frontiers, not as
  // an absent value.
  EXPECT_EQ(dag.find_common_dominator(heads({{kAncestorsA, 3}}), heads({{kAncestorsC, 1}})).value(), Frontiers());
}

// Random histories and a brute-force reading of them: every operation's ancestors by following
// each link. Kinds of history: one root under all, several roots, dependencies never sent, and
// Lamport times that do not rise along a link (damage the walks treat as missing history).
enum class AncestryHistoryKind { OneRoot, SeveralRoots, NeverSent, FallingLamport };

// The generated changes in the order they were made, and a reading of them that does not use the
// dag. Only changes listed here exist, so an id outside them stands for history that was never
// sent.
struct AncestryHistory {
  std::vector<ChangeSummary> changes;
  std::vector<ID> ops;  // every operation the graph holds

  // The operations `f` stands for, itself included, over every link the history names.
  std::set<ID> ancestors(const std::vector<ID>& f) const {
    // A plain worklist: take an id, record it, push its direct parents. The recorded set also
    // stops repeated visits, so shared ancestors are expanded once and a cycle could not loop
    // forever.
    std::set<ID> seen;
    std::vector<ID> work(f.begin(), f.end());
    while (!work.empty()) {
      const ID id = work.back();
      work.pop_back();
      const auto c = std::find_if(changes.begin(), changes.end(), [&](const ChangeSummary& x) {
        return x.id.peer == id.peer && x.id.counter <= id.counter && id.counter < x.id.counter + x.len;
      });
      // The order of the two tests matters: an id in no change is dropped before the insert, so
      // operations never sent do not show up as ancestors.
      if (c == changes.end() || !seen.insert(id).second) continue;
      // Inside a change the only parent is the operation before it; the change's dependencies
      // belong to its first operation. In a change covering 4..6, operation 5 leads to 4, and 4
      // leads to the dependencies.
      if (id.counter > c->id.counter) work.push_back(ID{id.peer, id.counter - 1});
      else for (const ID& d : c->deps.ids()) work.push_back(d);
      // A change's first operation also builds on its peer's previous one, even where the
      // dependencies do not name it. In the change covering 4..6, operation 4 leads to 3 as well.
      if (id.counter == c->id.counter && id.counter > 0) work.push_back(ID{id.peer, id.counter - 1});
    }
    return seen;
  }
};

AncestryHistory random_ancestry_history(AncestryHistoryKind kind, std::mt19937& rng) {
  AncestryHistory h;
  std::map<PeerID, Counter> next;
  std::map<ID, Lamport> lamport_of;
  // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap around to the largest size.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int count = 8 + static_cast<int>(pick(30));
  for (int i = 0; i < count; ++i) {
    // Peer 1 writes first, and later changes come from peers 1 to 4. The 8 to 37 changes thus give
    // each peer several runs on average, interleaved with the others'.
    const PeerID peer = i == 0 ? PeerID{1} : PeerID{1 + pick(4)};
    const Counter len = static_cast<Counter>(1 + pick(3));
    std::vector<ID> deps;
    // The first change has nothing to build on. After that only SeveralRoots adds roots, and only
    // for a peer that has not written yet, since a later change of a peer always has its own
    // earlier operations below it. This must come before next[peer] is read further down, because
    // that read creates the entry.
    const bool root = h.ops.empty() || (kind == AncestryHistoryKind::SeveralRoots && pick(6) == 0 && !next.contains(peer));
    if (!root) {
      // Dependencies are drawn from operations already listed, and this change's own are added
      // only at the end of the loop, so no generated history has a cycle.
      for (std::size_t d = 1 + pick(2); d > 0; --d) deps.push_back(h.ops[pick(h.ops.size())]);
    }
    // Peer 9 is never a writer, as writers are 1 to 4, so this dependency cannot be resolved by
    // any change.
    if (kind == AncestryHistoryKind::NeverSent && pick(5) == 0) deps.push_back(ID{9, static_cast<Counter>(pick(4))});
    Lamport lamport = 0;
    const Counter counter = next[peer];
    // The Lamport time is one above the latest of the peer's previous operation and the known
    // dependencies. With the previous one at 4 and a dependency at 6 the change starts at 7.
    // Dependencies never sent have no recorded time and are passed over.
    if (counter > 0) lamport = lamport_of[ID{peer, counter - 1}] + 1;
    for (const ID& d : deps) {
      if (auto l = lamport_of.find(d); l != lamport_of.end()) lamport = std::max(lamport, l->second + 1);
    }
    ChangeSummary c = change_summary(peer, counter, len, lamport, deps);
    // The graph holds a change that only continues its peer's run to its Lamport time.
    const ID* only = c.deps.single();
    const bool continues_run = only != nullptr && only->peer == peer;
    if (continues_run) {
      // The dependency is one of this peer's own operations, so the peer has written before and
      // counter - 1 is valid. The value differs from the one above only after times have fallen:
      // with operation 2 at 9 and operation 3 lowered to 4, a change naming operation 2 would get
      // 10 but must get 5.
      lamport = lamport_of[ID{peer, counter - 1}] + 1;
      c.lamport = lamport;
    } else if (kind == AncestryHistoryKind::FallingLamport && pick(4) == 0 && lamport > 0) {
      // Takes off between 1 and the whole value, so the unsigned time cannot wrap: from 7 it lands
      // on 0 to 6. As 7 was one above the latest parent, the link to that parent no longer rises.
      lamport -= 1 + static_cast<Lamport>(pick(lamport));
      c.lamport = lamport;
    }
    // Later changes read these times, so they are recorded only once the Lamport time is final.
    // Within a change they go up by one per operation.
    for (Counter k = 0; k < len; ++k) {
      h.ops.push_back(ID{peer, counter + k});
      lamport_of[ID{peer, counter + k}] = lamport + static_cast<Lamport>(k);
    }
    next[peer] = counter + len;
    h.changes.push_back(std::move(c));
  }
  return h;
}

// One to three operations of the history, none below another: a version's heads.
std::vector<ID> random_ancestry_heads(const AncestryHistory& h, std::mt19937& rng) {
  std::vector<ID> ids;
  const std::size_t n = 1 + std::uniform_int_distribution<std::size_t>(0, 2)(rng);
  // Draws may repeat or lie below one another, so one to three draws can leave fewer heads.
  for (std::size_t i = 0; i < n; ++i) ids.push_back(h.ops[std::uniform_int_distribution<std::size_t>(0, h.ops.size() - 1)(rng)]);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<ID> kept;
  // Each id is compared with all the drawn ids, not just those kept so far, so the result does not
  // depend on their order.
  for (const ID& id : ids) {
    const bool under_another = std::any_of(ids.begin(), ids.end(), [&](const ID& o) {
      return o != id && h.ancestors({o}).contains(id);
    });
    if (!under_another) kept.push_back(id);
  }
  return kept.empty() ? std::vector<ID>{ids.front()} : kept;
}

TEST(CommonAncestors, AgreesWithABruteForceReadingOfRandomHistories) {
  for (const AncestryHistoryKind kind : {AncestryHistoryKind::OneRoot, AncestryHistoryKind::SeveralRoots,
                                       AncestryHistoryKind::NeverSent, AncestryHistoryKind::FallingLamport}) {
    // In these two kinds every dependency is present and Lamport times rise along each link, so
    // the dag can be held to the exact answer. The other two allow a lower one.
    const bool clean = kind == AncestryHistoryKind::OneRoot || kind == AncestryHistoryKind::SeveralRoots;
    // Each kind has its own fixed seed, 1234 to 1237 by the enumerator's position, so a failure
    // repeats on the same standard library. Reordering the enumerators changes which histories are
    // tested.
    std::mt19937 rng(1234 + static_cast<unsigned>(kind));
    for (int round = 0; round < 150; ++round) {
      const AncestryHistory h = random_ancestry_history(kind, rng);
      VornDag dag(ChangeStore::new_mem());
      for (const ChangeSummary& c : h.changes) dag.handle_new_change(c);
      for (int pair = 0; pair < 12; ++pair) {
        // The first pair of every round starts from the empty version, which random_ancestry_heads
        // never returns.
        const std::vector<ID> a = pair == 0 ? std::vector<ID>{} : random_ancestry_heads(h, rng);
        const std::vector<ID> b = random_ancestry_heads(h, rng);
        const std::string what =
            (::testing::Message() << "kind " << static_cast<int>(kind) << " round " << round << " pair " << pair).GetString();
        auto r = dag.find_common_ancestors(heads(a), heads(b));
        ASSERT_TRUE(r.has_value()) << what << ": " << r.error().debug_text();
        const std::set<ID> in_a = h.ancestors(a), in_b = h.ancestors(b);
        std::set<ID> both;
        std::set_intersection(in_a.begin(), in_a.end(), in_b.begin(), in_b.end(), std::inserter(both, both.end()));
        const bool b_holds_a = std::includes(in_b.begin(), in_b.end(), in_a.begin(), in_a.end());
        // Any mode but Checkout promises that the target holds the whole source. The reverse is
        // asserted only for clean histories, further down.
        if (r->mode != Mode::Checkout) {
          EXPECT_TRUE(b_holds_a) << what;
        }
        if (!r->frontiers) continue;
        const std::vector<ID> found = r->frontiers->ids();
        if (clean) {
          // Exactly the version both hold: the replay from there needs nothing else.
          const std::set<ID> common = h.ancestors(found);
          // Compares everything below the answer, not the ids themselves, so the check is about
          // the version they stand for.
          EXPECT_EQ(common, both) << what;
          // Where the answer is the source itself, a replay keeps what it fed from there: every
          // operation above it must build on all of it.
          if (common != in_a) continue;
          for (const std::set<ID>* side : {&in_a, &in_b}) {
            for (const ID& op : *side) {
              if (common.contains(op)) continue;
              std::set<ID> before = h.ancestors({op});
              // The reading counts an operation among its own ancestors, so it is taken out to
              // leave only what it builds on.
              before.erase(op);
              EXPECT_TRUE(std::includes(before.begin(), before.end(), common.begin(), common.end()))
                  << what << ": " << op.peer << ":" << op.counter << " does not build on the answer";
            }
          }
          // The target is strictly ahead of a source that is not empty, so going forward must be
          // recognised. Equal versions are left out because Checkout is the expected mode for
          // them, as in the "same id" case.
          if (b_holds_a && in_a != in_b && !a.empty()) {
            EXPECT_NE(r->mode, Mode::Checkout) << what;
          }
        } else {
          // Never more than both hold: a replay from a lower version still ends right.
          for (const ID& id : found) EXPECT_TRUE(both.contains(id)) << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorn
