#include "core/folder/worker/link_renames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/folder/model/folder_model_test_support.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {
namespace {

using test_support::collection_row;
using test_support::document_row;
using test_support::entry_row;
using test_support::property_row;
using test_support::put_rows;
using test_support::uid;

struct RenameCase {
  std::string markdown;
  std::optional<std::string> expected;  // none: the text is left alone
};

TEST(RenameWikiLinks, RewritesMatchingTargetsAndKeepsEverythingElse) {
  const LinkRenames renames = {{"books/dune", "Novels/Dune"}, {"bücher/öl", "Neu/Öl"}};
  const std::vector<RenameCase> cases = {
      {"[[Books/Dune|my copy]]", "[[Novels/Dune|my copy]]"},
      {"[[books/dune#Plot]]", "[[Novels/Dune#Plot]]"},
      {"[[BOOKS/DUNE#Plot|see]]", "[[Novels/Dune#Plot|see]]"},
      // A link to an entry that did not move, in the same text, is copied byte for byte.
      {"a [[Books/Emma | x ]] b [[ Books/Dune ]] c\n", "a [[Books/Emma | x ]] b [[Novels/Dune]] c\n"},
      {"[[Collections/Books/Dune.md|x]]", "[[Novels/Dune|x]]"},
      {"[[BÜCHER/ÖL]]", "[[Neu/Öl]]"},
      {"[[Books/Dune]][[Books/Dune|2]]", "[[Novels/Dune]][[Novels/Dune|2]]"},
      {"[[Books/Emma]] and [Books/Dune](x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const RenameCase& c : cases) {
    EXPECT_EQ(rename_wiki_links(c.markdown, renames), c.expected) << c.markdown;
  }
  EXPECT_EQ(rename_wiki_links("[[Books/Dune]]", {}), std::nullopt);
}

class LinkRenameModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put_rows(worker_.model, collection_row(books_, "Books"), collection_row(novels_, "Novels"),
             property_row(notes_, books_), property_row(secret_, books_, core::PropertyKind::Text, true),
             entry_row(dune_, books_, "Dune"), entry_row(reader_, books_, "Reader"));
  }
  FolderWorker worker_;
  std::string books_ = uid(1), novels_ = uid(2), notes_ = uid(3), secret_ = uid(4);
  std::string dune_ = uid(10), reader_ = uid(11), stranger_ = uid(12);
};

TEST_F(LinkRenameModelTest, DocumentsClosedToAiOrOutOfTheFolderAreNeverRewritten) {
  put_rows(worker_.model, entry_row(stranger_, books_, "Stranger"),
           document_row(reader_, secret_, "[[Books/Dune]]"), document_row(reader_, notes_, "see [[Books/Dune]]"),
           document_row(dune_, notes_, "nothing here"), document_row(stranger_, notes_, "[[Books/Dune]]"));
  worker_.model.entries[stranger_].hidden = true;
  const LinkRenames renames = {{"books/dune", "Novels/Dune"}};
  EXPECT_EQ(documents_to_rename(worker_.model, renames),
            (std::vector<DocumentRename>{{reader_, notes_, "see [[Novels/Dune]]"}}));
}

TEST_F(LinkRenameModelTest, AMoveBetweenCollectionsMapsTheOldLinkTextToTheNewOne) {
  ASSERT_EQ(place_link_text(*entry_place(worker_.names, worker_.model, dune_)), "Books/Dune");
  worker_.model.entries[dune_].collection_id = novels_;
  const LinkRenames renames = find_moved_entries(worker_, {dune_});
  EXPECT_EQ(renames, (LinkRenames{{"books/dune", "Novels/Dune"}}));
  EXPECT_EQ(worker_.link_rename_memory.at("books/dune"), dune_);
  EXPECT_EQ(folder_index_entry_place(worker_.names, dune_), (EntryPlace{"Novels", "Dune"}));
}

TEST_F(LinkRenameModelTest, AStoredPreviousPlaceWinsAndIsTakenOut) {
  // A rename made in the folder: the index already forgot the entry, the old place is stored.
  worker_.model.entries[dune_].title = "Dune Messiah";
  worker_.previous_places[dune_] = EntryPlace{"Books", "Dune"};
  EXPECT_EQ(find_moved_entries(worker_, {dune_}), (LinkRenames{{"books/dune", "Books/Dune Messiah"}}));
  EXPECT_TRUE(worker_.previous_places.empty());
}

TEST_F(LinkRenameModelTest, NoRenameWithoutAnOldPlaceOrWithoutAMove) {
  // Never placed before: nothing to rewrite, but the entry gets its place now.
  EXPECT_TRUE(find_moved_entries(worker_, {dune_}).empty());
  EXPECT_TRUE(folder_index_entry_place(worker_.names, dune_).has_value());
  // Placed and unchanged.
  EXPECT_TRUE(find_moved_entries(worker_, {dune_}).empty());
  EXPECT_TRUE(worker_.link_rename_memory.empty());
}

TEST_F(LinkRenameModelTest, AnEntryLeavingTheFolderFreesItsNameForAnother) {
  ASSERT_TRUE(entry_place(worker_.names, worker_.model, dune_));
  worker_.model.entries[dune_].hidden = true;
  put_rows(worker_.model, entry_row(stranger_, books_, "Dune"));
  EXPECT_TRUE(find_moved_entries(worker_, {dune_}).empty());
  EXPECT_EQ(folder_index_entry_place(worker_.names, dune_), std::nullopt);
  EXPECT_EQ(entry_place(worker_.names, worker_.model, stranger_), (EntryPlace{"Books", "Dune"}));
}

}  // namespace
}  // namespace tw::folder
