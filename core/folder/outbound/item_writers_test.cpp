/*
 * Runs the item writers against a real temporary folder and an in-memory model, then compares the
 * disk, the manifest records, the problem list and the worker's counters with what should be
 * there. A test usually writes an item once, changes its row or its file, and calls the writer
 * again, because the rules under test are about what happens to files from an earlier pass.
 * Expected texts come from the same renderers the writers use, so the tests pin where files go and
 * when they are written, not the formats themselves. Sealing is replaced by a readable marker with
 * a call counter.
 */
#include "core/folder/outbound/item_writers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/chat_file.h"
#include "core/folder/format/collection_file.h"
#include "core/folder/format/entry_file.h"
#include "core/folder/format/schema_file.h"
#include "core/folder/model/folder_model_test_support.h"
#include "core/folder/worker/attachment_files.h"
#include "core/folder/worker/attachment_test_support.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/folder/worker/problems.h"
#include "core/json/tree.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

using test_support::chat_row;
using test_support::collection_row;
using test_support::entry_row;
using test_support::message_row;
using test_support::put_rows;

constexpr int64_t kNow = 1'800'000'000'000;  // well after every file's stamp, so stamps decide
const std::string kBooks = test_support::uid(1);
const std::string kDune = test_support::uid(2);
const std::string kChat = test_support::uid(3);
// The tail matters here: sealed names end in the last eight hex digits of the id, so this one
// gives `1a2b3c4d`, which the expected paths below spell out.
const std::string kPrivate = "01890000-0000-7000-8000-00001a2b3c4d";
constexpr int64_t kMay2024 = 1'714'521'600'000;  // 2024-05-01T00:00:00Z

// A sealer that tests can see through: sealing prefixes a marker, opening takes it off again.
FolderSealer marker_sealer(int& seals) {
  // The `seal` function holds a reference to the caller's counter, so that counter must outlive
  // the sealer and stay at the same address.
  FolderSealer sealer;
  sealer.seal = [&seals](std::span<const uint8_t> plain) -> Result<std::vector<uint8_t>> {
    // Counting calls lets a test show that an unchanged item was not sealed again, which the
    // sealed bytes alone could not tell, since this sealer gives the same output each time.
    ++seals;
    std::vector<uint8_t> out = {'S', 'E', 'A', 'L', ':'};
    out.insert(out.end(), plain.begin(), plain.end());
    return out;
  };
  sealer.open = [](std::span<const uint8_t> sealed) -> Result<std::vector<uint8_t>> {
    // Drops the five bytes of `SEAL:` without looking at them, so the input has to be something
    // `seal` made.
    return std::vector<uint8_t>(sealed.begin() + 5, sealed.end());
  };
  return sealer;
}

// One test's whole world: a temporary folder, a worker pointed at it and a model holding the
// collection Books with the entry Dune. Nothing is on disk until a writer is called. Once
// `add_sealer` has run, the worker's sealer refers to `seals` in this object, so the fixture must
// not be copied or moved.
struct WriterFolder {
  tw::testing::TempDir dir;
  FolderWorker worker;
  int seals = 0;

  WriterFolder() {
    worker.root = dir.path();
    worker.canonical_root = *canonical_folder_root(dir.path());
    worker.config.folder = dir.path();
    // A retried rename or removal would otherwise wait in real time.
    worker.retry_sleep = [](std::chrono::milliseconds) {};
    put_rows(worker.model, collection_row(kBooks, "Books"));
    core::EntryRow dune = entry_row(kDune, kBooks, "Dune");
    dune.date_start = kMay2024;
    put_rows(worker.model, dune);
  }

  // Sealing is opt-in. Without a sealer the writers take the branch that removes sealed copies
  // instead of writing them, and several tests depend on that.
  void add_sealer() { worker.config.sealer = marker_sealer(seals); }

