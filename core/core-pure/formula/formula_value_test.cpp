/*
 * Checks the value type and its operators directly, without parsing any formula. Most tests are
 * tables: each row holds operands or a finished result together with the expected value or the
 * exact failure text, and a loop compares them and labels a mismatch with the printed operands or
 * a row name. Arithmetic results are judged by same_as instead of the language's own equality,
 * because NaN and -0 have to be told apart from their neighbours. Failure messages are compared in
 * full, so rewording one in the operators means changing it here too.
 */
#include "core/core-pure/formula/formula_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw::pure {
namespace {

using V = FormulaValue;

// Positive quiet NaN and infinity, used to reach the unordered and non-finite paths of the
// operators.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Lets a row list its cells in braces, with std::nullopt standing for a gap.
V series(std::initializer_list<SeriesCell> cells) { return V::series(Series(cells)); }

// An expected outcome: a value or a failure text.
struct Outcome {
  // Empty when a failure is expected; only then does the error text count.
  std::optional<V> value;
  std::string error;
  // Both constructors are implicit so that a table row can name its outcome directly: a
  // FormulaValue means success and a bare string literal means a failure text. An expected text
  // value therefore has to be written V::text("a1"), since "a1" alone would be taken as an error.
  Outcome(V v) : value(std::move(v)) {}
  Outcome(const char* e) : error(e) {}
};

// The fatal assertions sit in this helper, so they return from here only: a row that fails leaves
// the rest of the caller's table running.
void expect_outcome(const ValueResult& got, const Outcome& want, const std::string& what) {
  if (want.value) {
    // got.error() may be read here because gtest evaluates the streamed part only when the
    // assertion has failed, which is when the result holds an error.
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error();
    // values_equal would not do: it calls NaN unequal to itself, so the 5 / NaN row could never
    // pass, and it accepts 0 where -0 is expected.
    EXPECT_TRUE(got->same_as(*want.value)) << what << ": got " << testing::PrintToString(*got) << ", want "
                                           << testing::PrintToString(*want.value);
  } else {
    ASSERT_FALSE(got.has_value()) << what << ": got " << testing::PrintToString(*got);
    EXPECT_EQ(got.error(), want.error) << what;
  }
}

// Pins the three parallel orders together: enum value, variant alternative and kind name.
TEST(FormulaValue, KindsAndNames) {
  // One value per kind, in declaration order; the loop below relies on the position being the
  // enum's number.
  const V values[] = {V(),
                      V::number(1),
                      V::text("a"),
                      V::boolean(true),
                      V::datetime(5),
                      V::duration(1.5),
                      series({1.0}),
                      V::json(json::Value(1)),
                      V::children(nullptr)};
  // Spelled out again instead of taken from the implementation, so that a shifted or renamed entry
  // there shows up.
  const char* names[] = {"null", "number", "text", "boolean", "datetime", "duration", "series", "json", "children"};
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(static_cast<size_t>(values[i].kind()), i);
    EXPECT_EQ(kind_name(values[i]), names[i]);
  }
  // Both payloads are signed: datetimes before 1970 and negative durations must come back
  // unchanged.
  EXPECT_EQ(V::datetime(-7).as_datetime(), -7);
  EXPECT_EQ(V::duration(-2.5).as_duration(), -2.5);
}

// Children are shared by handle, whereas a copied series is independent of its source.
TEST(FormulaValue, CopiesShareOnlyChildren) {
  // ChildrenTable is only declared here, so none can be created. An int stands behind the handle
  // instead; its pointer is only counted and compared, never followed, and the custom deleter
  // casts back to int so that the memory is released as the type it was allocated with.
  auto table = std::shared_ptr<const ChildrenTable>(reinterpret_cast<const ChildrenTable*>(new int(0)),
                                                    [](const ChildrenTable* p) { delete reinterpret_cast<const int*>(p); });
  const V a = V::children(table);
  const V b = a;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(a.as_children().get(), b.as_children().get());
  // The three owners are table itself, a and b.
  EXPECT_EQ(table.use_count(), 3);

  V s = series({1.0, std::nullopt});
  V t = s;
  // Writes through the copy; the original must still hold 1.0 in that cell.
  t.as_series()[0] = 9.0;
  EXPECT_EQ(s.as_series()[0], 1.0);
}

