/*
 * Checks both storage forms of the string and the interner behind the long one, using block
 * addresses and entry counts to see sharing directly. The interner is process-wide, so the tests
 * compare against figures taken at their start and put back the threshold they change.
 */
#include "crdt/common/internal_string.h"

#include <gtest/gtest.h>

#include "crdt/common/hashing.h"
#include "crdt/common/internal_string_format.h"

namespace vorn {
namespace {

TEST(InternalString, ShortTextsAreInlineLongOnesShared) {
  // "counter" has 7 bytes, the most that fit inline; "counter1" has 8 and goes to the interner.
  InternalString seven("counter"), eight("counter1"), empty;
  EXPECT_TRUE(seven.is_inline());
  EXPECT_FALSE(eight.is_inline());
  EXPECT_EQ(empty.inline_word(), 0x01u);
  EXPECT_EQ(InternalString("ab").inline_word(), 0x21u | (0x61u << 8) | (0x62u << 16));
  EXPECT_EQ(seven.as_str(), "counter");
  EXPECT_EQ(eight.as_str(), "counter1");
  EXPECT_EQ(debug_text(InternalString("key")), "InternalString(\"key\")");
  EXPECT_EQ(fmt::format("[{:>6}]", InternalString("ab")), "[    ab]");
  EXPECT_EQ(fmt::format("[{:*<10}]", InternalString("counter1")), "[counter1**]");
}

TEST(InternalString, EqualLongTextsShareOneEntryUntilTheLastHolderLetsGo) {
  const std::string text = "a text long enough to be interned";
  const auto before = interner_stats().entries;
  {
    InternalString a(text), b(text);
    EXPECT_EQ(a.shared_identity(), b.shared_identity());
    EXPECT_EQ(interner_stats().entries, before + 1);
    InternalString c = a;
    EXPECT_EQ(c.shared_identity(), a.shared_identity());
  }
  EXPECT_EQ(interner_stats().entries, before);
  InternalString again(text);
  EXPECT_EQ(interner_stats().entries, before + 1);
}

TEST(InternalString, OrderIsByUnsignedBytesAndHashByBytesOnly) {
  EXPECT_LT(InternalString("ab"), InternalString("abc"));
  EXPECT_LT(InternalString("abc"), InternalString("abd"));
  // 0xC3 is 195 and 'z' is 122; compared as signed chars the first would be negative and sort
  // before it.
  EXPECT_LT(InternalString("z"), InternalString("\xC3\xA9"));
  EXPECT_LT(InternalString("abcdefgh"), InternalString("abcdefgi"));
  EXPECT_EQ(hash_internal_string(InternalString("counter1")), hash_internal_string(InternalString(std::string("counter1"))));
}

TEST(InternalString, SweepWaitsForItsThresholdAndThenDoublesIt) {
  const auto start = interner_stats();
  EXPECT_GE(start.sweep_threshold, 65536u);
  // With a threshold of 1, inserting one new text is enough to start the sweep, which then raises
  // the threshold to 2. The text must not be interned already, since a lookup hit returns before
  // the sweep.
  set_interner_sweep_threshold_for_test(1);
  InternalString held("held text, kept alive");
  const auto after = interner_stats();
  EXPECT_EQ(after.sweep_threshold, 2u);
  EXPECT_EQ(held.as_str(), "held text, kept alive");
  set_interner_sweep_threshold_for_test(start.sweep_threshold);
}

}  // namespace
}  // namespace vorn
