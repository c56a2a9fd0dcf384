/*
 * Runs folder_round on a worker over a real folder and a real engine, and checks both sides after
 * each round. start_worker does the first round; a test then changes a file or applies a command,
 * moves clock_ms_ by hand and calls the next round itself. Changed files are announced by
 * inserting their relative path into changed_paths, and inbox work by setting inbox_dirty. Delays
 * such as the settle time depend on how far the clock was moved between rounds, so the order of
 * clock steps and rounds matters.
 */
#include "core/folder/worker/round.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/layout.h"
#include "core/folder/model/folder_model_test_support.h"
#include "core/folder/worker/folder_setup.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/round_test_support.h"
#include "core/platform/whole_file.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

class FolderRoundTest : public RoundAccount {};

// The first round has nothing to read and only writes. Both kinds of later round, the ordinary and
// the full one, must then find nothing to do, or the worker would keep rewriting its own output.
TEST_F(FolderRoundTest, TheFirstRoundWritesTheFolderAndItsRecordsAndAQuietRoundTouchesNothing) {
  const RoundSummary first = start_worker();
  ASSERT_TRUE(worker_);
  EXPECT_EQ(first.read, 0u);
  EXPECT_GT(first.written, 5u);
  EXPECT_EQ(first.seq, worker_->model.seq);
  EXPECT_GT(first.seq, 0);
  for (std::string_view rel : {"Collections/Books/Dune.md", "Collections/Books/_collection.json",
                               "Collections/Books/_schema.md", "CLAUDE.md", ".tarnwick/manifest.json",
                               ".tarnwick/status.json", ".tarnwick/problems.md"}) {
    EXPECT_TRUE(fs::is_regular_file(visible_ / std::string(rel))) << rel;
  }
  EXPECT_TRUE(fs::is_directory(visible_ / "Settings"));
  auto status = read_folder_status(visible_, [](const fs::path& p) { return platform::read_whole_file(p); });
  ASSERT_TRUE(status);
  // The clock has not been moved since the fixture set it, so the time of the first sync is
  // exactly the start value.
  EXPECT_EQ(status->last_sync_at, std::optional<int64_t>(kRoundClockStart));
  EXPECT_EQ(status->seq, first.seq);
  {
    // The shared copy may be read only under its mutex. The block ends the lock before any further
    // round, which would take the same mutex to publish its status.
    const std::lock_guard lock(shared_->mutex);
    EXPECT_EQ(shared_->status.seq, first.seq);
  }
  // A Hidden entry reaches the folder only sealed (the manifest names every item's file by id).
  for (const auto& [rel, bytes] : folder_contents(visible_)) {
    if (rel.starts_with(".tarnwick/")) continue;
    EXPECT_EQ(bytes.find(kPassHiddenTitle), std::string::npos) << rel;
    EXPECT_EQ(bytes.find(kPassHidden), std::string::npos) << rel;
  }

  // Taken as path and bytes, so the comparison below catches a rewritten, added or removed file.
  // Entries under .tarnwick are part of it, although the loop above skips them.
  const auto before = folder_contents(visible_);
  clock_ms_ += 5'000;
  const RoundSummary quiet = folder_round(*worker_, false);
  EXPECT_EQ(quiet.read, 0u);
  EXPECT_EQ(quiet.written, 0u);
  EXPECT_EQ(quiet.seq, first.seq);
  EXPECT_EQ(folder_contents(visible_), before);
  const RoundSummary quiet_full = folder_round(*worker_, true);
  EXPECT_EQ(quiet_full.read, 0u);
  EXPECT_EQ(quiet_full.written, 0u);
}

// The entry as the data holds it now (a fresh read, not the worker's model).
std::optional<core::EntryRow> stored_entry(core::Engine& engine, std::string_view id) {
  auto snapshot = core::host_snapshot(engine, core::Actor::user(std::string(kPassDevice)));
  // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
  // function that returns one; the check after it does the early return.
  EXPECT_TRUE(snapshot) << snapshot.error().text();
  if (!snapshot) return std::nullopt;
  // A non-const reference lets the matching row be moved out of the snapshot, which is local and
  // ends with this call.
  for (core::EntryRow& e : snapshot->entries) {
    if (e.id == id) return std::move(e);
  }
  return std::nullopt;
}

