/*
 * Builds small snapshots by hand and checks how they are arranged and read back. AccountBuilder
 * adds rows in the order of the calls, and the tests use this on purpose: rows are added out of
 * order, so a sorted result cannot come from the input order. Each index is made from a copy of
 * the builder's snapshot, so a test can add rows and build again. No engine or tool call is
 * involved.
 */
#include "core/tools/setup/account_index.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/read/property_lookup.h"
#include "core/tools/setup/setup_test_support.h"

namespace tw::tools {
namespace {

using setup_testing::AccountBuilder;
using setup_testing::id_of;

// Flattens the collections to their names, so that one comparison covers order, ties and
// filtering.
std::vector<std::string> collection_names(const AccountIndex& index) {
  std::vector<std::string> out;
  for (const auto& c : index.collections) out.push_back(c.name);
  return out;
}

TEST(AccountIndex, LiveRowsByOrderKeyWithTheSnapshotOrderKeptForTies) {
  AccountBuilder a;
  // Order keys a, a, b and bb should give First, Tie after First, Skills, Longer key: b is a
  // prefix of bb and so comes first, and the two a rows keep the order they were added in. Gone
  // also has key a and would come first if trashed rows were kept.
  a.collection(id_of(1), "Skills", "b");
  a.collection(id_of(2), "Gone", "a").deleted_at = 5;
  a.collection(id_of(3), "First", "a");
  a.collection(id_of(4), "Tie after First", "a");
  a.collection(id_of(5), "Longer key", "bb");
  a.property(id_of(10), id_of(1), "Late", core::PropertyKind::Text, "z");
  a.property(id_of(11), id_of(1), "Early", core::PropertyKind::Text, "m");
  // Its key would sort before the two live properties, so it would show up as props[0] if the
  // Trash were not filtered.
  a.property(id_of(12), id_of(1), "Trashed", core::PropertyKind::Text, "a").deleted_at = 1;
  a.tag_option(id_of(10), "t-late", "b");
  a.tag_option(id_of(10), "t-early", "a");
  // Added in reverse of their order keys; m1 coming first below shows that members are sorted per
  // entry and property.
  a.member("e", id_of(10), "m2", "2");
  a.member("e", id_of(10), "m1", "1");
  a.entry("e", id_of(1), "Kept");
  a.entry("gone", id_of(1), "Trashed").deleted_at = 9;
  a.value("e", id_of(11)).text = "hello";
  a.entry("other", id_of(3), "Elsewhere");
  // A value on an entry of another collection, although the property belongs to Skills: what
  // decides about indexing is the entry's collection, not the property's.
  a.value("other", id_of(11)).text = "not indexed";
  a.document("e", id_of(10), "# Body");
  a.tag("t-trash", "Old").deleted_at = 3;

  const AccountIndex index = account_index_from_snapshot(a.snapshot);
  EXPECT_EQ(collection_names(index), (std::vector<std::string>{"First", "Tie after First", "Skills", "Longer key"}));
  auto props = properties_of(index, id_of(1));
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].name, "Early");
  EXPECT_EQ(props[1].name, "Late");
  // The collection exists but has no properties, so the map has no list for it; the lookup must
  // answer with an empty span.
  EXPECT_TRUE(properties_of(index, id_of(3)).empty());
  // Taking begin and end from two separate calls works because both spans cover the same vector
  // inside the index.
  EXPECT_EQ(std::vector<std::string>(tag_options_of(index, id_of(10)).begin(), tag_options_of(index, id_of(10)).end()),
            (std::vector<std::string>{"t-early", "t-late"}));
  auto members = members_of(index, "e", id_of(10));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].member_id, "m1");
  // Kept and Elsewhere: entries of other collections stay in the list, and just their values are
  // left out.
  ASSERT_EQ(index.entries.size(), 2u);
  // Only the Skills entries are read value by value.
  EXPECT_EQ(value_of(index, "other", id_of(11)), nullptr);
  EXPECT_EQ(value_of(index, "e", id_of(11))->text, "hello");
  // This pair has members and a document but no value row; the three maps use the same key and
  // must not be mixed up.
  EXPECT_EQ(value_of(index, "e", id_of(10)), nullptr);
  EXPECT_EQ(*document_of(index, "e", id_of(10)), "# Body");
  EXPECT_TRUE(index.tags.contains("t-trash"));  // tags in the Trash stay, so references to them can be told apart
  EXPECT_EQ(collection_by_id(index, id_of(2)), nullptr);
}