  std::filesystem::path at(std::string_view rel) const { return dir.path() / std::filesystem::path(rel); }
  bool has(std::string_view rel) const { return std::filesystem::exists(at(rel)); }
  // A missing file reads as an empty string, the same as an empty file, so a test that cares about
  // the difference also checks `has` or `record`.
  std::string read(std::string_view rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // An edit by the person: other bytes and another length, so the stamp gives it away.
  void edit(std::string_view rel) const {
    // Append mode keeps the written text and adds to it. It would also create a missing file, so
    // the item has to be written before it is edited.
    std::ofstream out(at(rel), std::ios::binary | std::ios::app);
    out << "\nmy own note\n";
  }
  // Tells a renamed file from one deleted and made anew. Gives 0 when the path cannot be looked
  // up, and follows links.
  ino_t inode(std::string_view rel) const {
    struct stat st {};
    return ::stat(at(rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Points into the manifest, so a test that needs the record as it was before another write
  // copies it first.
  const FileRec* record(std::string_view rel) const { return folder_index_record(worker.manifest, rel); }
  const FolderProblem* problem(std::string_view key) const { return find_problem(worker.problems, key); }
};

// ---- Collections ----

TEST(CollectionWriter, WritesBothFilesWithTheRenderedBytesThenNothingWhenUnchanged) {
  WriterFolder f;
  write_collection_item(f.worker, kBooks, kNow);
  // The renderer returns an optional, so this equality also fails when it renders nothing.
  EXPECT_EQ(f.read("Collections/Books/_collection.json"), render_collection_file(f.worker.model, kBooks));
  EXPECT_EQ(f.read("Collections/Books/_schema.md"), write_schema_md(f.worker.model, kBooks));
  ASSERT_NE(f.record("Collections/Books/_collection.json"), nullptr);
  EXPECT_EQ(f.record("Collections/Books/_collection.json")->base, f.read("Collections/Books/_collection.json"));
  EXPECT_EQ(f.record("Collections/Books/_schema.md")->base, "");  // never read back, so no merge base

  // Two separate proofs that the second call does nothing: the worker counts no write, and the
  // file on disk keeps its stamp.
  const uint64_t written = f.worker.files_written;
  const auto stamp = file_stamp(f.at("Collections/Books/_collection.json"));
  write_collection_item(f.worker, kBooks, kNow);
  EXPECT_EQ(f.worker.files_written, written);
  EXPECT_EQ(file_stamp(f.at("Collections/Books/_collection.json")), stamp);
}

// Leaving the folder can come from the Trash, from Hidden, from closed AI access or from being
// placed out, and the writer treats them alike. Only an edit to `_collection.json` saves a file;
// `_schema.md` is never read back and goes in each case.
TEST(CollectionWriter, FilesGoWhenTheCollectionLeavesTheFolderUnlessTheCollectionFileWasEdited) {
  struct Case {
    const char* name;
    std::function<void(core::CollectionRow&)> change;
    bool edited;
  };
  const Case cases[] = {
      {"trash", [](core::CollectionRow& c) { c.deleted_at = kNow; }, false},
      {"trash, edited", [](core::CollectionRow& c) { c.deleted_at = kNow; }, true},
      {"hidden", [](core::CollectionRow& c) { c.hidden = true; }, false},
      {"closed to AI", [](core::CollectionRow& c) { c.ai = core::AiAccess::None; }, false},
      {"folder out, edited", [](core::CollectionRow& c) { c.folder = core::CollectionFolder::Out; }, true},
  };
  for (const Case& c : cases) {
    WriterFolder f;
    write_collection_item(f.worker, kBooks, kNow);
    if (c.edited) f.edit("Collections/Books/_collection.json");
    core::CollectionRow row = f.worker.model.collections.at(kBooks);
    c.change(row);
    put_rows(f.worker.model, row);
    write_collection_item(f.worker, kBooks, kNow);
    EXPECT_EQ(f.has("Collections/Books/_collection.json"), c.edited) << c.name;
    EXPECT_FALSE(f.has("Collections/Books/_schema.md")) << c.name;
    // The record goes even when the edited file stays: from then on the file belongs to the person
    // and the manifest no longer claims it.
    EXPECT_EQ(f.record("Collections/Books/_collection.json"), nullptr) << c.name;
    EXPECT_EQ(f.record("Collections/Books/_schema.md"), nullptr) << c.name;
  }
}

TEST(CollectionWriter, ARenamedCollectionsFilesMoveToItsNewFolder) {
  WriterFolder f;
  write_collection_item(f.worker, kBooks, kNow);
  core::CollectionRow row = f.worker.model.collections.at(kBooks);
  row.name = "Novels";
  put_rows(f.worker.model, row);
  // Unlike entries, a collection's two files are not renamed: the old ones are removed and the
  // texts are written under the new folder name. The old folder can go because no entry file was
  // written into it here.
  write_collection_item(f.worker, kBooks, kNow);
  EXPECT_FALSE(f.has("Collections/Books"));  // emptied, so it goes too
  EXPECT_EQ(f.read("Collections/Novels/_collection.json"), render_collection_file(f.worker.model, kBooks));
  EXPECT_EQ(f.read("Collections/Novels/_schema.md"), write_schema_md(f.worker.model, kBooks));
  EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::Collection, kBooks), "Collections/Novels/_collection.json");
}

TEST(CollectionWriter, AFolderSetToTheDatabaseKeepsItsFiles) {
  WriterFolder f;
  core::CollectionRow row = f.worker.model.collections.at(kBooks);
  // `Database` still counts as kept in the database copy, so the files are written, whereas the
  // `Out` case above loses them.
  row.folder = core::CollectionFolder::Database;
  put_rows(f.worker.model, row);
  write_collection_item(f.worker, kBooks, kNow);
  EXPECT_TRUE(f.has("Collections/Books/_collection.json"));
  EXPECT_TRUE(f.has("Collections/Books/_schema.md"));
}

TEST(CollectionWriter, ReadOnlySetsAnEditAsideAndWritesTheDataBack) {
  WriterFolder f;
  // In read-only mode an edit does not block the writer. `may_write_over` first puts the edited
  // bytes in a conflict copy and then lets the write go on, so the data's text returns and the
  // edit is not lost.
  f.worker.read_only = true;
  write_collection_item(f.worker, kBooks, kNow);
  const std::string data_text = f.read("Collections/Books/_collection.json");
  f.edit("Collections/Books/_collection.json");
  const std::string edited = f.read("Collections/Books/_collection.json");

  write_collection_item(f.worker, kBooks, kNow);
  EXPECT_EQ(f.read("Collections/Books/_collection.json"), data_text);
  // The expected name is built with the label and time the write used, so both must match the call
  // above. The two checks after it pin the parts around the time: the file's stem in front, the
  // label and the old extension behind.
  const std::string copy = conflict_copy_path("Collections/Books/_collection.json", "ignored", kNow);
  EXPECT_TRUE(copy.starts_with(".tarnwick/conflicts/_collection ")) << copy;
  EXPECT_TRUE(copy.ends_with(" ignored.json")) << copy;
  EXPECT_EQ(f.read(copy), edited);
  const FolderProblem* problem = f.problem("ignored:Collections/Books/_collection.json");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->kind, ProblemKind::ReadOnlyIgnored);
}

TEST(CollectionWriter, AnUnreadEditOutsideReadOnlyLeavesTheCollectionAlone) {
  WriterFolder f;
  write_collection_item(f.worker, kBooks, kNow);
  // Copied by value, because the pointer from `record` would show changes made by the next write
  // and the comparison would prove nothing.
  const FileRec before = *f.record("Collections/Books/_collection.json");
  f.edit("Collections/Books/_collection.json");
  const std::string edited = f.read("Collections/Books/_collection.json");
  core::CollectionRow row = f.worker.model.collections.at(kBooks);
  row.name = "Novels";  // a new folder name: the move waits until the edit is read
  put_rows(f.worker.model, row);

  // The writer returns at `may_write_over`, before it removes or writes anything. The rename is
  // therefore not half done: the new folder does not appear, and `_schema.md` is not moved ahead
  // of its neighbour.
  write_collection_item(f.worker, kBooks, kNow);
  EXPECT_EQ(f.read("Collections/Books/_collection.json"), edited);
  EXPECT_EQ(*f.record("Collections/Books/_collection.json"), before);
  EXPECT_FALSE(f.has("Collections/Novels"));
}

// ---- Entries ----

TEST(EntryWriter, WritesTheRenderedFileThenNothingWhenUnchanged) {
  WriterFolder f;
  write_entry_item(f.worker, kDune, kNow);
  // The last argument picks the plain form; the sealed copy is rendered with `true`.
  const std::string expected = *render_entry_file(f.worker.model, f.worker.names, kDune,
                                                  folder_picture_names(f.worker), false);
  EXPECT_EQ(f.read("Collections/Books/Dune.md"), expected);
  ASSERT_NE(f.record("Collections/Books/Dune.md"), nullptr);
  EXPECT_EQ(f.record("Collections/Books/Dune.md")->kind, FileKind::Entry);
  EXPECT_EQ(f.record("Collections/Books/Dune.md")->base, expected);

  const uint64_t written = f.worker.files_written;
  const auto stamp = file_stamp(f.at("Collections/Books/Dune.md"));
  write_entry_item(f.worker, kDune, kNow);
  EXPECT_EQ(f.worker.files_written, written);
  EXPECT_EQ(file_stamp(f.at("Collections/Books/Dune.md")), stamp);
}

TEST(EntryWriter, AMovedEntrysFileIsRenamedAndRewrittenOnlyWhereItsTextChanged) {
  WriterFolder f;
  write_entry_item(f.worker, kDune, kNow);
  // Inode, text and write count are taken before the move, so the checks can tell a rename from a
  // delete followed by a fresh write.
  const ino_t inode = f.inode("Collections/Books/Dune.md");
  const std::string text = f.read("Collections/Books/Dune.md");
  const uint64_t written = f.worker.files_written;

  // A new collection name moves the file but leaves its text as it was: renamed, not written.
  core::CollectionRow books = f.worker.model.collections.at(kBooks);
  books.name = "Novels";
  put_rows(f.worker.model, books);
  // The file is renamed and its record moves with it. The write that follows then finds the text
  // it already recorded, so `files_written` does not rise.
  write_entry_item(f.worker, kDune, kNow);
  EXPECT_FALSE(f.has("Collections/Books/Dune.md"));
  EXPECT_EQ(f.inode("Collections/Novels/Dune.md"), inode);
  EXPECT_EQ(f.read("Collections/Novels/Dune.md"), text);
  EXPECT_EQ(f.worker.files_written, written);
  EXPECT_EQ(f.record("Collections/Books/Dune.md"), nullptr);
  ASSERT_NE(f.record("Collections/Novels/Dune.md"), nullptr);
  EXPECT_EQ(f.record("Collections/Novels/Dune.md")->base, text);  // the merge base moved with it

  // A new title changes the text too: the moved file is written, and its base is the new text.
  core::EntryRow row = f.worker.model.entries.at(kDune);
  row.title = "Dune Messiah";
  put_rows(f.worker.model, row);
  write_entry_item(f.worker, kDune, kNow);
  EXPECT_FALSE(f.has("Collections/Novels/Dune.md"));
  // Exactly one more write: the rename itself is not counted, only the changed text is.
  EXPECT_EQ(f.worker.files_written, written + 1);
  ASSERT_NE(f.record("Collections/Novels/Dune Messiah.md"), nullptr);
  EXPECT_EQ(f.read("Collections/Novels/Dune Messiah.md"), f.record("Collections/Novels/Dune Messiah.md")->base);
  EXPECT_NE(f.read("Collections/Novels/Dune Messiah.md"), text);
}

TEST(EntryWriter, ALinkAtTheOldNameIsNotMovedWithTheEntry) {
  WriterFolder f;
  write_entry_item(f.worker, kDune, kNow);
  // The link's target lies in the temporary folder too, so `read` can reach it afterwards. Had the
  // writer written through the link, this text would have changed.
  const std::filesystem::path outside = f.dir / "outside.md";
  { std::ofstream(outside.string()) << "outside\n"; }
  std::filesystem::remove(f.at("Collections/Books/Dune.md"));
  std::filesystem::create_symlink(outside, f.at("Collections/Books/Dune.md"));
  core::EntryRow row = f.worker.model.entries.at(kDune);
  row.title = "Dune Messiah";
  put_rows(f.worker.model, row);
  // The link does not count as a plain file, so `move_entry_file` skips the rename but still moves
  // the record. The entry then gets a real file at its new name, and the person's link stays.
  write_entry_item(f.worker, kDune, kNow);
  EXPECT_TRUE(std::filesystem::is_symlink(f.at("Collections/Books/Dune.md")));
  EXPECT_FALSE(std::filesystem::is_symlink(f.at("Collections/Books/Dune Messiah.md")));
  EXPECT_EQ(f.read("Collections/Books/Dune Messiah.md"), f.record("Collections/Books/Dune Messiah.md")->base);
  EXPECT_EQ(f.read("outside.md"), "outside\n");
}

TEST(EntryWriter, AnEntryLeavingTheFolderTakesItsFileUnlessTheFileHasUnreadEdits) {
  struct Case {
    const char* name;
    std::function<void(core::EntryRow&)> change;
    bool edited;
  };
  const Case cases[] = {
      {"trash", [](core::EntryRow& e) { e.deleted_at = kNow; }, false},
      {"trash, edited", [](core::EntryRow& e) { e.deleted_at = kNow; }, true},
      {"private, edited", [](core::EntryRow& e) { e.ai = core::AiAccess::None; }, true},
  };
  for (const Case& c : cases) {
    WriterFolder f;
    write_entry_item(f.worker, kDune, kNow);
    if (c.edited) f.edit("Collections/Books/Dune.md");
    core::EntryRow row = f.worker.model.entries.at(kDune);
    c.change(row);
    put_rows(f.worker.model, row);

    write_entry_item(f.worker, kDune, kNow);
    EXPECT_EQ(f.has("Collections/Books/Dune.md"), c.edited) << c.name;
    EXPECT_EQ(f.record("Collections/Books/Dune.md"), nullptr) << c.name;
    // The entry's claim on its file name is given up whether or not the file was edited, so the
    // name index does not keep a place for an entry that has left.
    EXPECT_EQ(folder_index_entry_place(f.worker.names, kDune), std::nullopt) << c.name;
    const FolderProblem* problem = f.problem("file:Collections/Books/Dune.md");
    if (!c.edited) {
      EXPECT_EQ(problem, nullptr) << c.name;
      continue;
    }
    // The problem is filed under `file:` and the old path, because the manifest no longer holds a
    // record that would lead from the entry to the file left behind.
    ASSERT_NE(problem, nullptr) << c.name;
    EXPECT_EQ(problem->kind, ProblemKind::TrashedButEdited);
    EXPECT_EQ(problem_kind_title(problem->kind), "In the Trash, but the file was edited");
    EXPECT_EQ(problem->message,
              "This entry left the folder in the app (Trash, or made private), but its file has edits that were not "
              "read.");
    EXPECT_EQ(problem->id, kDune);
    EXPECT_EQ(problem->path, "Collections/Books/Dune.md");
  }
}

TEST(EntryWriter, AFileThePersonRemovedIsNotWrittenAgainButNotedMissing) {
  WriterFolder f;
  write_entry_item(f.worker, kDune, kNow);
  // The record is still in the manifest while the file is gone. The writer takes that as the
  // person's removal, notes the time and returns before writing, so the file does not reappear
  // behind the person's back.
  std::filesystem::remove(f.at("Collections/Books/Dune.md"));
  write_entry_item(f.worker, kDune, kNow);
  write_entry_item(f.worker, kDune, kNow + 5'000);
  EXPECT_FALSE(f.has("Collections/Books/Dune.md"));
  EXPECT_EQ(f.worker.missing_since.at("Collections/Books/Dune.md"), kNow);  // the first sighting stays
}

TEST(EntryWriter, AnUnreadEditLeavesTheEntryFileAsThePersonLeftIt) {
  WriterFolder f;
  write_entry_item(f.worker, kDune, kNow);
  f.edit("Collections/Books/Dune.md");
  const std::string edited = f.read("Collections/Books/Dune.md");
  core::EntryRow row = f.worker.model.entries.at(kDune);
  // The new title asks for a new file name, but the unread edit stops the writer before the move.
  // Otherwise the edited text would be carried to the new name and written over there.
  row.title = "Dune Messiah";
  put_rows(f.worker.model, row);
  write_entry_item(f.worker, kDune, kNow);
  EXPECT_EQ(f.read("Collections/Books/Dune.md"), edited);
  EXPECT_FALSE(f.has("Collections/Books/Dune Messiah.md"));
}

TEST(EntryWriter, AnUnknownFileAtTheNewNameSendsTheEntryBackForAnotherName) {
  WriterFolder f;
  std::filesystem::create_directories(f.at("Collections/Books"));
  { std::ofstream(f.at("Collections/Books/Dune.md").string()) << "the person's own notes\n"; }
  // The path has a file but no record, so it is treated as the person's. The writer first tries to
  // read it back; as the path is still taken afterwards, the entry gives up its name claim and
  // goes back to pending, where a later attempt can choose another name.
  write_entry_item(f.worker, kDune, kNow);
  EXPECT_EQ(f.read("Collections/Books/Dune.md"), "the person's own notes\n");
  EXPECT_TRUE(f.worker.pending.entries.contains(kDune));
  EXPECT_EQ(folder_index_entry_place(f.worker.names, kDune), std::nullopt);
}

TEST(EntryWriter, APrivateEntryGetsASealedCopyNamedByDateAndIdTailWrittenOnce) {
  WriterFolder f;
  f.add_sealer();
  core::EntryRow secret = entry_row(kPrivate, kBooks, "Diary");
  secret.date_start = kMay2024;
  put_rows(f.worker.model, secret);
  write_entry_item(f.worker, kPrivate, kNow);  // first plain, to see it go
  EXPECT_TRUE(f.has("Collections/Books/Diary.md"));
  secret.ai = core::AiAccess::None;
  put_rows(f.worker.model, secret);

  // One call does both halves: the sealed copy is written first, then the plain file is removed,
  // as the entry may no longer be shown.
  write_entry_item(f.worker, kPrivate, kNow);
  EXPECT_FALSE(f.has("Collections/Books/Diary.md"));
  // The name gives away neither title nor content: `kMay2024` becomes `2024-05-01`, the id's last
  // eight digits follow, and `.md.enc` ends it.
  const std::string sealed_path = "Collections/Books/2024-05-01 1a2b3c4d.md.enc";
  const std::string plain = *render_entry_file(f.worker.model, f.worker.names, kPrivate,
                                               folder_picture_names(f.worker), true);
  EXPECT_EQ(f.read(sealed_path), "SEAL:" + plain);
  ASSERT_NE(f.record(sealed_path), nullptr);
  EXPECT_EQ(f.record(sealed_path)->kind, FileKind::Sealed);

  const int seals = f.seals;
  // The old sealed path is still among the candidates, so it is kept, and with the text unchanged
  // the sealer is not called.
  write_entry_item(f.worker, kPrivate, kNow);
  EXPECT_EQ(f.seals, seals);
}

TEST(EntryWriter, WithoutASealerNoSealedCopyIsWritten) {
  WriterFolder f;
  core::EntryRow secret = entry_row(kPrivate, kBooks, "Diary");
  secret.ai = core::AiAccess::None;
  put_rows(f.worker.model, secret);
  write_entry_item(f.worker, kPrivate, kNow);
  // Not even an empty collection folder may appear, and the empty manifest shows that no path was
  // recorded for the entry.
  EXPECT_FALSE(f.has("Collections/Books"));
  EXPECT_TRUE(f.worker.manifest.files.empty());
}

TEST(EntryWriter, AHeldEntrysFileIsLeftAlone) {
  WriterFolder f;
  write_entry_item(f.worker, kDune, kNow);
  const auto stamp = file_stamp(f.at("Collections/Books/Dune.md"));
  // The hold is looked at only for an entry that still belongs in the folder. One that goes to the
  // Trash while held still takes the leaving branch, which comes first.
  f.worker.held_entries.insert(kDune);
  core::EntryRow row = f.worker.model.entries.at(kDune);
  row.title = "Dune Messiah";
  put_rows(f.worker.model, row);
  write_entry_item(f.worker, kDune, kNow);
  EXPECT_EQ(file_stamp(f.at("Collections/Books/Dune.md")), stamp);
  EXPECT_FALSE(f.has("Collections/Books/Dune Messiah.md"));
}

TEST(EntryWriter, TwoSealedEntriesOfOneDaySharingAnIdTailGetTheLongerTail) {
  WriterFolder f;
  f.add_sealer();
  const std::string other = "01890000-0000-7000-8000-00011a2b3c4d";  // the same last eight digits
  // The order decides who gets the short name. `kPrivate` takes `1a2b3c4d`; the other id ends in
  // the same eight digits, finds that path in the manifest and moves on to twelve, `00011a2b3c4d`,
  // where the two differ.
  for (const std::string& id : {kPrivate, other}) {
    core::EntryRow secret = entry_row(id, kBooks, "Diary");
    secret.date_start = kMay2024;
    secret.ai = core::AiAccess::None;
    put_rows(f.worker.model, secret);
    write_entry_item(f.worker, id, kNow);
  }
  EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::Sealed, kPrivate),
            "Collections/Books/2024-05-01 1a2b3c4d.md.enc");
  EXPECT_EQ(folder_index_lookup(f.worker.manifest, FileKind::Sealed, other),
            "Collections/Books/2024-05-01 00011a2b3c4d.md.enc");
}

