#include "core/folder/inbound/full_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/folder/format/folder_names.h"
#include "core/folder/format/layout.h"
#include "core/folder/model/folder_model_test_support.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {
namespace {

using namespace test_support;

constexpr int64_t kScanWritten = 1'800'000'000'000;

class FullScanTest : public WritePassAccount {
 protected:
  // A moment well past every recorded file's time, so that the intake trusts the stamps.
  int64_t long_after_writing() const {
    int64_t newest = 0;
    for (const auto& [path, record] : worker_.manifest.files) newest = std::max(newest, record.mtime);
    return newest + 60'000;
  }
  std::vector<std::string> walked() const {
    auto kept = walk_files_to_read(worker_);
    EXPECT_TRUE(kept.has_value());
    if (!kept) return {};
    std::ranges::sort(*kept);
    return *kept;
  }
};

TEST_F(FullScanTest, TheWalkKeepsTheFilesReadBackWithinItsDepthsAndNeverFollowsLinks) {
  namespace fs = std::filesystem;
  struct WalkCase {
    const char* path;
    bool kept;
  };
  const std::vector<WalkCase> cases = {
      {"Collections/Books/Dune.md", true},
      {"Collections/Books/_collection.json", true},
      {"Collections/Books/_schema.md", true},
      {"Collections/Books/Notes/Dune.md", false},  // three levels below Collections
      {"Collections/x.md", false},
      {"Collections/Books/.Dune.md", false},
      {"Collections/Books/Dune.md.twk-tmp", false},
      {"Collections/Books/cover.jpg", false},
      {"Settings/general.json", true},
      {"Settings/Design/Ocean.txt", false},
      {"Settings/a/b/c/d/e/deep.json", true},       // six levels below Settings
      {"Settings/a/b/c/d/e/f/deeper.json", false},  // seven
      {"Chats/2026/Plans.md", true},
      {"Chats/a/b/c/d/e/far.md", true},
      {"Chats/a/b/c/d/e/f/farther.md", false},
      {"Attachments/2026-10/note.md", false},
      {"_inbox/Dune.md", false},
      {"AGENTS.md", false},
  };
  std::vector<std::string> expected;
  for (const WalkCase& c : cases) {
    put_folder_text(visible_ / c.path, "x");
    if (c.kept) expected.emplace_back(c.path);
  }
  // Links inside the walked folders, to a file and to a folder outside, are neither kept nor walked.
  const fs::path outside = dir_ / "Outside";
  put_folder_text(outside / "Elsewhere.md", "x");
  fs::create_symlink(outside / "Elsewhere.md", visible_ / "Collections/Books/Linked.md");
  fs::create_symlink(outside, visible_ / "Collections/Away");
  fs::create_symlink(outside, visible_ / "Chats/Away");
  std::ranges::sort(expected);
  EXPECT_EQ(walked(), expected);
}

TEST_F(FullScanTest, ALinkedTopFolderIsNotWalked) {
  namespace fs = std::filesystem;
  const fs::path outside = dir_ / "OutsideSettings";
  put_folder_text(outside / "general.json", "5");
  fs::create_symlink(outside, visible_ / "Settings");
  put_folder_text(visible_ / "Chats/Plans.md", "x");
  EXPECT_EQ(walked(), std::vector<std::string>{"Chats/Plans.md"});
}

TEST_F(FullScanTest, RecordedFilesTheWalkMissesJoinTheMissingMapKeepingTheirFirstTime) {
  write_folder(worker_, kScanWritten);
  ASSERT_TRUE(worker_.manifest.files.contains("Collections/Books/Dune.md"));
  ASSERT_TRUE(worker_.manifest.files.contains("Collections/Books/Reader.md"));
  // Deleted while no watcher event arrived: two entry files (Reader was already seen missing
  // earlier) and the private entry's sealed copy, which the walk never reads back. The Hidden
  // entry's sealed copy stays, and a file still there is never counted missing.
  const std::string sealed = "Collections/Books/2024-05-01 1a2b3c4d.md.enc";
  ASSERT_TRUE(worker_.manifest.files.contains(sealed));
  std::filesystem::remove(visible_ / "Collections/Books/Dune.md");
  std::filesystem::remove(visible_ / "Collections/Books/Reader.md");
  std::filesystem::remove(visible_ / sealed);
  worker_.missing_since["Collections/Books/Reader.md"] = 5;
  worker_.changed_paths = {"Collections/Books/Dune.md", "Settings/general.json"};

  const int64_t now = long_after_writing();
  scan_whole_folder(worker_, now);

  const std::map<std::string, int64_t> expected = {
      {"Collections/Books/Dune.md", now},
      {"Collections/Books/Reader.md", 5},
      {sealed, now},
  };
  EXPECT_EQ(worker_.missing_since, expected);
  EXPECT_TRUE(worker_.changed_paths.empty());
  EXPECT_EQ(worker_.last_full_scan_ms, now);
}

TEST_F(FullScanTest, AStopAskedForEndsTheScanWithNothingOfItUsed) {
  write_folder(worker_, kScanWritten);
  std::filesystem::remove(visible_ / "Collections/Books/Dune.md");
  worker_.changed_paths = {"Collections/Books/Dune.md"};
  worker_.stop_request->request();

  const int64_t now = long_after_writing();
  EXPECT_FALSE(walk_files_to_read(worker_).has_value());
  scan_whole_folder(worker_, now);

  EXPECT_TRUE(worker_.missing_since.empty());
  EXPECT_EQ(worker_.changed_paths, std::set<std::string>{"Collections/Books/Dune.md"});
  EXPECT_EQ(worker_.last_full_scan_ms, now);
}

TEST_F(FullScanTest, AClockBefore1970StampsTheScanAtZero) {
  scan_whole_folder(worker_, -42);
  EXPECT_EQ(worker_.last_full_scan_ms, 0);
}

TEST_F(FullScanTest, TurningReadOnlyOffDropsTheIgnoredProblemsOnly) {
  set_read_only(worker_.read_only, worker_.problems, true);
  note_problem(worker_.problems, "ignored:Collections/Books/Dune.md", ProblemKind::ReadOnlyIgnored,
               "Collections/Books/Dune.md", std::nullopt, "m", "f", kScanWritten);
  note_problem(worker_.problems, "ignored:Collections/Books/New.md", ProblemKind::ReadOnlyIgnored,
               "Collections/Books/New.md", std::nullopt, "m", "f", kScanWritten);
  note_problem(worker_.problems, "file:Collections/Books/Reader.md", ProblemKind::FixThese,
               "Collections/Books/Reader.md", std::nullopt, "m", "f", kScanWritten);
  set_read_only(worker_.read_only, worker_.problems, true);  // no change of the switch: nothing is dropped
  EXPECT_EQ(worker_.problems.by_key.size(), 3u);

  set_read_only(worker_.read_only, worker_.problems, false);
  EXPECT_FALSE(worker_.read_only);
  std::vector<std::string> keys;
  for (const auto& [key, problem] : worker_.problems.by_key) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>{"file:Collections/Books/Reader.md"});
}

