// Reductions of one property of the sub-entries in a children value.
#include "core/core-pure/children_reductions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tw::pure {
namespace {

// Fills only the numeric field, so the same helper can also put a number into a column whose kind
// does not reduce.
std::optional<ValueData> reductions_number(double x) {
  ValueData v;
  v.num = x;
  return v;
}

std::optional<ValueData> checked(bool b) {
  ValueData v;
  v.boolean = b;
  return v;
}

// "= number", "= nothing" or "! message".
std::string reductions_outcome(const ReduceResult& r) {
  // The result has two layers: the outer one tells failure from success, the inner one tells a
  // number from nothing. The failure test has to come first, since reading the inner layer needs a
  // success.
  if (!r) return "! " + r.error();
  if (!*r) return "= nothing";
  std::string text = std::to_string(**r);
  // std::to_string writes six decimals, so 8 arrives as "8.000000", shrinks to "8." and then loses
  // the point. The point also stops the trimming, so zeros of the whole part survive: 10 stays
  // "10".
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return "= " + text;
}

// Four sub-entries with columns chosen to reach each branch: gaps and NaN among numbers, a
// checkbox gap, two columns sharing a name, a column without values, and ids that differ from
// names. Timer holds a number for every sub-entry, so its rejection can come only from its kind.
// Every column needs four values to line up with entry_ids.
ChildrenTable sample() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ChildrenTable t;
  t.entry_ids = {"a", "b", "c", "d"};
  t.columns = {
      {"Reps",
       "reps",
       PropertyKind::Number,
       {std::nullopt, reductions_number(5), reductions_number(nan), reductions_number(3)}},
      {"Done", "done", PropertyKind::Checkbox, {checked(true), std::nullopt, checked(false), checked(true)}},
      {"Note", "note", PropertyKind::Text, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"Level", "lvl", PropertyKind::Scaler, {reductions_number(2), std::nullopt, std::nullopt, std::nullopt}},
      {"Timer",
       "sw",
       PropertyKind::Stopwatch,
       {reductions_number(1), reductions_number(2), reductions_number(3), reductions_number(4)}},
      {"Same", "same1", PropertyKind::Number, {reductions_number(1), std::nullopt, std::nullopt, std::nullopt}},
      {"Same", "same2", PropertyKind::Number, {reductions_number(9), std::nullopt, std::nullopt, std::nullopt}},
      {"Empty", "empty", PropertyKind::Number, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"Other", "Reps2", PropertyKind::Number, {reductions_number(4), std::nullopt, std::nullopt, std::nullopt}},
  };
  return t;
}

TEST(ReduceChildren, Table) {
  const ChildrenTable t = sample();
  struct Case {
    ReduceOp op;
    // Owns its text, so the view handed to reduce_children stays valid while the case runs.
    std::optional<std::string> property;
    std::string expected;
  } cases[] = {
      {ReduceOp::Count, std::nullopt, "= 4"},
      {ReduceOp::Count, "no such", "= 4"},
      {ReduceOp::Sum, "Reps", "= 8"},  // the gap and NaN are skipped
      {ReduceOp::Average, "Reps", "= 4"},
      {ReduceOp::Min, "Reps", "= 3"},
      {ReduceOp::Max, "Reps", "= 5"},
      {ReduceOp::First, "Reps", "= 5"},
      {ReduceOp::Last, "Reps", "= 3"},
      {ReduceOp::Sum, "Done", "= 2"},
      {ReduceOp::Average, "Done", "= 0.5"},
      {ReduceOp::Min, "Done", "! Property 'Done' must be a Number"},
      {ReduceOp::Sum, "Note", "! Property 'Note' must be a Number or a Checkbox"},
      {ReduceOp::Sum, "Timer", "! Property 'Timer' must be a Number or a Checkbox"},
      {ReduceOp::First, "Level", "= 2"},
      {ReduceOp::Sum, "Same", "! Property 'Same' is ambiguous"},
      {ReduceOp::Sum, "@same2", "= 9"},
      {ReduceOp::Sum, "Reps2", "= 4"},  // no name matches, an id does
      {ReduceOp::Sum, "Empty", "= nothing"},
      {ReduceOp::Average, "Empty", "= nothing"},
      {ReduceOp::Last, "Empty", "= nothing"},
      {ReduceOp::Sum, "REPS", "! Unknown property 'REPS'. Did you mean 'Reps'?"},
      {ReduceOp::Sum, "reps", "= 8"},  // by id when no name matches
      {ReduceOp::Sum, "@Reps", "! Unknown property '@Reps'. Did you mean 'Reps'?"},
      {ReduceOp::Max, std::nullopt, "! Unknown property \"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reductions_outcome(reduce_children(t, c.op, c.property)), c.expected)
        << static_cast<int>(c.op) << " " << c.property.value_or("(none)");
  }
}

// With no sub-entries the reductions part ways: a count and a checked count are a real 0, while a
// share would divide by zero and a number column has nothing to add, so both give nothing.
TEST(ReduceChildren, NoSubEntries) {
  ChildrenTable t;
  t.columns = {{"Done", "done", PropertyKind::Checkbox, {}}, {"Reps", "reps", PropertyKind::Number, {}}};
  EXPECT_EQ(reductions_outcome(reduce_children(t, ReduceOp::Count, std::nullopt)), "= 0");
  EXPECT_EQ(reductions_outcome(reduce_children(t, ReduceOp::Sum, "Done")), "= 0");
  EXPECT_EQ(reductions_outcome(reduce_children(t, ReduceOp::Average, "Done")), "= nothing");
  EXPECT_EQ(reductions_outcome(reduce_children(t, ReduceOp::Sum, "Reps")), "= nothing");
}

TEST(ReduceChildren, SumKeepsNegativeZeroAndMeanStaysFinite) {
  ChildrenTable t;
  t.entry_ids = {"a", "b"};
  t.columns = {{"Z", "z", PropertyKind::Number, {reductions_number(-0.0), reductions_number(-0.0)}},
               {"Big", "big", PropertyKind::Number, {reductions_number(1e308), reductions_number(1e308)}}};
  auto zero = reduce_children(t, ReduceOp::Sum, "Z");
  // Checks both layers, as the double dereference below needs a success that holds a number.
  ASSERT_TRUE(zero && *zero);
  // The sign bit is tested because -0.0 == 0.0 holds, so an equality check would also pass for a
  // lost sign.
  EXPECT_TRUE(std::signbit(**zero));
  auto mean = reduce_children(t, ReduceOp::Average, "Big");
  ASSERT_TRUE(mean && *mean);
  // The plain total, 2e308, exceeds the range of a double, so this value can come only from the
  // term-by-term path. Halving and re-adding 1e308 is exact, which allows a strict comparison.
  EXPECT_EQ(**mean, 1e308);
}

}  // namespace
}  // namespace tw::pure
