#include "crdt/container/richtext/tracker/tracker_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

std::vector<std::pair<std::string, std::uint32_t>> pieces(const TrackerTexts& t, std::uint32_t from, std::uint32_t to) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  auto s = t.for_each_range(from, to, [&](const BytesSlice& b, std::uint32_t off) {
    out.emplace_back(std::string(b.text()), off);
  });
  EXPECT_TRUE(s.has_value());
  return out;
}

TEST(TrackerTexts, EntriesAreCutOnlyForLongMultibyteText) {
  StrArena arena;
  TrackerTexts t;
  EXPECT_EQ(*t.push(arena.alloc("").slice, 0), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(t.entry_count(), 0u);
  std::string two_byte;
  for (int i = 0; i < 150; ++i) two_byte += "\u00e9";
  // Both texts in one arena allocation, so that they touch.
  BytesSlice all = arena.alloc(std::string(300, 'a') + two_byte).slice;
  EXPECT_EQ(*t.push(all.slice(0, 300), 300), (std::pair<std::uint32_t, std::uint32_t>{0, 300}));
  EXPECT_EQ(t.entry_count(), 1u);
  EXPECT_EQ(*t.push(all.slice(300, 600), 150), (std::pair<std::uint32_t, std::uint32_t>{300, 450}));
  EXPECT_EQ(t.entry_count(), 3u);  // 128 characters, then 22
  auto mid = pieces(t, 298, 302);
  ASSERT_EQ(mid.size(), 1u);  // contiguous in the arena: one joined slice
  EXPECT_EQ(mid[0].first, "aa\u00e9\u00e9");
  auto across = pieces(t, 427, 430);
  ASSERT_EQ(across.size(), 1u);
  EXPECT_EQ(across[0].first, "\u00e9\u00e9\u00e9");
  EXPECT_TRUE(pieces(t, 5, 5).empty());
  EXPECT_EQ(pieces(t, 440, 450).size(), 1u);
}

TEST(TrackerTexts, SkipsAndSeparateSlices) {
  StrArena arena;
  TrackerTexts t;
  auto abc = arena.alloc("abc").slice;
  EXPECT_EQ(*t.push_skipping(abc, 3, 3), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(*t.push_skipping(abc, 3, 1), (std::pair<std::uint32_t, std::uint32_t>{0, 2}));
  EXPECT_EQ(*t.push(BytesSlice::from_bytes(std::vector<std::uint8_t>{'x', 'y'}), 2),
            (std::pair<std::uint32_t, std::uint32_t>{2, 4}));
  auto both = pieces(t, 1, 4);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], (std::pair<std::string, std::uint32_t>{"c", 0}));
  EXPECT_EQ(both[1], (std::pair<std::string, std::uint32_t>{"xy", 1}));
}

TEST(TrackerTexts, LimitsEndTheCalculationWithAnError) {
  StrArena arena;
  TrackerTexts t;
  auto s = arena.alloc("0123456789").slice;
  ASSERT_TRUE(t.push(s, 10).has_value());
  auto out = t.for_each_range(3, 11, [](const BytesSlice&, std::uint32_t) {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().get<err::Unknown>()->text, "3..11 is out of 10");
  // Declared lengths are the calculator's; a huge one stands for a text that fills the space.
  auto big = t.push(s, TrackerTexts::kMaxEnd - 5);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().get<err::Unknown>()->text, "rich-text tracker text exceeds the u32 index space");
  EXPECT_EQ(t.end(), 10u);
}

TEST(TrackerTexts, SplitAtChars) {
  auto s = BytesSlice::from_bytes(std::vector<std::uint8_t>{'a', 0xc3, 0xa9, 'b'});
  auto [l, r] = split_at_chars(s, 2);
  EXPECT_EQ(l.text(), "a\u00e9");
  EXPECT_EQ(r.text(), "b");
  auto [all, none] = split_at_chars(s.slice(0, 3), 5);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
}  // namespace vorn
