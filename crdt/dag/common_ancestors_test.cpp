#include <gtest/gtest.h>

#include "crdt/dag/dag_test_history.h"
#include "crdt/dag/vorn_dag.h"

namespace vorn {
namespace {

constexpr PeerID kAncestorsR = 1, kAncestorsA = 2, kAncestorsB = 3, kAncestorsC = 4, kAncestorsD = 5;
using Mode = DiffWalkMode;

Frontiers heads(std::vector<ID> ids) { return Frontiers::from_ids(ids); }

// R0..R2 is the root run; A and B branch off it concurrently; A continues to A0..A3, B to B0..B1,
// a later change of B (B2) merges A3 in, and D0 builds on A3 alone. C is an unrelated history
// of its own.
void branches(VornDag& dag) {
  dag.handle_new_change(change_summary(kAncestorsR, 0, 3, 0, {}));
  dag.handle_new_change(change_summary(kAncestorsA, 0, 4, 3, {{kAncestorsR, 2}}));
  dag.handle_new_change(change_summary(kAncestorsB, 0, 2, 3, {{kAncestorsR, 2}}));
  dag.handle_new_change(change_summary(kAncestorsB, 2, 1, 7, {{kAncestorsB, 1}, {kAncestorsA, 3}}));
  dag.handle_new_change(change_summary(kAncestorsC, 0, 2, 0, {}));
  dag.handle_new_change(change_summary(kAncestorsD, 0, 1, 7, {{kAncestorsA, 3}}));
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
  VornDag dag(ChangeStore::new_mem());
  branches(dag);
  for (const Case& c : cases) {
    auto r = dag.find_common_ancestors(heads(c.a), heads(c.b));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().debug_text();
    EXPECT_EQ(r->mode, c.mode) << c.name;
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
  auto reduced = chained.find_common_ancestors(heads({{kAncestorsA, 1}}), heads({{kAncestorsC, 0}}));
  ASSERT_TRUE(reduced.has_value());
  ASSERT_TRUE(reduced->frontiers.has_value());
  EXPECT_TRUE(*reduced->frontiers == heads({{kAncestorsB, 0}}));
}

TEST(CommonAncestors, HeadsTheGraphLacksAreErrors) {
  VornDag dag(ChangeStore::new_mem());
  branches(dag);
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
  dag.handle_new_change(change_summary(kAncestorsC, 0, 1, 0, {}));
  dag.handle_new_change(change_summary(kAncestorsB, 0, 2, 5, {{kAncestorsA, 0}}));
  dag.handle_new_change(change_summary(kAncestorsB, 2, 1, 7, {{kAncestorsB, 1}, {kAncestorsC, 0}}));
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
  EXPECT_EQ(vv.error().get<err::FrontiersNotFound>()->id, (ID{kAncestorsA, 0}));
}

TEST(CommonAncestors, ACycleInDamagedHistoryEndsTheWalks) {
  // Each of A and B claims to build on the other: Lamport times say one of them lies.
  VornDag dag(ChangeStore::new_mem());
  dag.handle_new_change(change_summary(kAncestorsA, 0, 1, 0, {{kAncestorsB, 0}}));
  dag.handle_new_change(change_summary(kAncestorsB, 0, 1, 0, {{kAncestorsA, 0}}));
  dag.handle_new_change(change_summary(kAncestorsC, 0, 1, 1, {{kAncestorsA, 0}}));
  auto r = dag.find_common_ancestors(heads({{kAncestorsB, 0}}), heads({{kAncestorsC, 0}}));
  ASSERT_TRUE(r.has_value()) << r.error().debug_text();
  EXPECT_EQ(r->mode, Mode::Checkout);
  EXPECT_TRUE(dag.find_common_ancestors({}, heads({{kAncestorsC, 0}})).has_value());
  EXPECT_FALSE(dag.all_reachable(heads({{kAncestorsC, 0}}), {{kAncestorsB, 0}}).value());
  EXPECT_TRUE(dag.find_common_dominator(heads({{kAncestorsB, 0}}), heads({{kAncestorsC, 0}})).has_value());
  EXPECT_FALSE(dag.frontiers_to_vv(heads({{kAncestorsC, 0}})).has_value());
}

TEST(CommonAncestors, ReachabilityAndTheDominator) {
  VornDag dag(ChangeStore::new_mem());
  branches(dag);
  EXPECT_TRUE(
      dag.all_reachable(heads({{kAncestorsB, 2}}), {{kAncestorsR, 0}, {kAncestorsA, 3}, {kAncestorsB, 0}}).value());
  EXPECT_FALSE(dag.all_reachable(heads({{kAncestorsB, 1}}), {{kAncestorsR, 0}, {kAncestorsA, 0}}).value());
  EXPECT_TRUE(dag.all_reachable(heads({{kAncestorsB, 1}}), {}).value());
  EXPECT_FALSE(dag.all_reachable(heads({{kAncestorsB, 1}}), {{kAncestorsA, 9}}).value());
  EXPECT_TRUE(dag.builds_on_all_of(heads({{kAncestorsA, 3}, {kAncestorsB, 1}}), heads({{kAncestorsB, 2}})).value());
  EXPECT_FALSE(
      dag.builds_on_all_of(heads({{kAncestorsA, 3}, {kAncestorsB, 1}}), heads({{kAncestorsB, 1}, {kAncestorsC, 1}}))
          .value());

  EXPECT_EQ(dag.find_common_dominator(heads({{kAncestorsA, 3}}), heads({{kAncestorsB, 1}})).value(),
            heads({{kAncestorsR, 2}}));
  EXPECT_EQ(dag.find_common_dominator(heads({{kAncestorsA, 1}}), heads({{kAncestorsA, 3}})).value(),
            heads({{kAncestorsA, 1}}));
  EXPECT_EQ(dag.find_common_dominator(heads({{kAncestorsA, 3}}), heads({{kAncestorsC, 1}})).value(), Frontiers());
}

}  // namespace
}  // namespace vorn
