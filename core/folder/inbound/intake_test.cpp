/*
 * Drives the intake over a real folder on disk and checks which files it opens, in what order, and
 * what reaches the data. Two plain tests cover the pure parts, the path filter and the sorting.
 * The fixture tests begin with a folder the worker has already written, so its files have manifest
 * records, then change the disk by hand and pass paths with a chosen `now_ms` to
 * `take_in_changed_paths`. Results are read from state the worker carries between calls: the open
 * counter, the missing-since map, the problems, the model and the manifest.
 */
#include "core/folder/inbound/intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/inbound/dispatch.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/platform/file_presence.h"

namespace tw::folder {
namespace {

using namespace test_support;

// Time given to the fixture's first write. Most tests pass it plus an offset as `now_ms`, so the
// order of events is set by the numbers and no test has to wait.
constexpr int64_t kIntakeNow = 1'800'000'000'000;
constexpr std::string_view kIntakeDunePath = "Collections/Books/Dune.md";
// A setting the engine takes from any writer.
constexpr std::string_view kIntakeSettingText = "{\"version\": 1, \"n\": 5}\n";

class IntakeTest : public WritePassAccount {
 protected:
  void SetUp() override {
    WritePassAccount::SetUp();
    write_folder(worker_, kIntakeNow);
    // Zeroed after the first write, so a test can compare the counter with an absolute number that
    // covers its own intake calls alone.
    worker_.files_opened = 0;
  }

  // The modification time the worker recorded when it wrote the file.
  int64_t recorded_mtime(std::string_view rel) const {
    const FileRec* record = folder_index_record(worker_.manifest, rel);
    // EXPECT does not end the function, so the return below still has to guard against a null
    // record.
    EXPECT_NE(record, nullptr) << rel;
    return record != nullptr ? record->mtime : 0;
  }