TEST(AccountIndex, SkillsCollectionAndPropertiesByName) {
  AccountBuilder a;
  // Both names read as skills once trimmed and lower-cased, so the lower order key decides. The
  // two Applies to properties below test the same rule for properties.
  a.collection(id_of(1), " SKILLS ", "a");
  a.collection(id_of(2), "skills", "b");
  a.property(id_of(10), id_of(1), "  applies TO ", core::PropertyKind::Json, "b");
  a.property(id_of(11), id_of(1), "Applies to", core::PropertyKind::Json, "c");
  {
    const AccountIndex index = account_index_from_snapshot(a.snapshot);
    ASSERT_NE(find_skills_collection(index), nullptr);
    EXPECT_EQ(find_skills_collection(index)->id, id_of(1));
    EXPECT_EQ(find_property_by_name(index, id_of(1), "Applies to")->id, id_of(10));
    EXPECT_EQ(find_property_by_name(index, id_of(1), "Kind"), nullptr);
  }
  // Sorts last and has another name, yet its fixed id must beat the two name matches. The builder
  // still holds the earlier rows, so all three collections compete.
  a.collection(std::string(core::kSkillsCollectionId), "Renamed", "z");
  EXPECT_EQ(find_skills_collection(account_index_from_snapshot(a.snapshot))->id, core::kSkillsCollectionId);
  AccountBuilder none;
  // The name has to match as a whole; starting with Skill is not enough.
  none.collection(id_of(3), "Skill set", "a");
  EXPECT_EQ(find_skills_collection(account_index_from_snapshot(none.snapshot)), nullptr);
}

TEST(AccountIndex, CompareNamesTable) {
  struct Case {
    std::string a;
    std::string b;
    std::strong_ordering order;
  };
  // Plan and plan differ just by case, so their bytes decide. plan is a prefix of plans once
  // lower-cased, so it comes first. b against A shows that the lower-case forms are compared
  // first, since by raw bytes A would also win but Z would come before a. The É pair shows that
  // lower-casing reaches beyond ASCII or that the bytes already decide the same way.
  const std::vector<Case> cases = {
      {"Plan", "plan", std::strong_ordering::less},
      {"plan", "Plans", std::strong_ordering::less},
      {"Plan", "Plan", std::strong_ordering::equal},
      {"Émile", "émile", std::strong_ordering::less},
      {"b", "A", std::strong_ordering::greater},
      {"", "a", std::strong_ordering::less},
  };
  for (const auto& c : cases) EXPECT_TRUE(compare_names(c.a, c.b) == c.order) << c.a << " vs " << c.b;
}