// Covers the language's == row by row, including the pairs that are merely unequal and those that
// must fail.
TEST(FormulaValue, Equality) {
  struct Case {
    V a, b;
    std::optional<bool> equal;  // nothing: a failure
    const char* error;
  };
  // Null children handles are enough, as the kind alone decides these rows. The series rows show
  // the order of the checks: against a number the answer is false, against another series it is a
  // failure. The two objects list their keys in different orders and must still be equal.
  const Case cases[] = {
      {V::number(1), V::text("1"), false, ""},
      {V(), V(), true, ""},
      {V(), V::number(0), false, ""},
      {V::number(2), V::number(2.0), true, ""},
      {V::number(0.0), V::number(-0.0), true, ""},
      {V::number(kNaN), V::number(kNaN), false, ""},
      {V::duration(30), V::number(30), false, ""},
      {V::duration(30), V::duration(30), true, ""},
      {V::text("é"), V::text("é"), true, ""},
      {V::text("a"), V::text("A"), false, ""},
      {V::boolean(true), V::boolean(true), true, ""},
      {V::datetime(5), V::datetime(5), true, ""},
      {V::datetime(5), V::number(5), false, ""},
      {V::json(json::Value(int64_t{1})), V::json(json::Value(1.0)), false, ""},  // 1 and 1.0 differ
      {V::json(json::Value(json::Array{1, "x"})), V::json(json::Value(json::Array{1, "x"})), true, ""},
      {V::json(json::Value(json::Object{{"a", 1}, {"b", 2}})), V::json(json::Value(json::Object{{"b", 2}, {"a", 1}})),
       true, ""},
      {series({1.0}), V::number(1), false, ""},
      {series({1.0}), series({1.0}), std::nullopt, "Cannot compare series values — reduce with a seriesXxx() function"},
      {V::children(nullptr), V::children(nullptr), std::nullopt, "Cannot compare children; reduce them first"},
      {V::children(nullptr), V(), false, ""},
  };
  for (const Case& c : cases) {
    const BoolResult r = values_equal(c.a, c.b);
    const std::string what = testing::PrintToString(c.a) + " == " + testing::PrintToString(c.b);
    // Asks whether the row expects an answer at all, not whether that answer is true; the expected
    // boolean is *c.equal, which may well be false.
    if (c.equal) {
      // A fatal assertion in the test body ends the whole test, so rows after a wrongly failing
      // one are not run.
      ASSERT_TRUE(r.has_value()) << what << ": " << r.error();
      EXPECT_EQ(*r, *c.equal) << what;
    } else {
      ASSERT_FALSE(r.has_value()) << what;
      EXPECT_EQ(r.error(), c.error) << what;
    }
  }
}

