/*
 * Checks what deleting files from the visible folder does to the data, by removing real files,
 * marking their paths as missing and running the deleted-files step with a chosen time. Each test
 * first writes a folder from the engine, so that the files have the records the step judges by,
 * then compares the model, its sequence number, the index records and the problem list with what
 * they were. The fixture's worker holds all state between steps: changes made through the engine
 * reach its model only once messages are taken in, and files return only when a write pass runs.
 * Entry deletes are covered first, then Read-only, settings, designs and an unlisted folder.
 */
#include "core/folder/inbound/deletes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/outbound/write_pass_test_support.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/status_file.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDeletesNow = 1'800'000'000'000;
// Exactly the settle delay after the files went missing: at 1,500 ms a path is due, at 1,499 ms it
// is not, which AFilePutBackWithinTheSettleDelayIsNotADelete pins down.
constexpr int64_t kDeletesSettled = kDeletesNow + 1'500;

// A collection a test adds: `size` entries, entries 1..children below entry 0, the files of the
// first `files` entries written.
struct NewCollection {
  size_t size = 0;
  // At most `size`: the tests index the returned ids up to this count.
  size_t files = 0;
  // Less than `size`, since entry 0 is the parent. The children may lie beyond `files`; they then
  // exist in the data alone and still go with their parent.
  size_t children = 0;
};

// A written folder on a real engine, with ways to add collections, delete their files as a
// person would, and run the deleted-files step as the round does once the settle delay passed.
class DeletedFilesTest : public test_support::WritePassAccount {
 protected:
  // A fatal failure in the base SetUp returns only from that function, so it is checked here
  // before the folder is written with a half-made account.
  void SetUp() override {
    WritePassAccount::SetUp();
    if (HasFatalFailure()) return;
    write_folder(worker_, kDeletesNow);
  }

  // New collections. Only the first `files` entries of each get their files and records (writing large collections whole
  // would only slow the test: a new collection makes the pass write every file, so the rest are
  // added after it, in the data alone). Gives each collection's entry ids.
  std::vector<std::vector<std::string>> add_collections(std::string_view name, const std::vector<NewCollection>& news) {
    std::vector<std::string> written_now;
    std::vector<std::string> later;
    std::vector<std::vector<std::string>> ids(news.size());
    for (size_t c = 0; c < news.size(); ++c) {
      // The counters go up before use and run on across calls, so a test can add several
      // collections without repeating an id.
      const std::string collection = fmt::format("01890000-0000-7000-9000-{:012x}", ++collections_made_);
      written_now.push_back(fmt::format(R"({{"op":"createCollection","id":"{}","name":"{} {}"}})", collection, name, c));
      for (size_t i = 0; i < news[c].size; ++i) {
        ids[c].push_back(fmt::format("01890000-0000-7000-a000-{:012x}", ++entries_made_));
        // The id of entry 0 was pushed just above or in an earlier turn, so `front()` is valid.
        // Entry 0 is also created first, in the first batch whenever `files` is at least 1, so the
        // parent exists before a child names it.
        const std::string parent =
            i >= 1 && i <= news[c].children ? fmt::format(R"(,"parentId":"{}")", ids[c].front()) : "";
        (i < news[c].files ? written_now : later)
            .push_back(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{} {} {}"{}}})",
                                   ids[c].back(), collection, name, c, i, parent));
      }
    }
    write_as_person(std::move(written_now));
    // This pass has to run between the two batches: it gives the first `files` entries their files
    // and records while the rest are not in the data yet.
    write_folder(worker_, kDeletesNow);
    if (!later.empty()) {
      write_as_person(std::move(later));
      // Drops the work left for the second batch, so that a later pass is not asked to write the
      // files this helper left out.
      worker_.pending = PendingWork{};
    }
    return ids;
  }
  std::vector<std::string> add_collection(std::string_view name, size_t size) {
    return add_collections(name, {{.size = size, .files = size}}).front();
  }

  // Commits through the engine as the user, then brings the worker's model up to date. Without the
  // second step the deletes would be counted against collections the model does not have. A failed
  // assertion ends only this helper, not the calling test.
  void write_as_person(std::vector<std::string> texts) {
    auto r = core::apply_commands(*engine_, core::Actor::user(std::string(test_support::kPassDevice)), std::nullopt,
                                  test_support::pass_commands(texts));
    ASSERT_TRUE(r) << r.error().text();
    take_in_messages(worker_);
  }

  std::string path_of(std::string_view entry_id) {
    auto path = entry_file_path(worker_.names, worker_.model, entry_id);
    // A non-fatal check, because a fatal one returns without a value and cannot stand in a
    // function that returns a string. On failure the empty path goes back to the caller.
    EXPECT_TRUE(path) << entry_id;
    return path.value_or("");
  }

  // What the intake leaves for a file found gone: the file removed, the path missing since now.
  void delete_file(const std::string& rel) {
    // `remove` gives false when there was no file, so a test that picks an entry whose file was
    // never written fails here instead of judging a path that never existed.
    ASSERT_TRUE(fs::remove(visible_ / rel)) << rel;
    worker_.missing_since[rel] = kDeletesNow;
  }

  // Keeps the order of a round: choose the due paths, act on them, then look after the pause. A
  // pause begun by the second step therefore passes through its upkeep at once and must survive
  // it, as its files are still gone and its entries live.
  void judge_deletes(int64_t now_ms = kDeletesSettled, bool full = false) {
    handle_deleted_paths(worker_, deleted_candidates(worker_, now_ms, full), now_ms);
    settle_paused_deletes(worker_, worker_.paused_deletes, worker_.pending, worker_.problems, now_ms);
  }

  bool in_trash(std::string_view id) const {
    // An entry in the Trash stays in the model with its deletion time set. `at` throws for an id
    // the model does not hold, so a lost entry is not mistaken for one that is live.
    return worker_.model.entries.at(std::string(id)).deleted_at.has_value();
  }

  std::vector<core::LogRow> log_lines_after(int64_t seq) { return test_support::log_lines_after(*engine_, seq); }

  size_t collections_made_ = 0;
  size_t entries_made_ = 0;
};

