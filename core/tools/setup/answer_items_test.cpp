/*
 * Table tests run the text filters over control, hidden, ordinary and malformed characters, and a
 * small grid checks the cell lookup. The filter cases compare whole output strings, so a character
 * kept, dropped or replaced wrongly shows up as a different text.
 */
#include "core/tools/setup/answer_items.h"

#include <gtest/gtest.h>

namespace tw::tools {
namespace {

struct FilterCase {
  std::string text;
  std::string stripped;
  std::string blanked;
};

TEST(TextFilters, InvisibleCharactersTable) {
  // Blanking gives one space per character, not per byte or per run: "\r\n" becomes two spaces,
  // and so do U+007F and the two-byte U+0085 together.
  const std::vector<FilterCase> cases = {
      {"two\nwords", "twowords", "two words"},
      {"tab\there", "tab here", "tab here"},
      {"cr\r\nlf", "crlf", "cr  lf"},
      {"zero\u200Bwidth", "zerowidth", "zero width"},
      {"rtl\u202Emark", "rtlmark", "rtl mark"},
      {"joiner\u2060x\u206F", "joinerx", "joiner x "},
      {"\uFEFFbom", "bom", " bom"},
      {"tag\U000E0041s", "tags", "tag s"},
      {std::string("del\x7F") + "\xC2\x85next", "delnext", "del  next"},
      {"kept \u200A hair space, é, 😀", "kept \u200A hair space, é, 😀", "kept \u200A hair space, é, 😀"},
      {std::string("bad \xFF byte"), std::string("bad \xFF byte"), std::string("bad \xFF byte")},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The text already in the string must survive, since the filter appends and does not assign.
    std::string stripped = "pre:";
    strip_invisible_characters(c.text, stripped);
    EXPECT_EQ(stripped, "pre:" + c.stripped) << c.text;
    std::string blanked;
    blank_invisible_characters(c.text, blanked);
    EXPECT_EQ(blanked, c.blanked) << c.text;
  }
}

TEST(TextFilters, AutomationKeySafeText) {
  // Only control characters and the three separators change here, so the hidden U+200B stays,
  // unlike in the two filters above.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Daily/Weekly: review\\x", "Daily-Weekly- review-x"},
      {"line\nbreak\ttab", "line-break-tab"},
      {"keeps *?<>|\"' and é", "keeps *?<>|\"' and é"},
      {"\u200Bzero width stays", "\u200Bzero width stays"},
  };
  for (const auto& [text, safe] : cases) {
    std::string out;
    automation_key_safe_text(text, out);
    EXPECT_EQ(out, safe) << text;
  }
}

TEST(GridCellLookup, MatchesNameAndSecondNameTogether) {
  const std::vector<GridColumnName> names = {{"Total", std::nullopt}, {"Total", "net"}, {"Short", std::nullopt}};
  // The third column is shorter than the others, so row 1 exists for "Total" but not for "Short".
  const std::vector<std::vector<int>> columns = {{1, 2, 3}, {10, 20, 30}, {7}};
  auto lookup = grid_cell_lookup<int>(names, columns, 1);
  ASSERT_NE(lookup({"Total", std::nullopt}), nullptr);
  EXPECT_EQ(*lookup({"Total", std::nullopt}), 2);
  EXPECT_EQ(*lookup({"Total", "net"}), 20);
  EXPECT_EQ(lookup({"Total", "gross"}), nullptr);
  EXPECT_EQ(lookup({"Short", std::nullopt}), nullptr);  // the column has no cell at row 1
  EXPECT_EQ(lookup({"Missing", std::nullopt}), nullptr);
  lookup.set_row(0);
  EXPECT_EQ(*lookup({"Short", std::nullopt}), 7);
  // A reference with a second name never matches a column without one, names equal or not.
  const std::vector<GridColumnName> plain = {{"Total", std::nullopt}};
  EXPECT_EQ(grid_cell_lookup<int>(plain, columns)({"Total", "net"}), nullptr);
}

}  // namespace
}  // namespace tw::tools
