/*
 * Checks the set-up and the start-up steps on the test's own thread, with no folder thread
 * running. Tests either call set_up_worker, which stops after the set-up, or start_worker, which
 * also leaves the files of a first round, and then look at the worker's fields, its manifest and
 * the folder. To imitate an interrupted or restarted run, they change files, records or the
 * account between steps and call the next step directly.
 */
#include "core/folder/thread/folder_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/layout.h"
#include "core/folder/thread/round_test_support.h"
#include "core/folder/worker/problems.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

class FolderSetupTest : public RoundAccount {};

TEST_F(FolderSetupTest, SetUpMakesTheFoldersAndTheRequestKeyAndABadManifestStartsEmpty) {
  // Cut-off JSON stands for a damaged manifest; the set-up must succeed all the same.
  put_folder_text(visible_ / ".tarnwick/manifest.json", "{not json");
  set_up_worker();
  ASSERT_TRUE(worker_);
  for (std::string_view sub : {".tarnwick", "Collections", "Settings"}) {
    EXPECT_TRUE(fs::is_directory(visible_ / std::string(sub))) << sub;
  }
  EXPECT_EQ(worker_->canonical_root, fs::canonical(visible_));
  // The key lives beside the data when no app data folder is named.
  EXPECT_TRUE(fs::is_regular_file(data_ / "folder-request.key"));
  EXPECT_TRUE(worker_->manifest.files.empty());
  const FolderProblem* problem = find_problem(worker_->problems, "manifest");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->kind, ProblemKind::WriteFailed);
  EXPECT_EQ(problem->fix, "Nothing to do; Tarnwick rebuilt what it needs.");
  EXPECT_FALSE(problem->path);
  // The heartbeat starts at the set-up's own time, while a last full round of 0 means that none
  // has run yet.
  EXPECT_EQ(worker_->last_heartbeat_ms, kRoundClockStart);
  EXPECT_EQ(worker_->last_full_round_ms, 0);
  EXPECT_TRUE(worker_->agents_dirty && worker_->inbox_dirty && worker_->copy_due && worker_->owner);
  EXPECT_EQ(worker_->token, "token-a");
  EXPECT_EQ(worker_->actor.kind, schema::ActorKind::Folder);
  EXPECT_TRUE(worker_->model.entries.contains(std::string(kPassHidden)));
  // A listener id other than zero shows that the worker is subscribed.
  EXPECT_NE(worker_->log_listener, 0u);

  // The key goes to the app data folder when one is named.
  FolderConfig config = round_config();
  config.app_data_folder = dir_ / "appdata";
  set_up_worker(config);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "appdata/folder-request.key"));
}

TEST_F(FolderSetupTest, TheWorkerWritesTheFolderBriefWithNothingClosedToAi) {
  // The collection is closed to AI before the worker is made, so its name must not turn up
  // anywhere in the brief.
  apply_as_person({R"({"op":"createCollection","id":"01890000-0000-7000-8000-00000000c1a5","name":"Diary","ai":"none"})"});
  auto made = folder_thread_setup(*engine_, round_config(), shared_, "token-a");
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(made->brief_builder);
  auto parts = made->brief_builder(*engine_, core::Actor::user(std::string(kPassDevice)));
  // This worker was made directly and not through the fixture, so the test ends its subscription
  // itself, ahead of the assertions on `parts` that could leave early.
  stop_listening_for_log_lines(*made);
  ASSERT_TRUE(parts) << parts.error().text();
  ASSERT_FALSE(parts->empty());
  EXPECT_EQ(parts->back().id, "door");
  std::string all;
  for (const tools::BriefPart& p : *parts) all += p.text;
  // Finding Books proves that the brief does list collections; without it, the absence of Diary
  // would prove nothing.
  EXPECT_NE(all.find("- Books ("), std::string::npos) << all;
  EXPECT_EQ(all.find("Diary"), std::string::npos) << all;
  EXPECT_NE(all.find("You are an AI working through `twk` or this folder (key `twk`)."), std::string::npos) << all;
}

TEST_F(FolderSetupTest, AFolderThatCannotBeMadeFailsTheSetUpWithItsIoError) {
  // With a plain file as the folder's root, making the first folder below it fails. That is before
  // the subscription, so there is nothing to undo.
  put_folder_text(dir_ / "blocked", "a file where the folder should be");
  FolderConfig config = round_config();
  config.folder = dir_ / "blocked";
  auto made = folder_thread_setup(*engine_, config, shared_, "token-a");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, FolderErrorKind::Io);
}

