#include "core/tarnwick-core/read/property_lookup.h"

#include <gtest/gtest.h>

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
  std::vector<PropertyRow> props_;
};

TEST_F(PropertyLookupTest, FoundByFixedIdThenByExactName) {
  props_[0].name = "Renamed by the person";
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
  exec("INSERT INTO document (entry_id, property_id, markdown, hlc, updated_at) VALUES ('E', 'P2', '', 'h', 1)");
  EXPECT_EQ(entry_has_value(props_, conn_, "E", notes), Result<bool>(true)) << "a document counts";
}

TEST_F(PropertyLookupTest, MissingPropertyReadsNothing) {
  Connection closed;  // any read on it would fail
  EXPECT_EQ(entry_text_value({}, closed, "E", {"Body", "P"}), Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(entry_has_value({}, closed, "E", {"Body", "P"}), Result<bool>(false));
  EXPECT_FALSE(entry_has_value(props_, closed, "E", {"Body", "P"})) << "a found property is read";
}

}  // namespace
}  // namespace tw::core