// The watcher can miss an edit (a cloud drive syncing files in): the scan finds it, and opens
// nothing else of a folder whose files are as the worker last wrote them.
TEST_F(FullScanTest, AnEditNoWatcherReportedIsReadBackAndUntouchedFilesAreNotOpened) {
  write_folder(worker_, kScanWritten);
  const int64_t now = long_after_writing();
  const std::string dune = "Collections/Books/Dune.md";
  std::string text = file_text(dune);
  const size_t at = text.find("title: Dune\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 11, "title: Dune Messiah");
  put_folder_text(visible_ / dune, text);
  const uint64_t opened_before = worker_.files_opened;

  scan_whole_folder(worker_, now);

  EXPECT_EQ(worker_.model.entries.at(std::string(kPassDune)).title, "Dune Messiah");
  EXPECT_EQ(worker_.files_opened - opened_before, 1u);
  EXPECT_TRUE(worker_.missing_since.empty());

  // A second scan over the same folder, long after, opens nothing.
  write_folder(worker_, now);
  const int64_t later = long_after_writing();
  const uint64_t opened_again = worker_.files_opened;
  scan_whole_folder(worker_, later);
  EXPECT_EQ(worker_.files_opened, opened_again);
}

TEST_F(FullScanTest, WhileReadOnlyTheScanSetsEditsAsideNotesNewFilesAndTheAppVersionIsWrittenBack) {
  write_folder(worker_, kScanWritten);
  set_read_only(worker_.read_only, worker_.problems, true);
  const std::string dune = "Collections/Books/Dune.md";
  const std::string written = file_text(dune);
  std::string edited = written;
  const size_t at = edited.find("title: Dune\n");
  ASSERT_NE(at, std::string::npos) << edited;
  edited.replace(at, 11, "title: Dune Messiah");
  put_folder_text(visible_ / dune, edited);
  put_folder_text(visible_ / "Collections/Books/New.md", "---\ntitle: New\n---\n");
  put_folder_text(visible_ / "Settings/x.json", "5\n");

  scan_whole_folder(worker_, long_after_writing());

  EXPECT_EQ(worker_.model.entries.at(std::string(kPassDune)).title, "Dune");
  EXPECT_FALSE(worker_.model.settings.contains("x"));
  const FolderProblem* set_aside = find_problem(worker_.problems, "ignored:" + dune);
  ASSERT_NE(set_aside, nullptr);
  EXPECT_EQ(set_aside->kind, ProblemKind::ReadOnlyIgnored);
  for (const char* fresh : {"Collections/Books/New.md", "Settings/x.json"}) {
    const FolderProblem* noted = find_problem(worker_.problems, std::string("ignored:") + fresh);
    ASSERT_NE(noted, nullptr) << fresh;
    EXPECT_EQ(noted->message, "This new file was not read: the folder is Read-only.");
    EXPECT_EQ(noted->fix, "Turn Read-only off to read it, or delete the file.");
  }
  // The person's text is kept in the conflicts folder before the pass writes the app's version.
  bool kept = false;
  for (const auto& f : std::filesystem::directory_iterator(visible_ / ".tarnwick/conflicts"))
    kept = kept || file_text(f.path().lexically_relative(visible_).generic_string()) == edited;
  EXPECT_TRUE(kept);
  write_folder(worker_, long_after_writing());
  EXPECT_EQ(file_text(dune), written);

  set_read_only(worker_.read_only, worker_.problems, false);
  EXPECT_EQ(find_problem(worker_.problems, "ignored:" + dune), nullptr);
  EXPECT_EQ(find_problem(worker_.problems, "ignored:Collections/Books/New.md"), nullptr);
  EXPECT_EQ(find_problem(worker_.problems, "ignored:Settings/x.json"), nullptr);
}

// `_schema.md` and chat files are the app's alone: an edit the scan finds makes the next pass
// write them again, and changes nothing in the data.
TEST_F(FullScanTest, AnEditedSchemaOrChatFileIsWrittenAgain) {
  write_folder(worker_, kScanWritten);
  const std::string schema = "Collections/Books/_schema.md";
  std::string chat;
  for (const auto& [path, record] : worker_.manifest.files)
    if (record.kind == FileKind::Chat) chat = path;
  ASSERT_FALSE(chat.empty());
  const std::string schema_written = file_text(schema);
  const std::string chat_written = file_text(chat);
  put_folder_text(visible_ / schema, schema_written + "A line of my own.\n");
  put_folder_text(visible_ / chat, chat_written + "A line of my own.\n");

  scan_whole_folder(worker_, long_after_writing());
  EXPECT_TRUE(worker_.pending.collections.contains(std::string(kPassBooks)));
  EXPECT_TRUE(worker_.pending.chats.contains(std::string(kPassChat)));

  write_folder(worker_, long_after_writing());
  EXPECT_EQ(file_text(schema), schema_written);
  EXPECT_EQ(file_text(chat), chat_written);
}

// Names come from creation order, not from the order in which items were first asked for, so
// the same data always gives the same names.
TEST(FullScanNames, TheEntryCreatedFirstIsOfferedTheNameFirst) {
  FolderModel model;
  core::EntryRow older = entry_row(uid(20), uid(1), "Dune");
  older.created_at = 1'000;
  core::EntryRow newer = entry_row(uid(10), uid(1), "Dune");  // the smaller id, created later
  newer.created_at = 2'000;
  put_rows(model, collection_row(uid(1), "Books"), newer, older);
  FolderWorker worker;
  worker.model = std::move(model);

  refresh_names(worker.model, worker.names);

  const auto first = folder_index_entry_place(worker.names, uid(20));
  const auto second = folder_index_entry_place(worker.names, uid(10));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->stem, "Dune");
  EXPECT_NE(second->stem, "Dune");
  EXPECT_EQ(first->folder, "Books");
}

}  // namespace
}  // namespace tw::folder