// The two counts differ when children go along: one deleted file whose entry has 12 children reads
// as 1 file and 13 entries.
std::string paused_message(size_t files, size_t entries) {
  return fmt::format(
      "{} entry files were deleted from the folder at once. Tarnwick paused before moving {} entries to the Trash.",
      files, entries);
}

struct DeletesCase {
  std::string_view name;
  std::vector<NewCollection> collections;  // `files` of each are deleted
  bool paused;
  size_t entries_going;  // entries the deletes take, children included
};

// Deleting entry files of collections of given sizes: the deletes are applied as one undo group
// or all wait for the person. An entry counts with its live children, which its delete takes.
const DeletesCase kDeletesCases[] = {
    {"TwoOfFive", {{.size = 5, .files = 2}}, false, 2},
    {"ThreeOf25", {{.size = 25, .files = 3}}, true, 3},
    {"ThreeOf30", {{.size = 30, .files = 3}}, false, 3},
    {"FiftyOneOverLargeCollections", {{.size = 260, .files = 26}, {.size = 260, .files = 25}}, true, 51},
    {"FiftyOverLargeCollections", {{.size = 260, .files = 25}, {.size = 260, .files = 25}}, false, 50},
    {"OneFileOfAnEntryWith12Children", {{.size = 30, .files = 1, .children = 12}}, true, 13},
    {"OneFileOfAnEntryWith2ChildrenIn30", {{.size = 30, .files = 1, .children = 2}}, false, 3},
    {"AParentAndItsTwoChildrenDeletedCountOnce", {{.size = 5, .files = 3, .children = 2}}, true, 3},
    {"FiveFilesWith10ChildrenEachOverFiveCollections",
     {{.size = 120, .files = 1, .children = 10},
      {.size = 120, .files = 1, .children = 10},
      {.size = 120, .files = 1, .children = 10},
      {.size = 120, .files = 1, .children = 10},
      {.size = 120, .files = 1, .children = 10}},
     true,
     55},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures;
// without it the parameter would be shown as raw bytes.
void PrintTo(const DeletesCase& c, std::ostream* os) { *os << c.name; }

class DeletedEntryFilesTest : public DeletedFilesTest, public ::testing::WithParamInterface<DeletesCase> {};

TEST_P(DeletedEntryFilesTest, GoToTheTrashTogetherOrWaitForThePerson) {
  const DeletesCase& c = GetParam();
  std::vector<std::string> deleted_ids;
  std::vector<std::string> going_ids;
  std::vector<std::string> paths;
  const auto ids = add_collections("Shelf", c.collections);
  for (size_t k = 0; k < ids.size(); ++k) {
    const NewCollection& part = c.collections[k];
    for (size_t i = 0; i < part.files; ++i) {
      deleted_ids.push_back(ids[k][i]);
      paths.push_back(path_of(ids[k][i]));
    }
    // Children directly follow entry 0, so the entries that go are always a run from the start:
    // the deleted files or the parent with its children, whichever reaches further. With 1 file
    // and 12 children that is max(1, 13) = 13; with 3 files and 2 children, max(3, 3) = 3.
    for (size_t i = 0; i < std::max(part.files, part.children + 1); ++i) going_ids.push_back(ids[k][i]);
  }
  // Holds the table to its own numbers, so that a wrong `entries_going` fails here and not as a
  // puzzling message mismatch.
  ASSERT_EQ(going_ids.size(), c.entries_going);
  for (const std::string& p : paths) delete_file(p);
  const int64_t before = worker_.model.seq;

  judge_deletes();

  // Holds for both outcomes: a paused delete also leaves the missing-since map and is kept in
  // `paused_deletes` from then on.
  EXPECT_TRUE(worker_.missing_since.empty());
  if (c.paused) {
    EXPECT_EQ(worker_.model.seq, before) << "nothing is deleted while paused";
    for (const std::string& id : going_ids) EXPECT_FALSE(in_trash(id)) << id;
    ASSERT_EQ(worker_.paused_deletes.size(), deleted_ids.size());
    const FolderProblem* problem = find_problem(worker_.problems, "deletes");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->kind, ProblemKind::PausedDeletes);
    EXPECT_EQ(problem->message, paused_message(deleted_ids.size(), c.entries_going));
    // The status counts deleted files, not the entries that would go with them, so a parent with
    // 12 children counts as 1 here.
    EXPECT_EQ(folder_status_of(worker_, "").paused_deletes, deleted_ids.size());
    const std::string problems_md = write_problems_file(sorted_problems(worker_.problems));
    EXPECT_NE(problems_md.find("## Waiting for you: deletes"), std::string::npos) << problems_md;
    EXPECT_NE(problems_md.find(problem->message), std::string::npos) << problems_md;
    return;
  }
  EXPECT_TRUE(worker_.paused_deletes.empty());
  EXPECT_EQ(find_problem(worker_.problems, "deletes"), nullptr);
  for (const std::string& id : going_ids) EXPECT_TRUE(in_trash(id)) << id;
  std::set<std::string> groups;
  for (const core::LogRow& line : log_lines_after(before)) {
    EXPECT_EQ(line.actor_kind, schema::ActorKind::Folder);
    ASSERT_TRUE(line.reason && line.reason->file);
    // Every line of the batch names one and the same file, that of entry 0 in the first
    // collection, even the lines that stem from another file or from a child.
    EXPECT_EQ(*line.reason->file, paths.front());
    groups.insert(line.group_id);
  }
  ASSERT_EQ(groups.size(), 1u) << "one undo group";
  for (const std::string& id : deleted_ids) {
    EXPECT_EQ(folder_index_entry_place(worker_.names, id), std::nullopt) << "its name is free again";
  }

  // One undo brings every entry back.
  auto undone = core::undo_write(*engine_, core::Actor::user(std::string(test_support::kPassDevice)), *groups.begin());
  ASSERT_TRUE(undone) << undone.error().text();
  // The undo happens in the engine; the model still shows the entries in the Trash until its
  // messages are taken in.
  take_in_messages(worker_);
  for (const std::string& id : going_ids) EXPECT_FALSE(in_trash(id)) << id;
}

