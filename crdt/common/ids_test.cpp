/*
 * Pins down the ID and span types with fixed inputs and exact results: counter sums held at their
 * limits, the text and byte forms of an ID, compact forms that give up one value, and the slicing,
 * clamping and merging of spans. Longer lists of inputs sit in tables walked by a loop, the rest
 * are single checks. A parsed ID is printed and parsed again, so writer and reader are held to one
 * format. The tests share no state and can run in any order.
 */
#include "crdt/common/ids.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "crdt/common/fault.h"
#include "crdt/common/id_codec.h"

namespace vorn {
namespace {

// Span ends and steps are counted wide and held at the ends of the counter range, whatever the
// step: the largest steps would overflow a 64-bit sum.
TEST(OperationIds, CounterSumsSaturate) {
  // The minimum is written as -kMax - 1 because 2147483648 does not fit a 32-bit int before the
  // sign is applied.
  constexpr Counter kMax = 2147483647, kMin = -kMax - 1;
  constexpr std::int64_t kWideMax = 9223372036854775807, kWideMin = -kWideMax - 1;
  struct Case {
    Counter c;
    std::int64_t n;
    Counter expected;
  };
  // The last case catches a step cut to 32 bits: 4294967296 would become 0 and leave -1 instead of
  // the maximum.
  const Case cases[] = {
      {5, 3, 8},          {5, -7, -2},         {kMax - 10, 20, kMax}, {kMax, 0, kMax},     {kMax, 1, kMax},
      {kMin + 1, -2, kMin}, {kMin, -1, kMin}, {0, kWideMax, kMax},   {0, kWideMin, kMin}, {kMax, kWideMin, kMin},
      {kMin, kWideMax, kMax}, {-1, 4294967296, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_counter_add(c.c, c.n), c.expected) << c.c << " + " << c.n;
}

TEST(OperationIds, ParseAcceptsSignsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    bool ok;
    ID id;
  };
  // The text puts the counter before the '@' and the peer after it, while ID lists the peer first,
  // so "-1@5" is {5, -1}. The refused 2147483648 and 18446744073709551616 are each one past the
  // largest counter and peer.
  const Case cases[] = {
      {"0@0", true, {0, 0}},
      {"-1@5", true, {5, -1}},
      {"+3@+4", true, {4, 3}},
      {"-2147483648@18446744073709551615", true, {18446744073709551615ull, -2147483647 - 1}},
      {"3@-4", false, {}},
      {"@4", false, {}},
      {"3@", false, {}},
      {"3", false, {}},
      {"3@4@5", false, {}},
      {"2147483648@1", false, {}},
      {"-@1", false, {}},
      {"1@18446744073709551616", false, {}},
      {"1x@2", false, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_id(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.id) << c.text;
      // IDs are compared rather than texts, since "+3@+4" is accepted but need not print its plus
      // signs again.
      EXPECT_EQ(parse_id(to_string(*r)).value(), c.id);
    } else {
      EXPECT_EQ(r.error().to_string(), "Decode error: (Invalid ID format)") << c.text;
    }
  }
  EXPECT_EQ(to_string(ID{18446744073709551615ull, -2147483647 - 1}), "-2147483648@18446744073709551615");
}

TEST(OperationIds, BytesAreBigEndianAndMalformedKeysAreDecodeErrors) {
  const auto b = id_to_bytes({1, 2});
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}));
  // The peer takes bytes 0 to 7 and the counter bytes 8 to 11, so a counter of -1 fills the last
  // four with 0xFF.
  const auto neg = id_to_bytes({1, -1});
  EXPECT_EQ(neg[8], 0xFF);
  EXPECT_EQ(neg[11], 0xFF);
  EXPECT_EQ(id_from_bytes(neg).value(), (ID{1, -1}));
  const std::vector<std::uint8_t> short_key(11, 0);
  auto r = id_from_bytes(short_key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug_text(), "DecodeError(\"Invalid ID bytes. Expected 12 bytes but got 11 bytes\")");
}

TEST(OperationIds, CompactFormsStoreNonZeroAndShowTheRealValue) {
  EXPECT_FALSE(CompactId::make(1, 2147483647).has_value());
  auto zero = CompactId::make(1, 0).value();
  // Counter 0 must not be stored as 0; the one counter refused above, 2147483647, is the price of
  // that.
  EXPECT_EQ(zero.stored(), 0x7FFFFFFFu);
  EXPECT_EQ(zero.counter(), 0);
  EXPECT_EQ(debug_text(zero.inc(3)), "CompactId { peer: 1, counter: 3 }");
  EXPECT_THROW(CompactId::make(1, 2147483646)->inc(1), Fault);
  EXPECT_FALSE(CompactIdLp::try_make(1, 0xFFFFFFFF).has_value());
  EXPECT_EQ(debug_text(CompactIdLp::make(1, 2)), "CompactIdLp { peer: 1, lamport: 2 }");
  EXPECT_EQ(debug_text(IdFull{1, 2, 3}), "IdFull { peer: 1, lamport: 2, counter: 3 }");
  EXPECT_EQ(to_string(IdLp{42, 3}), "L3@42");
}

