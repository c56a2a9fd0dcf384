/*
 * Runs repair_v1_keys over small in-memory accounts and checks the fixes, updates and left-over
 * lists it hands back. The row builders feed imported_account, whose settings rows tie v1 binding
 * keys to properties. A test then plants v1 keys in layouts, views or child columns and compares
 * the result with expected lists and JSON text. Entries are read by index, so their order is part
 * of what is checked.
 */
#include "core/importer/keys/v1_key_repair.h"

#include <gtest/gtest.h>

#include <string>

#include "core/importer/keys/layout_checks.h"
#include "core/importer/keys/rewriter_test_support.h"
#include "core/json/write.h"

namespace tw::importer {
namespace {

using test_support::json_doc;

// Without card_layout the row's setting stays unset, which is not the same as a layout holding an
// empty document.
core::CollectionRow collection_row(std::string id, std::string name, std::string order_key,
                                   std::optional<std::string_view> card_layout = std::nullopt) {
  core::CollectionRow row;
  row.id = std::move(id);
  row.name = std::move(name);
  row.order_key = std::move(order_key);
  if (card_layout) row.settings.card_layout = json_doc(*card_layout);
  return row;
}

// The id is what ties a property to its v1 key: the binding row with the same id, such as
// p-status, carries the binding_key.
core::PropertyRow property_row(std::string id, std::string collection_id, std::string name, std::string order_key) {
  core::PropertyRow row;
  row.id = std::move(id);
  row.collection_id = std::move(collection_id);
  row.name = std::move(name);
  row.order_key = std::move(order_key);
  return row;
}

core::SettingRow setting_row(std::string key, std::string_view json) {
  core::SettingRow row;
  row.key = std::move(key);
  row.json = json_doc(json);
  return row;
}

// Books (c1) holds p-status (v1 binding key "status") and p-title (the v1 title, key
// "headline"); a second binding row reuses "status" and loses; the catalogue names both.
core::AccountSnapshot imported_account() {
  // No layout or view is set here, so the fixes a test sees come from the keys it planted itself.
  core::AccountSnapshot account;
  account.collections = {collection_row("c1", "Books", "a"), collection_row("c2", "Films", "b")};
  account.properties = {property_row("p-status", "c1", "State", "1"), property_row("p-title", "c1", "Headline", "2"),
                        property_row("p-film", "c2", "Reel", "1")};
  // A binding row's property_id leads to its catalogue row: p-title points at cat-2, whose
  // data_type is title, so "headline" is expected to become @title and not p-title. The bare
  // string checks that an entry which is no object does no harm. p-film has no binding row, which
  // the last test relies on.
  account.settings = {
      setting_row("Import/propertyBindings", R"({"rows": [
        {"id": "p-status", "collection_id": "c1", "binding_key": "status", "property_id": "cat-1"},
        {"id": "p-title", "collection_id": "c1", "binding_key": "headline", "property_id": "cat-2"},
        {"id": "p-dup", "collection_id": "c1", "binding_key": "status"},
        "not a row"]})"),
      setting_row("Import/propertyCatalog", R"({"rows": [
        {"id": "cat-1", "data_type": "select", "name": "Status"},
        {"id": "cat-2", "data_type": "title", "name": "Headline"}]})"),
  };
  return account;
}

// The layout already names p1 by its property id and the account has no import settings rows, so
// the result must equal a default-built one.
TEST(V1KeyRepair, CleanAccountHasNothingToRepair) {
  core::AccountSnapshot account;
  account.collections = {collection_row("c1", "Books", "a", R"({"elements": [{"type": "field", "property": "p1"}]})")};
  account.properties = {property_row("p1", "c1", "Name", "1")};
  const RepairResult result = repair_v1_keys(account);
  EXPECT_EQ(result, RepairResult{});
  EXPECT_FALSE(result.v1_record);
}

TEST(V1KeyRepair, LeftoverKeysAreRewrittenToTheirProperties) {
  core::AccountSnapshot account = imported_account();
  account.collections[0].settings.card_layout =
      json_doc(R"({"elements": [{"type": "field", "property": "status"}, {"type": "field", "property": "headline"}]})");
  const RepairResult result = repair_v1_keys(account);
  EXPECT_TRUE(result.v1_record);
  EXPECT_EQ(result.fixes, (std::vector<RepairFix>{{"c1", "Books", "cardLayout", "property", "status", "p-status"},
                                                 {"c1", "Books", "cardLayout", "property", "headline", "@title"}}));
  // ASSERT stops the test here on a wrong size, before updates[0] is read.
  ASSERT_EQ(result.updates.size(), 1u);
  EXPECT_EQ(result.updates[0].collection_id, "c1");
  // The text form puts "property" before "type" although the layout was written the other way
  // round, so expected strings need their keys in byte order.
  EXPECT_EQ(json::to_text(*result.updates[0].settings.card_layout),
            R"({"elements":[{"property":"p-status","type":"field"},{"property":"@title","type":"field"}]})");
  EXPECT_TRUE(result.left.empty());
}

