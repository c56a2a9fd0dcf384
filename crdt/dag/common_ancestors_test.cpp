#include <gtest/gtest.h>

#include "crdt/dag/dag_test_history.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {
namespace {

constexpr PeerID kR = 1, kA = 2, kB = 3, kC = 4, kD = 5;
using Mode = DiffWalkMode;

Frontiers heads(std::vector<ID> ids) { return Frontiers::from_ids(ids); }

// R0..R2 is the root run; A and B branch off it concurrently; A continues to A0..A3, B to B0..B1,
// a later change of B (B2) merges A3 in, and D0 builds on A3 alone. C is an unrelated history
// of its own.
void branches(VornDag& dag) {
  dag.handle_new_change(change_summary(kR, 0, 3, 0, {}));
  dag.handle_new_change(change_summary(kA, 0, 4, 3, {{kR, 2}}));
  dag.handle_new_change(change_summary(kB, 0, 2, 3, {{kR, 2}}));
  dag.handle_new_change(change_summary(kB, 2, 1, 7, {{kB, 1}, {kA, 3}}));
  dag.handle_new_change(change_summary(kC, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kD, 0, 1, 7, {{kA, 3}}));
}

struct Case {
  const char* name;
  std::vector<ID> a;
  std::vector<ID> b;
  std::optional<std::vector<ID>> common;
  Mode mode;
};

TEST(CommonAncestors, JudgesHowTwoVersionsRelate) {
  const std::vector<Case> cases = {
      {"empty target", {{kA, 3}}, {}, std::vector<ID>{}, Mode::Checkout},
      {"empty source, one chain to a root", {}, {{kA, 3}}, std::vector<ID>{}, Mode::Linear},
      {"empty source, a merge on the way", {}, {{kB, 2}}, std::vector<ID>{}, Mode::ImportGreaterUpdates},
      {"empty source, two heads", {}, {{kA, 3}, {kC, 1}}, std::vector<ID>{}, Mode::ImportGreaterUpdates},
      {"same id", {{kA, 2}}, {{kA, 2}}, std::vector<ID>{{kA, 2}}, Mode::Checkout},
      {"earlier in the same node", {{kA, 1}}, {{kA, 3}}, std::vector<ID>{{kA, 1}}, Mode::Linear},
      {"later in the same node", {{kA, 3}}, {{kA, 1}}, std::vector<ID>{{kA, 1}}, Mode::Checkout},
      {"concurrent heads over one root", {{kA, 3}}, {{kB, 1}}, std::vector<ID>{{kR, 2}}, Mode::Checkout},
      {"an ancestor on another peer", {{kA, 3}}, {{kD, 0}}, std::vector<ID>{{kA, 3}}, Mode::ImportGreaterUpdates},
      {"the target behind the source", {{kD, 0}}, {{kA, 3}}, std::vector<ID>{{kA, 3}}, Mode::Checkout},
      {"no common operation", {{kA, 3}}, {{kC, 1}}, std::nullopt, Mode::Checkout},
      {"two heads, the target merges both", {{kA, 3}, {kB, 1}}, {{kB, 2}}, std::vector<ID>{{kA, 3}, {kB, 1}},
       Mode::ImportGreaterUpdates},
  };
  VornDag dag(ChangeStore::new_mem());
  branches(dag);
  for (const Case& c : cases) {
    auto r = dag.find_common_ancestors(heads(c.a), heads(c.b));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().debug_text();
    EXPECT_EQ(r->mode, c.mode) << c.name;
    ASSERT_EQ(r->frontiers.has_value(), c.common.has_value()) << c.name;
    if (c.common) EXPECT_TRUE(*r->frontiers == heads(*c.common)) << c.name;
  }
}

TEST(CommonAncestors, CrissCrossKeepsOnlyUnrelatedMeetIds) {
  // A and B each merge the other's first change: both first changes are common ancestors of
  // the two heads, and neither reaches the other.
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kA, 1, 1, 1, {{kA, 0}, {kB, 0}}));
  dag.handle_new_change(change_summary(kB, 1, 1, 1, {{kA, 0}, {kB, 0}}));
  auto r = dag.find_common_ancestors(heads({{kA, 1}}), heads({{kB, 1}}));
  ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  ASSERT_TRUE(r->frontiers.has_value());
  EXPECT_TRUE(*r->frontiers == heads({{kA, 0}, {kB, 0}}));
  EXPECT_EQ(r->mode, Mode::Checkout);

  // With B's first change on top of A's, only B's first change stays: A's is reachable from it.
  VornDag chained(ChangeStore::new_mem());
  chained.handle_new_change(change_summary(kA, 0, 1, 0, {}));
  chained.handle_new_change(change_summary(kB, 0, 1, 1, {{kA, 0}}));
  chained.handle_new_change(change_summary(kA, 1, 1, 2, {{kA, 0}, {kB, 0}}));
  chained.handle_new_change(change_summary(kC, 0, 1, 2, {{kA, 0}, {kB, 0}}));
  auto reduced = chained.find_common_ancestors(heads({{kA, 1}}), heads({{kC, 0}}));
  ASSERT_TRUE(reduced.has_value());
  ASSERT_TRUE(reduced->frontiers.has_value());
  EXPECT_TRUE(*reduced->frontiers == heads({{kB, 0}}));
}

