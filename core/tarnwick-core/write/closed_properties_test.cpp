/*
 * Checks the closed-property reads against a seeded database, and the redaction and stripping
 * functions on values built in memory. The database tests insert rows with raw SQL and then call
 * the reads on the fixture's connection; the other two need no fixture.
 */
#include "core/tarnwick-core/write/closed_properties.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/settings/property_config.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

class ClosedPropertiesTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    // The tests rely on these rows: they refer to collection 'C' and entry 'E' without inserting
    // them.
    seed_parents();
  }
  void add_property(std::string_view id, std::string_view config) {
    // The id doubles as the name. Both arguments are pasted between SQL quotes, so neither may
    // contain a single quote.
    exec(fmt::format("INSERT INTO property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
                     "updated_at) VALUES ('{0}', 'C', '{0}', 'tags', '{1}', 'b', 'h', 1, 1)",
                     id, config));
  }
  void add_tag(std::string_view id) {
    exec(fmt::format("INSERT INTO tag (id, name, hlc, created_at, updated_at) VALUES ('{0}', '{0}', 'h', 1, 1)", id));
  }
  std::vector<std::string> closed_tags() {
    auto t = closed_only_tags(conn_);
    EXPECT_TRUE(t) << t.error().text();
    // A failed read is recorded by the EXPECT above, and the test goes on with an empty list.
    return t.value_or(std::vector<std::string>{});
  }
};

TEST_F(ClosedPropertiesTest, NothingClosed) {
  // The fallbacks here are the opposite of what is expected, so a failed read fails the test
  // instead of passing as "nothing closed".
  EXPECT_EQ(has_closed_properties(conn_).value_or(true), false);
  EXPECT_TRUE(closed_property_ids(conn_).value_or(std::vector<std::string>{"x"}).empty());
  EXPECT_TRUE(closed_tags().empty());
}

TEST_F(ClosedPropertiesTest, ClosedOnlyTagsLeaveOutSharedAndListedTags) {
  add_property("PX", R"({"version":1,"noAi":true})");
  add_property("PO", R"({"version":1,"noAi":false})");
  for (std::string_view t : {"T1", "T2", "T3", "T4"}) add_tag(t);
  // T1 is used by closed PX alone, T2 also by open PO, and T3 is put on the collection's list
  // below. T4 is used only as a tag value, which covers the second source of the query.
  exec("INSERT INTO property_tag (property_id, tag_id, order_key, hlc) VALUES "
       "('PX', 'T1', 'a', 'h'), ('PX', 'T2', 'a', 'h'), ('PO', 'T2', 'a', 'h'), ('PX', 'T3', 'a', 'h')");
  exec("INSERT INTO value_member (entry_id, property_id, kind, member_id, order_key, hlc) VALUES "
       "('E', 'PX', 'tag', 'T4', 'a', 'h')");
  exec(R"(UPDATE collection SET tags_json = '["T3"]' WHERE id = 'C')");

  EXPECT_TRUE(has_closed_properties(conn_).value_or(false));
  EXPECT_EQ(closed_property_ids(conn_).value_or(std::vector<std::string>{}), std::vector<std::string>{"PX"});
  auto tags = closed_tags();
  // The query promises no order, so the result is sorted before it is compared.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"T1", "T4"}));
}

TEST(RedactClosedPropertyConfig, KeepsOnlyVersionAndTheMark) {
  auto config = property_config_from_text(
      R"j({"version":3,"expression":"secret()","unit":"kg","multiple":true,"targets":["C"],"noAi":true,"later":1})j");
  ASSERT_TRUE(config) << config.error().text();
  redact_closed_property_config(*config);
  // Comparing the whole JSON text shows that no other key survives, `later` included.
  EXPECT_EQ(property_config_to_json(*config), R"({"version":3,"noAi":true})");
}

TEST(StripClosedFromChanges, DropsClosedRowsKeepsOrderAndRedacts) {
  auto value = [](std::string e, std::string p) {
    ValueRow v;
    v.entry_id = std::move(e);
    v.property_id = std::move(p);
    v.text = "t";
    return put_value_change(std::move(v));
  };
  PropertyRow closed;
  closed.id = "PX";
  closed.name = "Secret";
  closed.config.no_ai = true;
  closed.config.expression = "secret()";
  EntryRow entry;
  entry.id = "E";
  // Of the eight changes, the four that hold content of PX go: its value, member, property tag and
  // document. The entry, the two PO rows and the PX property row itself remain, in their old
  // order.
  std::vector<RowChange> changes = {
      value("E", "PX"),
      put_entry_change(entry),
      value("E", "PO"),
      put_value_member_change(ValueMemberRow{"E", "PX", MemberKind::Tag, "T", "a", "h"}),
      put_property_tag_change(PropertyTagRow{"PX", "T", "a", "h"}),
      put_property_tag_change(PropertyTagRow{"PO", "T", "a", "h"}),
      put_document_change(DocumentRow{"E", "PX", "text", "h", 1}),
      put_property_change(closed),
  };
  strip_closed_from_changes(changes, {"PX"});
  std::vector<std::string> ids;
  for (const auto& c : changes) ids.push_back(row_change_id(c));
  EXPECT_EQ(ids, (std::vector<std::string>{"E", "E:PO", "PO:T", "PX"}));
  const auto& kept = std::get<TableChange<PropertyRow>>(changes.back());
  // Only the configuration is redacted, so the name of a closed property stays readable.
  EXPECT_EQ(kept.row->name, "Secret");
  EXPECT_FALSE(kept.row->config.expression);
  EXPECT_TRUE(kept.row->config.no_ai);
}

}  // namespace
}  // namespace tw::core
