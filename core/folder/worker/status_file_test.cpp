/*
 * Drives write_folder_status on a worker set up in a temporary folder and checks what lands in
 * .tarnwick/status.json. The tests set the worker's fields directly instead of running rounds,
 * then read the file back as raw text or through status_on_disk. Where a SharedFolderStatus is
 * passed in, the copy left in it is compared as well, under its mutex. The last test also covers a
 * deleted file and a dot-folder replaced by a link.
 */
#include "core/folder/worker/status_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/folder/disk/records.h"
#include "core/folder/worker/file_writer.h"
#include "core/folder/worker/file_writer_test_support.h"
#include "core/platform/atomic_file.h"
#include "core/testing/file_bytes.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using test_support::WorkerInTempFolder;
using tw::testing::read_file;

constexpr int64_t kStatusNow = 1'791'702'000'000;

// A file that does not parse fails the test here, and the default status then lets the caller's
// remaining checks run instead of throwing on an empty optional.
FolderStatus status_on_disk(const WorkerInTempFolder& f) {
  auto status = folder_status_from_json(read_file(f.at(".tarnwick/status.json")));
  EXPECT_TRUE(status.has_value());
  return status.value_or(FolderStatus{});
}

TEST(FolderStatusFile, BeforeTheFirstRoundTheEmptyFieldsAreNullOrLeftOut) {
  WorkerInTempFolder f;
  write_folder_status(f.worker, nullptr);
  const std::string text = read_file(f.at(".tarnwick/status.json"));
  // The raw text is searched before anything is parsed, because this test tells a key written as
  // null from a key that is not there.
  EXPECT_TRUE(text.starts_with("{\n  \"folder\": "));
  EXPECT_NE(text.find("\"lastSyncAt\": null"), std::string::npos);
  EXPECT_NE(text.find("\"lastCopyAt\": null"), std::string::npos);
  EXPECT_NE(text.find("\"handledRequest\": null"), std::string::npos);
  for (std::string_view key : {"tookOver", "cloudDrive", "pausedExamples", "lastImport"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  const FolderStatus status = status_on_disk(f);
  EXPECT_EQ(status.folder, f.worker.root.string());
  EXPECT_EQ(status.owner, OwnerKind::Twk);
  EXPECT_EQ(status.pid, platform::current_process_id());
  EXPECT_TRUE(status.running);
}

TEST(FolderStatusFile, ShowsTheWorkersStateAndPublishesIt) {
  WorkerInTempFolder f;
  f.worker.read_only = true;
  f.worker.owner = false;
  f.worker.model.seq = 77;
  f.worker.last_sync_ms = kStatusNow;
  // Five milliseconds off the sync time, so that the two times swapped in the file would show.
  f.worker.last_copy_ms = kStatusNow - 5;
  f.worker.handled_request = "req-1";
  f.worker.cloud_drive = "OneDrive";
  ImportReport report;
  report.source = "books.csv";
  report.rows = 3;
  report.created = 3;
  report.at = kStatusNow;
  f.worker.last_import = report;
  write_folder_file(f.worker, "a.md", "a", FileKind::Entry, "e1", false, kStatusNow);
  write_folder_file(f.worker, "b.md", "b", FileKind::Entry, "e2", false, kStatusNow);
  note_problem(f.worker.problems, "write:x", ProblemKind::WriteFailed, "x", std::nullopt, "m.", "f.", kStatusNow);
  note_problem(f.worker.problems, "deletes", ProblemKind::PausedDeletes, std::nullopt, std::nullopt, "d.", "f.",
               kStatusNow);
  // 25 paused deletes, noted out of order: the status lists the 20 lowest entry ids' paths.
  for (int i = 25; i >= 1; --i) {
    // The padding makes the map's text order the number order: e002 comes before e010, where a
    // plain e10 would come before e2.
    f.worker.paused_deletes[fmt::format("e{:03}", i)] = fmt::format("Collections/Books/{:03}.md", i);
  }

  SharedFolderStatus shared;
  shared.took_over = "Took the folder over from twk (pid 4), which had stopped without letting go of it.";
  write_folder_status(f.worker, &shared);

  const FolderStatus status = status_on_disk(f);
  // Not running is expected here, where owner was set to false, while the first test keeps owner
  // at its default of true and expects running.
  EXPECT_FALSE(status.running);
  EXPECT_TRUE(status.read_only);
  EXPECT_EQ(status.files, 2u);
  EXPECT_EQ(status.problems, 2u);
  // The count covers all 25 deletes although the example list stops at 20.
  EXPECT_EQ(status.paused_deletes, 25u);
  ASSERT_EQ(status.paused_examples.size(), 20u);
  EXPECT_EQ(status.paused_examples.front(), "Collections/Books/001.md");
  EXPECT_EQ(status.paused_examples.back(), "Collections/Books/020.md");
  EXPECT_EQ(status.seq, 77);
  EXPECT_EQ(status.last_sync_at, kStatusNow);
  EXPECT_EQ(status.last_copy_at, kStatusNow - 5);
  EXPECT_EQ(status.handled_request, "req-1");
  EXPECT_EQ(status.took_over, shared.took_over);
  EXPECT_EQ(status.cloud_drive, "OneDrive");
  EXPECT_EQ(status.last_import, f.worker.last_import);
  // Writing the parsed status again must give the same bytes, so a field lost in reading would
  // show.
  EXPECT_EQ(read_file(f.at(".tarnwick/status.json")), write_folder_status_json(status));

  const std::lock_guard lock(shared.mutex);
  EXPECT_EQ(shared.status, status);
  EXPECT_EQ(shared.problems, sorted_problems(f.worker.problems));
}

TEST(FolderStatusFile, IsWrittenOnEveryCallAndComesBackWhenDeleted) {
  WorkerInTempFolder f;
  write_folder_status(f.worker, nullptr);
  fs::remove(f.at(".tarnwick/status.json"));
  // Nothing in the worker changed since the first call, so a writer that skipped an unchanged
  // status would leave the file missing.
  write_folder_status(f.worker, nullptr);
  EXPECT_TRUE(fs::exists(f.at(".tarnwick/status.json")));

  f.worker.last_sync_ms = kStatusNow;
  write_folder_status(f.worker, nullptr);
  EXPECT_EQ(status_on_disk(f).last_sync_at, kStatusNow);

  // A dot-folder link that leads out is not written through; the failure is dropped.
  fs::remove_all(f.at(".tarnwick"));
  fs::create_directories(f.outside("elsewhere"));
  fs::create_directory_symlink(f.outside("elsewhere"), f.at(".tarnwick"));
  SharedFolderStatus shared;
  write_folder_status(f.worker, &shared);
  EXPECT_TRUE(fs::is_empty(f.outside("elsewhere")));
  const std::lock_guard lock(shared.mutex);
  // The shared copy has the sync time although no file could be written, so publishing must not
  // depend on the disk write.
  EXPECT_EQ(shared.status.last_sync_at, kStatusNow);
}

}  // namespace
}  // namespace tw::folder
