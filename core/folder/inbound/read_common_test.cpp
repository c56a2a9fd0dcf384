/*
 * Checks the reading helpers against a real folder on disk that a first write pass has filled.
 * Each test edits, adds or links files there, calls a helper on the shared worker, and then
 * compares the manifest record, the problem list, the pending work and the copies in the conflicts
 * folder. Several tests go on to run another write pass, since what counts in the end is whose
 * text the file holds. State left by the set-up, such as the changed flag, is reset before a call
 * wherever the test must see the call set it.
 */
#include "core/folder/inbound/read_common.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/inbound/dispatch.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/conflict_copies.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder {
namespace {

using namespace test_support;

// Passed in as now_ms, so problems can be compared whole, time included. Later passes add to it,
// for example 10'000 for ten seconds on.
constexpr int64_t kCommonNow = 1'800'000'000'000;
constexpr std::string_view kCommonDunePath = "Collections/Books/Dune.md";

// The base class sets up the account and the worker. The write pass then gives the manifest its
// records and the disk its files, which the tests need before they can edit a known file.
class ReadCommonTest : public WritePassAccount {
 protected:
  void SetUp() override {
    WritePassAccount::SetUp();
    write_folder(worker_, kCommonNow);
  }

  FileReadState read_state(std::string_view rel) {
    auto state = read_file_state(worker_, worker_.files_opened, rel);
    EXPECT_TRUE(state.has_value()) << rel;
    // The expectation above does not stop the test, so a failed read yields an empty state here
    // rather than a value taken from an empty optional.
    return state.value_or(FileReadState{});
  }