TEST(AccountIndex, SkillsReadFromTheirValues) {
  AccountBuilder a;
  const std::string skills(core::kSkillsCollectionId);
  a.collection(skills, "Skills", "a");
  a.property(id_of(10), skills, "Kind", core::PropertyKind::Tags, "a");
  a.property(id_of(11), skills, "Description", core::PropertyKind::Text, "b");
  a.property(id_of(12), skills, "Instructions", core::PropertyKind::Document, "c");
  a.property(id_of(13), skills, "Applies to", core::PropertyKind::Json, "d");
  // The spaces and lower case test that the tag name is matched through name_key while the kind
  // comes out as Procedure.
  a.tag("k-proc", " procedure ");
  a.tag("k-other", "Other");
  a.entry("s1", skills, "plan");
  a.entry("s2", skills, "Plans");
  a.entry("s3", skills, "Plan");
  a.entry("s4", skills, "");
  // Belongs to a collection that is not in the snapshot. It stays in the index's entries, and
  // read_skills must pass over it.
  a.entry("elsewhere", id_of(99), "Not a skill");
  // The unknown tag sorts first, so a reader that looked at the first member alone would miss the
  // Procedure behind it.
  a.member("s1", id_of(10), "k-other", "a");
  a.member("s1", id_of(10), "k-proc", "b");
  // Refers to a tag that does not exist; s3 must then read as the default Skill without failing.
  a.member("s3", id_of(10), "missing-tag", "a");
  a.value("s1", id_of(11)).text = "Use when planning.";
  a.document("s1", id_of(12), "Step one.");
  // Instructions is a Document property, but s2 has no document row, just a text value, so this
  // covers the fallback.
  a.value("s2", id_of(12)).text = "As a text value.";
  // Of the four items the empty string and the number 3 are to be dropped, which leaves the two
  // ids in their order.
  a.value("s1", id_of(13)).json = json::Value(json::Array{json::Value(id_of(1)), json::Value(""), json::Value(3),
                                                         json::Value(id_of(2))});
  a.value("s2", id_of(13)).json = json::Value("not a list");

  const auto list = read_skills(account_index_from_snapshot(a.snapshot));
  ASSERT_EQ(list.size(), 4u);
  // Sorted, the entries are s3 (Plan), s1 (plan), s2 (Plans) and s4 (Untitled); the indexes used
  // below follow this order and not the order in which the entries were added.
  EXPECT_EQ(list[0].title, "Plan");
  EXPECT_EQ(list[1].title, "plan");
  EXPECT_EQ(list[2].title, "Plans");
  EXPECT_EQ(list[3].title, "Untitled");
  EXPECT_EQ(list[1].kind, "Procedure");
  EXPECT_EQ(list[0].kind, "Skill");
  EXPECT_EQ(list[1].description, "Use when planning.");
  EXPECT_EQ(list[1].instructions, "Step one.");
  EXPECT_EQ(list[2].instructions, "As a text value.");
  EXPECT_EQ(list[1].applies_to, (std::vector<std::string>{id_of(1), id_of(2)}));
  EXPECT_TRUE(list[2].applies_to.empty());

  AccountBuilder bare;
  EXPECT_TRUE(read_skills(account_index_from_snapshot(bare.snapshot)).empty());
}

TEST(AccountIndex, AutomationsListedOnlyWhenLive) {
  AccountBuilder a;
  // Of the nine settings four should survive. The others fail on a missing id, an id that is a
  // number, a deletedAt that is set, a document that is not an object, and a key that starts with
  // Automation/ without the s.
  a.setting("Automations/zeta", R"({"id": "a1", "name": "Zeta"})");
  a.setting("Automations/morning-digest", R"({"id": "a2"})");
  a.setting("Automations/no-id", R"({"name": "No id"})");
  a.setting("Automations/number-id", R"({"id": 5, "name": "Number"})");
  a.setting("Automations/deleted", R"({"id": "a3", "name": "Deleted", "deletedAt": 7})");
  a.setting("Automations/null-deleted", R"({"id": "a4", "name": "alpha", "deletedAt": null})");
  a.setting("Automations/not-object", R"(["id"])");
  a.setting("Automation/typo", R"({"id": "a5", "name": "Typo"})");
  // Edge of the name fallback: the name is empty and nothing follows the prefix, so the record is
  // kept with an empty name.
  a.setting("Automations/", R"({"id": "a6", "name": ""})");
  const auto list = read_automations(account_index_from_snapshot(a.snapshot));
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(r.name);
  // The empty name sorts first. Zeta comes last because lower-case forms are compared; by raw
  // bytes its capital Z would put it before alpha.
  EXPECT_EQ(names, (std::vector<std::string>{"", "alpha", "morning-digest", "Zeta"}));
  EXPECT_EQ(list[2].key, "Automations/morning-digest");
  EXPECT_EQ(list[2].id, "a2");
}

}  // namespace
}  // namespace tw::tools
