// The folder section read from the folder's files alone, and the status in JSON.
#include "core/twk/folder/folder_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/folder/disk/owner_lock.h"
#include "core/json/write.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

// The clock is passed in rather than read, so a heartbeat's age in these tests is exact to the
// millisecond.
constexpr int64_t kReportNow = 1'800'000'000'000;

// The parent folders are made first because an output stream does not create them. The stream is a
// temporary, so the file is flushed and closed when the statement ends and can be read as soon as
// this returns.
void put_file_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

folder::OwnerLock lock_beaten_at(folder::OwnerKind kind, uint32_t pid, int64_t heartbeat) {
  folder::OwnerLock lock;
  lock.owner = kind;
  lock.pid = pid;
  lock.token = "0190f0a0-0000-7000-8000-000000000001";
  lock.started_at = heartbeat - 1000;
  lock.heartbeat_at = heartbeat;
  return lock;
}

// The status says "running" whatever the lock says, which lets a test set the two files against
// each other. The pid is the one the tests put in the lock.
folder::FolderStatus running_status(const std::filesystem::path& folder, folder::OwnerKind kind) {
  folder::FolderStatus status;
  status.folder = folder.string();
  status.owner = kind;
  status.pid = 4242;
  status.running = true;
  status.files = 3;
  status.seq = 17;
  return status;
}

// Answers for pids that need not exist on the machine, so that only the heartbeat can make a lock
// stale.
const folder::ProcessQuery kEveryPidRuns = [](uint32_t) { return platform::ProcessState{platform::ProcessRun::Running, 0}; };

// The folder itself is not created here: it comes into being with the first put_lock, put_status
// or put_file_text, and a test that calls none of them sees a folder that does not exist.
class FolderReportTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_ / "Tarnwick"; }
  void put_lock(const folder::OwnerLock& lock) const {
    put_file_text(folder() / ".tarnwick" / "owner.lock", folder::write_owner_lock_json(lock));
  }
  void put_status(const folder::FolderStatus& status) const {
    put_file_text(folder() / ".tarnwick" / "status.json", folder::write_folder_status_json(status));
  }
  tw::testing::TempDir dir_;
};

TEST_F(FolderReportTest, AFolderNotThereYetHasNoOwnerAndNoStatus) {
  const json::Value report = folder_report_for(folder(), kReportNow, kEveryPidRuns);
  // The whole text is compared, which also proves that there is no "status" key. The path goes in
  // without escaping, so it must hold no quote or backslash.
  EXPECT_EQ(json::to_text(report),
            R"({"exists":false,"owner":"nobody is syncing it now","path":")" + folder().string() + R"("})");
}