  // A stop asked for from the thread's handle while the file at `rel` is looked at.
  platform::ScopedFilePresence stop_while_looking_at(std::string rel) {
    // The intake asks about presence after its stop check for a path and before dispatching it, so
    // the request lands in the middle of that file. Returning true counts the file as held here,
    // so it is still read. `rel` is captured by value because the lambda runs after this function
    // has returned.
    return platform::ScopedFilePresence([this, rel](const std::filesystem::path& p) {
      if (p == worker_.canonical_root / rel) worker_.stop_request->request();
      return true;
    });
  }
};

// The number of segments decides as much as the name does: `Collections/x.md` has two and
// `Collections/Books/Notes/Dune.md` four, where exactly three are required, while `Chats` takes
// any depth from two up.
TEST(FolderFileToRead, OnlyTheFilesTheWorkerWritesAreReadBack) {
  struct Case {
    std::string_view path;
    bool read;
  };
  const Case cases[] = {
      {"Collections/Books/_collection.json", true},
      {"Collections/Books/Dune.md", true},
      {"Collections/Books/_schema.md", true},
      {"Collections/Books/Notes/Dune.md", false},
      {"Collections/x.md", false},
      {"Collections/Books/.Dune.md", false},
      {"Collections/Books/.Dune.md.twk-tmp", false},
      {"Collections/Books/Dune.txt", false},
      {"Collections/Books/collection.json", false},
      {"collections/Books/Dune.md", false},
      {"Settings/general.json", true},
      {"Settings/Privacy/approvals.json", true},
      {"Settings", false},
      {"Settings/Design/Ocean.txt", false},
      {"Settings/Design/Ocean.css", true},
      {"Settings/Design/Ocean.html", true},
      {"Settings/Design/Ocean.json", true},
      {"Chats/Plans.md", true},
      {"Chats/2026/10/Plans.md", true},
      {"Chats/Plans.txt", false},
      {"Chats/.Plans.md", false},
      {"Attachments/2026-10/photo.jpg", false},
      {"AGENTS.md", false},
      {".tarnwick/manifest.json", false},
      {"_inbox/rows.csv", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_folder_file_to_read(c.path), c.read) << c.path;
}

// Seven paths go in and six come out, as the repeated `Dune.md` is dropped. Plain byte order would
// put the conflicted copy before `Dune.md`, since a space sorts before a dot; instead it goes
// last, even after the Settings file.
TEST(ChangedPathOrder, CollectionFilesComeFirstAndCloudCopiesAfterTheirOriginals) {
  std::vector<std::string> paths = {
      "Settings/x.json",
      "Collections/Books/Dune (conflicted copy 2026-10-11).md",
      "Collections/Novels/_collection.json",
      "Collections/Books/Dune.md",
      "Collections/Books/_collection.json",
      "Collections/Books/Dune.md",
      "Collections/Books/Arrakis.md",
  };
  sort_changed_paths(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "Collections/Books/_collection.json",
                       "Collections/Novels/_collection.json",
                       "Collections/Books/Arrakis.md",
                       "Collections/Books/Dune.md",
                       "Settings/x.json",
                       "Collections/Books/Dune (conflicted copy 2026-10-11).md",
                   }));
}

// The age is counted from the recorded modification time, so the cases are built from that and not
// from `kIntakeNow`. The comparison is strict: at 3001 ms the file is skipped, at exactly 3000 ms
// it is still read.
TEST_F(IntakeTest, AnUntouchedFileIsNotOpenedOnceItsStampIsOlderThanThreeSeconds) {
  const int64_t written_at = recorded_mtime(kIntakeDunePath);
  struct Case {
    int64_t now_ms;
    uint64_t opened;
  };
  // Within the window a second write may have left the same stamp, so the file is read.
  const Case cases[] = {
      {written_at + kSameStampReadWindowMs + 1, 0},
      {written_at + 60'000, 0},
      {written_at + kSameStampReadWindowMs, 1},
      {written_at + 500, 1},
  };
  for (const Case& c : cases) {
    worker_.files_opened = 0;
    take_in_changed_paths(worker_, {std::string(kIntakeDunePath)}, c.now_ms);
    EXPECT_EQ(worker_.files_opened, c.opened) << c.now_ms - written_at;
  }
}

TEST_F(IntakeTest, ACloudDrivesCopyIsRefusedWhileItsOriginalsEditIsTakenIn) {
  const std::string original = file_text(kIntakeDunePath);
  const size_t spice = original.find("Spice.");
  ASSERT_NE(spice, std::string::npos);
  const std::string copy_path = "Collections/Books/Dune (conflicted copy 2026-10-11).md";
  // "Spice." is six bytes, hence `spice + 6`, and both replacements are seven. The original's
  // length therefore differs from its record, and it is read whatever its modification time says.
  put_folder_text(visible_ / copy_path, original.substr(0, spice) + "Copied." + original.substr(spice + 6));
  put_folder_text(visible_ / kIntakeDunePath, original.substr(0, spice) + "Edited." + original.substr(spice + 6));

  // The copy is listed first on purpose: the intake's own sorting has to bring the original
  // forward.
  take_in_changed_paths(worker_, {copy_path, std::string(kIntakeDunePath)}, kIntakeNow + 60'000);

  const auto& documents = worker_.model.documents.at(std::string(kPassDune));
  EXPECT_EQ(documents.at(std::string(kPassNotes)).markdown, "Edited.");
  const FolderProblem* problem = find_problem(worker_.problems, "copy:" + copy_path);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->kind, ProblemKind::CloudConflictCopy);
  // The words between the two checked pieces of the message are left open, so the test does not
  // depend on them.
  EXPECT_TRUE(problem->message.starts_with("This looks like a ")) << problem->message;
  EXPECT_NE(problem->message.find(" conflict copy of `Collections/Books/Dune.md`"), std::string::npos)
      << problem->message;
  // The refused copy gets no manifest record, and its text stays on disk as it was.
  EXPECT_EQ(folder_index_record(worker_.manifest, copy_path), nullptr);
  EXPECT_NE(file_text(copy_path).find("Copied."), std::string::npos);
}

TEST_F(IntakeTest, ACollectionFolderRenamedByHandIsTakenInBeforeTheEntriesInIt) {
  std::filesystem::rename(visible_ / "Collections/Books", visible_ / "Collections/Library");
  // The entries are listed ahead of `_collection.json`, so the test passes through the sorting
  // that puts the collection file first. `Collections/Books/Dune.md` no longer exists and stands
  // for the old side of the rename.
  take_in_changed_paths(worker_,
                        {"Collections/Library/Dune.md", "Collections/Library/Reader.md",
                         "Collections/Library/_collection.json", "Collections/Books/Dune.md"},
                        kIntakeNow + 60'000);
  EXPECT_EQ(worker_.model.collections.at(std::string(kPassBooks)).name, "Library");
  EXPECT_EQ(worker_.model.entries.at(std::string(kPassDune)).collection_id, kPassBooks);
  EXPECT_EQ(worker_.model.entries.at(std::string(kPassReader)).collection_id, kPassBooks);
  // Read after their collection, the entry files are its files under its new name: no problem
  // of theirs beyond the body links that still name the old folder.
  for (const auto& [key, problem] : worker_.problems.by_key) {
    EXPECT_TRUE(key.starts_with("links:")) << key << ": " << problem.message;
  }
}

TEST_F(IntakeTest, APathListedTwiceIsReadOnce) {
  put_folder_text(visible_ / "Settings/x.json", kIntakeSettingText);
  take_in_changed_paths(worker_, {"Settings/x.json", "Settings/x.json"}, kIntakeNow + 60'000);
  EXPECT_EQ(worker_.files_opened, 1u);
}

TEST_F(IntakeTest, ANewSettingsFileReachesTheDataAndIsRecorded) {
  put_folder_text(visible_ / "Settings/x.json", kIntakeSettingText);
  take_in_changed_paths(worker_, {"Settings/x.json"}, kIntakeNow + 60'000);
  const auto setting = worker_.model.settings.find("x");
  ASSERT_NE(setting, worker_.model.settings.end());
  EXPECT_EQ(setting->second.json.find("n")->as_number(), 5);
  const FileRec* record = folder_index_record(worker_.manifest, "Settings/x.json");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->id, "x");
  // Read and recorded: the same file is passed over without being opened next time.
  worker_.files_opened = 0;
  // 60 seconds past the recorded time is well outside the three-second window, so a matching stamp
  // is enough to skip the file.
  take_in_changed_paths(worker_, {"Settings/x.json"}, record->mtime + 60'000);
  EXPECT_EQ(worker_.files_opened, 0u);
}

TEST_F(IntakeTest, AFileThatIsNotReadBackIsNeverOpened) {
  for (std::string_view rel : {"Collections/Books/Notes/Dune.md", "Collections/x.md", "Collections/Books/.Dune.md"}) {
    put_folder_text(visible_ / rel, "---\ntitle: Stray\n---\n");
  }
  // These files do exist on disk. The path filter turns them away before any stamp is taken, which
  // is why no problem is noted either.
  take_in_changed_paths(worker_, {"Collections/Books/Notes/Dune.md", "Collections/x.md", "Collections/Books/.Dune.md"},
                        kIntakeNow + 60'000);
  EXPECT_EQ(worker_.files_opened, 0u);
  EXPECT_TRUE(worker_.problems.by_key.empty());
}

TEST_F(IntakeTest, AMissingTrackedFileKeepsTheTimeItWasFirstMissedUntilItComesBack) {
  const std::string dune(kIntakeDunePath);
  const std::string kept = file_text(dune);
  std::filesystem::remove(visible_ / dune);
  // `NeverThere.md` has no manifest record, so its absence means nothing and it stays out of the
  // map. The second call, ten seconds later, must not move the time stored for `Dune.md`.
  take_in_changed_paths(worker_, {dune, "Collections/Books/NeverThere.md"}, kIntakeNow + 10'000);
  take_in_changed_paths(worker_, {dune}, kIntakeNow + 20'000);
  EXPECT_EQ(worker_.missing_since, (std::map<std::string, int64_t>{{dune, kIntakeNow + 10'000}}));

  put_folder_text(visible_ / dune, kept);
  take_in_changed_paths(worker_, {dune}, kIntakeNow + 30'000);
  // A file that is present leaves the map before its stamp is compared, so this holds whether or
  // not the file is then opened.
  EXPECT_TRUE(worker_.missing_since.empty());
}

TEST_F(IntakeTest, AFileNotHeldOnThisComputerIsNeitherReadNorCountedMissing) {
  const std::string dune(kIntakeDunePath);
  // The added line changes the length, so the stamp no longer matches and only the presence check
  // keeps the file from being opened.
  put_folder_text(visible_ / dune, file_text(dune) + "\nEdited in the cloud.\n");
  worker_.missing_since[dune] = kIntakeNow;  // it was away a moment ago
  // Copied by value, to compare with whatever the manifest holds after the call. An unchanged
  // record matters: the stamp still differs from it, so the edit is read once the bytes are here.
  const FileRec before = *folder_index_record(worker_.manifest, dune);
  {
    platform::ScopedFilePresence placeholders([&](const std::filesystem::path& p) { return p != worker_.canonical_root / dune; });
    take_in_changed_paths(worker_, {dune}, kIntakeNow + 60'000);
  }
  EXPECT_EQ(worker_.files_opened, 0u);
  EXPECT_TRUE(worker_.missing_since.empty());
  EXPECT_EQ(*folder_index_record(worker_.manifest, dune), before);
}

TEST_F(IntakeTest, AStopEndsTheListBetweenTwoFiles) {
  put_folder_text(visible_ / "Settings/a.json", kIntakeSettingText);
  put_folder_text(visible_ / "Settings/b.json", kIntakeSettingText);
  {
    const auto stop = stop_while_looking_at("Settings/a.json");
    // Listed in reverse, yet `a.json` is taken first because the paths are sorted. The stop
    // arrives while it is looked at and is noticed at the check before `b.json`.
    take_in_changed_paths(worker_, {"Settings/b.json", "Settings/a.json"}, kIntakeNow + 60'000);
  }
  // The file being read when the stop came is finished; the next one is not started.
  EXPECT_TRUE(worker_.model.settings.contains("a"));
  EXPECT_FALSE(worker_.model.settings.contains("b"));
  EXPECT_EQ(folder_index_record(worker_.manifest, "Settings/b.json"), nullptr);

  // The request stays set after the hook is gone, so a later call returns before its first path.
  take_in_changed_paths(worker_, {"Settings/b.json"}, kIntakeNow + 70'000);
  EXPECT_FALSE(worker_.model.settings.contains("b"));
}

}  // namespace
}  // namespace tw::folder