// Keys are planted as a value in a view's cards, as an object key in a view option and as a value
// in the child columns. The two view fixes come before the childColumns one, and the three share
// one update because updates are made per collection.
TEST(V1KeyRepair, EveryPlaceOfACollectionIsRepaired) {
  core::AccountSnapshot account = imported_account();
  core::View view;
  view.name = "Shelf";
  view.cards = json_doc(R"({"property": "status"})");
  view.options["layout"] = json_doc(R"({"fields": {"headline": 1}})");
  account.collections[0].settings.views = {view};
  account.collections[0].settings.child_columns = json_doc(R"({"c2": {"property": "status"}})");
  const RepairResult result = repair_v1_keys(account);
  ASSERT_EQ(result.fixes.size(), 3u);
  EXPECT_EQ(result.fixes[0].place, "view Shelf");
  EXPECT_EQ(result.fixes[1].place, "view Shelf");
  EXPECT_EQ(result.fixes[1].to, "@title");
  EXPECT_EQ(result.fixes[2].place, "childColumns");
  ASSERT_EQ(result.updates.size(), 1u);
  const core::CollectionSettings& settings = result.updates[0].settings;
  EXPECT_EQ(json::to_text(*settings.views[0].cards), R"({"property":"p-status"})");
  EXPECT_EQ(json::to_text(settings.views[0].options.at("layout")), R"({"fields":{"@title":1}})");
  EXPECT_EQ(json::to_text(*settings.child_columns), R"({"c2":{"property":"p-status"}})");
}

// Rules go the opposite way from the other places: they name an element by its id. The element
// "status" shows p-status, so a rule naming p-status is moved back to "status".
TEST(V1KeyRepair, RuleElementsMoveToTheBindingKeyTheyStoodFor) {
  core::AccountSnapshot account = imported_account();
  account.collections[0].settings.card_layout = json_doc(
      R"({"elements": [{"type": "field", "id": "status", "property": "p-status"}],
          "rules": [{"elements": {"p-status": {"hide": true}}}]})");
  const RepairResult result = repair_v1_keys(account);
  EXPECT_EQ(result.fixes, (std::vector<RepairFix>{{"c1", "Books", "cardLayout", "rule element", "p-status", "status"}}));
  ASSERT_EQ(result.updates.size(), 1u);
  EXPECT_EQ(json::to_text(*result.updates[0].settings.card_layout->find("rules")),
            R"([{"elements":{"status":{"hide":true}}}])");
}

TEST(V1KeyRepair, KeysLeftAreReportedAndOnlyFixesMakeUpdates) {
  core::AccountSnapshot account = imported_account();
  account.collections[1].settings.card_layout =
      json_doc(R"({"property": "ghost", "fields": {"0b7e3a2c-1d4f-4e5a-9b8c-7d6e5f4a3b2c": 1}})");
  // Order key "0" would put this row ahead of Films, yet its "status" is expected in neither fixes
  // nor left, because deleted_at is set.
  core::CollectionRow trashed = collection_row("c9", "Old", "0", R"({"property": "status"})");
  trashed.deleted_at = 5;
  account.collections.push_back(trashed);
  core::GlobalCollectionRow global;
  global.name = "Everything";
  core::View view;
  view.name = "All";
  // "status" is bound in Books, but a global collection is not repaired: the key is reported with
  // a note of its own.
  view.cards = json_doc(R"({"property": "status"})");
  global.settings.views = {view};
  account.global_collections = {global};

  const RepairResult result = repair_v1_keys(account);
  EXPECT_TRUE(result.fixes.empty());
  EXPECT_TRUE(result.updates.empty());
  // An unmatched key shaped like a UUID gets the note for a gone property, while "ghost" gets the
  // note for an unknown v1 key.
  EXPECT_EQ(result.left,
            (std::vector<RepairLeft>{
                {"Films", "cardLayout", "0b7e3a2c-1d4f-4e5a-9b8c-7d6e5f4a3b2c", std::string(kGonePropertyNote)},
                {"Films", "cardLayout", "ghost", std::string(kUnmatchedV1KeyNote)},
                {"global Everything", "view All", "status", std::string(kGlobalCollectionKeyLeft)}}));
}

TEST(V1KeyRepair, TheFirstBindingOfAKeyWinsAndCollectionsGoInOrder) {
  core::AccountSnapshot account = imported_account();
  // Films first by order key; a Books layout names "status", which the first binding row owns.
  account.collections[1].order_key = "0";
  // No binding row names p-film, so this key is matched by its form: "binding_" followed by the
  // property id.
  account.collections[1].settings.card_layout = json_doc(R"({"property": "binding_p-film"})");
  account.collections[0].settings.card_layout = json_doc(R"({"property": "status"})");
  const RepairResult result = repair_v1_keys(account);
  ASSERT_EQ(result.fixes.size(), 2u);
  EXPECT_EQ(result.fixes[0], (RepairFix{"c2", "Films", "cardLayout", "property", "binding_p-film", "p-film"}));
  // p-dup claims "status" as well, but its row comes second, so the fix must name p-status.
  EXPECT_EQ(result.fixes[1].to, "p-status");
  ASSERT_EQ(result.updates.size(), 2u);
  // Films stands second in account.collections; it comes first here because its order key "0"
  // sorts before "a".
  EXPECT_EQ(result.updates[0].collection_id, "c2");
}

}  // namespace
}  // namespace tw::importer
