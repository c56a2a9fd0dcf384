/*
 * Checks how property names become slugs and how those slugs become "@pack:p:" references. The
 * first tests exercise the two key functions by themselves, the later ones the step that combines
 * them and fills the map. Slugs are unique through the set passed in, and references are gathered
 * in one map across collections, so the tests look at both after the calls.
 */
#include "core/tools/setup/property_pack_keys.h"

#include <gtest/gtest.h>

namespace tw::tools {
namespace {

core::PropertyRow property_row(std::string id, std::string name) {
  core::PropertyRow p;
  p.id = std::move(id);
  p.collection_id = "c";
  p.name = std::move(name);
  return p;
}

TEST(PropertySlugs, FoldKeepAndJoinTheName) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  // Two cases meet the limit differently. The name of 43 characters is cut inside its last group,
  // after "abcdefg"; the one with 39 letters before the space would end in "-" at 40 and so ends
  // at 39. Names with no usable character all fall back to "item".
  const Case cases[] = {
      {"Distance", "distance"},
      {"  Morning   run!! ", "morning-run"},
      {"Ąžuolų šaknys", "azuolu-saknys"},
      {"Crème Brûlée", "creme-brulee"},
      {"Ĳssel", "ijssel"},
      {"İstanbul", "istanbul"},
      {"Straße", "stra-e"},        // ß has no base letter in the table
      {"Łódź", "odz"},             // nor Ł: it is dropped like any other mark
      {"Æsir", "sir"},
      {"ſun", "sun"},
      {"\xE2\x84\xAA" "elvin", "kelvin"},  // the Kelvin sign lower-cases to k
      {"Ω", "item"},
      {"", "item"},
      {"---", "item"},
      {"a\xFF" "b", "a-b"},        // a malformed byte separates
      {"日本 2024", "2024"},
      {"abcdefghij-abcdefghij-abcdefghij-abcdefghij", "abcdefghij-abcdefghij-abcdefghij-abcdefg"},
      {"abcdefghijabcdefghijabcdefghijabcdefghi xyz", "abcdefghijabcdefghijabcdefghijabcdefghi"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_pack_key(c.name), c.slug) << c.name;
}

TEST(PropertySlugs, CounterAvoidsTakenKeys) {
  std::set<std::string> taken;
  EXPECT_EQ(unique_key_with_counter("Tasks", taken), "tasks");
  EXPECT_EQ(unique_key_with_counter("tasks", taken), "tasks-2");
  EXPECT_EQ(unique_key_with_counter("TASKS!", taken), "tasks-3");
  // The counter is added to the whole key, not raised: "tasks-2" is taken, so the result is
  // "tasks-2-2" and not "tasks-4".
  EXPECT_EQ(unique_key_with_counter("tasks-2", taken), "tasks-2-2");
  EXPECT_EQ(taken, (std::set<std::string>{"tasks", "tasks-2", "tasks-3", "tasks-2-2"}));
  // A slug at the limit is cut so that with its counter it stays within 40 characters.
  std::set<std::string> full{std::string(40, 'a')};
  // "-2" needs two of the 40 characters, so 38 letters remain.
  EXPECT_EQ(unique_key_with_counter(std::string(50, 'a'), full), std::string(38, 'a') + "-2");
}

TEST(PropertyPackKeys, SlugsAreUniqueWithinACollectionOnly) {
  std::vector<core::PropertyRow> runs = {property_row("p1", "Distance"), property_row("p2", "distance"),
                                         property_row("p3", "distance-2")};
  std::vector<core::PropertyRow> rides = {property_row("p4", "Distance")};
  std::map<std::string, std::string> keys{{"c1", "@pack:c:runs"}};

  std::set<std::string> run_slugs;
  // The third name is already a key, "distance-2", but the second property took it through its
  // counter, so it becomes "distance-2-2".
  auto pairs = property_pack_keys(runs, "runs", run_slugs, keys);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].slug, "distance");
  EXPECT_EQ(pairs[1].slug, "distance-2");
  EXPECT_EQ(pairs[2].slug, "distance-2-2");
  // The pairs must point at the caller's own rows, not at copies.
  for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i].property, &runs[i]);
  EXPECT_EQ(run_slugs, (std::set<std::string>{"distance", "distance-2", "distance-2-2"}));

  // A new set starts the second collection, so "Distance" is free again; the shared map stays
  // unambiguous because the reference also holds the collection's slug.
  std::set<std::string> ride_slugs;
  auto ride_pairs = property_pack_keys(rides, "runs-2", ride_slugs, keys);
  ASSERT_EQ(ride_pairs.size(), 1u);
  EXPECT_EQ(ride_pairs[0].slug, "distance");

  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"c1", "@pack:c:runs"},
                                                       {"p1", "@pack:p:runs/distance"},
                                                       {"p2", "@pack:p:runs/distance-2"},
                                                       {"p3", "@pack:p:runs/distance-2-2"},
                                                       {"p4", "@pack:p:runs-2/distance"}}));
}

// Both rows yield a pair, but they share the id "p1", so the map ends with one entry, that of the
// later row.
TEST(PropertyPackKeys, ALaterEntryUnderTheSameIdReplacesTheFirst) {
  const core::PropertyRow first = property_row("p1", "Old name");
  const core::PropertyRow again = property_row("p1", "New name");
  const core::PropertyRow* rows[] = {&first, &again};
  std::set<std::string> slugs;
  std::map<std::string, std::string> keys;
  auto pairs = property_pack_keys(rows, "notes", slugs, keys);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].property, &again);
  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"p1", "@pack:p:notes/new-name"}}));
  // The span type is written out to select the overload for rows; an empty list gives no pairs.
  EXPECT_TRUE(property_pack_keys(std::span<const core::PropertyRow>(), "notes", slugs, keys).empty());
}

}  // namespace
}  // namespace tw::tools