TEST(CommonAncestors, HeadsTheGraphLacksAreErrors) {
  VornDag dag(ChangeStore::new_mem());
  branches(dag);
  for (const auto& [a, b] : std::vector<std::pair<std::vector<ID>, std::vector<ID>>>{
           {{{kA, 9}}, {{kB, 1}}}, {{{kA, 3}}, {{kB, 9}}}, {{}, {{kB, 9}}}, {{{kA, 9}}, {{kA, 1}}}}) {
    auto r = dag.find_common_ancestors(heads(a), heads(b));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<err::FrontiersNotFound>()) << r.error().debug_text();
  }
}

TEST(CommonAncestors, DependenciesNeverSentCountAsMissingHistory) {
  // B's change names A0, which never arrived: the walks treat it as history they cannot see.
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kC, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kB, 0, 2, 5, {{kA, 0}}));
  dag.handle_new_change(change_summary(kB, 2, 1, 7, {{kB, 1}, {kC, 0}}));
  auto r = dag.find_common_ancestors(heads({{kC, 0}}), heads({{kB, 1}}));
  ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  EXPECT_FALSE(r->frontiers.has_value());
  EXPECT_EQ(r->mode, Mode::Checkout);
  EXPECT_TRUE(dag.touches_missing_history(heads({{kB, 1}})).value());
  EXPECT_FALSE(dag.touches_missing_history(heads({{kC, 0}})).value());
  EXPECT_EQ(dag.find_common_dominator(heads({{kC, 0}}), heads({{kB, 1}})).value(), Frontiers());
  // Versions that need the missing dependency's version give an error, not a fault.
  auto vv = dag.frontiers_to_vv(heads({{kB, 2}}));
  ASSERT_FALSE(vv.has_value());
  EXPECT_EQ(vv.error().get<err::FrontiersNotFound>()->id, (ID{kA, 0}));
}

TEST(CommonAncestors, ACycleInDamagedHistoryEndsTheWalks) {
  // Each of A and B claims to build on the other: Lamport times say one of them lies.
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kA, 0, 1, 0, {{kB, 0}}));
  dag.handle_new_change(change_summary(kB, 0, 1, 0, {{kA, 0}}));
  dag.handle_new_change(change_summary(kC, 0, 1, 1, {{kA, 0}}));
  auto r = dag.find_common_ancestors(heads({{kB, 0}}), heads({{kC, 0}}));
  ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  EXPECT_EQ(r->mode, Mode::Checkout);
  EXPECT_TRUE(dag.find_common_ancestors({}, heads({{kC, 0}})).has_value());
  EXPECT_FALSE(dag.all_reachable(heads({{kC, 0}}), {{kB, 0}}).value());
  EXPECT_TRUE(dag.find_common_dominator(heads({{kB, 0}}), heads({{kC, 0}})).has_value());
  EXPECT_FALSE(dag.frontiers_to_vv(heads({{kC, 0}})).has_value());
}

TEST(CommonAncestors, ReachabilityAndTheDominator) {
  VornDag dag(ChangeStore::new_mem());
  branches(dag);
  EXPECT_TRUE(dag.all_reachable(heads({{kB, 2}}), {{kR, 0}, {kA, 3}, {kB, 0}}).value());
  EXPECT_FALSE(dag.all_reachable(heads({{kB, 1}}), {{kR, 0}, {kA, 0}}).value());
  EXPECT_TRUE(dag.all_reachable(heads({{kB, 1}}), {}).value());
  EXPECT_FALSE(dag.all_reachable(heads({{kB, 1}}), {{kA, 9}}).value());
  EXPECT_TRUE(dag.builds_on_all_of(heads({{kA, 3}, {kB, 1}}), heads({{kB, 2}})).value());
  EXPECT_FALSE(dag.builds_on_all_of(heads({{kA, 3}, {kB, 1}}), heads({{kB, 1}, {kC, 1}})).value());

  EXPECT_EQ(dag.find_common_dominator(heads({{kA, 3}}), heads({{kB, 1}})).value(), heads({{kR, 2}}));
  EXPECT_EQ(dag.find_common_dominator(heads({{kA, 1}}), heads({{kA, 3}})).value(), heads({{kA, 1}}));
  EXPECT_EQ(dag.find_common_dominator(heads({{kA, 3}}), heads({{kC, 1}})).value(), Frontiers());
}

}  // namespace
}  // namespace vorn