TEST_F(FolderRoundTest, AnEditedFileIsReadBackByTheFolderActorLabelledWithItsPath) {
  start_worker();
  ASSERT_TRUE(worker_);
  const std::string rel = "Collections/Books/Dune.md";
  std::string text = read_text(rel);
  // The newline in the pattern makes sure that the whole title is matched. The pattern is 12
  // characters long, the length replaced below.
  const size_t at = text.find("title: Dune\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 12, "title: Dune Messiah\n");
  put_folder_text(visible_ / rel, text);
  const int64_t seq_before = worker_->model.seq;

  // Names the edited file for a round that is not full. The round uses the set up, as the check
  // for an empty set shows.
  worker_->changed_paths.insert(rel);
  clock_ms_ += 1'000;
  const RoundSummary round = folder_round(*worker_, false);
  EXPECT_EQ(round.read, 1u);
  EXPECT_GT(round.seq, seq_before);
  EXPECT_TRUE(worker_->changed_paths.empty());
  auto entry = stored_entry(*engine_, kPassDune);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->title, "Dune Messiah");
  bool by_folder = false;
  // Looks only at lines logged after the edit, so the ones from the first round can't satisfy the
  // check. One line must carry the Folder actor kind with the relative path as its name.
  for (const core::LogRow& line : log_lines_after(*engine_, seq_before)) {
    if (line.actor_kind == schema::ActorKind::Folder && line.actor_name == rel) by_folder = true;
  }
  EXPECT_TRUE(by_folder);
  EXPECT_FALSE(fs::exists(visible_ / ".tarnwick/conflicts"));

  // Its own effect read back is not read again.
  clock_ms_ += 1'000;
  EXPECT_EQ(folder_round(*worker_, false).read, 0u);
}

struct SettleCase {
  const char* name;
  bool put_back;       // the file is back before the settle delay ran out
  bool in_the_trash;   // what becomes of the entry
};

class FolderRoundSettleTest : public FolderRoundTest, public ::testing::WithParamInterface<SettleCase> {};

