// Lookups over loaded rows: backlinks and what they hold back, entry references, properties by
// id or name, and the collections a global collection stands for.
#include "core/tarnwick-core/read/read_lookups.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/read/read_rows_test_support.h"

namespace tw::core {
namespace {

using namespace read_test;

// Checks the lookups against a small seeded store. SetUp gives each test one collection,
// properties of four kinds and an entry to point at; a test seeds its own rows on top and then
// calls rows(), which loads what is stored at that moment. The rows are loaded for the user even
// when a test asks as the AI, so the difference comes from the caller or reader given to the
// lookup. The scope test goes through the engine's read instead, as collection_scope takes a
// connection.
class ReadLookupsTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    CollectionRow books = collection_row("c1", "Books");
    books.icon = "📚";
    seed_collection(books);
    PropertyRow author = property_row("r1", "c1", "Author", PropertyKind::Relation);
    // Author carries a reverse label and Editor does not, so only links through Author are named
    // by something other than the property.
    author.config.reverse_label = "Books written";
    seed_property(author);
    seed_property(property_row("r2", "c1", "Editor", PropertyKind::Relation));
    seed_property(property_row("t1", "c1", "Status", PropertyKind::Tags));
    seed_property(property_row("d1", "c1", "Notes", PropertyKind::Document));
    seed_property(property_row("x1", "c1", "Ärger", PropertyKind::Text));
    seed_entry(entry_row("target", "c1", "Herbert"));
  }
  ReadRows rows() { return load(RowSelection::all(), user_caller(), true); }
};

TEST_F(ReadLookupsTest, BacklinksListRelationsThenMentionsThenParentNewestFirst) {
  EntryRow older = entry_row("e2", "c1", "Older");
  older.date_start -= 10;
  seed_entry(older);
  seed_entry(entry_row("e1", "c1", "Dune"));
  seed_entry(entry_row("e0", "c1", "Same date, lower id", "target"));
  // r2 is seeded before r1, yet r1 is expected first, because links follow the property id.
  seed_member("e1", "r2", "relation", "target");
  seed_member("e1", "r1", "relation", "target");
  seed_member("e1", "t1", "tag", "target");  // not a relation: no link
  seed_document("e1", "d1", "see target here");
  seed_member("e2", "r1", "relation", "target");
  // The loaded rows are a temporary that ends with this statement, so the result must hold its own
  // text.
  const Backlinks b = entry_backlinks(rows(), user_caller(), "target");
  // One parent link from e0, two relations and a mention from e1, and one relation from e2 make
  // five; the tag adds none.
  ASSERT_EQ(b.links.size(), 5u);
  EXPECT_EQ(b.links[0].entry.id, "e0");
  EXPECT_EQ(b.links[0].via, LinkVia::Parent);
  EXPECT_EQ(b.links[1].entry.id, "e1");
  EXPECT_EQ(b.links[1].property_id, "r1");
  EXPECT_EQ(b.links[1].property_name, "Books written");
  EXPECT_EQ(b.links[2].property_id, "r2");
  EXPECT_EQ(b.links[3].via, LinkVia::Mention);
  EXPECT_EQ(b.links[3].property_name, "Notes");
  EXPECT_EQ(b.links[4].entry.id, "e2");
  EXPECT_EQ(b.held_back, 0u);
}

TEST_F(ReadLookupsTest, BacklinksHoldBackOnePerHiddenEntryAndSkipTheTrash) {
  EntryRow hidden = entry_row("h1", "c1", "Secret");
  hidden.hidden = true;
  seed_entry(hidden);
  seed_member("h1", "r1", "relation", "target");
  // Two links from one hidden entry still count as one held back.
  seed_member("h1", "r2", "relation", "target");
  EntryRow trashed = entry_row("g1", "c1", "Gone");
  trashed.deleted_at = 5;
  seed_entry(trashed);
  seed_member("g1", "r1", "relation", "target");
  const Backlinks ai = entry_backlinks(rows(), ai_caller(), "target");
  EXPECT_TRUE(ai.links.empty());
  // The trashed entry also points at the target but fails the live test first, so the count is 1
  // and not 2.
  EXPECT_EQ(ai.held_back, 1u);
  EXPECT_EQ(entry_backlinks(rows(), user_caller(), "target").links.size(), 2u);
}

TEST_F(ReadLookupsTest, EntryReferencesAndChildren) {
  seed_entry(entry_row("e1", "c1", ""));
  EntryRow hidden = entry_row("e2", "c1", "Kid", "e1");
  hidden.hidden = true;
  seed_entry(hidden);
  ReadRows r = rows();
  const EntryRef ref = loaded_entry_ref(r, *r.loaded_entry("e1"));
  EXPECT_EQ(ref.title, "Untitled");
  EXPECT_EQ(ref.icon, "📚");
  EXPECT_EQ(ref.collection_name, "Books");
  EXPECT_FALSE(ref.deleted);
  EXPECT_TRUE(visible_children(r, ai_caller(), "e1").empty());
  // Without a reader no access check is made, so the hidden child appears.
  EXPECT_EQ(visible_children(r, std::nullopt, "e1").size(), 1u);
}

TEST_F(ReadLookupsTest, FindPropertyByIdOrLowerCaseName) {
  seed_collection(collection_row("c2", "Other"));
  PropertyRow trashed = property_row("o1", "c2", "Gone", PropertyKind::Text);
  trashed.deleted_at = 3;
  seed_property(trashed);
  ReadRows r = rows();
  const std::vector<std::string> c1{"c1"};
  ASSERT_NE(find_property(r, c1, "status"), nullptr);
  EXPECT_EQ(find_property(r, c1, "status")->stored.id, "t1");
  ASSERT_NE(find_property(r, c1, "ärger"), nullptr);
  EXPECT_NE(find_property(r, c1, "o1"), nullptr);  // by id, whatever its collection
  // A trashed property is in property_map but not in property_lists, so its name finds nothing
  // while its id still does.
  EXPECT_EQ(find_property(r, {"c2"}, "gone"), nullptr);
  // Other is a collection's name; only property names are compared.
  EXPECT_EQ(find_property(r, c1, "Other"), nullptr);
}

TEST_F(ReadLookupsTest, CollectionScopeOfGlobalCollections) {
  seed_collection(collection_row("c2", "Films"));
  // Excluding nothing keeps both seeded collections, and including nothing keeps none.
  apply_ok({R"({"op":"createGlobalCollection","id":"gx","name":"Everything","settings":{"version":1,"members":{"mode":"exclude","ids":[]}}})",
            R"({"op":"createGlobalCollection","id":"gi","name":"Nothing","settings":{"version":1,"members":{"mode":"include","ids":[]}}})"});
  auto scope = [&](std::string_view id) {
    return engine().read([&](Connection& c) { return collection_scope(c, id); });
  };
  auto all = scope("gx");
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->collection_ids.size(), 2u);
  ASSERT_TRUE(all->global);
  auto none = scope("gi");
  ASSERT_TRUE(none);
  // An empty scope is a success, unlike the unknown id below.
  EXPECT_TRUE(none->collection_ids.empty());
  auto one = scope("c2");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->collection_ids, std::vector<std::string>{"c2"});
  EXPECT_FALSE(one->global);
  auto missing = scope("zz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No collection or global collection with id zz.");
  EXPECT_EQ(missing.error().fix, "Use an id from the collections query (list_collections).");
}

}  // namespace
}  // namespace tw::core
