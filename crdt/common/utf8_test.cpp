#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crdt/common/utf8.h"

namespace vorn {
namespace {

using Utf8Bytes = std::vector<std::uint8_t>;

// Bytes at every edge of the UTF-8 rules: ASCII, continuation ranges cut where the narrowing
// leads cut them, every kind of lead and the bytes that never occur.
constexpr std::uint8_t kUtf8EdgeBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                       0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};

// Long texts are checked by a pass over blocks; the character walk that `is_valid_utf8` makes
// and the lead-byte counts are the oracle. Both the checking and the checking copy must agree
// with it, and the copy must hold the bytes.
void expect_checks_agree(const Utf8Bytes& text) {
  const auto checked = checked_utf8_lengths(text);
  Utf8Bytes copy(text.size(), 0xAA);
  const auto copied = copy_checked_utf8(text, copy.data());
  if (!is_valid_utf8(text)) {
    EXPECT_FALSE(checked.has_value()) << ::testing::PrintToString(text);
    EXPECT_FALSE(copied.has_value()) << ::testing::PrintToString(text);
    return;
  }
  ASSERT_TRUE(checked.has_value()) << ::testing::PrintToString(text);
  ASSERT_TRUE(copied.has_value()) << ::testing::PrintToString(text);
  EXPECT_EQ(checked->chars, count_unicode_len(text));
  EXPECT_EQ(checked->utf16, count_utf16_len(text));
  EXPECT_EQ(copied->chars, checked->chars);
  EXPECT_EQ(copied->utf16, checked->utf16);
  EXPECT_EQ(copy, text);
}

// A text of `size` bytes of 'a' with `piece` written at `at`.
Utf8Bytes ascii_with_piece(std::size_t size, std::size_t at, const Utf8Bytes& piece) {
  Utf8Bytes t(size, 'a');
  for (std::size_t i = 0; i < piece.size() && at + i < size; ++i) t[at + i] = piece[i];
  return t;
}

TEST(Utf8LongTexts, EveryThreeEdgeBytesAtTheBlockSeams) {
  // Offsets at the start, across the seam of the first two blocks, before the last one and at
  // the very end, where a lead is cut short. Texts are long enough to take the block pass.
  constexpr std::size_t kSize = 262;
  const std::size_t offsets[] = {0, 1, 2, 3, 129, 130, 131, 132, 257, 258, 259, kSize - 1};
  for (std::uint8_t a : kUtf8EdgeBytes)
    for (std::uint8_t b : kUtf8EdgeBytes)
      for (std::uint8_t c : kUtf8EdgeBytes)
        for (std::size_t at : offsets) expect_checks_agree(ascii_with_piece(kSize, at, {a, b, c}));
}

TEST(Utf8LongTexts, NarrowedSecondBytesAloneInLongText) {
  // Each of these breaks only a rule that the block pass judges in the blocks that hold one of
  // the narrowing leads; around them the text is valid, with three-byte characters that do not
  // narrow, so nothing else trips.
  const Utf8Bytes bad[] = {
      {0xE0, 0x80, 0x80}, {0xE0, 0x9F, 0xBF},       // overlong three-byte
      {0xED, 0xA0, 0x80}, {0xED, 0xBF, 0xBF},       // surrogates
      {0xF0, 0x80, 0x80, 0x80}, {0xF0, 0x8F, 0xBF, 0xBF},  // overlong four-byte
      {0xF4, 0x90, 0x80, 0x80}, {0xF4, 0xBF, 0xBF, 0xBF},  // past U+10FFFF
      {0xF5, 0x80, 0x80, 0x80}, {0xC0, 0xAF}, {0xC1, 0xBF},
  };
  const Utf8Bytes good[] = {{0xE0, 0xA0, 0x80}, {0xED, 0x9F, 0xBF}, {0xF0, 0x90, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}};
  Utf8Bytes filler;
  while (filler.size() < 1000) filler.insert(filler.end(), {0xE2, 0x80, 0x94, 'a', 0xC3, 0xA9});
  for (std::size_t at = 0; at < 520; at += 1) {
    std::size_t start = at;
    while (start > 0 && (filler[start] & 0xC0) == 0x80) --start;  // a character boundary
    for (const Utf8Bytes& piece : bad) {
      Utf8Bytes t(filler.begin(), filler.begin() + static_cast<std::ptrdiff_t>(start));
      t.insert(t.end(), piece.begin(), piece.end());
      t.insert(t.end(), filler.begin() + static_cast<std::ptrdiff_t>(start), filler.end());
      ASSERT_FALSE(is_valid_utf8(t));
      EXPECT_FALSE(checked_utf8_lengths(t).has_value()) << "at " << start << ": " << ::testing::PrintToString(piece);
    }
    for (const Utf8Bytes& piece : good) {
      Utf8Bytes t(filler.begin(), filler.begin() + static_cast<std::ptrdiff_t>(start));
      t.insert(t.end(), piece.begin(), piece.end());
      t.insert(t.end(), filler.begin() + static_cast<std::ptrdiff_t>(start), filler.end());
      expect_checks_agree(t);
    }
  }
}

TEST(Utf8LongTexts, RandomMixesWithFewBreaks) {
  // Valid characters of every width with, now and then, one edge byte put in or written over,
  // at lengths around the walk's limit and over several blocks.
  std::mt19937 rng(29);
  const Utf8Bytes chars[] = {{'x'}, {'\n'}, {0xC3, 0xA9}, {0xE2, 0x80, 0x94}, {0xE6, 0x97, 0xA5}, {0xE0, 0xA4, 0xB9},
                        {0xED, 0x95, 0x9C}, {0xF0, 0x9F, 0x98, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t len = 200 + rng() % 600;
    Utf8Bytes t;
    while (t.size() < len) {
      const Utf8Bytes& c = chars[rng() % std::size(chars)];
      t.insert(t.end(), c.begin(), c.end());
    }
    const int breaks = static_cast<int>(rng() % 3);
    for (int k = 0; k < breaks; ++k) {
      const std::uint8_t b = kUtf8EdgeBytes[rng() % std::size(kUtf8EdgeBytes)];
      if (rng() % 2) t[rng() % t.size()] = b;
      else t.insert(t.begin() + static_cast<std::ptrdiff_t>(rng() % t.size()), b);
    }
    expect_checks_agree(t);
  }
}

// The checker over `text` cut at `cuts` (ascending, any of them equal or at the ends) against the
// walk and the lead-byte counts, copying as it goes.
void expect_pieces_agree(const Utf8Bytes& text, const std::vector<std::size_t>& cuts) {
  Utf8Checker check;
  Utf8Bytes copy(text.size(), 0xAA);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    check.add(std::span(text).subspan(from, cut - from), copy.data() + from);
    from = cut;
  }
  check.add(std::span(text).subspan(from), copy.data() + from);
  EXPECT_EQ(check.size(), text.size());
  const auto got = check.finish();
  const std::string where = ::testing::PrintToString(text) + " cut at " + ::testing::PrintToString(cuts);
  if (!is_valid_utf8(text)) {
    EXPECT_FALSE(got.has_value()) << where;
    return;
  }
  ASSERT_TRUE(got.has_value()) << where;
  EXPECT_EQ(got->chars, count_unicode_len(text)) << where;
  EXPECT_EQ(got->utf16, count_utf16_len(text)) << where;
  EXPECT_EQ(copy, text) << where;
}

TEST(Utf8Checker, AnyCutOfThreeEdgeBytesGivesTheWholeTextsAnswer) {
  // Three edge bytes in a text of one block and a bit, cut just before, inside and after them,
  // once and twice (a piece of one or two bytes carries the bytes before it across), and the
  // three bytes alone in pieces of one byte. Pieces shorter than the three bytes a judgement
  // looks back over are where carrying the bytes before a piece matters.
  constexpr std::size_t kSize = 140, kAt = 130;
  for (std::uint8_t a : kUtf8EdgeBytes)
    for (std::uint8_t b : kUtf8EdgeBytes)
      for (std::uint8_t c : kUtf8EdgeBytes) {
        const Utf8Bytes t = ascii_with_piece(kSize, kAt, {a, b, c});
        for (std::size_t cut = kAt - 1; cut <= kAt + 4; ++cut) {
          expect_pieces_agree(t, {cut});
          expect_pieces_agree(t, {cut, cut + 1});
          expect_pieces_agree(t, {cut, cut, cut + 2});
        }
        expect_pieces_agree({a, b, c}, {1, 2});
        expect_pieces_agree({a, b, c}, {0, 3});
      }
}

TEST(Utf8Checker, RandomCutsOfLongTextsGiveTheWholeTextsAnswer) {
  // Texts of several blocks with, now and then, an edge byte put in, cut at random places into
  // pieces from empty to a few hundred bytes.
  std::mt19937 rng(41);
  const Utf8Bytes chars[] = {{'x'}, {0xC3, 0xA9}, {0xE2, 0x80, 0x94}, {0xE0, 0xA4, 0xB9}, {0xED, 0x95, 0x9C},
                             {0xF0, 0x9F, 0x98, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}};
  for (int round = 0; round < 2000; ++round) {
    const std::size_t len = rng() % 1500;
    Utf8Bytes t;
    while (t.size() < len) {
      const Utf8Bytes& c = chars[rng() % std::size(chars)];
      t.insert(t.end(), c.begin(), c.end());
    }
    if (!t.empty() && rng() % 2) t[rng() % t.size()] = kUtf8EdgeBytes[rng() % std::size(kUtf8EdgeBytes)];
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < t.size();) {
      at = std::min(t.size(), at + (rng() % 4 == 0 ? rng() % 4 : rng() % 400));
      cuts.push_back(at);
    }
    expect_pieces_agree(t, cuts);
  }
}

TEST(Utf8Checker, NothingAddedIsAnEmptyText) {
  Utf8Checker check;
  check.add({}, nullptr);
  ASSERT_TRUE(check.finish().has_value());
  EXPECT_EQ(check.finish()->chars, 0u);
  const std::uint8_t lead[] = {0xE2, 0x80};
  check.add(lead, nullptr);
  EXPECT_FALSE(check.finish().has_value());  // a character cut off at the end
  const std::uint8_t rest[] = {0x94};
  check.add(rest, nullptr);
  ASSERT_TRUE(check.finish().has_value());
  EXPECT_EQ(check.finish()->chars, 1u);
}

}  // namespace
}  // namespace vorn