INSTANTIATE_TEST_SUITE_P(Deletes, DeletedEntryFilesTest, ::testing::ValuesIn(kDeletesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeletedFilesTest, APauseHoldsFurtherDeletesUntilEachOneIsSettled) {
  const std::vector<std::string> small = add_collection("Shelf", 25);
  const std::vector<std::string> other = add_collection("Pile", 40);
  const std::string first = path_of(small[0]);
  // 3 of 25 is just over a tenth, the smallest number of files that starts a pause in this
  // collection.
  for (size_t i = 0; i < 3; ++i) delete_file(path_of(small[i]));
  judge_deletes();
  ASSERT_EQ(worker_.paused_deletes.size(), 3u);
  const int64_t noted_at = find_problem(worker_.problems, "deletes")->at;

  // One more delete, alone harmless, joins the pause.
  const std::string lone = path_of(other[0]);
  // 1 of 40 would pass every limit by itself. It is held because the deletes already paused are
  // counted with it.
  delete_file(lone);
  judge_deletes(kDeletesSettled + 10);
  EXPECT_FALSE(in_trash(other[0]));
  ASSERT_EQ(worker_.paused_deletes.size(), 4u);
  EXPECT_EQ(worker_.paused_deletes.at(other[0]), lone);
  EXPECT_EQ(find_problem(worker_.problems, "deletes")->message, paused_message(4, 4));

  // Settled three ways: the file put back, the entry put into the Trash in the app, the entry
  // deleted in the app. Each is written again by the next pass (or loses its file there).
  test_support::put_folder_text(visible_ / first, "put back");
  apply_as_person({fmt::format(R"({{"op":"deleteEntry","id":"{}"}})", small[1])});
  // Emptied so that the two pending entries checked below can only have come from the upkeep of
  // the pause.
  worker_.pending = PendingWork{};
  judge_deletes(kDeletesSettled + 20);
  // What remains is one entry in each collection, well under the limits, yet it stays paused: a
  // pause shrinks only as each delete is settled and is not weighed again.
  EXPECT_EQ(worker_.paused_deletes.size(), 2u);
  EXPECT_TRUE(worker_.pending.entries.contains(small[0]));
  EXPECT_TRUE(worker_.pending.entries.contains(small[1]));
  const FolderProblem* renewed = find_problem(worker_.problems, "deletes");
  ASSERT_NE(renewed, nullptr);
  EXPECT_EQ(renewed->message, paused_message(2, 2));
  EXPECT_EQ(renewed->at, noted_at) << "renewing keeps the time first noted";

  test_support::put_folder_text(visible_ / path_of(small[2]), "put back");
  test_support::put_folder_text(visible_ / lone, "put back");
  judge_deletes(kDeletesSettled + 30);
  EXPECT_TRUE(worker_.paused_deletes.empty());
  EXPECT_EQ(find_problem(worker_.problems, "deletes"), nullptr) << "gone with the last one";
  for (const std::string& id : {small[0], small[2], other[0]}) EXPECT_FALSE(in_trash(id));
}

TEST_F(DeletedFilesTest, AFilePutBackWithinTheSettleDelayIsNotADelete) {
  const std::string dune = path_of(test_support::kPassDune);
  const std::string text = file_text(dune);
  delete_file(dune);

  EXPECT_TRUE(deleted_candidates(worker_, kDeletesSettled - 1, false).empty());
  // The same path at the same moment, 1 ms too early for an ordinary round, is given to a full
  // one.
  EXPECT_EQ(deleted_candidates(worker_, kDeletesSettled - 1, true), std::vector<std::string>{dune})
      << "a full round judges every missing path";
  test_support::put_folder_text(visible_ / dune, text);
  // The path is now due and is handed to the step, which finds the file present again and only
  // drops the path from the map.
  judge_deletes();

  EXPECT_FALSE(in_trash(test_support::kPassDune));
  EXPECT_TRUE(worker_.missing_since.empty());
  EXPECT_NE(folder_index_record(worker_.manifest, dune), nullptr) << "the record stays";
  EXPECT_TRUE(worker_.problems.by_key.empty());
}

TEST_F(DeletedFilesTest, InReadOnlyADeletedEntryFileIsWrittenAgainAndTheEntryStays) {
  const std::string dune = path_of(test_support::kPassDune);
  const std::string text = file_text(dune);
  worker_.read_only = true;
  delete_file(dune);
  const int64_t before = worker_.model.seq;
  judge_deletes();

  EXPECT_EQ(worker_.model.seq, before);
  EXPECT_TRUE(worker_.paused_deletes.empty());
  // The key carries the path, so each ignored delete has a problem of its own, unlike the single
  // shared one for a pause.
  const FolderProblem* problem = find_problem(worker_.problems, "ignored:" + dune);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->kind, ProblemKind::ReadOnlyIgnored);
  EXPECT_EQ(problem->path, dune);
  EXPECT_EQ(problem->id, std::string(test_support::kPassDune));
  EXPECT_EQ(problem->message, "This file was deleted, but the folder is Read-only, so the entry stays.");
  EXPECT_EQ(problem->fix, "Its file is written again.");

  // The worker is still Read-only here: that mode refuses changes coming from the folder, but the
  // pass goes on writing the data out to it.
  write_folder(worker_, kDeletesSettled);
  EXPECT_EQ(file_text(dune), text);
}

