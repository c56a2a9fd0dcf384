/*
 * Checks StyleRangeMap by comparing its whole run list after each edit, and intersect_styles
 * through a table of cases. The expected lengths follow from cutting ranges out of the one
 * starting run of kTailLen positions, so each position styled or removed before the tail shows up
 * in the tail's length too.
 */
#include "crdt/container/richtext/style_range_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace vorn {
namespace {

SharedStyleOp op(const char* key, Lamport lamport, PeerID peer, VornValue v = VornValue::from_bool(true)) {
  return std::make_shared<const StyleOp>(StyleOp{lamport, peer, static_cast<Counter>(lamport), key, std::move(v), {}});
}

// (length, number of styles) of every run before the tail.
std::vector<std::pair<std::uint64_t, std::size_t>> runs(const StyleRangeMap& m) {
  std::vector<std::pair<std::uint64_t, std::size_t>> out;
  // for_each_run yields the tail as well, so an expected list ends with the tail's length.
  m.for_each_run([&](const Styles& s, std::uint64_t len) {
    std::size_t n = 0;
    for (const auto& [k, set] : s) n += set.size();
    out.emplace_back(len, n);
  });
  return out;
}

TEST(StyleRangeMap, NewMapIsOneUnstyledTailAndIgnoresEdits) {
  StyleRangeMap m;
  EXPECT_TRUE(m.styles_for_insert(5).empty());
  // No style has been laid yet, so the insert and the removal below leave the length at kTailLen.
  EXPECT_TRUE(m.insert(0, 3).empty());
  m.remove(0, 2);
  EXPECT_EQ(runs(m), (std::vector<std::pair<std::uint64_t, std::size_t>>{{StyleRangeMap::kTailLen, 0}}));
  EXPECT_EQ(StyleRangeMap::kTailLen, 4611686018427387903ull);
}

TEST(StyleRangeMap, InsertsInsideAndAtTheEdgesOfAStyledRun) {
  auto bold = op("bold", 1, 1);
  StyleRangeMap m;
  m.annotate(2, 5, bold);
  // Styling [2, 5) cuts the single run in three: 2 unstyled, 3 bold, and the rest, shorter by the
  // 5 positions before it.
  const std::uint64_t tail = StyleRangeMap::kTailLen - 5;
  EXPECT_EQ(runs(m), (std::vector<std::pair<std::uint64_t, std::size_t>>{{2, 0}, {3, 1}, {tail, 0}}));

  // Each case edits its own copy, so the expected lengths all start from the same three runs.
  StyleRangeMap inside = m;
  EXPECT_EQ(inside.insert(3, 1).size(), 1u);
  EXPECT_EQ(runs(inside), (std::vector<std::pair<std::uint64_t, std::size_t>>{{2, 0}, {4, 1}, {tail, 0}}));

  StyleRangeMap after = m;
  // Position 5 lies between bold and unstyled, which share nothing, so the new position is
  // unstyled and joins the tail.
  EXPECT_TRUE(after.insert(5, 1).empty());
  EXPECT_EQ(runs(after), (std::vector<std::pair<std::uint64_t, std::size_t>>{{2, 0}, {3, 1}, {tail + 1, 0}}));
  EXPECT_EQ(after.styles_at(5)->size(), 0u);

  StyleRangeMap front = m;
  EXPECT_TRUE(front.insert(0, 4).empty());
  // The 4 new positions join the 2 unstyled ones already in front, which moves the start of bold
  // from 2 to 6.
  EXPECT_EQ(runs(front), (std::vector<std::pair<std::uint64_t, std::size_t>>{{6, 0}, {3, 1}, {tail, 0}}));
  EXPECT_EQ(front.styles_at(6)->count("bold"), 1u);
}

TEST(StyleRangeMap, MetaTakesTheGreatestLamportThenPeer) {
  StyleRangeMap m;
  m.annotate(0, 4, op("bold", 7, 1, VornValue::from_i64(7)));
  m.annotate(0, 4, op("bold", 9, 1, VornValue::from_i64(9)));
  m.annotate(0, 2, op("link", 3, 1, VornValue::from_i64(1)));
  m.annotate(0, 2, op("link", 3, 2, VornValue::from_i64(2)));
  // Both bold ops stay in the set; a winner is chosen only when the meta is made.
  EXPECT_EQ(m.styles_at(1)->at("bold").size(), 2u);
  StyleMeta meta = m.styles_for_insert(1);
  EXPECT_EQ(meta.at("bold").value, VornValue::from_i64(9));
  // The link ops tie at lamport 3, so peer 2 wins over peer 1.
  EXPECT_EQ(meta.at("link").value, VornValue::from_i64(2));
  // At 2 only what both sides share: bold, not link.
  StyleMeta edge = m.styles_for_insert(2);
  EXPECT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge.count("bold"), 1u);
}

TEST(StyleRangeMap, RemoveStyleBeforeWalksBackToTheRunStart) {
  auto bold = op("bold", 1, 1);
  StyleRangeMap m;
  m.annotate(2, 6, bold);
  // The walk visits the bold run of 4 and then the unstyled run of 2 that stops it, so the result
  // is 5 + 1 - 6 = 0, although bold began at 2.
  EXPECT_EQ(m.remove_style_before(bold, 5), 0u);
  EXPECT_TRUE(m.styles_at(3)->empty());
}

TEST(StyleRangeMap, RemovingPositionsShrinksAndDropsRuns) {
  auto bold = op("bold", 1, 1);
  StyleRangeMap m;
  m.annotate(2, 5, bold);
  m.remove(1, 6);
  // One position goes from the front run, all 3 bold ones, and one from the tail. The two unstyled
  // runs that now meet stay separate.
  EXPECT_EQ(runs(m), (std::vector<std::pair<std::uint64_t, std::size_t>>{{1, 0}, {StyleRangeMap::kTailLen - 6, 0}}));
}

TEST(StyleSetIntersection, KeepsOnlySharedOps) {
  auto op1 = op("bold", 1, 1), op2 = op("italic", 2, 1), op3 = op("bold", 3, 1);
  auto l1 = op("link", 4, 1), l2 = op("link", 5, 1);
  struct Case {
    const char* name;
    std::vector<SharedStyleOp> left, right, want;
  } cases[] = {
      {"shared key", {op1}, {op1, op2}, {op1}},
      {"different ops of one key", {op1}, {op3}, {}},
      {"subset of a key's ops", {l1, l2}, {l2}, {l2}},
      {"empty right", {op1, op2}, {}, {}},
  };
  for (const Case& c : cases) {
    Styles a, b, want;
    for (auto& o : c.left) add_style(a, o);
    for (auto& o : c.right) add_style(b, o);
    for (auto& o : c.want) add_style(want, o);
    // Taken before the first intersection so that the reverse order can be tried as well; the left
    // side is rebuilt further down because a has been narrowed by then.
    Styles swapped = b;
    intersect_styles(a, b);
    EXPECT_TRUE(same_styles(a, want)) << c.name;
    Styles left = {};
    for (auto& o : c.left) add_style(left, o);
    intersect_styles(swapped, left);
    EXPECT_TRUE(same_styles(swapped, want)) << c.name << " (swapped)";
  }
}

}  // namespace
}  // namespace vorn