TEST(EntryWriter, AShownEntryGetsThePlainCopiesOfItsAttachments) {
  test_support::AttachmentFolder a;
  // The plain copies are made by the entry writer itself, ahead of the entry's text, and only when
  // `attachment_source_folder` gives a folder to copy from.
  write_entry_item(a.worker, a.plan, kNow);
  EXPECT_EQ(test_support::file_bytes(a.copy()), test_support::kPhotoBytes);
  EXPECT_NE(folder_index_lookup(a.worker.manifest, FileKind::Entry, a.plan), std::nullopt);
}

// ---- Settings and designs ----

json::Value json_of(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  // A text that does not parse fails the test and yields a default value, so the empty result is
  // not dereferenced.
  return tree ? tree->to_value(tree->root()) : json::Value();
}

void put_setting(FolderModel& model, const std::string& key, std::string_view json_text) {
  // Replaces any row already under the key. The design test relies on this to drop a piece by
  // putting the design again without it.
  model.settings[key] = core::SettingRow{key, json_of(json_text), "", 0};
}

TEST(SettingWriter, WritesTheSettingFileAndRemovesItUnlessEdited) {
  for (const bool edited : {false, true}) {
    WriterFolder f;
    put_setting(f.worker.model, "ui/theme", R"({"dark":true})");
    write_setting_item(f.worker, "ui/theme", kNow);
    EXPECT_EQ(f.read("Settings/ui/theme.json"), "{\n  \"dark\": true\n}\n");
    if (edited) f.edit("Settings/ui/theme.json");
    // With the row gone `setting_files_due` gives nothing, so the writer turns to removing the old
    // file. An edited file stays on disk, but its record goes either way.
    f.worker.model.settings.erase("ui/theme");
    write_setting_item(f.worker, "ui/theme", kNow);
    EXPECT_EQ(f.has("Settings/ui/theme.json"), edited);
    EXPECT_EQ(f.record("Settings/ui/theme.json"), nullptr);
  }
}

