// An item whose place is set again while another device already holds it: the move gives it a
// new creation clock, so what is written into it afterwards must still land on the other device.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/tarnwick-core/sync/item_place.h"

namespace tw::core::sync_test {
namespace {

using namespace tw::core::sync;

// Compares two devices by a text dump of one collection, so an entry or value missing on either
// side shows up as a difference.
class MovedItemsTest : public SyncAccountTest {
 protected:
  // The collection and its entries with their titles, as the device holds them.
  std::string collection_of(std::string_view id, std::string_view collection) {
    // The leading c, e and v keep the three kinds of row apart. Values are sorted by entry alone,
    // so a case should give an entry no more than one value. COALESCE is needed because joining a
    // null text would turn the whole row null.
    return rows(id, fmt::format("SELECT 'c ' || id || ' ' || name FROM collection WHERE id = '{}'", collection)) +
           rows(id, fmt::format("SELECT 'e ' || id || ' ' || title FROM entry WHERE collection_id = '{}' ORDER BY id",
                                collection)) +
           rows(id, fmt::format("SELECT 'v ' || entry_id || ' ' || property_id || ' ' || COALESCE(text, '') FROM value "
                                "WHERE entry_id IN (SELECT id FROM entry WHERE collection_id = '{}') ORDER BY entry_id",
                                collection));
  }
};

TEST_F(MovedItemsTest, WhatIsWrittenIntoAnItemAfterItsPlaceIsSetLandsOnTheOtherDevice) {
  struct Case {
    const char* name;
    SyncItemKind kind;
    std::string collection;
    SyncPlace place;
    std::vector<std::string> after;  // written on A after the move
    std::string shows;               // what it leaves in the collection
    bool was_e2e = false;            // the collection lived end to end before encryption went off
  };
  // The devices are shared by all cases, so each has its own collection id and cannot lean on what
  // another one synced.
  const std::vector<Case> cases = {
      {"a collection set to the cloud it lives in",
       SyncItemKind::Collection,
       "c1",
       SyncPlace::Cloud,
       {R"({"op":"createEntry","id":"c1-later","collectionId":"c1","title":"Later"})"},
       "c1-later Later"},
      {"an entry set to the cloud it lives in",
       SyncItemKind::Entry,
       "c2",
       SyncPlace::Cloud,
       {R"({"op":"createProperty","id":"c2-p","collectionId":"c2","name":"Note","kind":"text"})",
        R"({"op":"setValue","entryId":"c2-e","propertyId":"c2-p","value":{"text":"kept"}})"},
       "v c2-e c2-p kept"},
      {"a collection out of end to end once encryption is off",
       SyncItemKind::Collection,
       "c3",
       SyncPlace::Cloud,
       {R"({"op":"createEntry","id":"c3-later","collectionId":"c3","title":"Later"})"},
       "c3-later Later",
       true},
  };
  ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ops written out in the cases rely on this form: the value in c2 is set on "c2-e".
    const std::string entry = c.collection + "-e";
    ASSERT_NO_FATAL_FAILURE(apply_on(
        "dev-a",
        {fmt::format(R"({{"op":"createCollection","id":"{}","name":"Books"}})", c.collection),
         fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Dune"}})", entry, c.collection)}));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    ASSERT_NO_FATAL_FAILURE(round("dev-b"));
    // The other device must hold the item before the move, or the case would only test a first
    // sync.
    ASSERT_EQ(collection_of("dev-b", c.collection), collection_of("dev-a", c.collection));
    if (c.was_e2e) {
      // The row is added after the first sync, so the item travelled in the open and only dev-a's
      // record then says it lived end to end.
      auto kept = engine("dev-a").write([&](Connection& conn) -> Result<void> {
        return execute_cached(conn, "INSERT INTO main.sync_where (kind, id, place) VALUES ('collection', ?1, 'e2e')",
                              {c.collection});
      });
      ASSERT_TRUE(kept) << kept.error().text();
    }

    const std::string id = c.kind == SyncItemKind::Collection ? c.collection : entry;
    auto placed = engine("dev-a").set_item_place(Actor::user("dev-a"), c.kind, id, c.place);
    ASSERT_TRUE(placed) << placed.error().text();
    // Applied one at a time and in order, since the property must exist before its value is set.
    for (const std::string& text : c.after) ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {text}));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    ASSERT_NO_FATAL_FAILURE(round("dev-b"));
    // Checked on the writing device first: if the write had left nothing there, both dumps could
    // still be equal and the comparison below would prove nothing.
    EXPECT_NE(collection_of("dev-a", c.collection).find(c.shows), std::string::npos);
    EXPECT_EQ(collection_of("dev-b", c.collection), collection_of("dev-a", c.collection));
  }
}

}  // namespace
}  // namespace tw::core::sync_test
