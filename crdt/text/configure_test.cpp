/*
 * Checks the values in freshly built settings, that copies share cells while a second build does
 * not, and how each expand code shows up in the style bits and their printed form.
 */
#include "crdt/text/configure.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Configure, FreshCellsHoldTheDefaultsAndCopiesShareThem) {
  const Configure c = Configure::new_default();
  EXPECT_FALSE(*c.record_timestamp);
  EXPECT_FALSE(*c.detached_editing);
  EXPECT_FALSE(*c.config_flag_cell);
  EXPECT_EQ(*c.merge_interval, 1000);
  EXPECT_EQ(*c.config_number_cell, 2048u);
  EXPECT_TRUE(c.config_set_cell->value.empty());
  const auto& styles = c.text_style_config->config;
  EXPECT_EQ(styles.map.size(), 7u);
  for (const char* k : {"bold", "italic", "underline"}) EXPECT_EQ(styles.get(k), ExpandCode::After) << k;
  for (const char* k : {"link", "highlight", "comment", "code"}) EXPECT_EQ(styles.get(k), ExpandCode::None) << k;
  // An unlisted key yields an empty optional because the built table sets no default style; that
  // differs from "link", which yields a present ExpandCode::None.
  EXPECT_FALSE(styles.get("strike"));

  // Copying duplicates the pointers, so the store of 5 is visible through `c`; a separately built
  // object still reads 1000.
  Configure copy = c;
  copy.merge_interval->store(5);
  EXPECT_EQ(*c.merge_interval, 5);
  const Configure other = Configure::new_default();
  EXPECT_EQ(*other.merge_interval, 1000);
}

TEST(TextStyleInfo, ExpandBitsAndDebugForm) {
  struct Case {
    ExpandCode code;
    bool before, after;
  };
  const Case cases[] = {{ExpandCode::Before, true, false},
                        {ExpandCode::After, false, true},
                        {ExpandCode::Both, true, true},
                        {ExpandCode::None, false, false}};
  for (const auto& c : cases) {
    const auto info = TextStyleInfo::from_expand(c.code);
    EXPECT_EQ(info.expand_before(), c.before);
    EXPECT_EQ(info.expand_after(), c.after);
  }
  EXPECT_EQ(TextStyleInfo{0b100}.debug_text(), "TextStyleInfo { data: 0b100, expand_before: false, expand_after: true }");
  // Zero has no set bit to trim up to, so this pins the single remaining digit.
  EXPECT_EQ(TextStyleInfo{0}.debug_text(), "TextStyleInfo { data: 0b0, expand_before: false, expand_after: false }");
}

}  // namespace
}  // namespace vorn
