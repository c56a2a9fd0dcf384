/*
 * Checks link renaming at three levels: the pure text rewrite, the model functions that find moves
 * and pick documents, and a whole write pass against an engine. The model tests edit rows directly
 * and call the functions themselves. The engine tests make a real move, then run plan_write_pass
 * or rewrite_wiki_links and look at the documents, the recorded log batches and the worker's
 * problems.
 */
#include "core/folder/worker/link_renames.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/folder/model/folder_model_test_support.h"
#include "core/folder/model/worker_lookups.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/worker_state.h"
#include "core/tarnwick-core/tool_host.h"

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
  // The keys are given in lower case because only the link's target is folded before the lookup;
  // the new texts keep their case. The second pair shows that folding covers letters outside
  // ASCII.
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
  // With no renames the function returns before it looks for links, even though this text holds
  // one.
  EXPECT_EQ(rename_wiki_links("[[Books/Dune]]", {}), std::nullopt);
}

// Two collections, with both properties and both entries in Books; secret_ is the property closed
// to AI. stranger_ has only an id here, and the tests that need it add its row.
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

// Three documents hold the old link, but only Reader's notes are listed: the second sits in a
// closed property and the third belongs to a hidden entry. Dune's own document is passed over
// because it has no link.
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
  // This call also claims "Books/Dune" in the names index. Without it the entry would have no old
  // place and the move below would give no rename.
  ASSERT_EQ(place_link_text(*entry_place(worker_.names, worker_.model, dune_)), "Books/Dune");
  // Only the model changes, so the index still holds the Books place that find_moved_entries reads
  // as the old one.
  worker_.model.entries[dune_].collection_id = novels_;
  const LinkRenames renames =
      find_moved_entries(worker_, worker_.names, worker_.previous_places, worker_.link_rename_memory, {dune_});
  EXPECT_EQ(renames, (LinkRenames{{"books/dune", "Novels/Dune"}}));
  EXPECT_EQ(worker_.link_rename_memory.at("books/dune"), dune_);
  // The same call has claimed the new place, so a later pass would compare against Novels.
  EXPECT_EQ(folder_index_entry_place(worker_.names, dune_), (EntryPlace{"Novels", "Dune"}));
}

TEST_F(LinkRenameModelTest, AStoredPreviousPlaceWinsAndIsTakenOut) {
  // A rename made in the folder: the index already forgot the entry, the old place is stored.
  worker_.model.entries[dune_].title = "Dune Messiah";
  // Nothing has placed Dune in the index in this test, so the old place can come from this map
  // alone.
  worker_.previous_places[dune_] = EntryPlace{"Books", "Dune"};
  EXPECT_EQ(find_moved_entries(worker_, worker_.names, worker_.previous_places, worker_.link_rename_memory, {dune_}),
            (LinkRenames{{"books/dune", "Books/Dune Messiah"}}));
  // A stored place left behind would be compared again the next time the entry moves.
  EXPECT_TRUE(worker_.previous_places.empty());
}

// Both calls return nothing for different reasons: the first finds no old place, the second finds
// old and new places equal. The second depends on the first having claimed the place.
TEST_F(LinkRenameModelTest, NoRenameWithoutAnOldPlaceOrWithoutAMove) {
  // Never placed before: nothing to rewrite, but the entry gets its place now.
  EXPECT_TRUE(
      find_moved_entries(worker_, worker_.names, worker_.previous_places, worker_.link_rename_memory, {dune_}).empty());
  EXPECT_TRUE(folder_index_entry_place(worker_.names, dune_).has_value());
  // Placed and unchanged.
  EXPECT_TRUE(
      find_moved_entries(worker_, worker_.names, worker_.previous_places, worker_.link_rename_memory, {dune_}).empty());
  EXPECT_TRUE(worker_.link_rename_memory.empty());
}

// A hidden entry gives no rename even though it had a place, because it is forgotten and skipped
// before a new place is asked for.
TEST_F(LinkRenameModelTest, AnEntryLeavingTheFolderFreesItsNameForAnother) {
  ASSERT_TRUE(entry_place(worker_.names, worker_.model, dune_));
  worker_.model.entries[dune_].hidden = true;
  // Has the same title in the same collection, so it can take "Books/Dune" only once Dune's claim
  // is gone.
  put_rows(worker_.model, entry_row(stranger_, books_, "Dune"));
  EXPECT_TRUE(
      find_moved_entries(worker_, worker_.names, worker_.previous_places, worker_.link_rename_memory, {dune_}).empty());
  EXPECT_EQ(folder_index_entry_place(worker_.names, dune_), std::nullopt);
  EXPECT_EQ(entry_place(worker_.names, worker_.model, stranger_), (EntryPlace{"Books", "Dune"}));
}

}  // namespace
}  // namespace tw::folder