TEST_F(FolderSetupTest, ReadOnlyComesFromTheConfigurationElseFromTheFoldersSettingsFile) {
  struct Case {
    std::optional<std::string> settings;  // .tarnwick/settings.json; none: no file
    std::optional<bool> configured;
    bool read_only;
  };
  // Without a configured value, only a JSON object with a boolean true gives Read-only: a string,
  // another key, an array and broken JSON all give false. The last two rows set the configuration
  // against the file: false beats a file that says true, and true needs no file.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false},
      {R"({"readOnly":true})", std::nullopt, true},
      {R"({"readOnly":false})", std::nullopt, false},
      {R"({"readOnly":"true"})", std::nullopt, false},
      {R"({"other":1})", std::nullopt, false},
      {R"([true])", std::nullopt, false},
      {R"({"readOnly":tru)", std::nullopt, false},
      {R"({"readOnly":true})", false, false},
      {std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    // The cases share one folder, so the file of the case before has to go. Removing a file that
    // isn't there is no error.
    fs::remove(visible_ / ".tarnwick/settings.json");
    if (c.settings) put_folder_text(visible_ / ".tarnwick/settings.json", *c.settings);
    FolderConfig config = round_config();
    config.read_only = c.configured;
    set_up_worker(config);
    ASSERT_TRUE(worker_);
    EXPECT_EQ(worker_->read_only, c.read_only) << c.settings.value_or("(no file)");
  }
}

TEST_F(FolderSetupTest, TheSweepRemovesTemporaryFilesFourLevelsDownAndFollowsNoLink) {
  // The second value says whether the sweep must remove the file. "Settings/ui/x/s.json.twk-tmp"
  // has four parts and is just within reach; the one under "y" has five and stays. "twk-tmp"
  // without its dot does not match the suffix.
  const std::vector<std::pair<std::string, bool>> files = {
      {"a.twk-tmp", true},
      {"Collections/Books/Dune.md.twk-tmp", true},
      {"Settings/ui/x/s.json.twk-tmp", true},
      {"Settings/ui/x/y/too-deep.twk-tmp", false},
      {"Collections/Books/Dune.md", false},
      {"Collections/Books/twk-tmp", false},
  };
  for (const auto& [rel, gone] : files) put_folder_text(visible_ / rel, "x");
  fs::create_directories(dir_ / "elsewhere");
  put_folder_text(dir_ / "elsewhere/kept.twk-tmp", "x");
  // Through the link, kept.twk-tmp would be only two parts down, so its survival shows that the
  // link was not followed and not that it lay too deep.
  fs::create_directory_symlink(dir_ / "elsewhere", visible_ / "linked");
  fs::create_directories(visible_ / "empty.twk-tmp");  // a folder, not a file

  // Three is the number of rows marked true; the folder with a matching name must not be counted.
  EXPECT_EQ(sweep_temp_files(fs::canonical(visible_)), 3u);
  for (const auto& [rel, gone] : files) EXPECT_EQ(fs::exists(visible_ / rel), !gone) << rel;
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere/kept.twk-tmp"));
  EXPECT_TRUE(fs::is_directory(visible_ / "empty.twk-tmp"));
}

TEST_F(FolderSetupTest, ClaudeFileIsWrittenWhenMissingOrOursAndOutdatedButNeverOverAPersonsFile) {
  const std::string ours(kClaudeFileText);
  // The text is spelled out here, so a change to the constant has to be made on purpose in both
  // places.
  EXPECT_EQ(ours, "# Your Tarnwick folder\n\nThe map of this folder is in AGENTS.md, imported here:\n@AGENTS.md\n");
  start_worker();
  ASSERT_TRUE(worker_);
  EXPECT_EQ(read_text("CLAUDE.md"), ours);
  ASSERT_NE(folder_index_record(worker_->manifest, "CLAUDE.md"), nullptr);
  EXPECT_EQ(folder_index_record(worker_->manifest, "CLAUDE.md")->kind, FileKind::Agents);

  struct Case {
    const char* name;
    std::optional<std::string> on_disk;  // none: removed
    bool recorded_as_written;            // the manifest's digest is the file's own
    std::string after;
  };
  const std::string old_text = "# Your Tarnwick folder\n\nAn older text.\n";
  const std::string persons = "My own notes for Claude.\n";
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false, ours},
      {"ours, outdated", old_text, true, ours},
      {"ours, current", ours, true, ours},
      {"ours, edited since", persons, false, persons},
  };
  // The cases run in order on one worker and one manifest, and each starts from the record the one
  // before left. "Edited since" depends on this: the record still holds the digest of the current
  // text, which the person's text does not match.
  for (const Case& c : cases) {
    fs::remove(visible_ / "CLAUDE.md");
    if (c.on_disk) {
      put_folder_text(visible_ / "CLAUDE.md", *c.on_disk);
      // Makes the record agree with the file, as if the worker itself had written this text
      // earlier.
      if (c.recorded_as_written) worker_->manifest.files["CLAUDE.md"].sha256 = decode_file_text(*c.on_disk).sha256;
    }
    keep_claude_file(*worker_);
    EXPECT_EQ(read_text("CLAUDE.md"), c.after) << c.name;
  }

  // A file the manifest never knew is the person's.
  folder_index_remove(worker_->manifest, "CLAUDE.md");
  put_folder_text(visible_ / "CLAUDE.md", old_text);
  keep_claude_file(*worker_);
  EXPECT_EQ(read_text("CLAUDE.md"), old_text);
}