TEST(SettingWriter, AProtectedKeyGetsNoFile) {
  WriterFolder f;
  put_setting(f.worker.model, "Privacy/asks/x", "true");
  // The row is in the model with a valid value, so it is the key alone that keeps it out, and no
  // `Settings` folder is made.
  write_setting_item(f.worker, "Privacy/asks/x", kNow);
  EXPECT_FALSE(f.has("Settings"));
}

TEST(SettingWriter, ADesignIsSplitIntoItsFilesAndLosesAPieceOnlyWhenUnedited) {
  for (const bool css_edited : {false, true}) {
    WriterFolder f;
    put_setting(f.worker.model, "Design/Dusk", R"({"kind":"look","html":"<p>hi</p>","css":"p{}"})");
    write_setting_item(f.worker, "Design/Dusk", kNow);
    const auto due = setting_files_due(f.worker.model, "Design/Dusk");
    ASSERT_TRUE(due);
    ASSERT_EQ(due->size(), 3u);
    for (const DueFile& file : *due) {
      EXPECT_EQ(f.read(file.path), file.text) << file.path;
      ASSERT_NE(f.record(file.path), nullptr) << file.path;
      EXPECT_EQ(f.record(file.path)->kind, file.kind) << file.path;
    }
    if (css_edited) f.edit("Settings/Design/Dusk.css");
    f.worker.read_only = true;  // so the edited piece is set aside and the rest is still written
    put_setting(f.worker.model, "Design/Dusk", R"({"kind":"look","html":"<p>hi</p>"})");
    // JSON and HTML are still due, but no due file has the CSS kind, so the writer goes on to
    // remove the recorded CSS file. That removal spares a file that is not exactly as written, yet
    // the record is dropped in both rounds.
    write_setting_item(f.worker, "Design/Dusk", kNow);
    EXPECT_EQ(f.has("Settings/Design/Dusk.css"), css_edited);
    EXPECT_EQ(f.record("Settings/Design/Dusk.css"), nullptr);
    EXPECT_TRUE(f.has("Settings/Design/Dusk.html"));
  }
}