// Covers <, <=, > and >= for each kind that can be ordered, and the message for each kind that
// cannot.
TEST(FormulaValue, Ordering) {
  using Op = CompareOp;
  struct Case {
    Op op;
    V a, b;
    // Nothing here means that the comparison must fail with the error text beside it.
    std::optional<bool> result;
    const char* error;
  };
  // The extreme datetimes would go wrong if order came from subtracting them, because the
  // difference does not fit in 64 bits. A duration of 30 minutes is below the number 45 in both
  // operand orders. Null against null is a failure here, though == calls the pair equal, and a
  // mismatch names the kinds in operand order along with the operator.
  const Case cases[] = {
      {Op::Less, V::number(1), V::number(2), true, ""},
      {Op::GreaterEqual, V::number(2), V::number(2), true, ""},
      {Op::Greater, V::number(2), V::number(2), false, ""},
      {Op::Less, V::duration(30), V::number(45), true, ""},
      {Op::Greater, V::number(45), V::duration(30), true, ""},
      {Op::LessEqual, V::duration(1), V::duration(1), true, ""},
      {Op::Less, V::boolean(false), V::boolean(true), true, ""},
      {Op::Greater, V::boolean(false), V::boolean(true), false, ""},
      {Op::Less, V::datetime(-1), V::datetime(0), true, ""},
      {Op::Less, V::datetime(std::numeric_limits<int64_t>::min()), V::datetime(std::numeric_limits<int64_t>::max()),
       true, ""},
      {Op::Less, V::text("B"), V::text("a"), true, ""},
      {Op::Greater, V::text("é"), V::text("z"), true, ""},
      {Op::Less, V::text("ab"), V::text("abc"), true, ""},
      {Op::LessEqual, V::text("abc"), V::text("abc"), true, ""},
      // U+1F600 is the pair D83D DE00, below U+FF5E in UTF-16 though above it as a code point.
      {Op::Less, V::text("\U0001F600"), V::text("\uFF5E"), true, ""},
      {Op::Greater, V::text("\U0001F600"), V::text("\uD7FF"), true, ""},
      // NaN is unordered: every operator is false.
      {Op::Less, V::number(kNaN), V::number(1), false, ""},
      {Op::GreaterEqual, V::number(kNaN), V::number(1), false, ""},
      {Op::LessEqual, V::number(1), V::duration(kNaN), false, ""},
      // Equal infinities are equal, not unordered.
      {Op::LessEqual, V::number(kInf), V::number(kInf), true, ""},
      {Op::Less, V::number(-kInf), V::number(kInf), true, ""},
      {Op::Less, V(), V(), std::nullopt, "Cannot compare null values with \"<\""},
      {Op::Less, V::number(1), V::text("2"), std::nullopt, "Cannot compare number and text with \"<\""},
      {Op::GreaterEqual, V::datetime(1), V::number(1), std::nullopt, "Cannot compare datetime and number with \">=\""},
      {Op::Greater, V(), V::number(1), std::nullopt, "Cannot compare null and number with \">\""},
      {Op::LessEqual, series({}), series({}), std::nullopt, "Cannot compare series values with \"<=\""},
      {Op::Greater, V::json(json::Value(1)), V::json(json::Value(2)), std::nullopt,
       "Cannot compare json values with \">\""},
      {Op::Less, V::children(nullptr), V::children(nullptr), std::nullopt, "Cannot compare children; reduce them first"},
  };
  for (const Case& c : cases) {
    const BoolResult r = compare_values(c.op, c.a, c.b);
    // The operator is part of the label because the same operands appear under several operators.
    const std::string what =
        testing::PrintToString(c.a) + " " + std::string(compare_op_text(c.op)) + " " + testing::PrintToString(c.b);
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << what << ": " << r.error();
      EXPECT_EQ(*r, *c.result) << what;
    } else {
      ASSERT_FALSE(r.has_value()) << what;
      EXPECT_EQ(r.error(), c.error) << what;
    }
  }
}

// Calls the comparison itself, since the operators give only true or false and cannot show that
// the result is exactly less, equal or greater.
TEST(FormulaValue, Utf16Order) {
  EXPECT_EQ(compare_utf16("", ""), std::strong_ordering::equal);
  EXPECT_EQ(compare_utf16("", "a"), std::strong_ordering::less);
  // These differ only in their fourth byte, so the search has to step back three bytes to the
  // start of the character before decoding. They then share D83D and are decided by DE00 against
  // DE01.
  EXPECT_EQ(compare_utf16("\U0001F600", "\U0001F601"), std::strong_ordering::less);
  // The shared x puts the difference past the start of the text. D83D is below E000, although
  // U+1F600 is the larger code point; the next line swaps the operands to check the opposite
  // answer.
  EXPECT_EQ(compare_utf16("x\U0001F600", "x\uE000"), std::strong_ordering::less);
  EXPECT_EQ(compare_utf16("x\uE000", "x\U0001F600"), std::strong_ordering::greater);
  // Malformed UTF-8 still orders, by its bytes.
  EXPECT_EQ(compare_utf16("a\xff", "a\xfe"), std::strong_ordering::greater);
}

