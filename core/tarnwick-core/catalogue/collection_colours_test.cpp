/*
 * Exercises the colour rules from the single text up to whole lists. The first tests cover
 * normalising and the colour fixed by an id; the others build small lists of rows and check the
 * spread over the palette, including own colours, ties in time and repeated ids. Lists go in
 * through the row overload, so the conversion from rows is covered along with the assignment
 * itself.
 */
#include "core/tarnwick-core/catalogue/collection_colours.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/model/rows.h"

namespace tw::core {
namespace {

// Fills only the fields that colour assignment reads; the others keep their defaults.
CollectionRow row(std::string id, int64_t created_at, std::optional<std::string> colour = std::nullopt) {
  CollectionRow r;
  r.id = std::move(id);
  r.created_at = created_at;
  r.settings.color = std::move(colour);
  return r;
}

TEST(SettingKeys, ColourNormalisedForms) {
  struct Case {
    std::optional<std::string_view> given;
    std::optional<std::string> usable;
  };
  // Covers no-break and ideographic spaces as well as ASCII ones, one digit too few and too many,
  // a wrong digit at the right length, and a missing "#". Blank text counts as no colour, just
  // like an absent one.
  const std::vector<Case> cases = {
      {"teal", "teal"},
      {"  TeAl \t", "teal"},
      {"\u00a0Gray\u3000", "gray"},
      {"brown", "brown"},
      {"#3B82F6", "#3b82f6"},
      {" #abcdef ", "#abcdef"},
      {"#abcde", std::nullopt},
      {"#abcdefa", std::nullopt},
      {"#abcdeg", std::nullopt},
      {"abcdef", std::nullopt},
      {"grey", std::nullopt},
      {"cyan", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_collection_colour(c.given), c.usable) << c.given.value_or("(none)");
  }
}

TEST(SettingKeys, ColourOfOneCollectionDependsOnItsIdAlone) {
  CollectionSettings none;
  // FNV-1a of no bytes is 2166136261, which is 7 modulo 9.
  EXPECT_EQ(collection_colour(none, ""), "yellow");
  // FNV-1a("a") = 0xe40c292c = 3826002220, which is 7 modulo 9 as well; "b" gives 0xe70c2de5 -> 4.
  EXPECT_EQ(collection_colour(none, "a"), "yellow");
  // Index 4 of the palette, counted from zero, is purple.
  EXPECT_EQ(collection_colour(none, "b"), "purple");
  const std::string id = "0190f5c4-8a2b-7c3d-9e4f-a1b2c3d4e5f6";
  EXPECT_EQ(collection_colour(none, id), collection_colour(none, id));

  CollectionSettings own;
  own.color = " Indigo ";
  EXPECT_EQ(collection_colour(own, ""), "indigo");
  // An unusable own colour is ignored rather than reported, so the hash of the empty id decides
  // again: index 7, yellow.
  own.color = "grey";
  EXPECT_EQ(collection_colour(own, ""), "yellow");
}

TEST(SettingKeys, ColoursSpreadOverThePaletteInCreationOrder) {
  std::vector<CollectionRow> rows;
  // Given out of order: the creation time decides.
  for (int i = 9; i >= 0; --i) rows.push_back(row("c" + std::to_string(i), 1000 + i));
  const auto colours = assign_collection_colours(std::span<const CollectionRow>(rows));
  ASSERT_EQ(colours.size(), 10u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(colours.at("c" + std::to_string(i)), kCollectionPalette[i]) << i;
  // After nine collections each palette colour has been used once, so the tenth meets a nine-way
  // tie and takes the first.
  EXPECT_EQ(colours.at("c9"), "blue");
}

// "b" comes second and takes teal itself, so the count for teal is already 1 when "g" is reached
// and pink is chosen instead. By "j" all nine stand at 1 and blue comes round again.
TEST(SettingKeys, OwnPaletteColourCountsLikeAGivenOne) {
  const std::vector<CollectionRow> rows = {
      row("a", 1), row("b", 2, "  TEAL "), row("c", 3), row("d", 4), row("e", 5), row("f", 6),
      row("g", 7), row("h", 8), row("i", 9), row("j", 10),
  };
  const auto colours = assign_collection_colours(std::span<const CollectionRow>(rows));
  EXPECT_EQ(colours.at("b"), "teal");
  // Teal is taken: the other eight palette colours come first, in palette order.
  const std::vector<std::string> expected = {"blue", "red", "green", "orange", "purple", "pink", "yellow", "indigo", "blue"};
  const char* ids[] = {"a", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(colours.at(ids[k]), expected[k]) << ids[k];
}

// The three usable own colours leave all palette counts at zero, so "d" starts from blue as if it
// were first in the list.
TEST(SettingKeys, ColoursOutsideThePaletteAreNotCounted) {
  const std::vector<CollectionRow> rows = {
      row("a", 1, "gray"), row("b", 2, "#00FF00"), row("c", 3, "Brown"), row("d", 4, "#12345"), row("e", 5, "grey"),
  };
  const auto colours = assign_collection_colours(std::span<const CollectionRow>(rows));
  EXPECT_EQ(colours.at("a"), "gray");
  EXPECT_EQ(colours.at("b"), "#00ff00");
  EXPECT_EQ(colours.at("c"), "brown");
  EXPECT_EQ(colours.at("d"), "blue");  // five digits: not usable, so the first palette colour
  EXPECT_EQ(colours.at("e"), "red");
}

// The third id begins with byte 0xC3, which sorts after the ASCII letters only when bytes compare
// as unsigned. As a signed char it would be negative and come first.
TEST(SettingKeys, SameMillisecondIsOrderedByIdBytes) {
  // "B" < "a" < "\xc3\xa9" in byte order, whatever order they arrive in.
  const std::vector<CollectionRow> forwards = {row("a", 5), row("B", 5), row("\xc3\xa9", 5)};
  const std::vector<CollectionRow> backwards = {row("\xc3\xa9", 5), row("a", 5), row("B", 5)};
  const auto x = assign_collection_colours(std::span<const CollectionRow>(forwards));
  const auto y = assign_collection_colours(std::span<const CollectionRow>(backwards));
  EXPECT_EQ(x, y);
  EXPECT_EQ(x.at("B"), "blue");
  EXPECT_EQ(x.at("a"), "red");
  EXPECT_EQ(x.at("\xc3\xa9"), "green");
  // The map is ordered by id bytes.
  EXPECT_EQ(x.begin()->first, "B");
}

// The first "x" takes blue and the second red, which replaces blue in the map. Blue stays counted
// although nothing shows it, so "y" gets green, not blue.
TEST(SettingKeys, RepeatedIdKeepsTheLaterColourButBothCount) {
  const std::vector<CollectionRow> rows = {row("x", 1), row("x", 2), row("y", 3)};
  const auto colours = assign_collection_colours(std::span<const CollectionRow>(rows));
  ASSERT_EQ(colours.size(), 2u);
  EXPECT_EQ(colours.at("x"), "red");
  EXPECT_EQ(colours.at("y"), "green");
  EXPECT_TRUE(assign_collection_colours(std::span<const CollectionRow>()).empty());
}

}  // namespace
}  // namespace tw::core
