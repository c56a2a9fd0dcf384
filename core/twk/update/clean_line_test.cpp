/*
 * Pins the output of strip_ansi with a table of inputs, limits and expected lines, and checks
 * separately that the limit counts characters.
 */
#include "core/twk/update/clean_line.h"

#include <gtest/gtest.h>

namespace tw::update {
namespace {

// Some literals are split after a hex escape because such an escape takes in every hex digit that
// follows: "\x07" "b" written as one would be the single escape \x07b.
TEST(CleanLine, StripsEscapesControlsAndHiddenCharacters) {
  struct Case {
    std::string in;
    size_t limit;
    std::optional<std::string> out;
  } cases[] = {
      {"plain text", 280, "plain text"},
      {"\x1b[31mred\x1b[0m", 280, "red"},
      {"a\x1b]0;title\x07" "b", 280, "ab"},
      {"a\x1b]8;;http://x\x1b\\link", 280, "alink"},
      {"a\x1b" "Zb", 280, "ab"},
      {"a\xc2\x9b" "1mb", 280, "ab"},
      {"  lots \t of\n\nspace  ", 280, "lots of space"},
      {"zero\xe2\x80\x8bwidth \xe2\x80\xae" "flip", 280, "zerowidth flip"},
      {"bell\x07" " del\x7f", 280, "bell del"},
      {"\x1b[2J\x01\x02", 280, std::nullopt},
      {"", 280, std::nullopt},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde…"},
      {"abcd efg", 6, "abcd…"},
      {"bad\xff" " byte", 280, "bad byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_ansi(c.in, c.limit), c.out) << c.in;
}

TEST(CleanLine, CountsCharactersNotBytes) {
  const std::string notes(300, 'x');
  auto cut = strip_ansi(notes, 280);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(*cut, std::string(279, 'x') + "…");
  // Three characters in six bytes: counted in bytes, this would be cut.
  EXPECT_EQ(strip_ansi("ééé", 3), "ééé");
}

}  // namespace
}  // namespace tw::update
