/*
 * Checks the property and collection lookups on small seeded databases. One fixture pairs a
 * connection with property rows held in memory, for the lookups by key and the reads of values;
 * the other reads through an engine, for the lookups by name. The expected answers cover renamed,
 * missing and trashed rows, letter case and age.
 */
#include "core/tarnwick-core/read/property_lookup.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

class PropertyLookupTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    seed_parents();  // entry E; properties P ("Body", text) and P2 ("Notes", document)
    props_ = {row_test::row_of<PropertyRow>(row_test::kParentProperties[0]),
              row_test::row_of<PropertyRow>(row_test::kParentProperties[1])};
  }
  // Copies in memory: a test that renames one changes what the lookup is given, not the database.
  std::vector<PropertyRow> props_;
};

TEST_F(PropertyLookupTest, FoundByFixedIdThenByExactName) {
  props_[0].name = "Renamed by the person";
  // Pointers are compared, so the result must be the element of props_ itself and not an equal
  // row.
  EXPECT_EQ(find_keyed_property(props_, {"Body", "P"}), &props_[0]);
  EXPECT_EQ(find_keyed_property(props_, {"Notes", "gone-id"}), &props_[1]) << "the name stands in";
  EXPECT_EQ(find_keyed_property(props_, {"notes", "gone-id"}), nullptr) << "letter case counts";
}

TEST_F(PropertyLookupTest, TextAndPresenceOfValues) {
  const PropertyKey body{"Body", "P"}, notes{"Notes", "P2"};
  EXPECT_EQ(entry_text_value(props_, conn_, "E", body), Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(entry_has_value(props_, conn_, "E", body), Result<bool>(false));

  exec("INSERT INTO value (entry_id, property_id, text, hlc) VALUES ('E', 'P', '', 'h')");
  EXPECT_EQ(entry_text_value(props_, conn_, "E", body), Result<std::optional<std::string>>(std::nullopt))
      << "an empty text is no text";
  EXPECT_EQ(entry_has_value(props_, conn_, "E", body), Result<bool>(true));
  exec("UPDATE value SET text = 'hello' WHERE property_id = 'P'");
  EXPECT_EQ(entry_text_value(props_, conn_, "E", body), Result<std::optional<std::string>>("hello"));

  EXPECT_EQ(entry_has_value(props_, conn_, "E", notes), Result<bool>(false));
  // The markdown is empty, so it is the document row that counts and not its content.
  exec("INSERT INTO document (entry_id, property_id, markdown, hlc, updated_at) VALUES ('E', 'P2', '', 'h', 1)");
  EXPECT_EQ(entry_has_value(props_, conn_, "E", notes), Result<bool>(true)) << "a document counts";
}

TEST_F(PropertyLookupTest, MissingPropertyReadsNothing) {
  Connection closed;  // any read on it would fail
  EXPECT_EQ(entry_text_value({}, closed, "E", {"Body", "P"}), Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(entry_has_value({}, closed, "E", {"Body", "P"}), Result<bool>(false));
  // A Result converts to bool by whether it holds a value, so this expects the read to fail, not
  // an answer of false.
  EXPECT_FALSE(entry_has_value(props_, closed, "E", {"Body", "P"})) << "a found property is read";
}

class NamedLookups : public case_test::CaseTest {
 protected:
  template <class F>
  std::optional<std::string> id(F&& f) {
    auto r = engine().read([&](Connection& c) { return f(c); });
    EXPECT_TRUE(r) << r.error().text();
    // A failed read also comes back as none, but the expectation above has already marked the test
    // as failed.
    return r.value_or(std::nullopt);
  }
  std::optional<std::string> skills() {
    return id([](Connection& c) { return skills_collection_id(c); });
  }
  std::optional<std::string> by_name(std::string_view name) {
    return id([&](Connection& c) { return property_id_by_name(c, "c1", name); });
  }
  std::optional<std::string> pinned() {
    return id([](Connection& c) { return pinned_property_id(c, "c1"); });
  }
};

TEST_F(NamedLookups, SkillsCollectionIsTheBuiltInOneElseTheOldestNamedSkills) {
  EXPECT_EQ(skills(), std::nullopt);
  CollectionRow newer = case_test::collection_row("newer", "skills");
  newer.created_at = 20;
  CollectionRow older = case_test::collection_row("older", "SKILLS");
  older.created_at = 10;
  CollectionRow trashed = case_test::collection_row("trashed", "Skills");
  trashed.created_at = 1;
  trashed.deleted_at = 5;
  // The newer row goes in before the older one, so insertion order would give the wrong answer. Of
  // the creation times 1, 10 and 20, the 1 is in the Trash, which leaves 10.
  for (const auto& row : {newer, older, trashed}) seed_collection(row);
  EXPECT_EQ(skills(), "older");
  CollectionRow builtin = case_test::collection_row(std::string(kSkillsCollectionId), "My abilities");
  // Neither its name nor its age, the latest of all, could select this row; only the fixed id can.
  builtin.created_at = 30;
  seed_collection(builtin);
  EXPECT_EQ(skills(), std::string(kSkillsCollectionId));
  // In the Trash the built-in row no longer counts, and the search by name gives the same answer
  // as before it was added.
  exec(fmt::format("UPDATE collection SET deleted_at = 9 WHERE id = '{}'", kSkillsCollectionId));
  EXPECT_EQ(skills(), "older");
}

TEST_F(NamedLookups, PropertiesByNameInAnyCaseOutOfTheTrash) {
  seed_collection(case_test::collection_row("c1", "Skills"));
  seed_collection(case_test::collection_row("c2", "Other"));
  PropertyRow newer = case_test::property_row("uses-new", "c1", "uses", PropertyKind::Number);
  newer.created_at = 20;
  PropertyRow older = case_test::property_row("uses-old", "c1", "Uses", PropertyKind::Number);
  older.created_at = 10;
  PropertyRow gone = case_test::property_row("uses-gone", "c1", "USES", PropertyKind::Number);
  gone.created_at = 1;
  gone.deleted_at = 5;
  // Belongs to c2, so the pinned lookup for c1 must still find nothing until pin-1 is seeded.
  PropertyRow elsewhere = case_test::property_row("pin-2", "c2", "Pinned", PropertyKind::Checkbox);
  for (const auto& row : {newer, older, gone, elsewhere}) seed_property(row);
  // All three names match in some case: uses-gone, created at 1, is in the Trash, so uses-old at
  // 10 comes before uses-new at 20.
  EXPECT_EQ(by_name("USES"), "uses-old");
  EXPECT_EQ(by_name("Last used"), std::nullopt);
  EXPECT_EQ(pinned(), std::nullopt);
  seed_property(case_test::property_row("pin-1", "c1", "PINNED", PropertyKind::Checkbox));
  EXPECT_EQ(pinned(), "pin-1");
}

}  // namespace
}  // namespace tw::core
