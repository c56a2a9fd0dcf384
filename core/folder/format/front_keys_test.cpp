/*
 * Checks key building on small in-memory models, then the lookup functions on a fixed sample list.
 * The collection_keys tests compare the complete list of names in order, so a missing, extra or
 * misplaced key fails them. Models are filled through the add_collection and add_property helpers,
 * and the returned rows are then adjusted to set targets, labels or flags. The lookup tests share
 * kSampleKeys and do not depend on collection_keys.
 */
#include "core/folder/format/front_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folder/format/entry_file_test_support.h"

namespace tw::folder {
namespace {

using core::PropertyKind;
using namespace entry_testing;

std::vector<std::string> key_names(const FrontKeys& keys) {
  std::vector<std::string> out;
  for (const FrontKey& k : keys.keys) out.push_back(k.key);
  return out;
}

TEST(CollectionKeys, BuiltInsPropertiesBacklinksThenCreated) {
  FolderModel m;
  add_collection(m, "c-books", "Books");
  // The order keys differ from the order of insertion: Rating is added first with "b", Author last
  // with "a", yet Author is expected first.
  add_property(m, "p-rating", "c-books", "Rating", PropertyKind::Number, "b");
  add_property(m, "p-notes", "c-books", "Notes", PropertyKind::Document, "a");
  add_property(m, "p-board", "c-books", "Board", PropertyKind::Grid, "c");
  add_property(m, "p-score", "c-books", "Score", PropertyKind::Formula, "d");
  add_property(m, "p-log", "c-books", "Log", PropertyKind::Document, "e");
  // A deleted property must leave no trace in the keys. collection_keys makes no such check in its
  // property loop, so this pins down what it relies on from sorted_collection_items.
  add_property(m, "p-gone", "c-books", "Gone", PropertyKind::Text, "f").deleted_at = 5;
  // The spaces around the name must be gone from the key, which is expected as "Author".
  add_property(m, "p-author", "c-books", " Author ", PropertyKind::Text, "a");
  add_collection(m, "c-people", "People");
  core::PropertyRow& wrote = add_property(m, "p-wrote", "c-people", "Wrote", PropertyKind::Relation, "a");
  wrote.config.targets = {"c-books"};
  wrote.config.reverse_label = "Written by";

  const FrontKeys keys = collection_keys(m, "c-books", false);
  EXPECT_EQ(key_names(keys), (std::vector<std::string>{"id", "title", "date", "date_end", "parent", "icon", "Author",
                                                       "Rating", "Written by", "created"}));
  // Index 6 is the first place after the six built-in keys; two property keys fill 6 and 7, so the
  // backlink stands at 8.
  EXPECT_EQ(keys.keys[6].role, (KeyRole{KeyRoleKind::Property, "p-author"}));
  EXPECT_EQ(keys.keys[8].role, (KeyRole{KeyRoleKind::ReverseRelation, "p-wrote"}));
  EXPECT_EQ(keys.keys.back().role.kind, KeyRoleKind::Created);
  EXPECT_EQ(keys.document_properties, (std::vector<std::string>{"p-notes", "p-log"}));
  EXPECT_EQ(keys.grid_properties, (std::vector<std::string>{"p-board"}));
}

TEST(CollectionKeys, TakenNamesTryOneLongerFormThenGetNoKey) {
  FolderModel m;
  add_collection(m, "c-this", "Reading");
  // "Title" clashes with the built-in key and becomes "Title (property)". For p2 the longer form
  // differs from that only in letter case, so it is taken as well.
  add_property(m, "p1", "c-this", "Title", PropertyKind::Text, "1");
  add_property(m, "p2", "c-this", "title", PropertyKind::Text, "2");  // no key: both forms taken
  // No "created" key is in the list yet at this point, so only the reserved word forces the longer
  // form.
  add_property(m, "p3", "c-this", "Created", PropertyKind::Date, "3");
  // A name of spaces and an empty name both turn into "Untitled", so p4 gets that and p5 gets
  // "Untitled (property)".
  add_property(m, "p4", "c-this", "   ", PropertyKind::Text, "4");
  add_property(m, "p5", "c-this", "", PropertyKind::Text, "5");
  add_property(m, "p6", "c-this", "DATE_END", PropertyKind::Text, "6");
  // The earlier order key keeps the short form in its own spelling, "status"; p8 then becomes
  // "Status (property)".
  add_property(m, "p7", "c-this", "status", PropertyKind::Text, "7");
  add_property(m, "p8", "c-this", "Status", PropertyKind::Text, "8");
  add_collection(m, "c-books", " Books ");
  // Neither relation has a label, so both start from the trimmed collection name. r1 takes
  // "Books", and r2 adds its own trimmed name to give "Books (Shelf r2)".
  for (const char* id : {"r1", "r2"}) {
    core::PropertyRow& r = add_property(m, id, "c-books", std::string(" Shelf ") + id, PropertyKind::Relation, id);
    r.config.targets = {"c-this"};
  }
  // Hidden on the other side, or from a collection without files, or pointing elsewhere.
  add_property(m, "r3", "c-books", "Hidden side", PropertyKind::Relation, "r3").config.reverse_page_visibility =
      core::PageVisibility::AlwaysHide;
  add_collection(m, "c-private", "Private").ai = core::AiAccess::None;
  add_property(m, "r4", "c-private", "Secret", PropertyKind::Relation, "r4").config.targets = {"c-this"};
  add_property(m, "r5", "c-books", "Elsewhere", PropertyKind::Relation, "r5").config.targets = {"c-other"};
  // With the target set, r3 does point at the collection, so its visibility setting alone keeps it
  // out.
  m.properties.at("r3").config.targets = {"c-this"};
  // A relation of the collection itself counts as well; its label may be blank.
  core::PropertyRow& self = add_property(m, "r6", "c-this", "Related", PropertyKind::Relation, "r6");
  // This one relation yields two keys: "Related" as a property of the collection and "Reading" as
  // a backlink, the latter from the collection's own name because the label is blank.
  self.config.targets = {"c-this"};
  self.config.reverse_label = "  ";

  EXPECT_EQ(key_names(collection_keys(m, "c-this", false)),
            (std::vector<std::string>{"id", "title", "date", "date_end", "parent", "icon", "Title (property)",
                                      "Created (property)", "Untitled", "Untitled (property)",
                                      "DATE_END (property)", "status", "Status (property)", "Related", "Books",
                                      "Books (Shelf r2)", "Reading", "created"}));
}

TEST(CollectionKeys, ClosedPropertiesAndRelationsOnlyWhenAsked) {
  FolderModel m;
  add_collection(m, "c", "Things");
  add_property(m, "open", "c", "Open", PropertyKind::Text, "1");
  add_property(m, "closed", "c", "Closed", PropertyKind::Text, "2").config.no_ai = true;
  // A closed document property shows that the flag governs the body lists as well as the keys.
  add_property(m, "diary", "c", "Diary", PropertyKind::Document, "3").config.no_ai = true;
  // Being closed and pointing at its own collection, this relation must lose both its keys in the
  // plain list and regain both, "Linked" and "Things", in the sealed one.
  core::PropertyRow& r = add_property(m, "rel", "c", "Linked", PropertyKind::Relation, "4");
  r.config.targets = {"c"};
  r.config.no_ai = true;

  const FrontKeys plain = collection_keys(m, "c", false);
  EXPECT_EQ(key_names(plain), (std::vector<std::string>{"id", "title", "date", "date_end", "parent", "icon", "Open",
                                                        "created"}));
  EXPECT_TRUE(plain.document_properties.empty());
  // The lookup ignores letter case, so "closed" would find a "Closed" key if one were there.
  EXPECT_EQ(find_key_role(plain.keys, "closed"), std::nullopt);

  const FrontKeys sealed = collection_keys(m, "c", true);
  EXPECT_EQ(key_names(sealed), (std::vector<std::string>{"id", "title", "date", "date_end", "parent", "icon", "Open",
                                                         "Closed", "Linked", "Things", "created"}));
  EXPECT_EQ(sealed.document_properties, (std::vector<std::string>{"diary"}));
  // An unknown collection has the fixed keys alone.
  EXPECT_EQ(key_names(collection_keys(m, "nope", true)),
            (std::vector<std::string>{"id", "title", "date", "date_end", "parent", "icon", "created"}));
}

// The list has no "parent" or "icon", which separates the two kinds of lookup: key_name_taken
// still reports them as taken, while find_key_role finds nothing. "Ärger" checks lower-casing
// beyond ASCII. Positions count too, as a test below expects "Status" at index 4.
const std::vector<FrontKey> kSampleKeys = {
    {"id", {KeyRoleKind::Id, {}}},
    {"title", {KeyRoleKind::Title, {}}},
    {"date", {KeyRoleKind::Date, {}}},
    {"date_end", {KeyRoleKind::DateEnd, {}}},
    {"Status", {KeyRoleKind::Property, "p-status"}},
    {"Rating", {KeyRoleKind::Property, "p-rating"}},
    {"Ärger", {KeyRoleKind::Property, "p-anger"}},
    {"Books", {KeyRoleKind::ReverseRelation, "p-shelf"}},
    {"created", {KeyRoleKind::Created, {}}},
};

TEST(KeyNameTaken, ReservedWordsAndKeysInLowerCaseWithoutTrimming) {
  // " title" and "Status " are free because their spaces stay part of the comparison, and "dates"
  // is free because whole names are compared, not prefixes.
  const std::pair<std::string_view, bool> cases[] = {
      {"Title", true},  {"CREATED", true},  {"Date_End", true}, {"PARENT", true}, {"icon", true},
      {"status", true}, {"ärger", true},    {"ÄRGER", true},    {" title", false}, {"Status ", false},
      {"Mood", false},  {"", false},        {"dates", false},
  };
  // A list without "parent" and "icon" keys still reserves them.
  for (const auto& [candidate, taken] : cases) EXPECT_EQ(key_name_taken(kSampleKeys, candidate), taken) << candidate;
}

TEST(FindKeyRole, TrimsTheNameAndComparesInLowerCase) {
  // Trimming covers Unicode spaces such as U+00A0 and U+3000 but only at the ends, so "ti tle"
  // keeps its inner space and matches nothing.
  const std::pair<std::string_view, std::optional<KeyRole>> cases[] = {
      {"Title", KeyRole{KeyRoleKind::Title, {}}},
      {"  title \t", KeyRole{KeyRoleKind::Title, {}}},
      {"TITLE", KeyRole{KeyRoleKind::Title, {}}},
      {"rating", KeyRole{KeyRoleKind::Property, "p-rating"}},
      {"ÄRGER", KeyRole{KeyRoleKind::Property, "p-anger"}},
      {"\u00a0books\u3000", KeyRole{KeyRoleKind::ReverseRelation, "p-shelf"}},
      {"titles", std::nullopt},
      {"ti tle", std::nullopt},
      {"", std::nullopt},
      // Keys the list does not hold find nothing, reserved or not.
      {"parent", std::nullopt},
  };
  for (const auto& [name, role] : cases) EXPECT_EQ(find_key_role(kSampleKeys, name), role) << name;
  // Comparing addresses shows that the result is the list's own element, not a copy.
  EXPECT_EQ(find_front_key(kSampleKeys, " STATUS "), &kSampleKeys[4]);
}

TEST(KeyNameForRole, FindsTheKeyOfARoleAsTheListWritesIt) {
  EXPECT_EQ(key_name_for_role(kSampleKeys, {KeyRoleKind::Property, "p-rating"}), "Rating");
  EXPECT_EQ(key_name_for_role(kSampleKeys, {KeyRoleKind::Property, "p-anger"}), "Ärger");
  EXPECT_EQ(key_name_for_role(kSampleKeys, {KeyRoleKind::ReverseRelation, "p-shelf"}), "Books");
  EXPECT_EQ(key_name_for_role(kSampleKeys, {KeyRoleKind::Date, {}}), "date");
  EXPECT_EQ(key_name_for_role(kSampleKeys, {KeyRoleKind::DateEnd, {}}), "date_end");
  EXPECT_EQ(key_name_for_role(kSampleKeys, {KeyRoleKind::Property, "p-missing"}), std::nullopt);
  // "p-rating" is in the list, but under the Property kind; kind and id must both match.
  EXPECT_EQ(key_name_for_role(kSampleKeys, {KeyRoleKind::ReverseRelation, "p-rating"}), std::nullopt);
  EXPECT_EQ(key_name_for_role(kSampleKeys, {KeyRoleKind::Parent, {}}), std::nullopt);
}

}  // namespace
}  // namespace tw::folder
