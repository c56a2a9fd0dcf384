/*
 * Drives whole write passes, or only their planning step, over a worker with a real folder on
 * disk, then checks the files, the worker's model, its manifest and its problem list against each
 * other. Most tests run a first pass to fill the folder, change the data, a file or the pending
 * record, and run later passes at later times. What a later pass does depends on state the earlier
 * one left in the worker, so the order of calls inside a test matters.
 */
#include "core/folder/outbound/write_pass.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/layout.h"
#include "core/folder/model/folder_model_test_support.h"
#include "core/folder/model/worker_lookups.h"
#include "core/folder/outbound/item_writers.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/manifest_upkeep.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/problems.h"
#include "core/platform/bytes.h"

namespace tw::folder {
namespace {

using namespace test_support;

// Tells an untouched file from one rewritten with the same bytes: replacing a file by another
// gives a new inode, and writing in place moves the modification time. A rename within one file
// system keeps both.
struct PassFileMark {
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  bool operator==(const PassFileMark&) const = default;
};

// Uses lstat, so a symbolic link would be marked itself rather than its target. A path that cannot
// be read gives the zero mark, so two missing files compare equal. The seconds are widened to 64
// bits before scaling: 2 s and 5 ns become 2'000'000'005.
PassFileMark pass_file_mark(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

constexpr int64_t kPassNow = 1'800'000'000'000;

class WritePassTest : public WritePassAccount {
 protected:
  // Keyed by relative path, so comparing two of these maps also catches a file that was added or
  // removed, not just one rewritten.
  std::map<std::string, PassFileMark> marks() const {
    std::map<std::string, PassFileMark> out;
    for (const std::string& rel : folder_files(true)) out[rel] = pass_file_mark(visible_ / rel);
    return out;
  }
};

// The expected list is complete and compared exactly, so a stray file fails the test just as a
// missing one does.
TEST_F(WritePassTest, TheFirstPassWritesEveryShownItemAndASealedCopyOfThePrivateOne) {
  write_folder(worker_, kPassNow);
  std::vector<std::string> expected = {
      "Collections/Books/2024-05-01 1a2b3c4d.md.enc",
      "Collections/Books/Dune.md",
      "Collections/Books/Reader.md",
      "Collections/Books/_collection.json",
      "Collections/Books/_schema.md",
      "Collections/Novels/_collection.json",
      "Collections/Novels/_schema.md",
  };
  // The Hidden entry is sealed as well; its name carries only its date and the tail of its id.
  const auto& hidden = worker_.model.entries.at(std::string(kPassHidden));
  expected.push_back(sealed_entry_candidates("Books", hidden.date_start, kPassHidden)[0]);
  const auto chat = chat_file_due(worker_.model, kPassChat);
  ASSERT_TRUE(chat);
  expected.push_back(chat->path);
  for (const auto& [key, row] : worker_.model.settings) {
    // A setting with no files due falls back to an empty list and adds nothing to the expectation.
    for (const DueFile& file : setting_files_due(worker_.model, key).value_or(std::vector<DueFile>{})) {
      expected.push_back(file.path);
    }
  }
  std::ranges::sort(expected);
  EXPECT_EQ(folder_files(), expected);
  EXPECT_TRUE(folder_index_lookup(worker_.manifest, FileKind::Sealed, kPassDiary).has_value());
  // The streamed key is evaluated only when the check fails, which is when the map has a first
  // element to read.
  EXPECT_TRUE(worker_.problems.by_key.empty()) << worker_.problems.by_key.begin()->first;
}

// The manifest is saved before the listing so that its bytes are searched as well.
TEST_F(WritePassTest, NothingPrivateIsFoundInClearAnywhereInTheFolder) {
  write_folder(worker_, kPassNow);
  save_manifest_now(worker_);
  const std::vector<std::string> files = folder_files(true);
  ASSERT_FALSE(files.empty());
  for (const std::string& rel : files) {
    const std::string bytes = file_text(rel);
    for (std::string_view secret : {kPassHiddenTitle, kPassWhisperValue}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << rel;
    }
    // The manifest keys each sealed copy by its item's id, so that the copy can be matched to
    // its item after a restart; no other file names the Hidden entry.
    if (rel != ".tarnwick/manifest.json") {
      EXPECT_EQ(bytes.find(kPassHidden), std::string::npos) << "the Hidden entry's id in " << rel;
    }
  }
  // The plain text of the private entry is in its sealed copy, opened with the sealer.
  const std::string sealed = file_text("Collections/Books/2024-05-01 1a2b3c4d.md.enc");
  // Finding the title in the opened copy shows that the entry really was written, which gives its
  // absence from the sealed bytes a meaning.
  const auto opened = test_open_bytes(platform::as_bytes(sealed));
  ASSERT_TRUE(opened);
  EXPECT_NE(std::string(opened->begin(), opened->end()).find("Diary"), std::string::npos);
  EXPECT_EQ(sealed.find("Diary"), std::string::npos);
}

TEST_F(WritePassTest, ASecondPassWithNothingChangedTouchesNoFile) {
  write_folder(worker_, kPassNow);
  save_manifest_now(worker_);
  const auto before = marks();
  const uint64_t written = worker_.files_written;
  // The first pass took the pending record and remembered the sealed sets, so this plan finds no
  // difference to work on.
  write_folder(worker_, kPassNow + 10'000);
  EXPECT_EQ(marks(), before);
  EXPECT_EQ(worker_.files_written, written);
  // A full rewrite over the same data finds every file's content unchanged too.
  worker_.pending.full_rewrite = true;
  write_folder(worker_, kPassNow + 20'000);
  // Compared before the problems file is saved, since that save writes under .tarnwick, which the
  // marks cover too.
  EXPECT_EQ(marks(), before);
  // Neither pass found anything to report.
  ASSERT_EQ(save_problems_file(worker_.problems, worker_.canonical_root), ProblemsSave::Written);
  EXPECT_EQ(file_text(".tarnwick/problems.md"),
            "# Problems in your Tarnwick folder\n\nNothing to fix. Every edit in this folder is in the app.\n");
}

TEST_F(WritePassTest, AnEntryWhoseFolderIsRenamedIsMovedWithItsRecordAndBase) {
  write_folder(worker_, kPassNow);
  const PassFileMark dune_before = pass_file_mark(visible_ / "Collections/Books/Dune.md");
  const std::string text_before = file_text("Collections/Books/Dune.md");
  apply_as_person({fmt::format(R"({{"op":"updateCollection","id":"{}","name":"Library"}})", kPassBooks)});
  // A pass can leave new pending work behind, so passes repeat until the record equals a fresh
  // one. The limit of four keeps a pass that always leaves work from hanging the test.
  for (int pass = 0; pass < 4 && (worker_.pending != new_pending_work()); ++pass) write_folder(worker_, kPassNow + 1000);
  EXPECT_FALSE(std::filesystem::exists(visible_ / "Collections/Books/Dune.md"));
  // Moved by a rename: the same file, its content and time untouched.
  EXPECT_EQ(pass_file_mark(visible_ / "Collections/Library/Dune.md"), dune_before);
  EXPECT_EQ(folder_index_lookup(worker_.manifest, FileKind::Entry, kPassDune), "Collections/Library/Dune.md");
  const FileRec* record = folder_index_record(worker_.manifest, "Collections/Library/Dune.md");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->base, text_before);
  EXPECT_EQ(folder_index_record(worker_.manifest, "Collections/Books/Dune.md"), nullptr);
}

TEST_F(WritePassTest, ARetitledEntryMovesToItsNewNameAndItsRecordFollows) {
  write_folder(worker_, kPassNow);
  apply_as_person({fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Dune Messiah"}})", kPassDune)});
  for (int pass = 0; pass < 4 && (worker_.pending != new_pending_work()); ++pass) write_folder(worker_, kPassNow + 1000);
  EXPECT_FALSE(std::filesystem::exists(visible_ / "Collections/Books/Dune.md"));
  const std::string text = file_text("Collections/Books/Dune Messiah.md");
  EXPECT_NE(text.find("Spice."), std::string::npos);
  EXPECT_EQ(folder_index_lookup(worker_.manifest, FileKind::Entry, kPassDune), "Collections/Books/Dune Messiah.md");
  const FileRec* record = folder_index_record(worker_.manifest, "Collections/Books/Dune Messiah.md");
  ASSERT_NE(record, nullptr);
  // The base must match the text now on disk, not the text from before the retitling.
  EXPECT_EQ(record->base, text);
}

TEST_F(WritePassTest, AnEditedFileIsReadBackBeforeItsEntryIsWritten) {
  write_folder(worker_, kPassNow);
  const std::string edited = file_text("Collections/Books/Dune.md") + "\nMy own words.\n";
  put_folder_text(visible_ / "Collections/Books/Dune.md", edited);
  // Changing the file on disk does not queue its entry, so it is queued by hand; otherwise the
  // pass would have no reason to reach the edited file.
  worker_.pending.entries.insert(std::string(kPassDune));
  write_folder(worker_, kPassNow + 10'000);
  // The person's words reached the data, and the pass did not write over them.
  const auto& documents = worker_.model.documents.at(std::string(kPassDune));
  EXPECT_NE(documents.at(std::string(kPassNotes)).markdown.find("My own words."), std::string::npos);
  EXPECT_NE(file_text("Collections/Books/Dune.md").find("My own words."), std::string::npos);
  // Once taken in, the file no longer counts as changed, so a second read has nothing to do.
  EXPECT_EQ(read_back_file(worker_, "Collections/Books/Dune.md", kPassNow + 20'000), ReadBack::not_read);
}

TEST_F(WritePassTest, ReadOnlySetsAnEditAsideAndWritesTheDataBack) {
  write_folder(worker_, kPassNow);
  const std::string original = file_text("Collections/Books/Dune.md");
  put_folder_text(visible_ / "Collections/Books/Dune.md", original + "\nMy own words.\n");
  // Set only after the first pass has written the file, so that the edit is judged against a
  // recorded text.
  worker_.read_only = true;
  worker_.pending.entries.insert(std::string(kPassDune));
  write_folder(worker_, kPassNow + 10'000);
  EXPECT_EQ(file_text("Collections/Books/Dune.md"), original);
  bool copied = false;
  for (const std::string& rel : folder_files(true)) copied |= rel.starts_with(".tarnwick/conflicts/Dune ");
  EXPECT_TRUE(copied);
  EXPECT_TRUE(worker_.problems.by_key.contains("ignored:Collections/Books/Dune.md"));
}

TEST_F(WritePassTest, TheWorkListsAreSortedAndTheRecordIsLeftEmpty) {
  // A full rewrite would add every item in the model and break the exact comparisons below.
  worker_.pending.full_rewrite = false;
  // Given out of order and with a repeat, to show that the plan sorts and removes duplicates.
  worker_.pending.entries = {std::string(kPassReader), std::string(kPassDune), std::string(kPassReader)};
  worker_.pending.chats = {std::string(kPassChat)};
  const WritePassLists lists = plan_write_pass(worker_, kPassNow);
  EXPECT_EQ(lists.entries, (std::vector<std::string>{std::string(kPassDune), std::string(kPassReader)}));
  EXPECT_EQ(lists.chats, (std::vector<std::string>{std::string(kPassChat)}));
  EXPECT_TRUE(lists.collections.empty());
  EXPECT_EQ(worker_.pending, new_pending_work());
}

TEST_F(WritePassTest, AFullRewriteWorksItemsThatOnlyTheManifestStillKnows) {
  worker_.pending.full_rewrite = true;
  FileRec gone;
  gone.id = "01890000-0000-7000-8000-000000009999";
  gone.kind = FileKind::Entry;
  // Only a manifest record is made, with no entry in the model, so the id can reach the list only
  // through the manifest loop.
  folder_index_set(worker_.manifest, "Collections/Books/Gone.md", gone);
  const WritePassLists lists = plan_write_pass(worker_, kPassNow);
  // Binary search relies on the lists being in byte order.
  EXPECT_TRUE(std::ranges::binary_search(lists.entries, gone.id));
  EXPECT_TRUE(std::ranges::binary_search(lists.collections, std::string(kPassNovels)));
}

}  // namespace
}  // namespace tw::folder