TEST(OperationIds, CompactIdAdvancesWrappingAndRefusesOnlyTheMaximum) {
  // (counter, delta, counter after or none when the step reaches the one counter with no
  // compact form): the step wraps at 32 bits like the counters themselves.
  struct Case {
    Counter from;
    Counter delta;
    std::optional<Counter> to;
  };
  constexpr Counter kMin = std::numeric_limits<Counter>::min();
  // 2147483646 + 2 steps over the maximum and wraps to the minimum, which is allowed. -5 -
  // 2147483644 is -2147483649, which wraps to exactly 2147483647 and is refused.
  const Case cases[] = {
      {0, 0, 0},
      {-1, 1, 0},
      {5, -7, -2},
      {2147483645, 1, 2147483646},
      {2147483646, 1, std::nullopt},
      {2147483646, 2, kMin},
      {kMin, -1, std::nullopt},
      {kMin, -2, 2147483646},
      {-5, -2147483644, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " + " << c.delta);
    const CompactId id = CompactId::make(9, c.from).value();
    if (!c.to) {
      EXPECT_THROW(id.inc(c.delta), Fault);
      continue;
    }
    const CompactId next = id.inc(c.delta);
    EXPECT_EQ(next.peer(), 9u);
    EXPECT_EQ(next.counter(), *c.to);
    EXPECT_EQ(CompactId::make(9, *c.to), next);
  }
  // Only the maximum counter has no compact form; its neighbours and the minimum have one.
  for (Counter c : {Counter{2147483646}, kMin, Counter{-1}, Counter{0}}) {
    ASSERT_TRUE(CompactId::make(3, c).has_value()) << c;
    EXPECT_EQ(CompactId::make(3, c)->id(), (ID{3, c}));
  }
}

TEST(OperationIds, CounterSpansSliceClampAndMerge) {
  // A span whose start is above its end runs downwards, so offsets are subtracted: 10 - 1 = 9 and
  // 10 - 3 = 7.
  EXPECT_EQ(CounterSpan(10, 4).slice(1, 3), CounterSpan(9, 7));
  EXPECT_EQ(CounterSpan(4, 10).slice(2, 2), CounterSpan(6, 6));
  EXPECT_THROW(CounterSpan(4, 10).slice(3, 2), Fault);
  EXPECT_THROW(CounterSpan(4, 6).slice(0, 3), Fault);
  CounterSpan f{4, 10};
  // A start beyond the end stops at the end and leaves an empty span; for the downward span below,
  // "beyond" means lower than 4.
  f.set_start_clamped(12);
  EXPECT_EQ(f, CounterSpan(10, 10));
  CounterSpan r{10, 4};
  r.set_start_clamped(2);
  EXPECT_EQ(r, CounterSpan(4, 4));
  EXPECT_EQ(to_string(CounterSpan{9, 4}), "9~4");
  EXPECT_EQ(debug_text(IdSpan{7, {3, 5}}), "IdSpan { peer: 7, counter: 3~5 }");

  using P = std::pair<std::uint32_t, std::uint32_t>;
  // The shared counters are 5 up to 10, and the result gives them as offsets into the second span,
  // hence 0 to 5. Ends are exclusive, so spans that merely touch have no intersection.
  EXPECT_EQ(IdSpan::intersection_in({1, {0, 10}}, {1, {5, 20}}), (P{0, 5}));
  EXPECT_FALSE(IdSpan::intersection_in({1, {0, 5}}, {1, {5, 9}}));
  EXPECT_FALSE(IdSpan::intersection_in({1, {0, 5}}, {2, {0, 5}}));

  // Spans of one counter fit either direction: 3 followed by 2 merges into the downward span 3~1.
  // The upward 0~3 further down has a fixed direction and cannot take the downward 3~1.
  IdSpan a{1, {3, 4}};
  const IdSpan b{1, {2, 1}};
  ASSERT_TRUE(IdSpan::is_mergeable(a, b));
  IdSpan::merge(a, b);
  EXPECT_EQ(a, (IdSpan{1, {3, 1}}));
  IdSpan c{1, {0, 3}};
  EXPECT_TRUE(IdSpan::is_mergeable(c, {1, {3, 6}}));
  IdSpan::merge(c, {1, {3, 6}});
  EXPECT_EQ(c.counter, CounterSpan(0, 6));
  EXPECT_FALSE(IdSpan::is_mergeable({1, {0, 3}}, {1, {3, 1}}));
  EXPECT_FALSE(IdSpan::is_mergeable({1, {0, 3}}, {2, {3, 4}}));
}

}  // namespace
}  // namespace vorn