// The absence is noted in the round at 100 ms and the delay counts from there. The next round
// comes 1,000 ms later, short of 1,500, so the entry must be untouched. The one after comes at
// 2,000 ms, past the delay: a file still away is now a delete, while one put back in between has
// ended the wait.
TEST_P(FolderRoundSettleTest, AFileMissingForTheSettleDelayIsADeleteAndOneBackInTimeIsNot) {
  const SettleCase& c = GetParam();
  start_worker();
  ASSERT_TRUE(worker_);
  const std::string rel = "Collections/Books/Dune.md";
  const std::string text = read_text(rel);
  fs::remove(visible_ / rel);
  worker_->changed_paths.insert(rel);
  clock_ms_ += 100;
  folder_round(*worker_, false);
  EXPECT_TRUE(worker_->missing_since.contains(rel));
  clock_ms_ += 1'000;  // still within the 1.5 s
  folder_round(*worker_, false);
  ASSERT_TRUE(stored_entry(*engine_, kPassDune));
  EXPECT_FALSE(stored_entry(*engine_, kPassDune)->deleted_at);
  if (c.put_back) {
    put_folder_text(visible_ / rel, text);
    // The return has to be announced as well, like any other change on disk.
    worker_->changed_paths.insert(rel);
  }
  clock_ms_ += 1'000;
  folder_round(*worker_, false);
  // One more round, well past the delay, shows that the outcome holds: a restored file is not
  // deleted late, and a deleted entry's file is not written again.
  clock_ms_ += 5'000;
  folder_round(*worker_, false);
  auto entry = stored_entry(*engine_, kPassDune);
  ASSERT_TRUE(entry);
  // A delete sets deleted_at and keeps the row, which is why the entry must be found in both
  // cases.
  EXPECT_EQ(entry->deleted_at.has_value(), c.in_the_trash);
  EXPECT_EQ(fs::exists(visible_ / rel), !c.in_the_trash);
  EXPECT_TRUE(worker_->missing_since.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderRoundSettleTest,
                         ::testing::Values(SettleCase{"PutBack", true, false}, SettleCase{"StaysAway", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderRoundTest, AFileMovedToAnotherCollectionFolderIsReadThereAndItsOldPlaceIsNoDelete) {
  // An entry with no document text, so that a collection without the Notes property can take it.
  constexpr std::string_view kArrakis = "01890000-0000-7000-8000-000000000405";
  apply_as_person({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Arrakis"}})", kArrakis,
                               kPassBooks)});
  start_worker();
  ASSERT_TRUE(worker_);
  ASSERT_TRUE(fs::exists(visible_ / "Collections/Books/Arrakis.md"));
  // fs::rename does not create directories, so the target folder has to exist from the first
  // round.
  ASSERT_TRUE(fs::exists(visible_ / "Collections/Novels"));
  fs::rename(visible_ / "Collections/Books/Arrakis.md", visible_ / "Collections/Novels/Arrakis.md");
  // A move shows up as two changes, a path gone and a path new, and both are marked.
  worker_->changed_paths.insert("Collections/Books/Arrakis.md");
  worker_->changed_paths.insert("Collections/Novels/Arrakis.md");
  clock_ms_ += 100;
  folder_round(*worker_, false);
  // Goes past the 1.5 s settle delay. If the old path were still counted as missing, this round
  // would put the entry in the trash.
  clock_ms_ += 2'000;
  folder_round(*worker_, false);
  auto entry = stored_entry(*engine_, kArrakis);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->deleted_at);
  // The entry keeps its id and changes its collection, so the move is neither a delete nor a new
  // entry.
  EXPECT_EQ(entry->collection_id, kPassNovels);
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Novels/Arrakis.md"));
  EXPECT_FALSE(fs::exists(visible_ / "Collections/Books/Arrakis.md"));
  EXPECT_FALSE(fs::exists(visible_ / ".tarnwick/conflicts"));
  EXPECT_TRUE(worker_->problems.by_key.empty());
}

struct AgentsMarkCase {
  const char* name;
  std::string command;  // applied by the person between two rounds
  bool rebuilt;         // AGENTS.md is rebuilt in the next round that is not full
};

constexpr std::string_view kMemoryCollection = "01890000-0000-7000-8000-000000000004";

class FolderRoundAgentsTest : public FolderRoundTest, public ::testing::WithParamInterface<AgentsMarkCase> {};

// Counts brief builds around a single round that is not full: one when the command touches what
// the brief shows, none otherwise. In both cases agents_dirty must be clear afterwards, so the
// mark is set and used up within that round.
TEST_P(FolderRoundAgentsTest, WhatTheBriefShowsMarksAgentsFileInTheSameRound) {
  const AgentsMarkCase& c = GetParam();
  // Created before the worker starts, so that the new collection belongs to the first round and
  // can't cause the rebuild being counted.
  apply_as_person({fmt::format(R"({{"op":"createCollection","id":"{}","name":"Memory"}})", kMemoryCollection)});
  start_worker();
  ASSERT_TRUE(worker_);
  // Read after start_worker, so builds made by the first round are left out of the difference.
  const int before = *brief_builds_;
  apply_as_person({c.command});
  clock_ms_ += 1'000;
  folder_round(*worker_, false);
  EXPECT_EQ(*brief_builds_ - before, c.rebuilt ? 1 : 0);
  EXPECT_FALSE(worker_->agents_dirty);
}

// The cases pair up: a privacy setting against another setting, and a change in the Memory
// collection against one in Books. Renaming a collection rebuilds the file even though no entry
// changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRoundAgentsTest,
    ::testing::Values(
        AgentsMarkCase{"PrivacySetting", R"({"op":"setSetting","key":"privacy","json":{"version":1,"share":false}})",
                       true},
        AgentsMarkCase{"OtherSetting", R"({"op":"setSetting","key":"sidebar","json":{"version":1,"width":5}})", false},
        AgentsMarkCase{"EntryInMemory",
                       fmt::format(R"({{"op":"createEntry","id":"01890000-0000-7000-8000-000000000601","collectionId":"{}","title":"Likes tea"}})",
                                   kMemoryCollection),
                       true},
        // A new entry marks its collection, so only an edit of an entry elsewhere shows the rule.
        AgentsMarkCase{"EditInBooks",
                       fmt::format(R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"More spice."}}}})",
                                   kPassDune, kPassNotes),
                       false},
        AgentsMarkCase{"CollectionRenamed",
                       fmt::format(R"({{"op":"updateCollection","id":"{}","name":"Library"}})", kPassNovels), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderRoundMarks, PendingWorkIsEmptyOnlyWithNoSetAndNoFullRewrite) {
  EXPECT_TRUE(pending_work_empty(PendingWork{}));
  PendingWork line_only;
  line_only.line_applied = true;  // does not count
  EXPECT_TRUE(pending_work_empty(line_only));
  // Each function sets exactly one field. A new field that counts as pending work needs its own
  // line here, or leaving it out of pending_work_empty would go unnoticed.
  const std::vector<void (*)(PendingWork&)> marks = {
      [](PendingWork& p) { p.entries.insert("e"); },      [](PendingWork& p) { p.collections.insert("c"); },
      [](PendingWork& p) { p.settings.insert("s"); },     [](PendingWork& p) { p.chats.insert("h"); },
      [](PendingWork& p) { p.moved.insert("m"); },        [](PendingWork& p) { p.sealed_attachments.insert("a"); },
      [](PendingWork& p) { p.full_rewrite = true; },
  };
  for (size_t i = 0; i < marks.size(); ++i) {
    // A fresh value for each mark, so an earlier one can't hide a field that is not looked at.
    PendingWork p;
    marks[i](p);
    EXPECT_FALSE(pending_work_empty(p)) << i;
  }
}