TEST_F(FolderSetupTest, ARestartKeepsTheNamesTheFilesHaveWhileTheyStillFit) {
  constexpr std::string_view kFirstTwin = "01890000-0000-7000-8000-000000000501";
  constexpr std::string_view kSecondTwin = "01890000-0000-7000-8000-000000000502";
  apply_as_person({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Twin"}})", kFirstTwin,
                               kPassBooks)});
  // Two entries with the same title in one collection can't share a file name, so one of them gets
  // a longer stem.
  apply_as_person({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Twin"}})", kSecondTwin,
                               kPassBooks)});
  start_worker();
  ASSERT_TRUE(worker_);
  const auto second_place = entry_place(worker_->names, worker_->model, kSecondTwin);
  ASSERT_TRUE(second_place);
  const std::string second_file = "Collections/Books/" + second_place->stem + ".md";
  // Guards the test's own premise: if the second twin already had the plain name, the rest would
  // prove nothing.
  ASSERT_NE(second_place->stem, "Twin");
  ASSERT_TRUE(fs::exists(visible_ / second_file));
  const auto before = read_text(second_file);

  // While no worker runs, the first twin takes another title: a fresh claim would now give the
  // second one the plain name and move its file.
  stop_listening_for_log_lines(*worker_);
  worker_.reset();
  apply_as_person({fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Solo"}})", kFirstTwin)});

  // A new worker with empty names; what it knows of the old file names comes from the manifest
  // saved by the first one.
  set_up_worker();
  ASSERT_TRUE(worker_);
  // Called on its own so that the names can be checked before any are claimed. folder_start_up
  // runs it again, which must change nothing.
  adopt_manifest_names(worker_->model, worker_->manifest, worker_->names);
  const auto adopted = folder_index_entry_place(worker_->names, kSecondTwin);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->stem, second_place->stem);
  folder_start_up(*worker_);
  // Same path and same bytes: the second twin keeps its longer name although "Twin" is now free.
  EXPECT_EQ(read_text(second_file), before);
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Books/Solo.md"));
  EXPECT_FALSE(fs::exists(visible_ / "Collections/Books/Twin.md"));
}

TEST_F(FolderSetupTest, OnlyFilesExactlyAsTheWorkerWritesThemAreRecordedWhenTheirRecordWasLost) {
  start_worker();
  ASSERT_TRUE(worker_);
  const std::string dune = "Collections/Books/Dune.md";
  const std::string reader = "Collections/Books/Reader.md";
  const auto sealed = folder_index_lookup(worker_->manifest, FileKind::Sealed, kPassDiary);
  ASSERT_TRUE(sealed);
  // Copies, not references, because the records themselves are removed below.
  const FileRec dune_record = *folder_index_record(worker_->manifest, dune);
  const FileRec sealed_record = *folder_index_record(worker_->manifest, *sealed);
  // As after a kill before the manifest was saved: the files are there, their records are not.
  for (const std::string& rel : {dune, reader, *sealed}) folder_index_remove(worker_->manifest, rel);
  put_folder_text(visible_ / reader, read_text(reader) + "A line of the person's.\n");
  // A restarted worker has no cached digests either.
  worker_->seal_cache.clear();

  // Dune and the sealed copy. Reader has one line too many and fails the byte comparison, and the
  // other files still have their records.
  EXPECT_EQ(adopt_unrecorded_files(*worker_), 2u);
  ASSERT_NE(folder_index_record(worker_->manifest, dune), nullptr);
  EXPECT_EQ(folder_index_record(worker_->manifest, dune)->sha256, dune_record.sha256);
  // The base has to come back along with the digest, or the next edit of Dune would have nothing
  // to merge from.
  EXPECT_EQ(folder_index_record(worker_->manifest, dune)->base, dune_record.base);
  ASSERT_NE(folder_index_record(worker_->manifest, *sealed), nullptr);
  EXPECT_EQ(folder_index_record(worker_->manifest, *sealed)->kind, FileKind::Sealed);
  EXPECT_EQ(folder_index_record(worker_->manifest, *sealed)->sha256, sealed_record.sha256);
  // The changed file is not the worker's: the round reads it back, and with no earlier version
  // to merge from, the person's text is kept as a conflict copy.
  EXPECT_EQ(folder_index_record(worker_->manifest, reader), nullptr);
  clock_.advance(1'000);
  const RoundSummary round = folder_round(*worker_, true);
  // Only Reader is read back; the two adopted files now count as the worker's own.
  EXPECT_EQ(round.read, 1u);
  EXPECT_NE(find_problem(worker_->problems, "conflict:" + reader), nullptr);
  bool kept = false;
  for (const auto& [rel, bytes] : folder_contents(visible_)) {
    // Matches just the start of the name, up to the space after "Reader", since the rest of a
    // conflict copy's name is not what is tested.
    if (rel.starts_with(".tarnwick/conflicts/Reader ")) kept = bytes.find("A line of the person's.") != std::string::npos;
  }
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace tw::folder
