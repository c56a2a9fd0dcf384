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
  EXPECT_EQ(status->last_sync_at, std::optional<int64_t>(kRoundClockStart));
  EXPECT_EQ(status->seq, first.seq);
  {
    const std::lock_guard lock(shared_->mutex);
    EXPECT_EQ(shared_->status.seq, first.seq);
  }
  // A Hidden entry reaches the folder only sealed (the manifest names every item's file by id).
  for (const auto& [rel, bytes] : folder_contents(visible_)) {
    if (rel.starts_with(".tarnwick/")) continue;
    EXPECT_EQ(bytes.find(kPassHiddenTitle), std::string::npos) << rel;
    EXPECT_EQ(bytes.find(kPassHidden), std::string::npos) << rel;
  }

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
  EXPECT_TRUE(snapshot) << snapshot.error().text();
  if (!snapshot) return std::nullopt;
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
  const size_t at = text.find("title: Dune\n");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 12, "title: Dune Messiah\n");
  put_folder_text(visible_ / rel, text);
  const int64_t seq_before = worker_->model.seq;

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
    worker_->changed_paths.insert(rel);
  }
  clock_ms_ += 1'000;
  folder_round(*worker_, false);
  clock_ms_ += 5'000;
  folder_round(*worker_, false);
  auto entry = stored_entry(*engine_, kPassDune);
  ASSERT_TRUE(entry);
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
  ASSERT_TRUE(fs::exists(visible_ / "Collections/Novels"));
  fs::rename(visible_ / "Collections/Books/Arrakis.md", visible_ / "Collections/Novels/Arrakis.md");
  worker_->changed_paths.insert("Collections/Books/Arrakis.md");
  worker_->changed_paths.insert("Collections/Novels/Arrakis.md");
  clock_ms_ += 100;
  folder_round(*worker_, false);
  clock_ms_ += 2'000;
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

}  // namespace
}  // namespace tw::folder
