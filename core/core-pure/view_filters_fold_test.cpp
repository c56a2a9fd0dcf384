#include "core/core-pure/view_filters_fold.h"

#include <gtest/gtest.h>

namespace tw::pure {
namespace {

TEST(FoldText, LowersAndStripsTheTablesAccents) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"Café au lait", "cafe au lait"},
      {"ÉMILE", "emile"},
      {"Zoë", "zoe"},
      {"ÀÁÂÃÄÅĀĂĄ", "aaaaaaaaa"},
      {"Æsir", "aesir"},
      {"Straße", "strasse"},
      {"Œuvre", "oeuvre"},
      {"ŁÓDŹ", "lodz"},
      {"ȘȚ şţ", "st st"},
      {"ı", "i"},                // dotless i is in the table
      {"İ", "i\u0307"},          // two-character lower case; the combining dot stays
      {"Ĥ ŀ ŏ ŗ ũ", "ĥ ŀ ŏ ŗ ũ"},  // lowered, but not in the table: kept
      {"\u212A", "k"},           // KELVIN SIGN lowers to ASCII k
      {"ΟΔΟΣ", "οδοσ"},          // character by character: no final form
      {"日本", "日本"},
      {"a\xFF" "b", "a\xFF" "b"},  // a malformed byte is kept
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_text(c.in), c.out) << c.in;
}

TEST(LowerText, FullMappingWithFinalSigma) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"Café", "café"},           // accents stay
      {"CAFÉ", "café"},
      {"ǅ", "ǆ"},                 // a title-case letter
      {"İ", "i\u0307"},
      {"ΟΔΟΣ", "οδος"},           // sigma ending a word
      {"ΣΑΣ ΟΔΟΣ.", "σας οδος."},  // first sigma opens a word, the others end one
      {"Σ", "σ"},                 // alone: no cased letter before it
      {"ΑΣ'Α", "ασ'α"},           // apostrophe is ignorable, a letter follows: not final
      {"ΑΣ'", "ας'"},
      {"\xFFΣ", "\xFFσ"},         // a malformed byte before it is no letter
      {"ABC xyz 123", "abc xyz 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw::pure