// ---- Chats ----

void put_chat(FolderModel& model) {
  core::ChatRow chat = chat_row(kChat);
  chat.title = "Plans";
  chat.created_at = kMay2024;
  put_rows(model, chat, message_row(test_support::uid(4), kChat, kMay2024 + 1, "hello"));
}

TEST(ChatWriter, WritesThePlainFileWithoutABase) {
  WriterFolder f;
  put_chat(f.worker.model);
  // The empty set means that no chat is sealed in this pass, which selects the plain file.
  write_chat_item(f.worker, kChat, {}, kNow);
  const std::string path = *chat_file_path(f.worker.model, kChat);
  EXPECT_EQ(f.read(path), chat_file_text(f.worker.model, kChat));
  ASSERT_NE(f.record(path), nullptr);
  EXPECT_EQ(f.record(path)->base, "");
}

// Chats of one day without a title whose ids end in the same four digits: each keeps a file.
TEST(ChatWriter, ChatsWhosePathsWouldMeetKeepAFileEach) {
  WriterFolder f;
  // Both ids end in `f001`, so the usual four-digit tail gives one path for both. At eight digits
  // they part: `0000f001` and `0001f001`.
  const std::string first = "01890000-0000-7000-8000-00000000f001";
  const std::string second = "01890000-0000-7000-8000-00000001f001";
  for (const std::string& id : {first, second}) {
    core::ChatRow chat = chat_row(id);
    chat.created_at = kMay2024;
    put_rows(f.worker.model, chat);
  }
  ASSERT_EQ(*chat_file_path(f.worker.model, first), *chat_file_path(f.worker.model, second));
  // The second pass shows that the choice is stable. The short path is recorded for the first
  // chat, which keeps it, and the second again finds it taken and arrives at its own longer path,
  // so neither file is removed.
  for (int pass = 0; pass < 2; ++pass) {
    write_chat_item(f.worker, first, {}, kNow);
    write_chat_item(f.worker, second, {}, kNow);
  }
  const std::string shared = *chat_file_path(f.worker.model, first);
  // Cuts the seven characters `f001.md` but leaves the space before them, then adds the
  // eight-digit tail.
  const std::string longer = shared.substr(0, shared.size() - std::string_view("f001.md").size()) + "0001f001.md";
  EXPECT_EQ(f.record(shared)->id, first);
  ASSERT_NE(f.record(longer), nullptr);
  EXPECT_EQ(f.record(longer)->id, second);
  EXPECT_EQ(f.read(longer), chat_file_text(f.worker.model, second));
}