// Runs the five binary operators and unary minus through one table, with accepted and refused
// kinds for each.
TEST(FormulaValue, Arithmetic) {
  const int64_t t = 1700000000000;
  // A named value, so passing it to add_values copies it; the other rows pass temporaries that can
  // be moved.
  const V big_series = series({1.0, std::nullopt});
  struct Case {
    const char* what;
    // Computed while the table is being built, so every operator has already run before the first
    // row is checked.
    ValueResult got;
    Outcome want;
  };
  // The tiny rows add 0.00001 minutes, which is 0.6 ms: t + 0.6 drops back to t, and -5.6 becomes
  // -5, not -6, because the cut is toward zero. The row for extreme datetimes needs a difference
  // of 2^64 - 1 ms, more than a signed 64-bit integer holds. The null / 0 row fixes the precedence
  // of the kind message over the one for a zero divisor.
  const Case cases[] = {
      // Addition.
      {"a + 1", add_values(V::text("a"), V::number(1)), V::text("a1")},
      {"1 + a", add_values(V::number(1), V::text("a")), V::text("1a")},
      {"x + null", add_values(V::text("x"), V()), V::text("x")},
      {"null + x", add_values(V(), V::text("x")), V::text("x")},
      {"t + true", add_values(V::text("t"), V::boolean(true)), V::text("ttrue")},
      {"t + 0.1", add_values(V::text("t"), V::number(0.1)), V::text("t0.1")},
      {"t + duration", add_values(V::text("t"), V::duration(1.5)), V::text("t1.5")},
      {"t + datetime", add_values(V::text(""), V::datetime(0)), V::text("1970-01-01T00:00:00.000Z")},
      {"t + json", add_values(V::text("j"), V::json(json::Value(json::Array{1, "a"}))), V::text("j[1,\"a\"]")},
      {"series + t", add_values(big_series, V::text("a")),
       "A series has no text form — reduce it with a seriesXxx() function"},
      {"t + children", add_values(V::text("a"), V::children(nullptr)),
       "Children must be reduced with sum, avg, min, max or count"},
      {"1 + 2", add_values(V::number(1), V::number(2)), V::number(3)},
      {"datetime + duration", add_values(V::datetime(t), V::duration(1.5)), V::datetime(t + 90000)},
      {"duration + datetime", add_values(V::duration(-1), V::datetime(t)), V::datetime(t - 60000)},
      {"datetime + tiny", add_values(V::datetime(t), V::duration(0.00001)), V::datetime(t)},
      {"datetime - tiny", add_values(V::datetime(-5), V::duration(-0.00001)), V::datetime(-5)},
      {"datetime + NaN", add_values(V::datetime(t), V::duration(kNaN)), V::datetime(0)},
      {"datetime + huge", add_values(V::datetime(t), V::duration(1e300)),
       V::datetime(std::numeric_limits<int64_t>::max())},
      {"datetime - huge", add_values(V::datetime(t), V::duration(-1e300)),
       V::datetime(std::numeric_limits<int64_t>::min())},
      {"duration + duration", add_values(V::duration(1), V::duration(2.5)), V::duration(3.5)},
      {"null + 1", add_values(V(), V::number(1)), "Cannot add null and number"},
      {"number + duration", add_values(V::number(1), V::duration(1)), "Cannot add number and duration"},
      {"datetime + datetime", add_values(V::datetime(1), V::datetime(1)), "Cannot add datetime and datetime"},
      // Subtraction.
      {"5 - 7", subtract_values(V::number(5), V::number(7)), V::number(-2)},
      {"datetimes 90 s apart", subtract_values(V::datetime(t + 90000), V::datetime(t)), V::duration(1.5)},
      {"extreme datetimes", subtract_values(V::datetime(std::numeric_limits<int64_t>::max()),
                                            V::datetime(std::numeric_limits<int64_t>::min())),
       V::duration(18446744073709551615.0 / 60000)},
      {"datetime - duration", subtract_values(V::datetime(t), V::duration(2)), V::datetime(t - 120000)},
      {"duration - duration", subtract_values(V::duration(2), V::duration(0.5)), V::duration(1.5)},
      {"a - 1", subtract_values(V::text("a"), V::number(1)), "Cannot subtract number from text"},
      {"duration - datetime", subtract_values(V::duration(1), V::datetime(t)), "Cannot subtract datetime from duration"},
      {"number - duration", subtract_values(V::number(1), V::duration(1)), "Cannot subtract duration from number"},
      // Multiplication.
      {"3 * 4", multiply_values(V::number(3), V::number(4)), V::number(12)},
      {"2 * duration", multiply_values(V::number(2), V::duration(1.5)), V::duration(3)},
      {"duration * 2", multiply_values(V::duration(1.5), V::number(2)), V::duration(3)},
      {"duration * duration", multiply_values(V::duration(1), V::duration(1)),
       "Cannot multiply duration and duration"},
      {"text * 2", multiply_values(V::text("a"), V::number(2)), "Cannot multiply text and number"},
      // Division.
      {"7 / 2", divide_values(V::number(7), V::number(2)), V::number(3.5)},
      {"duration / 2", divide_values(V::duration(3), V::number(2)), V::duration(1.5)},
      {"duration / duration", divide_values(V::duration(3), V::duration(2)), V::number(1.5)},
      {"5 / NaN", divide_values(V::number(5), V::number(kNaN)), V::number(kNaN)},
      {"5 / 0", divide_values(V::number(5), V::number(0)), "Division by zero"},
      {"5 / -0", divide_values(V::number(5), V::number(-0.0)), "Division by zero"},
      {"duration / 0", divide_values(V::duration(5), V::number(0)), "Division by zero"},
      {"duration / 0 minutes", divide_values(V::duration(5), V::duration(0)), "Division by zero"},
      {"number / duration", divide_values(V::number(5), V::duration(1)), "Cannot divide number by duration"},
      {"null / 0", divide_values(V(), V::number(0)), "Cannot divide null by number"},
      // Remainder.
      {"-7 % 3", remainder_values(V::number(-7), V::number(3)), V::number(-1)},
      {"7.5 % 2", remainder_values(V::number(7.5), V::number(2)), V::number(1.5)},
      {"7 % -3", remainder_values(V::number(7), V::number(-3)), V::number(1)},
      {"duration % 2", remainder_values(V::duration(7), V::number(2)), V::duration(1)},
      {"5 % 0", remainder_values(V::number(5), V::number(0)), "Division by zero"},
      {"duration % 0", remainder_values(V::duration(5), V::number(-0.0)), "Division by zero"},
      {"duration % duration", remainder_values(V::duration(5), V::duration(2)),
       "Cannot apply \"%\" to duration and duration"},
      {"text % 2", remainder_values(V::text("5"), V::number(2)), "Cannot apply \"%\" to text and number"},
      // Negation.
      {"-5", negate_value(V::number(5)), V::number(-5)},
      {"-0", negate_value(V::number(0.0)), V::number(-0.0)},
      {"-duration", negate_value(V::duration(30)), V::duration(-30)},
      {"-text", negate_value(V::text("a")), "Cannot negate text"},
      {"-null", negate_value(V()), "Cannot negate null"},
  };
  for (const Case& c : cases) expect_outcome(c.got, c.want, c.what);

  // The sign of a NaN needs a check of its own, because same_as treats all NaNs as the same.
  const ValueResult nan = negate_value(V::number(kNaN));
  EXPECT_TRUE(std::signbit(nan->as_number()));
}

// Only real booleans pass. The label brings its own double quotes, and they must appear in the
// message unchanged.
TEST(FormulaValue, Booleans) {
  // Comparing the result with a plain bool also covers success, since a result holding a failure
  // equals no boolean.
  EXPECT_EQ(expect_boolean(V::boolean(true), "\"not\""), true);
  EXPECT_EQ(expect_boolean(V::boolean(false), "\"and\""), false);
  EXPECT_EQ(expect_boolean(V::number(1), "\"not\"").error(), "\"not\" requires a boolean, got number");
  EXPECT_EQ(expect_boolean(V(), "\"or\"").error(), "\"or\" requires a boolean, got null");
  // A text that spells a boolean is still text and is not converted.
  EXPECT_EQ(expect_boolean(V::text("true"), "\"and\"").error(), "\"and\" requires a boolean, got text");
}

}  // namespace
}  // namespace tw::pure