// Files of other kinds: what a delete does to the data (mostly nothing) and whether the file is
// written again by the next pass.
TEST_F(DeletedFilesTest, DeletedFilesOfOtherKindsAreWrittenAgainOrRemoveTheirSetting) {
  apply_as_person({R"({"op":"setSetting","key":"sidebar","json":{"version":1,"width":5}})",
                   R"({"op":"setSetting","key":"privacy","json":{"version":1,"share":false}})",
                   R"({"op":"setSetting","key":"theme","json":{"version":1,"dark":true}})"});
  write_folder(worker_, kDeletesNow);
  // The folder never shows a protected setting, but an older file of one may still be recorded.
  test_support::put_folder_text(visible_ / "Settings/privacy.json", "{}");
  // The record is made by hand because a deleted path is judged by its record's kind; without one
  // the protected setting would not be tried as a setting at all.
  folder_index_set(worker_.manifest, "Settings/privacy.json", FileRec{.id = "privacy", .kind = FileKind::Setting, .sha256 = "", .mtime = 0, .len = 0, .base = ""});
  struct Case {
    std::string_view name;
    std::string path;
    bool read_only;
    std::optional<std::string> setting_removed;  // the setting this delete removes
    bool written_again;
  };
  const std::string books = *collection_folder_name(worker_.names, worker_.model, test_support::kPassBooks);
  const std::string novels = *collection_folder_name(worker_.names, worker_.model, test_support::kPassNovels);
  // The cases share one worker and run in order, each on a path of its own. Both `theme` and
  // `privacy` must survive, the first because of Read-only and the second because it is protected;
  // only `theme` gets its file back.
  const Case cases[] = {
      {"_schema.md", fmt::format("Collections/{}/_schema.md", books), false, std::nullopt, true},
      {"_collection.json", fmt::format("Collections/{}/_collection.json", novels), false, std::nullopt, true},
      {"a protected setting", "Settings/privacy.json", false, std::nullopt, false},
      {"a setting in Read-only", "Settings/theme.json", true, std::nullopt, true},
      {"a setting", "Settings/sidebar.json", false, "sidebar", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(folder_index_record(worker_.manifest, c.path), nullptr) << c.path;
    const size_t settings_before = worker_.model.settings.size();
    const int64_t before = worker_.model.seq;
    worker_.read_only = c.read_only;
    delete_file(c.path);
    judge_deletes();
    if (c.setting_removed) {
      EXPECT_FALSE(worker_.model.settings.contains(*c.setting_removed));
      EXPECT_EQ(worker_.model.settings.size(), settings_before - 1);
    } else {
      EXPECT_EQ(worker_.model.seq, before) << "the data is unchanged";
    }
    // The record goes whatever the outcome, even when the data stays as it was and the next pass
    // brings the file back.
    EXPECT_EQ(folder_index_record(worker_.manifest, c.path), nullptr) << "the record is taken out";
    write_folder(worker_, kDeletesSettled);
    EXPECT_EQ(fs::exists(visible_ / c.path), c.written_again);
    // No problem is left even for the setting deleted in Read-only, whereas a deleted entry file
    // is reported there.
    EXPECT_TRUE(worker_.problems.by_key.empty());
    worker_.read_only = false;
  }
}

// A design's markup or style file deleted: the design loses that part, and its files are written
// again from the data; in Read-only the design stays whole.
TEST_F(DeletedFilesTest, ADeletedDesignPartIsTakenOutOfTheDesign) {
  apply_as_person({R"({"op":"setSetting","key":"Design/Dusk","json":{"contract":1,"css":"p { color: red; }\n",)"
                   R"("html":"<p>Hi</p>\n","kind":"skin","part":"feed.card","place":{"kind":"theme"},"version":1}})"});
  write_folder(worker_, kDeletesNow);
  const std::string css = "Settings/Design/Dusk.css";
  const std::string html = "Settings/Design/Dusk.html";
  ASSERT_NE(folder_index_record(worker_.manifest, css), nullptr);

  worker_.read_only = true;
  delete_file(css);
  judge_deletes();
  const json::Value& whole = worker_.model.settings.at("Design/Dusk").json;
  ASSERT_NE(whole.find("css"), nullptr) << "Read-only: the design keeps its style";
  // This pass also prepares the second half, which needs the style file on disk again to delete
  // it.
  write_folder(worker_, kDeletesSettled);
  ASSERT_TRUE(fs::exists(visible_ / css)) << "and its file is written again";

  worker_.read_only = false;
  delete_file(css);
  const int64_t before = worker_.model.seq;
  judge_deletes();
  // Fatal, because without a new log line the loop below would check nothing and pass.
  ASSERT_GT(worker_.model.seq, before);
  const json::Value& design = worker_.model.settings.at("Design/Dusk").json;
  // The design is read again from the files that remain, and a missing companion file is skipped,
  // so the member is absent and not an empty text. The markup comes back without its file header,
  // equal to the text first set.
  EXPECT_EQ(design.find("css"), nullptr);
  ASSERT_NE(design.find("html"), nullptr);
  EXPECT_EQ(design.find("html")->as_string(), "<p>Hi</p>\n");
  for (const core::LogRow& line : log_lines_after(before)) {
    ASSERT_TRUE(line.reason && line.reason->file);
    EXPECT_EQ(*line.reason->file, css);
  }
  EXPECT_TRUE(worker_.problems.by_key.empty());
  write_folder(worker_, kDeletesSettled);
  EXPECT_FALSE(fs::exists(visible_ / css));
  EXPECT_TRUE(fs::exists(visible_ / html));
}

// A folder that cannot be listed makes every file look deleted; nothing may be judged then.
TEST_F(DeletedFilesTest, AFolderThatCannotBeListedDeletesNothingAndSaysSo) {
  const std::vector<std::string> pair = add_collection("Pair", 2);
  // Pair would lose only 2 entries, under the minimum of 3 for a pause, and the third path lies in
  // another collection. The pause limits would thus not protect Pair; it has to be the check that
  // the folder can be listed.
  const std::vector<std::string> paths{path_of(pair[0]), path_of(pair[1]), path_of(test_support::kPassDune)};
  struct Case {
    std::string_view name;
    fs::path moved;  // what is moved away, as a drive going offline would take it
  };
  const Case cases[] = {
      {"the folder is gone", visible_},
      {"Collections is gone", visible_ / "Collections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path away = dir_ / "away";
    fs::rename(c.moved, away);
    // Set by hand, since the files were moved away with their folder and `delete_file` would find
    // nothing to remove.
    for (const std::string& p : paths) worker_.missing_since[p] = kDeletesNow;
    const auto missing = worker_.missing_since;
    const int64_t before = worker_.model.seq;

    // A full round takes every missing path whatever its age, so it is not the settle delay that
    // keeps the entries.
    judge_deletes(kDeletesSettled, true);
    EXPECT_EQ(worker_.model.seq, before);
    EXPECT_TRUE(worker_.paused_deletes.empty());
    EXPECT_EQ(worker_.missing_since, missing) << "the missing-since times are kept";
    for (const std::string& p : paths) EXPECT_NE(folder_index_record(worker_.manifest, p), nullptr) << p;
    // Three paths are held back, yet one problem speaks for the whole folder.
    ASSERT_EQ(worker_.problems.by_key.size(), 1u);
    const FolderProblem* problem = find_problem(worker_.problems, "unlisted");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->kind, ProblemKind::FixThese);
    EXPECT_NE(problem->message.find("No entry was moved to the Trash."), std::string::npos) << problem->message;

    // Back again: the files are there, nothing is a delete, and the problem goes.
    fs::rename(away, c.moved);
    judge_deletes(kDeletesSettled + 10, true);
    EXPECT_EQ(worker_.model.seq, before);
    EXPECT_TRUE(worker_.missing_since.empty());
    EXPECT_TRUE(worker_.problems.by_key.empty());
  }
}

}  // namespace
}  // namespace tw::folder