TEST(ChatWriter, ARetitledChatsOldFileGoesAndTheNewOneIsWritten) {
  WriterFolder f;
  put_chat(f.worker.model);
  write_chat_item(f.worker, kChat, {}, kNow);
  const std::string old_path = *chat_file_path(f.worker.model, kChat);
  core::ChatRow chat = f.worker.model.chats.at(kChat);
  chat.title = "Other plans";
  put_rows(f.worker.model, chat);
  // A chat file has no merge base to carry along, so it is not renamed: the old file is removed
  // and the new one written.
  write_chat_item(f.worker, kChat, {}, kNow);
  const std::string new_path = *chat_file_path(f.worker.model, kChat);
  ASSERT_NE(new_path, old_path);
  EXPECT_FALSE(f.has(old_path));
  EXPECT_EQ(f.record(old_path), nullptr);
  EXPECT_EQ(f.read(new_path), chat_file_text(f.worker.model, kChat));
}

TEST(ChatWriter, AnEditedChatFileGoesWhenTheChatLeavesOrBecomesSealed) {
  struct Case {
    const char* name;
    bool trash;
    bool sealed;
    bool sealer;
  };
  // The file is edited in all three cases and still goes, since chat files are never read back.
  // The last case matters most: a chat to be sealed loses its plain file even when there is no
  // sealer to write the other copy.
  for (const Case c : {Case{"trash", true, false, true}, Case{"sealed", false, true, true},
                       Case{"sealed without a sealer", false, true, false}}) {
    WriterFolder f;
    if (c.sealer) f.add_sealer();
    put_chat(f.worker.model);
    write_chat_item(f.worker, kChat, {}, kNow);
    const std::string path = *chat_file_path(f.worker.model, kChat);
    f.edit(path);
    if (c.trash) {
      core::ChatRow chat = f.worker.model.chats.at(kChat);
      chat.deleted_at = kNow;
      put_rows(f.worker.model, chat);
    }
    const IdSet sealed = c.sealed ? IdSet{kChat} : IdSet{};
    write_chat_item(f.worker, kChat, sealed, kNow);
    EXPECT_FALSE(f.has(path)) << c.name;
    EXPECT_EQ(f.record(path), nullptr) << c.name;
    const auto sealed_path = folder_index_lookup(f.worker.manifest, FileKind::SealedChat, kChat);
    // A sealed copy needs both the chat in the sealed set and a sealer; the trashed chat has a
    // sealer but is not in the set.
    EXPECT_EQ(sealed_path.has_value(), c.sealed && c.sealer) << c.name;
    if (!sealed_path) {
      EXPECT_EQ(tw::testing::count_regular_files(f.at("Chats")), 0u) << c.name;  // no file of the chat is left
      continue;
    }
    EXPECT_EQ(*sealed_path, "Chats/2024-05-01 " + kChat.substr(kChat.size() - 8) + ".md.enc");
    EXPECT_EQ(f.read(*sealed_path), "SEAL:" + *sealed_chat_text(f.worker.model, kChat));
    const int seals = f.seals;
    write_chat_item(f.worker, kChat, sealed, kNow);
    EXPECT_EQ(f.seals, seals);
  }
}

}  // namespace
}  // namespace tw::folder