TEST_F(FolderRoundTest, TheInboxIsLookedIntoWhenMarkedAndAFileStillBeingWrittenWaits) {
  start_worker();
  ASSERT_TRUE(worker_);
  const fs::path csv = visible_ / "_inbox/Books/Runs.csv";
  put_folder_text(csv, "title\nMorning\n");
  // The file system stamps the file with real time, while the worker goes by clock_ms_. The test
  // therefore sets the clock relative to this stamp, at 5,000, 500 and 2,500 ms after it.
  const auto stamp = file_stamp(csv);
  ASSERT_TRUE(stamp);
  const size_t entries_before = worker_->model.entries.size();

  // Not marked: a round that is not full does not look.
  clock_ms_ = stamp->mtime_ms + 5'000;
  // At 5,000 ms the file is old enough to be taken, so only the cleared mark keeps the round away
  // from it.
  worker_->inbox_dirty = false;
  folder_round(*worker_, false);
  EXPECT_TRUE(fs::exists(csv));

  // Marked, but the file is younger than two seconds: it waits and the mark stays.
  clock_ms_ = stamp->mtime_ms + 500;
  worker_->inbox_dirty = true;
  folder_round(*worker_, false);
  EXPECT_TRUE(fs::exists(csv));
  EXPECT_TRUE(worker_->inbox_dirty);

  // The mark is not set again: it was kept by the round that had to wait, and at 2,500 ms the file
  // is past the two seconds.
  clock_ms_ = stamp->mtime_ms + 2'500;
  folder_round(*worker_, false);
  EXPECT_FALSE(fs::exists(csv));
  EXPECT_FALSE(worker_->inbox_dirty);
  EXPECT_TRUE(fs::is_directory(visible_ / "_inbox/imported"));
  // The CSV has a header and one row, which makes one entry.
  EXPECT_EQ(worker_->model.entries.size(), entries_before + 1);
  // The new entry's file is written in the same round.
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Books/Morning.md"));
}

TEST_F(FolderRoundTest, SavingWritesAChangedManifestAndAMissingProblemsFileAndKeepsTheMarkOnFailure) {
  start_worker();
  ASSERT_TRUE(worker_);
  const fs::path manifest = visible_ / std::string(kManifestPath);
  const fs::path problems = visible_ / std::string(kProblemsFilePath);

  // Nothing in the worker's state is changed, so the file's absence alone must make the save write
  // it.
  fs::remove(problems);
  write_problems_and_manifest(*worker_);
  EXPECT_TRUE(fs::exists(problems));

  const std::string saved = read_text(kManifestPath);
  worker_->manifest.files.erase("CLAUDE.md");
  // The index was edited directly, so the flag that asks for a save has to be set by hand.
  worker_->manifest_changed = true;
  // A folder where the manifest should be: the save fails and tries again next time.
  fs::remove(manifest);
  // The child makes the directory non-empty, so it can't be replaced by a file.
  fs::create_directories(manifest / "blocker");
  write_problems_and_manifest(*worker_);
  EXPECT_TRUE(worker_->manifest_changed);
  fs::remove_all(manifest);
  write_problems_and_manifest(*worker_);
  // The flag is cleared only by a save that succeeded; cleared after the failed one, the change
  // would never have reached the disk.
  EXPECT_FALSE(worker_->manifest_changed);
  EXPECT_NE(read_text(kManifestPath), saved);
  EXPECT_EQ(read_text(kManifestPath).find("CLAUDE.md"), std::string::npos);
}

}  // namespace
}  // namespace tw::folder