// Whether the owner counts depends on the lock alone: a status left saying "running" by a
// program that died does not make it an owner.
TEST_F(FolderReportTest, OwnerIsJudgedByTheLockNotByTheStatus) {
  // The first two cases sit on either side of the limit: a heartbeat exactly 60'000 ms old no
  // longer counts, one of 59'999 ms still does.
  struct Case {
    const char* name;
    folder::OwnerKind kind;
    int64_t heartbeat;
    std::string owner;
  } cases[] = {
      {"stale twk", folder::OwnerKind::Twk, kReportNow - 60'000, "nobody is syncing it now"},
      {"fresh twk", folder::OwnerKind::Twk, kReportNow - 59'999, "twk (pid 4242)"},
      {"desktop", folder::OwnerKind::Desktop, kReportNow, "the Tarnwick desktop app (pid 4242)"},
      {"other", folder::OwnerKind::Other, kReportNow, "another Tarnwick program (pid 4242)"},
  };
  // Each pass overwrites the lock and the status of the pass before, so the cases share one
  // folder.
  for (const Case& c : cases) {
    put_lock(lock_beaten_at(c.kind, 4242, c.heartbeat));
    put_status(running_status(folder(), c.kind));
    const json::Value report = folder_report_for(folder(), kReportNow, kEveryPidRuns);
    EXPECT_EQ(report.find("owner")->as_string(), c.owner) << c.name;
    EXPECT_TRUE(report.find("exists")->as_bool()) << c.name;
    // An assertion that ends the test, because the lines after it go through this pointer.
    ASSERT_NE(report.find("status"), nullptr) << c.name;
    // This holds for the stale case too: the status is passed on as written even while "owner"
    // says that nobody is syncing.
    EXPECT_TRUE(report.find("status")->find("running")->as_bool()) << c.name;
    EXPECT_EQ(report.find("status")->find("owner")->as_string(), folder::owner_kind_name(c.kind)) << c.name;
  }
  // A fresh lock whose process is gone does not count either.
  put_lock(lock_beaten_at(folder::OwnerKind::Twk, 4242, kReportNow));
  // The heartbeat is as fresh as it can be, so only the answer about the process can turn the
  // owner away.
  const folder::ProcessQuery gone = [](uint32_t) { return platform::ProcessState{platform::ProcessRun::Gone, 0}; };
  EXPECT_EQ(folder_report_for(folder(), kReportNow, gone).find("owner")->as_string(), kNobodySyncing);
}

TEST_F(FolderReportTest, AnUnreadableStatusIsLeftOut) {
  // JSON cut off after a key, as a half-written file would be. Writing it also creates the folder,
  // which is why "exists" is true below.
  put_file_text(folder() / ".tarnwick" / "status.json", "{\"folder\":");
  const json::Value report = folder_report_for(folder(), kReportNow, kEveryPidRuns);
  EXPECT_EQ(report.find("status"), nullptr);
  EXPECT_TRUE(report.find("exists")->as_bool());
}

TEST(FolderStatusJson, KeysAlwaysThereAndKeysOnlyWhenSomethingIsInThem) {
  folder::FolderStatus bare;
  bare.folder = "/home/p/Tarnwick";
  auto plain = folder_status_json(bare);
  ASSERT_TRUE(plain);
  // Values that are not set appear as null, while keys such as "lastImport" and "pausedExamples"
  // are missing altogether. Comparing the full text fixes both the set of keys and their sorted
  // order.
  EXPECT_EQ(json::to_text(*plain),
            R"({"files":0,"folder":"/home/p/Tarnwick","handledRequest":null,"lastCopyAt":null,"lastSyncAt":null,)"
            R"("owner":null,"pausedDeletes":0,"pid":0,"problems":0,"readOnly":false,"running":false,"seq":0})");

  folder::FolderStatus full = bare;
  full.owner = folder::OwnerKind::Desktop;
  full.pid = 7;
  full.read_only = true;
  full.seq = -1;
  full.last_sync_at = 1000;
  full.last_copy_at = 2000;
  full.handled_request = "tok";
  full.took_over = "Took the folder over.";
  full.cloud_drive = "OneDrive";
  full.paused_examples = {"Collections/Books/Dune.md"};
  folder::ImportReport last;
  last.source = "Runs.csv";
  last.rows = 2;
  last.group = "g1";
  full.last_import = last;
  auto rich = folder_status_json(full);
  ASSERT_TRUE(rich);
  // The 12 keys of the bare status plus one each for took_over, cloud_drive, paused_examples and
  // last_import make 16. A new key in the status changes this count.
  EXPECT_EQ(rich->as_object().size(), 16u);
  EXPECT_EQ(rich->find("owner")->as_string(), "desktop");
  // A negative seq must come through as a signed number.
  EXPECT_EQ(rich->find("seq")->as_int(), -1);
  EXPECT_EQ(rich->find("lastSyncAt")->as_uint(), 1000u);
  EXPECT_EQ(json::to_text(*rich->find("pausedExamples")), R"(["Collections/Books/Dune.md"])");
  // The last import has the report's form, without the command's "undo".
  EXPECT_EQ(rich->find("lastImport")->find("group")->as_string(), "g1");
  EXPECT_EQ(rich->find("lastImport")->find("undo"), nullptr);

  folder::FolderStatus bad = bare;
  // The byte 0xff cannot occur in UTF-8. The status is refused as a whole, with the reason as
  // plain text, instead of being written with a damaged path.
  bad.folder = "/home/\xff";
  auto refused = folder_status_json(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tw::cli
