/*
 * Checks the exact JSON text of the export summary and the choice of folder made before an export.
 * The summary tests fill an ExportReport by hand, so no archive is written. The sync test points
 * TW_FOLDER into a temp directory and takes one folder through three states that build on each
 * other: absent, present without an owner, and present with a live owner's lock.
 */
#include "core/twk/data/export_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "core/folder/disk/owner_lock.h"
#include "core/folder/disk/records.h"
#include "core/json/write.h"
#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

// A failed summary is recorded without ending the test and gives an empty text, which then fails
// the caller's comparison as well.
std::string export_summary_text(const core::ExportReport& report) {
  auto value = export_summary_json(report);
  EXPECT_TRUE(value) << value.error().text();
  return value ? json::to_text(*value) : std::string();
}

TEST(ExportSummary, KeysInByteOrderAndFolderNullWhenNone) {
  core::ExportReport report;
  report.path = "/home/ada/Downloads/out.zip";
  report.files = 12;
  report.entry_files = 9;
  report.bytes = 4096;
  EXPECT_EQ(export_summary_text(report),
            R"({"bytes":4096,"entryFiles":9,"files":12,"folder":null,"path":"/home/ada/Downloads/out.zip"})");
  report.folder = "/home/ada/Tarnwick";
  EXPECT_EQ(export_summary_text(report),
            R"({"bytes":4096,"entryFiles":9,"files":12,"folder":"/home/ada/Tarnwick","path":"/home/ada/Downloads/out.zip"})");
}

TEST(ExportSummary, PathThatIsNotTextFails) {
  // One bad path at a time, so each of the two checks has to fail alone. The byte \xe9 opens a
  // three-byte UTF-8 sequence, and neither the "." after it nor the end of the text can continue
  // one.
  for (const auto& [path, folder] : {std::pair<std::string, std::string>{"/tmp/caf\xe9.zip", "/home/ada/Tarnwick"},
                                     std::pair<std::string, std::string>{"/tmp/out.zip", "/home/caf\xe9"}}) {
    core::ExportReport report;
    report.path = path;
    report.folder = folder;
    auto value = export_summary_json(report);
    ASSERT_FALSE(value) << path << " " << folder;
    EXPECT_EQ(value.error().message, "path contains invalid UTF-8 characters");
  }
}

// The folder's owner is asked for a round before the export reads the folder; a folder that is
// not on disk is not exported at all.
TEST(RequestOwnerSync, AsksALiveOwnerAndGivesTheFolder) {
  tw::testing::TempDir dir;
  const std::filesystem::path visible = dir.path() / "Tarnwick";
  platform::ScopedEnvVar folder_var("TW_FOLDER", visible.string());
  EXPECT_EQ(request_owner_sync(std::chrono::nanoseconds(0)), std::nullopt);

  std::filesystem::create_directories(visible / ".tarnwick");
  EXPECT_EQ(request_owner_sync(std::chrono::nanoseconds(0)), visible);
  // There is no owner.lock yet, so nobody is asked and no request file appears.
  EXPECT_FALSE(std::filesystem::exists(visible / ".tarnwick" / "sync-request"));

  folder::OwnerLock live;
  // The test's own process id and the current time make this the lock of a running program with a
  // fresh heartbeat.
  live.pid = static_cast<uint32_t>(getpid());
  live.token = "0190eeee-0000-7000-8000-000000000002";
  live.heartbeat_at = platform::wall_clock_ms();
  live.started_at = live.heartbeat_at;
  std::ofstream(visible / ".tarnwick" / "owner.lock") << folder::write_owner_lock_json(live);
  // Nobody answers within no time at all; the export still goes on with the folder as it is.
  EXPECT_EQ(request_owner_sync(std::chrono::nanoseconds(0)), visible);
  EXPECT_TRUE(std::filesystem::exists(visible / ".tarnwick" / "sync-request"));
}

}  // namespace
}  // namespace tw::cli
