/*
 * Checks the middle-snake search and the common-suffix length on short integer sequences. The
 * search works within the ranges it is handed and on two arrays of diagonals that its caller must
 * size, so the helpers here build both from the summed sequence lengths. The cases cover the point
 * found, the time limit and an array too small for the ranges.
 */
#include "crdt/diff/middle_snake.h"

#include <gtest/gtest.h>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

// The cells cover diagonals -(d_max + 1) to d_max + 1, and `offset` is the index of diagonal 0: a
// d_max of 5 gives 13 cells and offset 6.
DiagonalArray diagonals(std::size_t d_max) {
  DiagonalArray a;
  a.v.assign(2 * d_max + 3, 0);
  a.offset = static_cast<std::ptrdiff_t>(d_max + 1);
  return a;
}

SnakeSearch search(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                   std::optional<TimeLimit> limit = std::nullopt) {
  auto vf = diagonals(a.size() + b.size());
  auto vb = diagonals(a.size() + b.size());
  return middle_snake(limit, a, {0, a.size()}, b, {0, b.size()}, vf, vb);
}

TEST(MiddleSnake, Cases) {
  constexpr std::uint32_t A = 1, B = 2, X = 3;
  EXPECT_EQ(search({A, B}, {A, X, B}), (SnakeSearch{SnakeSearch::Kind::Found, 1, 1, 2}));
  EXPECT_EQ(search({A, B, X}, {A, B, X}), (SnakeSearch{SnakeSearch::Kind::Found, 0, 0, 0}));
  // Offsets of the ranges carry into the answer.
  std::vector<std::uint32_t> old_seq = {9, 9, A, B}, new_seq = {7, A, X, B};
  // The ranges hold 2 and 3 elements, hence 5. The expected positions are the first case's 1 and 2
  // moved by the range starts 2 and 1.
  auto vf = diagonals(5), vb = diagonals(5);
  EXPECT_EQ(middle_snake(std::nullopt, old_seq, {2, 4}, new_seq, {1, 4}, vf, vb),
            (SnakeSearch{SnakeSearch::Kind::Found, 1, 3, 3}));
}

TEST(MiddleSnake, APassedLimitTimesOutAfterTheFirstDiagonal) {
  const TimeLimit passed{std::chrono::steady_clock::now() - std::chrono::seconds(1), std::chrono::milliseconds(1)};
  EXPECT_EQ(search({1, 2, 3}, {4, 5, 6}, passed).kind, SnakeSearch::Kind::TimedOut);
  const TimeLimit ample{std::chrono::steady_clock::now(), std::chrono::hours(1)};
  EXPECT_EQ(search({1, 2, 3}, {4, 5, 6}, ample).kind, SnakeSearch::Kind::Found);
}

TEST(MiddleSnake, ArraysTooSmallAreAFaultOfTheCaller) {
  std::vector<std::uint32_t> a = {1, 2, 3}, b = {4, 5, 6};
  // Two cells against the 15 that `diagonals(6)` makes for the same ranges.
  DiagonalArray small{{0, 0}, 1};
  DiagonalArray vb = diagonals(6);
  EXPECT_THROW(middle_snake(std::nullopt, a, {0, 3}, b, {0, 3}, small, vb), Fault);
}

TEST(CommonSuffix, Lengths) {
  std::vector<std::uint32_t> five = {1, 2, 3, 4, 5}, nine = {9, 9, 9, 9, 1, 2, 3, 4, 5};
  EXPECT_EQ(common_suffix_length(five, nine), 5u);
  EXPECT_EQ(common_suffix_length(five, std::vector<std::uint32_t>{1, 2, 3, 4, 6}), 0u);
  EXPECT_EQ(common_suffix_length({}, five), 0u);
  std::vector<std::uint32_t> long_a(37, 4), long_b(40, 4);
  // The one differing element lies among the 3 that `long_b` has in excess, so the whole of
  // `long_a` still matches.
  long_b[0] = 1;
  EXPECT_EQ(common_suffix_length(long_a, long_b), 37u);
}

}  // namespace
}  // namespace vorn
