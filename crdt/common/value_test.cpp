/*
 * Exercises equality, hashing, release, content taking and debug text of dynamic values, then
 * length-prefixed bytes and the word hasher. Equality and hash are checked side by side, since
 * equal values must hash alike. Very deep lists stand in for the recursion check: a walk that used
 * the call stack would be likely to overflow it instead of failing an expectation.
 */
#include "crdt/common/value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorn {
namespace {

// Builds from the inside out: depth 2 gives [[0]], with the integer at the centre.
VornValue nested_list(int depth) {
  VornValue v = VornValue::from_i64(0);
  for (int i = 0; i < depth; ++i) v = VornValue::list_from_vec({std::move(v)});
  return v;
}

std::uint64_t hash_of(const VornValue& v) {
  WordHasher h;
  hash_value(v, h);
  return h.finish();
}

TEST(VornValue, EqualityFollowsTheValueRules) {
  const double nan = std::nan("");
  EXPECT_EQ(VornValue::from_double(nan), VornValue::from_double(nan));
  EXPECT_EQ(VornValue::from_double(0.0), VornValue::from_double(-0.0));
  EXPECT_FALSE(VornValue::from_i64(1) == VornValue::from_double(1.0));
  EXPECT_FALSE(VornValue::from_string("a") == VornValue::from_binary({'a'}));
  EXPECT_EQ(hash_of(VornValue::from_double(0.0)), hash_of(VornValue::from_double(-0.0)));
  // The two NaNs are built with different signs and payload arguments, so the hash has to ignore
  // the bits of a NaN.
  EXPECT_EQ(hash_of(VornValue::from_double(nan)), hash_of(VornValue::from_double(-std::nan("1"))));
}

TEST(VornValue, MapsWithTheSameEntriesInAnyOrderAreEqualAndHashAlike) {
  VornValue::Map a, b;
  for (int i = 0; i < 50; ++i) a.emplace("k" + std::to_string(i), VornValue::from_i64(i));
  // Inserts in the opposite order to a, so that the tables may iterate differently while holding
  // the same entries.
  for (int i = 49; i >= 0; --i) b.emplace("k" + std::to_string(i), VornValue::from_i64(i));
  const auto va = VornValue::map_from_entries(std::move(a)), vb = VornValue::map_from_entries(std::move(b));
  EXPECT_EQ(va, vb);
  EXPECT_EQ(hash_of(va), hash_of(vb));
  VornValue::Map c;
  c.emplace("k0", VornValue::from_i64(1));
  // One entry against fifty: the size test alone decides this.
  EXPECT_FALSE(va == VornValue::map_from_entries(std::move(c)));
}

TEST(VornValue, DeepNestingIsReleasedComparedAndHashedWithoutRecursion) {
  {
    VornValue deep = nested_list(1'000'000);
    VornValue copy = deep;
    // Both handles share one record, so this comparison ends at the root. What the block really
    // exercises is its end, where the last handle frees a million nested lists.
    EXPECT_EQ(copy, deep);
  }
  // Built separately, the two chains share no record, so comparing them has to visit every level.
  const VornValue a = nested_list(100'000), b = nested_list(100'000);
  EXPECT_EQ(a, b);
  EXPECT_EQ(hash_of(a), hash_of(b));
}

TEST(VornValue, ReleasingOneHandleLeavesTheOtherIntact) {
  VornValue keep;
  {
    VornValue v = VornValue::list_from_vec({VornValue::from_string("x"), VornValue::from_i64(2)});
    keep = v;
  }
  ASSERT_EQ(keep.as_list().size(), 2u);
  EXPECT_EQ(keep.as_list()[0].as_string(), "x");
  VornValue other = keep;
  // `keep` and `other` hold the same record, so its count is 2 and the list is copied; `keep` must
  // still see both elements.
  auto taken = std::move(other).take_list();  // shared: copied
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(keep.as_list().size(), 2u);
}

TEST(VornValue, DebugTextsHexAndLengthPrefixes) {
  VornValue::Map m;
  m.emplace("k", VornValue());
  const std::pair<VornValue, const char*> cases[] = {
      {VornValue(), "Null"},
      {VornValue::from_bool(true), "Bool(true)"},
      {VornValue::from_double(1.5), "Double(1.5)"},
      {VornValue::from_double(1.0), "Double(1.0)"},
      {VornValue::from_i64(3), "I64(3)"},
      {VornValue::from_binary({1, 2}), "Binary(VornBinaryValue([1, 2]))"},
      {VornValue::from_string("x"), "String(VornStringValue(\"x\"))"},
      {VornValue::list_from_vec({VornValue::from_i64(1)}), "List(VornListValue([I64(1)]))"},
      {VornValue::map_from_entries(std::move(m)), "Map(VornMapValue({\"k\": Null}))"},
      {VornValue::container(ContainerID::root("notes", {ContainerKind::Text, 0})), "Container(Root(\"notes\" Text))"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(debug_text(v), text);
  EXPECT_EQ(debug_text(VornValue::list_from_vec({VornValue::list_from_vec({}), VornValue::from_i64(2)})),
            "List(VornListValue([List(VornListValue([])), I64(2)]))");
  // Each level adds 20 characters of opening text and 3 of closing text, and the innermost I64(0)
  // adds 6.
  EXPECT_EQ(debug_text(nested_list(200'000)).size(), 200'000 * 23 + 6);
  EXPECT_EQ(fractional_index_to_hex(std::vector<std::uint8_t>{0x80, 0x0A}), "800A");
  EXPECT_EQ(VornValue::default_fractional_index().get(), std::vector<std::uint8_t>{0x80});
  std::vector<std::uint8_t> out;
  write_bytes_with_length(out, std::vector<std::uint8_t>(200, 7));
  // The length 200 needs two LEB128 bytes: its low seven bits are 0x48, which with the
  // continuation bit give 0xC8, and the remaining bit gives 0x01. With 200 content bytes that
  // makes 202.
  EXPECT_EQ(out.size(), 202u);
  EXPECT_EQ(out[0], 0xC8);
  EXPECT_EQ(out[1], 0x01);
  out.clear();
  write_bytes_with_length(out, std::span<const std::uint8_t>());
  EXPECT_EQ(out, std::vector<std::uint8_t>{0});
}

TEST(Hashing, KeysFeedTheDocumentedWords) {
  WordHasher direct;
  direct.add_word(0);
  direct.add_word(0xffffffffu);
  // The second half must be widened without sign extension: -1 feeds 0xffffffff, not a word with
  // all 64 bits set.
  EXPECT_EQ(hash_pair(0, static_cast<std::uint32_t>(-1)), direct.finish());
  WordHasher ab_c, a_bc;
  ab_c.add_text("ab");
  ab_c.add_text("c");
  a_bc.add_text("a");
  a_bc.add_text("bc");
  // Both hashers receive the letters abc, so only the boundary between the texts can tell them
  // apart.
  EXPECT_NE(ab_c.finish(), a_bc.finish());
  EXPECT_EQ(ContainerIdHash{}(ContainerID::root("counter1", {ContainerKind::Map, 0})),
            ContainerIdHash{}(ContainerID::root(std::string("counter1"), {ContainerKind::Map, 0})));
}

}  // namespace
}  // namespace vorn
