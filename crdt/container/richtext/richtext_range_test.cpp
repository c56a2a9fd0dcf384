/*
 * Checks where a range of entities is cut and how its style runs are recorded, once on a text
 * whose style anchors take up entity positions of their own and once on text without styles.
 */
#include "crdt/container/richtext/richtext_range.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn {
namespace {

// "abcdef" with a bold style over "cd": entities a b S c d E e f.
struct RangeStyled {
  StrArena arena;
  RichtextState state;
  RangeStyled() {
    EXPECT_TRUE(state.insert_text(0, PosType::Unicode, "abcdef", arena, IdFull{1, 0, 0}).has_value());
    auto bold = std::make_shared<const StyleOp>(
        StyleOp{10, 2, 10, "bold", VornValue::from_bool(true), TextStyleInfo{TextStyleInfo::kExpandAfter}});
    // The end anchor goes in at 4, then the start anchor at 2 pushes it to 5, so the style covers
    // entities [2, 6), both anchors included.
    state.apply_style_range(2, 4, bold);
  }
};

std::string piece_text(const RichtextRangePiece& p) {
  if (!p.elem.is_text()) return std::get<1>(p.elem.value).is_start ? "<" : ">";
  return std::string(p.elem.text().text.text());
}

TEST(RichtextRange, PiecesCutAtElementAndStyleBoundaries) {
  RangeStyled s;
  auto pieces = richtext_range_pieces(s.state, 1, 7);
  std::vector<std::string> got;
  for (const auto& p : pieces) {
    got.push_back(std::to_string(p.start) + ":" + piece_text(p) + (p.styles.empty() ? "" : "*"));
  }
  // "b" and "e" are cut out of "ab" and "ef". The anchors carry the star too, because the styled
  // range includes them.
  EXPECT_EQ(got, (std::vector<std::string>{"1:b", "2:<*", "3:cd*", "5:>*", "6:e"}));

  // Inside one chunk: one piece, cut on both sides.
  StrArena arena;
  RichtextState plain;
  ASSERT_TRUE(plain.insert_text(0, PosType::Unicode, "h\u00e9llo", arena, IdFull{1, 0, 0}).has_value());
  // The accented letter is two bytes but one entity, so [1, 3) holds two characters.
  auto mid = richtext_range_pieces(plain, 1, 3);
  ASSERT_EQ(mid.size(), 1u);
  EXPECT_EQ(piece_text(mid[0]), "\u00e9l");
  // The chunk began at counter 0; cutting one character off its front moves the counter to 1.
  EXPECT_EQ(mid[0].elem.text().counter, 1);
  EXPECT_TRUE(mid[0].styles.empty());
}

TEST(RichtextRange, StyleRunsAreRecordedWithTheirPositions) {
  RangeStyled s;
  auto records = collect_style_ranges(s.state, 1, 7);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].start, 1u);
  EXPECT_EQ(records[0].end, 2u);
  EXPECT_TRUE(records[0].styles.empty());
  EXPECT_EQ(records[1].start, 2u);
  // The bold run is four entities long: two anchors and "cd".
  EXPECT_EQ(records[1].end, 6u);
  ASSERT_EQ(records[1].styles.count("bold"), 1u);
  EXPECT_EQ(records[1].styles.at("bold").value, VornValue::from_bool(true));
  EXPECT_EQ(records[2].start, 6u);
  EXPECT_EQ(records[2].end, 7u);

  StrArena arena;
  RichtextState plain;
  ASSERT_TRUE(plain.insert_text(0, PosType::Unicode, "abc", arena, IdFull{1, 0, 0}).has_value());
  auto one = collect_style_ranges(plain, 0, 3);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].end, 3u);
}

}  // namespace
}  // namespace vorn
