/*
 * Drives folder rounds over a real engine and a temporary folder, then compares the files, the
 * stored entries and the worker's lists. A test starts a worker, whose start-up runs a first full
 * round, then changes files or data, moves the test clock and calls for another round. Watching is
 * off in the fixture's config, so a test that wants a round which is not full to notice a file
 * puts its path into changed_paths itself. Checks on entries go through stored_entry, which reads
 * the data afresh, so a stale worker model cannot hide a wrong result.
 */
#include "core/folder/thread/round.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/layout.h"
#include "core/folder/inbound/deletes.h"
#include "core/folder/model/folder_model_test_support.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/thread/round_test_support.h"
#include "core/folder/worker/problems.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

class FolderRoundTest : public RoundAccount {};

// Three rounds run here: the start-up, one that is not full and one that is. The later two must
// report nothing read or written, which shows that the worker does not take the files it wrote
// itself for edits by the person.
TEST_F(FolderRoundTest, TheFirstRoundWritesTheFolderAndItsRecordsAndAQuietRoundTouchesNothing) {
  const RoundSummary first = start_worker();
  ASSERT_TRUE(worker_);
  EXPECT_EQ(first.read, 0u);
  // A lower bound is enough, since the exact number depends on the seed; the list below names the
  // files that matter.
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
  // The test clock has not moved since it was made, so the round must have stamped exactly its
  // start value. A time taken from the system clock would fail here.
  EXPECT_EQ(status->last_sync_at, std::optional<int64_t>(kRoundClockStart));
  EXPECT_EQ(status->seq, first.seq);
  {
    // The shared status is read under its mutex, and the inner block lets the lock go before the
    // next round, which may need it to publish its own status.
    const std::lock_guard lock(shared_->mutex);
    EXPECT_EQ(shared_->status.seq, first.seq);
  }
  // A Hidden entry reaches the folder only sealed (the manifest names every item's file by id).
  for (const auto& [rel, bytes] : folder_contents(visible_)) {
    if (rel.starts_with(".tarnwick/")) continue;
    EXPECT_EQ(bytes.find(kPassHiddenTitle), std::string::npos) << rel;
    EXPECT_EQ(bytes.find(kPassHidden), std::string::npos) << rel;
  }

  // folder_contents leaves out the status, the problems file and the database copy, so the five
  // seconds that pass may show up in status.json without failing the comparison. The manifest is
  // compared, so a quiet round must leave its bytes alone too.
  const auto before = folder_contents(visible_);
  clock_.advance(5'000);
  const RoundSummary quiet = folder_round(*worker_, false);
  EXPECT_EQ(quiet.read, 0u);
  EXPECT_EQ(quiet.written, 0u);
  EXPECT_EQ(quiet.seq, first.seq);
  EXPECT_EQ(folder_contents(visible_), before);
  // A full round looks at the whole folder instead of the reported paths, and must still find that
  // the files match what was recorded.
  const RoundSummary quiet_full = folder_round(*worker_, true);
  EXPECT_EQ(quiet_full.read, 0u);
  EXPECT_EQ(quiet_full.written, 0u);
}

// The entry as the data holds it now (a fresh read, not the worker's model).
std::optional<core::EntryRow> stored_entry(core::Engine& engine, std::string_view id) {
  // The snapshot holds entries in the Trash as well, which is why callers look at deleted_at on
  // the row they get. An empty result means that the id was not in the snapshot, or that taking it
  // failed, which is also recorded as a test failure.
  auto snapshot = core::host_snapshot(engine, core::Actor::user(std::string(kPassDevice)));
  EXPECT_TRUE(snapshot) << snapshot.error().text();
  if (!snapshot) return std::nullopt;
  for (core::EntryRow& e : snapshot->entries) {
    // The row can be moved out because the snapshot belongs to this call and is dropped on return.
    if (e.id == id) return std::move(e);
  }
  return std::nullopt;
}

TEST_F(FolderRoundTest, AnEditedFileIsReadBackByTheFolderActorLabelledWithItsPath) {
  start_worker();
  ASSERT_TRUE(worker_);
  const std::string rel = "Collections/Books/Dune.md";
  std::string text = read_text(rel);
  // The newline in the search text ties the match to the whole title line. Its length is 12, the
  // count replaced below: seven characters up to and including the space, four for Dune and one
  // for the newline.
  const size_t at = text.find("title: Dune\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 12, "title: Dune Messiah\n");
  put_folder_text(visible_ / rel, text);
  const int64_t seq_before = worker_->model.seq;

  // Does the watcher's part: a round that is not full reads back the reported paths, so without
  // this line the edit would go unnoticed.
  worker_->changed_paths.insert(rel);
  clock_.advance(1'000);
  const RoundSummary round = folder_round(*worker_, false);
  EXPECT_EQ(round.read, 1u);
  EXPECT_GT(round.seq, seq_before);
  EXPECT_TRUE(worker_->changed_paths.empty());
  auto entry = stored_entry(*engine_, kPassDune);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->title, "Dune Messiah");
  bool by_folder = false;
  // The edit must be logged under the folder actor, with the file's path as the actor's name. One
  // such line is enough, so other lines from the same round do no harm.
  for (const core::LogRow& line : log_lines_after(*engine_, seq_before)) {
    if (line.actor_kind == schema::ActorKind::Folder && line.actor_name == rel) by_folder = true;
  }
  EXPECT_TRUE(by_folder);
  // The data did not change between the worker's write and the person's edit, so there is nothing
  // to conflict with and no copy may appear.
  EXPECT_FALSE(fs::exists(visible_ / ".tarnwick/conflicts"));

  // Its own effect read back is not read again.
  clock_.advance(1'000);
  EXPECT_EQ(folder_round(*worker_, false).read, 0u);
}

struct SettleCase {
  const char* name;
  bool put_back;       // the file is back before the settle delay ran out
  bool in_the_trash;   // what becomes of the entry
};

class FolderRoundSettleTest : public FolderRoundTest, public ::testing::WithParamInterface<SettleCase> {};

// The first round after the removal notes the file as missing. The next runs 1,000 ms later,
// inside the delay, and the third 2,000 ms after the first, past it, so a delete can be judged
// from then on. A file put back before the third round has its path reported again, and the
// waiting record must go.
TEST_P(FolderRoundSettleTest, AFileMissingForTheSettleDelayIsADeleteAndOneBackInTimeIsNot) {
  const SettleCase& c = GetParam();
  start_worker();
  ASSERT_TRUE(worker_);
  const std::string rel = "Collections/Books/Dune.md";
  const std::string text = read_text(rel);
  fs::remove(visible_ / rel);
  worker_->changed_paths.insert(rel);
  clock_.advance(100);
  folder_round(*worker_, false);
  EXPECT_TRUE(worker_->missing_since.contains(rel));
  clock_.advance(1'000);  // still within the 1.5 s
  folder_round(*worker_, false);
  // The optional is tested with ASSERT first, because the next line dereferences the result of a
  // second read.
  ASSERT_TRUE(stored_entry(*engine_, kPassDune));
  EXPECT_FALSE(stored_entry(*engine_, kPassDune)->deleted_at);
  if (c.put_back) {
    put_folder_text(visible_ / rel, text);
    worker_->changed_paths.insert(rel);
  }
  clock_.advance(1'000);
  folder_round(*worker_, false);
  // One more round, well past the delay, gives a late judgement the chance to show; both cases
  // must still have their outcome after it.
  clock_.advance(5'000);
  folder_round(*worker_, false);
  auto entry = stored_entry(*engine_, kPassDune);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->deleted_at.has_value(), c.in_the_trash);
  // The kept entry must still have its file, and for the trashed one no write pass may have
  // written the file again.
  EXPECT_EQ(fs::exists(visible_ / rel), !c.in_the_trash);
  EXPECT_TRUE(worker_->missing_since.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderRoundSettleTest,
                         ::testing::Values(SettleCase{"PutBack", true, false}, SettleCase{"StaysAway", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// No path is reported here, because the scan of a full round finds the gap by itself. With just
// 100 ms gone, the entry reaches the Trash because a full round does not wait for the delay.
TEST_F(FolderRoundTest, AFullRoundJudgesAMissingFileAtOnce) {
  start_worker();
  ASSERT_TRUE(worker_);
  fs::remove(visible_ / "Collections/Books/Dune.md");
  clock_.advance(100);  // far within the settle delay
  folder_round(*worker_, true);
  auto entry = stored_entry(*engine_, kPassDune);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->deleted_at);
  EXPECT_TRUE(worker_->missing_since.empty());
}

// A move shows up as one path gone and one path new. The file has to be matched with its entry at
// the new place, so that the entry changes collection under the same id instead of being deleted.
TEST_F(FolderRoundTest, AFileMovedToAnotherCollectionFolderIsReadThereAndItsOldPlaceIsNoDelete) {
  // An entry with no document text, so that a collection without the Notes property can take it.
  constexpr std::string_view kArrakis = "01890000-0000-7000-8000-000000000405";
  apply_as_person({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Arrakis"}})", kArrakis,
                               kPassBooks)});
  start_worker();
  ASSERT_TRUE(worker_);
  ASSERT_TRUE(fs::exists(visible_ / "Collections/Books/Arrakis.md"));
  ASSERT_TRUE(fs::exists(visible_ / "Collections/Novels"));
  fs::rename(visible_ / "Collections/Books/Arrakis.md", visible_ / "Collections/Novels/Arrakis.md");
  worker_->changed_paths.insert("Collections/Books/Arrakis.md");
  worker_->changed_paths.insert("Collections/Novels/Arrakis.md");
  clock_.advance(100);
  folder_round(*worker_, false);
  // This goes past the settle delay: had the old path been left waiting as a missing file, this
  // round would judge it and move the entry to the Trash.
  clock_.advance(2'000);
  folder_round(*worker_, false);
  auto entry = stored_entry(*engine_, kArrakis);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->deleted_at);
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

TEST_P(FolderRoundAgentsTest, WhatTheBriefShowsMarksAgentsFileInTheSameRound) {
  const AgentsMarkCase& c = GetParam();
  apply_as_person({fmt::format(R"({{"op":"createCollection","id":"{}","name":"Memory"}})", kMemoryCollection)});
  start_worker();
  ASSERT_TRUE(worker_);
  // Read after the start-up, which has already taken in the Memory collection and built the brief.
  // What is counted from here on comes from the case's one command.
  const int before = *brief_builds_;
  apply_as_person({c.command});
  clock_.advance(1'000);
  folder_round(*worker_, false);
  // Builds are counted instead of comparing the file, because the test's brief has fixed parts and
  // a rebuild could give the very same text.
  EXPECT_EQ(*brief_builds_ - before, c.rebuilt ? 1 : 0);
  // This holds for both outcomes: a rebuild clears the mark, and a command that needs no rebuild
  // must not leave one behind.
  EXPECT_FALSE(worker_->agents_dirty);
}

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
  // Each function marks one field of a fresh PendingWork, so a field the check overlooks fails
  // under its index, from 0 for entries to 6 for the full rewrite. A new field that counts as work
  // needs its own line here.
  const std::vector<void (*)(PendingWork&)> marks = {
      [](PendingWork& p) { p.entries.insert("e"); },      [](PendingWork& p) { p.collections.insert("c"); },
      [](PendingWork& p) { p.settings.insert("s"); },     [](PendingWork& p) { p.chats.insert("h"); },
      [](PendingWork& p) { p.moved.insert("m"); },        [](PendingWork& p) { p.sealed_attachments.insert("a"); },
      [](PendingWork& p) { p.full_rewrite = true; },
  };
  for (size_t i = 0; i < marks.size(); ++i) {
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
  // The file gets its time from the system while the worker goes by the test clock, so the clock
  // is set relative to the file's own stamp. Otherwise the file's age would depend on when the
  // test runs.
  const auto stamp = file_stamp(csv);
  ASSERT_TRUE(stamp);
  const size_t entries_before = worker_->model.entries.size();

  // Not marked: a round that is not full does not look.
  clock_.set(stamp->mtime_ms + 5'000);
  worker_->inbox_dirty = false;
  folder_round(*worker_, false);
  EXPECT_TRUE(fs::exists(csv));

  // Marked, but the file is younger than two seconds: it waits and the mark stays.
  clock_.set(stamp->mtime_ms + 500);
  worker_->inbox_dirty = true;
  folder_round(*worker_, false);
  EXPECT_TRUE(fs::exists(csv));
  EXPECT_TRUE(worker_->inbox_dirty);

  // At 2,500 ms the file is old enough, and because the mark was kept, this round looks again
  // without anyone setting it.
  clock_.set(stamp->mtime_ms + 2'500);
  folder_round(*worker_, false);
  EXPECT_FALSE(fs::exists(csv));
  EXPECT_FALSE(worker_->inbox_dirty);
  EXPECT_TRUE(fs::is_directory(visible_ / "_inbox/imported"));
  // The CSV has a heading row and one data row, so the import adds exactly one entry, titled
  // Morning.
  EXPECT_EQ(worker_->model.entries.size(), entries_before + 1);
  // The new entry's file is written in the same round.
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Books/Morning.md"));
}

TEST_F(FolderRoundTest, SavingWritesAChangedManifestAndAMissingProblemsFileAndKeepsTheMarkOnFailure) {
  start_worker();
  ASSERT_TRUE(worker_);
  const fs::path manifest = visible_ / std::string(kManifestPath);
  const fs::path problems = visible_ / std::string(kProblemsFilePath);

  // Nothing marks the problem list as changed here; the absent file alone must be reason enough to
  // write it.
  fs::remove(problems);
  write_problems_and_manifest(*worker_);
  EXPECT_TRUE(fs::exists(problems));

  const std::string saved = read_text(kManifestPath);
  // The record is removed in memory and the change marked by hand, because the save goes by that
  // mark. The last two checks then show that this state reached the disk, and not the earlier one.
  worker_->manifest.files.erase("CLAUDE.md");
  worker_->manifest_changed = true;
  // A folder where the manifest should be: the save fails and tries again next time.
  fs::remove(manifest);
  // The inner folder keeps the outer one from being empty, so a file cannot simply be renamed over
  // it and the save has to fail.
  fs::create_directories(manifest / "blocker");
  write_problems_and_manifest(*worker_);
  EXPECT_TRUE(worker_->manifest_changed);
  fs::remove_all(manifest);
  // The mark is not set again: the one kept through the failed save must bring about this attempt,
  // and success clears it.
  write_problems_and_manifest(*worker_);
  EXPECT_FALSE(worker_->manifest_changed);
  EXPECT_NE(read_text(kManifestPath), saved);
  EXPECT_EQ(read_text(kManifestPath).find("CLAUDE.md"), std::string::npos);
}

// What brings a trashed entry back, made by another engine handle on the same data, as another
// program would.
enum class BringBack { Undo, Restore };

struct BringBackCase {
  const char* name;
  BringBack how;
};

class FolderRoundBringBackTest : public FolderRoundTest, public ::testing::WithParamInterface<BringBackCase> {
 protected:
  // Hands the other handle's commits to the worker's engine now, rather than at its next poll.
  void deliver_other_writes() {
    // Without this poll, the next round could run before the worker's engine knows of the entry
    // brought back, and the result would depend on timing.
    auto polled = core::poll_other_writes(*engine_->shared());
    ASSERT_TRUE(polled) << polled.error().text();
  }
};

// A file the worker could not take in holds its entry back from the write pass. Once the person
// deletes that file, the entry goes to the Trash; brought back from there, it gets its file again
// at the next round, and the problem of a file that is gone is gone too.
TEST_P(FolderRoundBringBackTest, AnEntryBroughtBackGetsItsFileAgainAfterItsRefusedFileWasDeleted) {
  start_worker();
  ASSERT_TRUE(worker_);
  const std::string rel = "Collections/Books/Dune.md";
  std::string text = read_text(rel);
  const size_t at = text.find("title: Dune\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at, "title: Dune twice\n");  // a key twice: the file cannot be taken in
  put_folder_text(visible_ / rel, text);
  worker_->changed_paths.insert(rel);
  clock_.advance(1'000);
  folder_round(*worker_, false);
  ASSERT_TRUE(find_problem(worker_->problems, "file:" + rel));

  // Taken after the round that refused the edit, so the log lines above this seq come from the
  // delete and its group can be picked out.
  const int64_t seq_before = last_log_seq();
  fs::remove(visible_ / rel);
  worker_->changed_paths.insert(rel);
  clock_.advance(1'000);
  // This round starts the wait for the missing file and the next one judges it. After a single
  // round the delete would still be pending.
  folder_round(*worker_, false);
  clock_.advance(2'000);  // past the settle delay: the delete is judged
  folder_round(*worker_, false);
  auto trashed = stored_entry(*engine_, kPassDune);
  ASSERT_TRUE(trashed && trashed->deleted_at);
  EXPECT_EQ(find_problem(worker_->problems, "file:" + rel), nullptr);
  std::string delete_group;
  // Each pass overwrites the last, so what remains is the group of the newest line, which is what
  // undo takes.
  for (const core::LogRow& line : log_lines_after(*engine_, seq_before)) delete_group = line.group_id;
  ASSERT_FALSE(delete_group.empty());

  auto other = core::Engine::open_at({data_, std::string(kPassDevice)});
  ASSERT_TRUE(other) << other.error().text();
  const core::Actor person = core::Actor::user(std::string(kPassDevice));
  // Undo goes by the log group of the delete and restore by the entry's id; both must lead to the
  // same checks below.
  if (GetParam().how == BringBack::Undo) {
    auto undone = core::undo_write(*other, person, delete_group);
    ASSERT_TRUE(undone) << undone.error().text();
  } else {
    auto restored = core::apply_commands(
        *other, person, std::nullopt,
        pass_commands({fmt::format(R"({{"op":"restoreEntry","id":"{}"}})", kPassDune)}));
    ASSERT_TRUE(restored) << restored.error().text();
  }
  other->close();
  deliver_other_writes();
  clock_.advance(1'000);
  folder_round(*worker_, false);
  ASSERT_TRUE(fs::exists(visible_ / rel));
  // The file is gone by now, so its body has to come from the data. Finding the text shows that
  // the entry's content was written and not just its properties.
  EXPECT_NE(read_text(rel).find("Spice."), std::string::npos) << read_text(rel);
  EXPECT_TRUE(worker_->problems.by_key.empty());
  // Comparing with what the writer gives for an empty list keeps the test free of that file's
  // wording.
  EXPECT_EQ(read_text(kProblemsFilePath), write_problems_file({}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderRoundBringBackTest,
                         ::testing::Values(BringBackCase{"Undo", BringBack::Undo},
                                           BringBackCase{"RestoreFromTrash", BringBack::Restore}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderRoundTest, ANewFileThatCouldNotBeTakenInLeavesNoProblemOnceItIsDeleted) {
  start_worker();
  ASSERT_TRUE(worker_);
  const std::string rel = "Collections/Books/Stray.md";
  // The title key stands twice, so no entry is made from this file and nothing has to go to the
  // Trash later.
  put_folder_text(visible_ / rel, "---\ntitle: Stray\ntitle: Stray again\n---\n");
  worker_->changed_paths.insert(rel);
  clock_.advance(1'000);
  folder_round(*worker_, false);
  ASSERT_TRUE(find_problem(worker_->problems, "file:" + rel));
  fs::remove(visible_ / rel);
  worker_->changed_paths.insert(rel);
  clock_.advance(1'000);
  // One round is enough: no entry stands behind the file, so the problem goes at once, though just
  // 1,000 ms of the settle delay could have passed.
  const RoundSummary round = folder_round(*worker_, false);
  EXPECT_EQ(round.problems, 0u);
  EXPECT_EQ(read_text(kProblemsFilePath), write_problems_file({}));
}

// A worker started on a folder where the problems of an earlier worker have been mended in the
// meantime says what its own list says, in problems.md as in status.json.
TEST_F(FolderRoundTest, ANewWorkerWritesProblemsFileFromItsOwnListAtTheEndOfItsFirstRound) {
  start_worker();
  ASSERT_TRUE(worker_);
  const std::string rel = "Collections/Books/Dune.md";
  const std::string good = read_text(rel);
  std::string bad = good;
  bad.insert(bad.find("title: Dune\n"), "title: Dune twice\n");
  put_folder_text(visible_ / rel, bad);
  worker_->changed_paths.insert(rel);
  clock_.advance(1'000);
  folder_round(*worker_, false);
  ASSERT_NE(read_text(kProblemsFilePath).find("`" + rel + "`"), std::string::npos) << read_text(kProblemsFilePath);

  // Mended while no worker runs; the next worker has nothing to note and nothing to clear.
  stop_listening_for_log_lines(*worker_);
  worker_.reset();
  // The exact bytes that the first worker wrote go back, so the next worker finds no edit in this
  // file.
  put_folder_text(visible_ / rel, good);
  clock_.advance(60'000);
  const RoundSummary first = start_worker();
  ASSERT_TRUE(worker_);
  EXPECT_EQ(first.problems, 0u);
  auto status = read_folder_status(visible_, [](const fs::path& p) { return platform::read_whole_file(p); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->problems, 0u);
  // The problems file on disk still names the book until this round ends. The new worker must
  // replace it although its own list was empty from the start.
  EXPECT_EQ(read_text(kProblemsFilePath), write_problems_file({}));
}

// Entry files of a collection of 25 deleted at once: 3 of them is more than a tenth.
class FolderRoundManyDeletesTest : public FolderRoundTest {
 protected:
  // Keep the two counts in step: a tenth of 25 is 2.5, which 3 deletes exceed, whereas 3 of 30
  // would be no more than a tenth.
  static constexpr int kNovelCount = 25;
  static constexpr int kDeleted = 3;

  // The base set-up opens the engine and seeds the account, so it has to run first. The novels are
  // added before any worker exists, so the first round already writes their files.
  void SetUp() override {
    FolderRoundTest::SetUp();
    std::vector<std::string> texts;
    for (int i = 0; i < kNovelCount; ++i) {
      // The two-digit index completes the id, so novel 7 gets one ending in 0907. novel_id builds
      // the same string, and the two patterns must stay alike.
      texts.push_back(fmt::format(
          R"({{"op":"createEntry","id":"01890000-0000-7000-8000-0000000009{:02d}","collectionId":"{}","title":"Novel {}"}})",
          i, kPassNovels, i));
    }
    auto made = core::apply_commands(*engine_, core::Actor::user(std::string(kPassDevice)), std::nullopt,
                                     pass_commands(texts));
    ASSERT_TRUE(made) << made.error().text();
  }

  // The file is named after the entry's title, so this has to follow the title pattern used in
  // SetUp.
  static std::string novel_path(int i) { return fmt::format("Collections/Novels/Novel {}.md", i); }
  static std::string novel_id(int i) { return fmt::format("01890000-0000-7000-8000-0000000009{:02d}", i); }

  void delete_novel_files() {
    for (int i = 0; i < kDeleted; ++i) {
      // fs::remove does not fail on a path that is absent, so without this check a file that was
      // not written would pass for a deleted one. A failed ASSERT ends this helper but not the
      // test that called it.
      ASSERT_TRUE(fs::exists(visible_ / novel_path(i))) << novel_path(i);
      fs::remove(visible_ / novel_path(i));
    }
  }

  // The deletes wait for the person: no file came back, no entry went to the Trash.
  void expect_paused() {
    // The pause has to be told alike in the worker's list, its problem, problems.md and
    // status.json. Files and entries are then checked separately, since a write pass could bring a
    // file back while its entry stays untouched, or the other way round.
    ASSERT_TRUE(worker_);
    EXPECT_EQ(worker_->paused_deletes.size(), static_cast<size_t>(kDeleted));
    const FolderProblem* problem = find_problem(worker_->problems, kPausedDeletesProblemKey);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->message,
              "3 entry files were deleted from the folder at once. Tarnwick paused before moving 3 entries to the "
              "Trash.");
    EXPECT_NE(read_text(kProblemsFilePath).find("## Waiting for you: deletes"), std::string::npos);
    auto status = read_folder_status(visible_, [](const fs::path& p) { return platform::read_whole_file(p); });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->paused_deletes, static_cast<uint64_t>(kDeleted));
    for (int i = 0; i < kDeleted; ++i) {
      EXPECT_FALSE(fs::exists(visible_ / novel_path(i))) << novel_path(i);
      auto entry = stored_entry(*engine_, novel_id(i));
      ASSERT_TRUE(entry);
      EXPECT_FALSE(entry->deleted_at);
    }
  }
};

TEST_F(FolderRoundManyDeletesTest, AFreshWorkerPausesFilesDeletedWhileNoWorkerRanAndNeverWritesThemBack) {
  start_worker();
  ASSERT_TRUE(worker_);
  stop_listening_for_log_lines(*worker_);
  worker_.reset();
  // The files go after the worker is gone, so no path is reported. The next worker has to find the
  // gaps in the full round of its start-up.
  delete_novel_files();

  clock_.advance(60'000);
  start_worker();
  expect_paused();
  // The round a `twk sync --wait` asks for, then every later worker: the same pause.
  clock_.advance(1'000);
  // A full round judges missing files at once, so it must keep to the pause instead of taking the
  // deletes as settled.
  folder_round(*worker_, true);
  expect_paused();
  clock_.advance(60'000);
  // This replaces the second worker, so the pause has to outlive the worker that found it.
  start_worker();
  expect_paused();
}

TEST_F(FolderRoundManyDeletesTest, ALiveWorkerKeepsPausedFilesAwayThroughARewriteOfEveryFile) {
  start_worker();
  ASSERT_TRUE(worker_);
  delete_novel_files();
  // The three paths are reported together, so the deletes are judged as one batch. The round after
  // 100 ms starts their wait and the one 2,000 ms later judges them.
  for (int i = 0; i < kDeleted; ++i) worker_->changed_paths.insert(novel_path(i));
  clock_.advance(100);
  folder_round(*worker_, false);
  clock_.advance(2'000);
  folder_round(*worker_, false);
  expect_paused();

  // A new property changes every file of the collection.
  apply_as_person({fmt::format(R"({{"op":"createProperty","id":"01890000-0000-7000-8000-000000000209","collectionId":"{}","name":"Pages","kind":"number"}})",
                               kPassNovels)});
  clock_.advance(1'000);
  // Shows that the rewrite took place; without it, the paused files staying away would prove
  // nothing.
  EXPECT_GT(folder_round(*worker_, false).written, 0u);
  clock_.advance(2'000);
  folder_round(*worker_, false);
  expect_paused();

  // Putting one back settles it; the other two still wait.
  put_folder_text(visible_ / novel_path(0), "---\nid: " + novel_id(0) + "\ntitle: Novel 0\n---\n");
  // The id line in the file ties it to novel 0, so reading it back must end the pause for that
  // entry alone and leave 3 - 1 = 2 waiting.
  worker_->changed_paths.insert(novel_path(0));
  clock_.advance(1'000);
  folder_round(*worker_, false);
  EXPECT_EQ(worker_->paused_deletes.size(), 2u);
  EXPECT_FALSE(worker_->paused_deletes.contains(novel_id(0)));
}

}  // namespace
}  // namespace tw::folder