  std::vector<std::string> conflict_copies() const {
    std::vector<std::string> out;
    for (const std::string& rel : folder_files(true)) {
      // The added slash keeps out a sibling whose name merely begins like the conflicts folder's.
      if (rel.starts_with(std::string(kConflictsFolder) + "/")) out.push_back(rel);
    }
    return out;
  }
};

TEST_F(ReadCommonTest, ReadStateDecodesBadBytesButDigestsTheRawOnes) {
  // The byte E9 followed by a carriage return is not valid UTF-8, and the lines end in "\r\n", so
  // decoding changes this text in two ways.
  const std::string raw = "---\r\ntitle: Caf\xe9\r\n---\r\n";
  put_folder_text(visible_ / "Collections/Books/Cafe.md", raw);
  const FileReadState state = read_state("Collections/Books/Cafe.md");
  EXPECT_EQ(state.text, "---\ntitle: Caf\xef\xbf\xbd\n---\n");
  EXPECT_EQ(state.sha256, core::sha256_hex(raw));
  // The two sizes differ: the raw file has 23 bytes, but the decoded text has 22, as three
  // carriage returns go and one bad byte becomes the three of U+FFFD. A length taken from the text
  // would fail here.
  EXPECT_EQ(state.stamp.len, raw.size());
  EXPECT_TRUE(state.bad_utf8);
  EXPECT_FALSE(read_state(kCommonDunePath).bad_utf8);
}

TEST_F(ReadCommonTest, ReadStateAndExistenceRefuseWhatIsNoPlainFileInsideTheFolder) {
  // The file outside really exists and is readable, so the link to it is refused for being a link
  // and not for a missing target.
  const std::filesystem::path outside = dir_ / "outside.md";
  put_folder_text(outside, "---\ntitle: Out\n---\n");
  std::filesystem::create_symlink(outside, visible_ / "Collections/Books/Linked.md");
  // A folder whose name ends in ".md", so the name alone cannot make it pass as a file.
  std::filesystem::create_directories(visible_ / "Collections/Books/Folder.md");
  struct Case {
    std::string_view path;
    bool exists;
  };
  const Case cases[] = {
      {kCommonDunePath, true},
      {"Collections/Books/Missing.md", false},
      {"Collections/Books/Folder.md", false},
      {"Collections/Books/Linked.md", false},
      {"../outside.md", false},
      {"", false},
  };
  // Both functions must give the same answer for a path, or a caller could be told a file is there
  // that it then cannot read.
  for (const Case& c : cases) {
    EXPECT_EQ(file_exists_in_folder(worker_, c.path), c.exists) << c.path;
    EXPECT_EQ(read_file_state(worker_, worker_.files_opened, c.path).has_value(), c.exists) << c.path;
  }
}

TEST_F(ReadCommonTest, RecordingAFileReadClearsItsProblemsAndStoresItsRecord) {
  const std::string path(kCommonDunePath);
  const std::string dune(kPassDune);
  for (const char* prefix : {"file:", "copy:", "ignored:"}) {
    note_problem(worker_.problems, prefix + path, ProblemKind::FixThese, path, dune, "m", "f", kCommonNow);
  }
  // Another file's problem under the same prefix. It must survive, which shows that clearing goes
  // by the whole key.
  note_problem(worker_.problems, "file:Collections/Books/Reader.md", ProblemKind::FixThese, std::nullopt,
               std::nullopt, "m", "f", kCommonNow);
  worker_.refused_paths.insert(path);
  worker_.held_entries.insert(dune);
  // Cleared so that the check at the end sees the flag set by the recording and not by the
  // set-up's write pass.
  worker_.manifest_changed = false;
  const uint64_t read_before = worker_.files_read;

  // The added line changes the digest and the length, so the record compared below cannot be the
  // one from the first pass.
  put_folder_text(visible_ / path, file_text(path) + "\nMore.\n");
  const FileReadState state = read_state(path);
  record_read_file(worker_, path, dune, FileKind::Entry, state, state.text);

  for (const char* prefix : {"file:", "copy:", "ignored:"}) EXPECT_EQ(find_problem(worker_.problems, prefix + path), nullptr);
  EXPECT_NE(find_problem(worker_.problems, "file:Collections/Books/Reader.md"), nullptr);
  EXPECT_FALSE(worker_.refused_paths.contains(path));
  EXPECT_FALSE(worker_.held_entries.contains(dune));
  const FileRec* record = folder_index_record(worker_.manifest, path);
  ASSERT_NE(record, nullptr);
  // Compares the whole record, with the decoded text as its base and the raw bytes' digest beside
  // it.
  EXPECT_EQ(*record, (FileRec{dune, FileKind::Entry, state.sha256, state.stamp.mtime_ms, state.stamp.len, state.text}));
  EXPECT_TRUE(worker_.manifest_changed);
  EXPECT_EQ(worker_.files_read, read_before + 1);
}

TEST_F(ReadCommonTest, ARefusedFileIsNotedAndHoldsOnlyAnEntryBack) {
  const EngineError refusal = EngineError::make(ErrorCode::Refused, "Not from the folder.", "Change it in the app.");
  // Takes the overload with the engine's error; the call after it passes the message and the fix
  // as plain strings. Both must end in the same bookkeeping.
  note_refused_file(worker_.problems, worker_.refused_paths, worker_.held_entries, kCommonDunePath, kPassDune,
                    ProblemKind::FixThese, refusal, kCommonNow);
  note_refused_file(worker_.problems, worker_.refused_paths, worker_.held_entries, "Collections/Books/_collection.json",
                    kPassBooks, ProblemKind::FixThese, "This is not valid JSON: x.", "Fix it.", kCommonNow);

  const FolderProblem* problem = find_problem(worker_.problems, "file:Collections/Books/Dune.md");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(*problem, (FolderProblem{"Not from the folder.", "Change it in the app.", std::string(kCommonDunePath),
                                     std::string(kPassDune), kCommonNow, ProblemKind::FixThese}));
  EXPECT_TRUE(worker_.refused_paths.contains(kCommonDunePath));
  EXPECT_TRUE(worker_.refused_paths.contains("Collections/Books/_collection.json"));
  // The entry's file keeps the person's text while the problem is open; a collection's own
  // files are not held that way.
  EXPECT_TRUE(worker_.held_entries.contains(std::string(kPassDune)));
  EXPECT_FALSE(worker_.held_entries.contains(std::string(kPassBooks)));
}

TEST_F(ReadCommonTest, TheReadOnlyGuardLetsEverythingThroughWhileTheFolderIsWritable) {
  put_folder_text(visible_ / kCommonDunePath, "edited\n");
  // A copy of the record, not the pointer, so that a change made by the guard would show.
  const FileRec before = *folder_index_record(worker_.manifest, kCommonDunePath);
  // The file on disk differs from its record by now, yet the guard must leave the record stale:
  // bringing it up to date is the reader's work once it has taken the edit in.
  EXPECT_FALSE(read_only_guard(worker_, kCommonDunePath, read_state(kCommonDunePath), kCommonNow));
  EXPECT_EQ(*folder_index_record(worker_.manifest, kCommonDunePath), before);
  EXPECT_TRUE(worker_.problems.by_key.empty());
  EXPECT_TRUE(conflict_copies().empty());
}

TEST_F(ReadCommonTest, WhileReadOnlyAKnownFileIsSetAsideRecordedAndPutBackFromTheData) {
  struct Case {
    std::string path;
    std::string id;
    // A pointer to the set that should receive the id, so one loop can check three different sets.
    IdSet PendingWork::*pending;
  };
  const Case cases[] = {
      {std::string(kCommonDunePath), std::string(kPassDune), &PendingWork::entries},
      {"Collections/Books/_collection.json", std::string(kPassBooks), &PendingWork::collections},
      // A design's style file is written back by its setting, with the design's other files.
      {"Settings/Design/Dusk.css", "Design/Dusk", &PendingWork::settings},
  };
  put_folder_text(visible_ / "Settings/Design/Dusk.css", "p{}\n");
  // The record is put in by hand with an empty digest and zero stamp, which the guard must replace
  // with those of the edited file.
  folder_index_set(worker_.manifest, "Settings/Design/Dusk.css",
                   FileRec{.id = "Design/Dusk", .kind = FileKind::DesignCss, .sha256 = {}, .mtime = 0, .len = 0, .base = {}});
  worker_.read_only = true;
  for (const Case& c : cases) {
    const std::string original = file_text(c.path);
    put_folder_text(visible_ / c.path, original + "\n# edited\n");
    const FileReadState state = read_state(c.path);
    const FileRec before = *folder_index_record(worker_.manifest, c.path);
    // Reset for each case, or the first one would hide a later one that forgot to set it.
    worker_.manifest_changed = false;

    EXPECT_TRUE(read_only_guard(worker_, c.path, state, kCommonNow)) << c.path;

    // Built from the earlier record, so the id, kind and base are checked to be unchanged.
    FileRec expected = before;
    expected.sha256 = state.sha256;
    expected.mtime = state.stamp.mtime_ms;
    expected.len = state.stamp.len;
    EXPECT_EQ(*folder_index_record(worker_.manifest, c.path), expected) << c.path;
    EXPECT_TRUE(worker_.manifest_changed);
    EXPECT_TRUE((worker_.pending.*c.pending).contains(c.id)) << c.path;
    const FolderProblem* problem = find_problem(worker_.problems, "ignored:" + c.path);
    ASSERT_NE(problem, nullptr) << c.path;
    EXPECT_EQ(problem->kind, ProblemKind::ReadOnlyIgnored);
  }
  // Each person's text is kept byte for byte in its copy.
  const std::vector<std::string> copies = conflict_copies();
  // One copy for each of the three cases; a design's style file gets its own although its setting
  // is what is queued.
  ASSERT_EQ(copies.size(), 3u);
  for (const std::string& copy : copies) EXPECT_TRUE(file_text(copy).ends_with("\n# edited\n")) << copy;

  // The next pass writes the data's version back over the edit.
  const std::string app_version = "---\nid: " + std::string(kPassDune);
  // Read-only is still on: it keeps edits out of the data but does not stop the queued entry from
  // being written out.
  write_folder(worker_, kCommonNow + 10'000);
  EXPECT_EQ(file_text(kCommonDunePath).find("# edited"), std::string::npos);
  EXPECT_TRUE(file_text(kCommonDunePath).starts_with(app_version)) << file_text(kCommonDunePath);
}

TEST_F(ReadCommonTest, WhileReadOnlyAnEditThatCannotBeSetAsideIsNeverWrittenOver) {
  // The conflicts folder is a link out of the folder, so no copy may be made there.
  std::filesystem::create_directories(dir_ / "elsewhere");
  std::filesystem::create_directories(visible_ / ".tarnwick");
  // The link cannot be created while something already has that name, so any conflicts folder is
  // removed first.
  std::filesystem::remove_all(visible_ / kConflictsFolder);
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", visible_ / kConflictsFolder);
  worker_.read_only = true;
  const std::string edited = file_text(kCommonDunePath) + "\nMy only copy.\n";
  put_folder_text(visible_ / kCommonDunePath, edited);
  const FileRec before = *folder_index_record(worker_.manifest, kCommonDunePath);

  // True although nothing was kept: the answer means "do not read this file", not "the edit has
  // been set aside".
  EXPECT_TRUE(read_only_guard(worker_, kCommonDunePath, read_state(kCommonDunePath), kCommonNow));
  // With the old digest still in the record, the file goes on looking edited. Storing the new one
  // would make the edit pass for known text.
  EXPECT_EQ(*folder_index_record(worker_.manifest, kCommonDunePath), before);
  EXPECT_FALSE(worker_.pending.entries.contains(std::string(kPassDune)));
  const FolderProblem* problem = find_problem(worker_.problems, "ignored:" + std::string(kCommonDunePath));
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->kind, ProblemKind::ReadOnlyIgnored);
  EXPECT_NE(problem->message.find("could not be kept"), std::string::npos) << problem->message;

  // Nor does the write pass put the app's version over the person's only copy.
  worker_.pending.entries.insert(std::string(kPassDune));
  write_folder(worker_, kCommonNow + 10'000);
  EXPECT_EQ(file_text(kCommonDunePath), edited);
  // The link's target is a real, writable folder, so staying empty shows that no copy went through
  // the link.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "elsewhere"));
}

TEST_F(ReadCommonTest, WhileReadOnlyANewFileIsNotedAsIgnored) {
  worker_.read_only = true;
  const std::string path = "Collections/Books/New.md";
  put_folder_text(visible_ / path, "---\ntitle: New\n---\n");
  // The manifest has no record of this path, so the guard stops before the step that sets an edit
  // aside. The app has no version to write over the file, and so no copy is needed.
  EXPECT_TRUE(read_only_guard(worker_, path, read_state(path), kCommonNow));
  const FolderProblem* problem = find_problem(worker_.problems, "ignored:" + path);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(*problem, (FolderProblem{"This new file was not read: the folder is Read-only.",
                                     "Turn Read-only off to read it, or delete the file.", path, std::nullopt,
                                     kCommonNow, ProblemKind::ReadOnlyIgnored}));
  // Without a record the file still counts as new, and it can be read once Read-only is off.
  EXPECT_EQ(folder_index_record(worker_.manifest, path), nullptr);
  EXPECT_TRUE(conflict_copies().empty());
}

TEST_F(ReadCommonTest, AnEditedGeneratedFileAsksForItsItemToBeWrittenAgain) {
  // A record is enough here, with no chat file on disk, because the function looks up the manifest
  // and does not open the file.
  folder_index_set(worker_.manifest, "Chats/2026-10/Plans.md",
                   FileRec{.id = std::string(kPassChat), .kind = FileKind::Chat, .sha256 = {}, .mtime = 0, .len = 0, .base = {}});
  struct Case {
    std::string_view path;
    std::string_view collection;  // put on the collections to write, or empty
    std::string_view chat;        // put on the chats to write, or empty
  };
  // Dune has a record, but an entry's kind is neither of the two that are rewritten; "_other.md"
  // shows that a leading underscore does not make a file a generated one.
  const Case cases[] = {
      {"Collections/Books/_schema.md", kPassBooks, ""},
      {"Chats/2026-10/Plans.md", "", kPassChat},
      {kCommonDunePath, "", ""},
      {"Collections/Books/_other.md", "", ""},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so an id queued by an earlier one cannot pass for this one's.
    worker_.pending = PendingWork{};
    rewrite_edited_generated_file(worker_, worker_.pending, c.path);
    EXPECT_EQ(worker_.pending.collections,
              c.collection.empty() ? IdSet{} : IdSet{std::string(c.collection)})
        << c.path;
    EXPECT_EQ(worker_.pending.chats, c.chat.empty() ? IdSet{} : IdSet{std::string(c.chat)}) << c.path;
    EXPECT_TRUE(worker_.pending.entries.empty()) << c.path;
  }
}

TEST_F(ReadCommonTest, AnEditedSchemaFileIsWrittenBackFromTheData) {
  const std::string path = "Collections/Books/_schema.md";
  const std::string written = file_text(path);
  put_folder_text(visible_ / path, written + "\nMy own notes.\n");
  // Goes through the dispatcher rather than the helper, to show that a changed schema path is led
  // to a rewrite and not to a reading.
  EXPECT_EQ(dispatch_changed_path(worker_, path, kCommonNow + 5'000), Dispatched::rewrite_asked);
  write_folder(worker_, kCommonNow + 10'000);
  // The whole file must match what the first pass wrote, so the added notes are gone and nothing
  // else has shifted.
  EXPECT_EQ(file_text(path), written);
}

}  // namespace
}  // namespace tw::folder
