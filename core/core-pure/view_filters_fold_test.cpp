#include "core/core-pure/view_filters_fold.h"

#include <gtest/gtest.h>

#include <string>

#include "core/core-pure/formula_references.h"
#include "core/testing/c_locale_only.h"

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

// The fast forms lower ASCII bytes without decoding them; every text, whatever its mix of ASCII,
// other characters and malformed bytes, must come out as decoding each character gives it.
// Each fragment is tried alone and beside every other, so that each meets each at a boundary.
TEST(FoldText, FastFormsMatchDecodingEveryCharacter) {
  const std::string_view fragments[] = {
      "",
      "Plain ASCII 123",
      "ZEBRA",
      "@#[]`{~\x7F",
      std::string_view("\0A", 2),  // a NUL byte is a character like any other
      "Árbol",
      "éclair",
      "ÖLFELD",
      "Straße",
      "Œ",
      "İ",                       // lowers to two characters
      "\u212A",                  // KELVIN SIGN, lowers to ASCII k
      "Σ",                       // final or not by what stands around it
      "ΑΣ",
      "Σ.",
      "'Σ",
      "ΟΔΟΣ ΑΣ'Α",
      "日本",
      "😀",
      "\xFF",                    // never a lead byte
      "\x80",                    // a stray continuation byte
      "\xC3",                    // a lead byte cut short
      "\xE6\x97",
      "\xC3" "A",                // cut short by an ASCII letter
      "\xF0\x9F\x98",
      "\xED\xA0\x80",            // a surrogate
      "\xC0\xAF",                // an overlong form
  };
  const auto check = [](const std::string& text) {
    EXPECT_EQ(fold_text(text), detail::fold_text_by_char(text)) << ::testing::PrintToString(text);
    EXPECT_EQ(lower_text(text), detail::lower_text_by_char(text)) << ::testing::PrintToString(text);
  };
  for (const std::string_view a : fragments) {
    check(std::string(a));
    for (const std::string_view b : fragments) {
      check(std::string(a) + std::string(b));
      check(std::string(a) + "x" + std::string(b) + "Y");
    }
  }
  // Long texts, past any small-string buffer, with the change of kind far from the start.
  const std::string long_ascii(300, 'Q');
  for (const std::string_view tail : fragments) check(long_ascii + std::string(tail) + long_ascii);
}

// Capitals beyond ASCII lower the same on a machine without any locale but "C": a text's case
// must not hang on which locales the system happens to have.
std::string fold_and_lower_complaints() {
  const struct {
    std::string_view in;
    std::string_view folded;
    std::string_view lowered;
  } cases[] = {
      {"Ž", "z", "ž"},
      {"ÉCOLE", "ecole", "école"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ", "οδυσσευς"},
      {"МОСКВА", "москва", "москва"},
      {"ŁÓDŹ İ", "lodz i\u0307", "łódź i\u0307"},
  };
  std::string complaints;
  for (const auto& c : cases) {
    if (fold_text(c.in) != c.folded) complaints += "fold_text(" + std::string(c.in) + ") = " + fold_text(c.in) + "\n";
    if (lower_text(c.in) != c.lowered) {
      complaints += "lower_text(" + std::string(c.in) + ") = " + lower_text(c.in) + "\n";
    }
  }
  return complaints;
}

// The formula's name suggestions compare names in lower case: a name in capitals still finds
// its lower-case twin, which is more edits away than the limit when compared as written.
std::string suggestion_complaints() {
  const struct {
    std::string_view name;
    std::vector<std::string> candidates;
    std::string_view want;
  } cases[] = {
      {"МОСКВА", {"Moscow", "москва"}, "Unknown collection 'МОСКВА'. Did you mean 'москва'?"},
      {"ΟΔΥΣΣΕΥΣ", {"οδυσσευς"}, "Unknown collection 'ΟΔΥΣΣΕΥΣ'. Did you mean 'οδυσσευς'?"},
      {"ÉÉÉÉ", {"éééé", "eeee"}, "Unknown collection 'ÉÉÉÉ'. Did you mean 'éééé'?"},
      {"ŽŽŽ", {"žžž"}, "Unknown collection 'ŽŽŽ'. Did you mean 'žžž'?"},
  };
  std::string complaints;
  for (const auto& c : cases) {
    const std::string got = unknown_name_message("collection", c.name, c.candidates);
    if (got != c.want) complaints += got + "\n";
  }
  if (lower_code_points("ÉCOLE") != U"école") complaints += "lower_code_points(ÉCOLE)\n";
  return complaints;
}

TEST(CaseMappings, SameWithoutAnyLocaleButC) {
  // Run here first, then in fresh children that have only the "C" locale.
  EXPECT_EQ(fold_and_lower_complaints(), "");
  EXPECT_EQ(suggestion_complaints(), "");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto request : {tw::testing::LocaleRequest::Unset, tw::testing::LocaleRequest::Missing}) {
    EXPECT_EXIT(tw::testing::exit_with_check_in_c_locale(
                    request, [] { return fold_and_lower_complaints() + suggestion_complaints(); }),
                ::testing::ExitedWithCode(0), "")
        << (request == tw::testing::LocaleRequest::Unset ? "locale variables unset" : "a missing locale asked for");
  }
}

}  // namespace
}  // namespace tw::pure
