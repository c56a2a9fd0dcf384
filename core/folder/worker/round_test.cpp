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

}  // namespace
}  // namespace tw::folder
