/*
 * Checks the folder lookups against a small model with one entry the folder shows and several
 * items it does not. The fixture fills the model and a picture index before each of its tests,
 * which ask for places and render a document with links of several kinds. The plain tests after it
 * need no fixture: they check column names, the AI filter and the search for entry mentions.
 */
#include "core/folder/format/folder_lookups.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/folder/format/entry_file_test_support.h"
#include "core/folder/model/folder_model_test_support.h"

namespace tw::folder {
namespace {

using core::PropertyKind;
using namespace entry_testing;

struct FolderLookupsTest : ::testing::Test {
  FolderModel m;
  FolderNames names;
  // Two lookups that undo each other, from attachment id to path and from path to attachment. They
  // know one photo; any other id or path gives nothing.
  PictureNames pictures{[](std::string_view id) -> std::optional<std::string> {
                          if (id == "a-photo") return std::string("Attachments/2026-10/photo.jpg");
                          return std::nullopt;
                        },
                        [](std::string_view path) -> std::optional<AttachmentAtPath> {
                          if (path == "Attachments/2026-10/photo.jpg") return AttachmentAtPath{"a-photo", "photo.jpg"};
                          return std::nullopt;
                        }};

  void SetUp() override {
    add_collection(m, "c-work", "Work");
    add_property(m, "p-notes", "c-work", "Notes", PropertyKind::Document, "a");
    add_entry(m, "e-plan", "c-work", "Plan");
    // add_entry returns the row in the model, so this entry and the next two can each be given the
    // one field that keeps them out of the folder.
    add_entry(m, "e-trash", "c-work", "Old").deleted_at = 1;
    add_entry(m, "e-ask", "c-work", "Asked").ai = core::AiAccess::Ask;
    add_entry(m, "e-hidden", "c-work", "Hidden").hidden = true;
    add_collection(m, "c-db", "Copy only").folder = core::CollectionFolder::Database;
    add_entry(m, "e-db", "c-db", "Elsewhere");
  }
};

TEST_F(FolderLookupsTest, PlacesOfEntriesAndCollectionsInTheFolder) {
  EXPECT_EQ(folder_link_place(m, names, false, "e-plan"), (LinkPlace{"Work/Plan", "Plan"}));
  EXPECT_EQ(folder_link_place(m, names, true, "c-work"), (LinkPlace{"Work", "Work"}));
  // c-work is a real id asked for as the wrong kind: the flag decides which kind is searched, so
  // an entry lookup must not find a collection.
  for (const char* id : {"e-trash", "e-ask", "e-hidden", "e-db", "e-unknown", "c-work"}) {
    EXPECT_EQ(folder_link_place(m, names, false, id), std::nullopt) << id;
  }
  for (const char* id : {"c-db", "c-unknown", "e-plan"}) {
    EXPECT_EQ(folder_link_place(m, names, true, id), std::nullopt) << id;
  }
  // The names given are recorded, as for any other caller.
  EXPECT_EQ(folder_index_entry_place(names, "e-plan"), (EntryPlace{"Work", "Plan"}));
}

TEST_F(FolderLookupsTest, DocumentsWithTheirPicturesAndMentionsForTheFolder) {
  set_document(m, "e-plan", "p-notes",
               "See [Plan](twk://entry/e-plan), [the plan](twk://entry/e-plan), [Work](twk://collection/c-work), "
               "[old](twk://entry/e-trash) and ![](twk://attachment/a-photo)\n");
  const DocumentContext context{m, m.entries.at("e-plan"), names, pictures};
  // The label "Plan" equals the stem and is dropped, while "the plan" differs and stays after a
  // bar. e-trash has no place, so its link is left as it was.
  EXPECT_EQ(render_entry_document(context, "p-notes"),
            "See [[Work/Plan]], [[Work/Plan|the plan]], [[Work]], [old](twk://entry/e-trash) and "
            "![[Attachments/2026-10/photo.jpg|]]\n");
  EXPECT_EQ(render_entry_document(context, "p-other"), "");
  // e-ask has no documents at all, so the outer lookup fails; p-other above failed at the inner
  // one.
  const DocumentContext other{m, m.entries.at("e-ask"), names, pictures};
  EXPECT_EQ(render_entry_document(other, "p-notes"), "");
}

TEST(ColumnNameTaken, FoldsOnlyTheLettersAToZ) {
  const std::vector<CopyColumn> columns = {{"Name", "e.title"}, {"ärger", "v1.text"}, {"Due (property)", "v2.date"}};
  // Ä and ä lie outside A to Z, so they compare unequal. The trailing space and the missing letter
  // show that whole names are compared.
  const std::pair<std::string_view, bool> cases[] = {
      {"NAME", true},   {"name", true}, {"Name", true},           {"ÄRGER", false}, {"ärger", true},
      {"Name ", false}, {"Nam", false}, {"due (PROPERTY)", true}, {"", false},
  };
  for (const auto& [name, taken] : cases) EXPECT_EQ(column_name_taken(columns, name), taken) << name;
  EXPECT_FALSE(column_name_taken({}, "Name"));
}

TEST(EntryDocumentsOpenToAi, PassesOverClosedPropertiesOnly) {
  FolderModel m;
  add_collection(m, "c", "C");
  add_property(m, "p-b", "c", "B", PropertyKind::Document, "1");
  add_property(m, "p-c", "c", "Closed", PropertyKind::Document, "2").config.no_ai = true;
  // In the Trash, of another kind: only the closed mark counts.
  core::PropertyRow& trashed = add_property(m, "p-a", "c", "A", PropertyKind::Text, "3");
  trashed.deleted_at = 4;
  std::map<std::string, core::DocumentRow> docs;
  // Filled out of order; the map sorts by id, so p-a comes out first.
  for (const char* id : {"p-c", "p-b", "p-unknown", "p-a"}) docs[id].property_id = id;

  std::vector<std::string_view> given;
  for (const auto& [id, doc] : entry_documents_open_to_ai(m, docs)) {
    // The same row must come back, not a copy.
    EXPECT_EQ(doc, &docs.at(std::string(id)));
    given.push_back(id);
  }
  EXPECT_EQ(given, (std::vector<std::string_view>{"p-a", "p-b", "p-unknown"}));
}

TEST(FolderLookups, DocumentsMentionEntriesTable) {
  using namespace test_support;
  const std::string moved = uid(10);
  struct Case {
    std::string name;
    IdSet ids;
    std::vector<std::string> markdown;
    bool expected;
  };
  // Code spans and escaped brackets contain the entry link's text yet are no mentions, so those
  // rows get past the quick text search and give false from the parsed links.
  const std::vector<Case> cases = {
      {"a mention of a moved entry", {moved}, {"see [Plan](twk://entry/" + moved + ")"}, true},
      {"in the second document", {moved}, {"nothing", "[x](twk://entry/" + moved + ") here"}, true},
      {"an empty set of ids", {}, {"[Plan](twk://entry/" + moved + ")"}, false},
      {"a collection link never counts", {moved}, {"[Work](twk://collection/" + moved + ")"}, false},
      {"another entry", {moved}, {"[Plan](twk://entry/" + uid(11) + ")"}, false},
      {"inside code", {moved}, {"`[Plan](twk://entry/" + moved + ")`"}, false},
      {"escaped", {moved}, {"\\[Plan](twk://entry/" + moved + ")"}, false},
      {"no documents", {moved}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, core::DocumentRow> docs;
    for (size_t i = 0; i < c.markdown.size(); ++i) {
      docs.emplace(uid(20 + static_cast<int>(i)), document_row(moved, uid(20 + static_cast<int>(i)), c.markdown[i]));
    }
    EXPECT_EQ(documents_mention_entries(c.ids, docs), c.expected);
  }
}

}  // namespace
}  // namespace tw::folder