namespace tw::folder {
namespace {

using namespace test_support;

// Runs the worker against an engine and records the actor kind and program of each log change. The
// subscription callback and the test bodies share batches_, so both sides hold mutex_ when they
// touch it.
class LinkRenameEngineTest : public WritePassAccount {
 protected:
  void SetUp() override {
    WritePassAccount::SetUp();
    listener_ = core::host_subscribe(*engine_, [this](const core::LogChange& change) {
      std::lock_guard lock(mutex_);
      batches_.emplace_back(change.actor.kind, change.actor.program);
    });
    // The names index holds the places the folder already shows.
    refresh_names(worker_.model, worker_.names);
    // Set last, so that each test starts from fresh pending work and not from what the set-up
    // above left there.
    worker_.pending = new_pending_work();
  }
  // The callback captures this fixture and unsubscribing needs engine_, so it comes before the
  // base class tears down.
  void TearDown() override {
    core::host_unsubscribe(*engine_, listener_);
    WritePassAccount::TearDown();
  }
  std::string document(std::string_view entry, std::string_view property) {
    return worker_.model.documents.at(std::string(entry)).at(std::string(property)).markdown;
  }
  // Moves Dune as a person would, checks that the worker noted the move, then clears the recorded
  // batches so that the tests count only what the folder does afterwards.
  void move_dune_to_novels() {
    apply_as_person({fmt::format(R"({{"op":"moveToCollection","ids":["{}"],"collectionId":"{}"}})", kPassDune,
                                 kPassNovels)});
    ASSERT_TRUE(worker_.pending.moved.contains(std::string(kPassDune)));
    std::lock_guard lock(mutex_);
    batches_.clear();
  }

  uint64_t listener_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<schema::ActorKind, std::string>> batches_;
};

constexpr int64_t kRenameNow = 1'800'000'000'000;

TEST_F(LinkRenameEngineTest, AMoveRewritesLinksInOtherDocumentsInOneFolderBatch) {
  move_dune_to_novels();
  plan_write_pass(worker_, kRenameNow);
  // Two links in one document change in one edit; "#Plot" and the alias survive, and the link to
  // Diary, which did not move, is untouched.
  EXPECT_EQ(document(kPassReader, kPassNotes), "See [[Novels/Dune|my copy]] and [[Novels/Dune#Plot]], not [[Books/Diary]].");
  // Closed to AI: the folder never changes it.
  EXPECT_EQ(document(kPassReader, kPassSecret), "Mine: [[Books/Dune]]");
  std::lock_guard lock(mutex_);
  // The person's move was cleared earlier, so this one batch is the rewrite itself.
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0], std::make_pair(schema::ActorKind::Folder, std::string("link rename")));
  // The rewrite came back as a log line, so Reader's file is due in the next pass.
  EXPECT_TRUE(worker_.pending.entries.contains(std::string(kPassReader)));
  EXPECT_EQ(worker_.link_rename_memory.at("books/dune"), kPassDune);
}

// Read-only is switched on after the move, so the move is already pending. The pass still runs
// find_moved_entries, which fills the memory, while rewrite_wiki_links returns early.
TEST_F(LinkRenameEngineTest, ReadOnlyRecordsTheMoveButChangesNoDocument) {
  move_dune_to_novels();
  worker_.read_only = true;
  const std::string before = document(kPassReader, kPassNotes);
  plan_write_pass(worker_, kRenameNow);
  EXPECT_EQ(document(kPassReader, kPassNotes), before);
  EXPECT_EQ(worker_.link_rename_memory.at("books/dune"), kPassDune);
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(batches_.empty());
}

// Calls rewrite_wiki_links directly with a hand-made map, so only the batch can fail here and not
// an earlier step of the pass.
TEST_F(LinkRenameEngineTest, AFailedRewriteIsTheLinksProblemAndChangesNothing) {
  move_dune_to_novels();
  // The data refuses the batch: the model holds an entry the data does not.
  const std::string ghost = "01890000-0000-7000-8000-000000000999";
  // Put into the model alone. Its document holds the old link, so it joins the same batch as
  // Reader's valid edit.
  put_rows(worker_.model, entry_row(ghost, std::string(kPassBooks), "Ghost"),
           document_row(ghost, std::string(kPassNotes), "[[Books/Dune]]"));
  rewrite_wiki_links(worker_, {{"books/dune", "Novels/Dune"}}, kRenameNow);
  const auto problem = worker_.problems.by_key.find("links");
  ASSERT_NE(problem, worker_.problems.by_key.end());
  EXPECT_TRUE(problem->second.message.starts_with("Could not fix links after a rename: ")) << problem->second.message;
  EXPECT_EQ(problem->second.kind, ProblemKind::WriteFailed);
  // Reader's edit was valid by itself, so its unchanged text shows that the batch is applied whole
  // or not at all.
  EXPECT_EQ(document(kPassReader, kPassNotes), "See [[Books/Dune|my copy]] and [[books/dune#Plot]], not [[Books/Diary]].");
}

}  // namespace
}  // namespace tw::folder
