#include "crdt/container/richtext/tracker/tracker_texts.h"

#include <gtest/gtest.h>

#include <random>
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

// Typed text that goes on from the last ASCII entry in its buffer joins it, up to the limit of the
// space and no further; text that is not one byte per character, or not next in the buffer,
// starts an entry of its own.
TEST(TrackerTexts, TypingJoinsTheLastEntryWithinTheLimit) {
  StrArena arena;
  TrackerTexts t;
  BytesSlice all = arena.alloc("abcdefghijklmnopqrstuvwxyz\u00e9\u00e9gh").slice;
  // A declared length far above the bytes' brings the end near the limit in one push.
  ASSERT_TRUE(t.push(all.slice(26, 30), TrackerTexts::kMaxEnd - 16).has_value());
  EXPECT_EQ(t.entry_count(), 1u);
  const std::uint32_t base = TrackerTexts::kMaxEnd - 16;
  EXPECT_EQ(*t.push(all.slice(0, 2), 2), (std::pair<std::uint32_t, std::uint32_t>{base, base + 2}));
  EXPECT_EQ(*t.push(all.slice(2, 5), 3), (std::pair<std::uint32_t, std::uint32_t>{base + 2, base + 5}));
  EXPECT_EQ(t.entry_count(), 2u);
  // One character more than the space holds: refused, nothing stored.
  auto over = t.push(all.slice(5, 17), 12);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().get<err::Unknown>()->text, "rich-text tracker text exceeds the u32 index space");
  EXPECT_EQ(t.end(), base + 5);
  EXPECT_EQ(t.entry_count(), 2u);
  // Exactly up to the limit: joined.
  EXPECT_EQ(*t.push(all.slice(5, 16), 11), (std::pair<std::uint32_t, std::uint32_t>{base + 5, TrackerTexts::kMaxEnd}));
  EXPECT_EQ(t.entry_count(), 2u);
  auto joined = pieces(t, base, TrackerTexts::kMaxEnd);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].first, "abcdefghijklmnop");
}

TEST(TrackerTexts, OnlyNextAsciiTextJoinsTheLastEntry) {
  StrArena arena;
  TrackerTexts t;
  BytesSlice all = arena.alloc("ab\u00e9cdxy").slice;
  ASSERT_TRUE(t.push(all.slice(0, 2), 2).has_value());     // "ab"
  ASSERT_TRUE(t.push(all.slice(2, 4), 1).has_value());     // "é", next in the buffer but two bytes
  EXPECT_EQ(t.entry_count(), 2u);
  ASSERT_TRUE(t.push(all.slice(4, 5), 1).has_value());     // "c" after a multibyte entry
  EXPECT_EQ(t.entry_count(), 3u);
  ASSERT_TRUE(t.push(all.slice(5, 6), 1).has_value());     // "d" joins "c"
  EXPECT_EQ(t.entry_count(), 3u);
  ASSERT_TRUE(t.push(all.slice(7, 8), 1).has_value());     // "y": a byte skipped in the buffer
  EXPECT_EQ(t.entry_count(), 4u);
  ASSERT_TRUE(t.push(BytesSlice::from_bytes(std::vector<std::uint8_t>{'z'}), 1).has_value());  // another buffer
  EXPECT_EQ(t.end(), 7u);
  auto read = pieces(t, 0, 7);
  const std::vector<std::pair<std::string, std::uint32_t>> want = {{"ab\u00e9cd", 0}, {"y", 5}, {"z", 6}};
  EXPECT_EQ(read, want);
}

// However the pushes join or cut the stored entries, every range reads back as the texts pushed,
// in pieces that break exactly where the text leaves one buffer or skips bytes in it. Typing
// pushes the characters that follow the last push in its buffer most of the time.
TEST(TrackerTexts, RangesReadBackAsPushedWhateverTheEntries) {
  std::string plain, mixed;
  for (int i = 0; i < 2000; ++i) plain += static_cast<char>('a' + i % 26);
  for (int i = 0; i < 2000; ++i) mixed += i % 3 == 0 ? "\u00e9" : i % 7 == 0 ? "\u20ac" : "x";
  const std::vector<std::string> texts = {plain, mixed};
  std::vector<BytesSlice> buffers;
  // Where each character of a buffer starts, and its end.
  std::vector<std::vector<std::uint32_t>> starts;
  for (const std::string& text : texts) {
    buffers.push_back(BytesSlice::from_bytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    std::vector<std::uint32_t> at;
    for (std::uint32_t b = 0; b < text.size(); ++b) {
      if ((static_cast<std::uint8_t>(text[b]) & 0xc0) != 0x80) at.push_back(b);
    }
    at.push_back(static_cast<std::uint32_t>(text.size()));
    starts.push_back(std::move(at));
  }
  struct Unit {
    std::size_t buffer;
    std::uint32_t byte;
    std::uint32_t len;
  };
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n)(rng); };
    TrackerTexts t;
    std::vector<Unit> model;
    std::size_t last_buffer = 0;
    std::uint32_t next[2] = {0, 0};
    for (int step = 0; step < 150; ++step) {
      const std::size_t k = pick(4) == 0 ? 1 - last_buffer : last_buffer;
      const auto chars = static_cast<std::uint32_t>(starts[k].size() - 1);
      std::uint32_t a = pick(3) == 0 ? pick(chars - 1) : next[k];
      if (a >= chars) a = 0;
      const std::uint32_t n = std::min(chars - a, pick(9) == 0 ? 1 + pick(300) : 1 + pick(4));
      const std::uint32_t skip = pick(5) == 0 ? pick(n) : 0;
      const BytesSlice slice = buffers[k].slice(starts[k][a], starts[k][a + n]);
      auto range = skip == 0 ? t.push(slice, n) : t.push_skipping(slice, n, skip);
      ASSERT_TRUE(range.has_value()) << seed;
      ASSERT_EQ(range->first, model.size()) << seed;
      for (std::uint32_t c = a + skip; c < a + n; ++c) model.push_back(Unit{k, starts[k][c], starts[k][c + 1] - starts[k][c]});
      ASSERT_EQ(range->second, model.size()) << seed;
      last_buffer = k;
      next[k] = a + n;
    }
    ASSERT_EQ(t.end(), model.size()) << seed;
    const auto total = static_cast<std::uint32_t>(model.size());
    for (int q = 0; q < 80; ++q) {
      const std::uint32_t from = pick(total);
      const std::uint32_t to = from + pick(total - from);
      std::vector<std::pair<std::string, std::uint32_t>> want;
      for (std::uint32_t i = from; i < to; ++i) {
        const Unit& u = model[i];
        const bool joins = i > from && model[i - 1].buffer == u.buffer && model[i - 1].byte + model[i - 1].len == u.byte;
        if (!joins) want.emplace_back("", i - from);
        want.back().first += texts[u.buffer].substr(u.byte, u.len);
      }
      EXPECT_EQ(pieces(t, from, to), want) << "seed " << seed << " range " << from << ".." << to;
    }
  }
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
