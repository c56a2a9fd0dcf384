// A plain `twk sync` left running on B, the only twk program there, with the built program and
// the loopback fake cloud: another computer's change reaches B's visible folder, and an edit of
// a file in the folder reaches the cloud, with no other command run on B meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/platform/whole_file.h"
#include "core/twk/cloudsync/login_process_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// Polls what the other process brings about, for at most 40 seconds (its live rounds come every
// 5 seconds).
bool live_folder_reaches(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::string live_folder_text(const fs::path& path) { return platform::read_whole_file(path).value_or(""); }

class LiveFolderProcessTest : public SignedInPairProcessTest {
 protected:
  fs::path b_folder() const { return dir_ / "b-folder"; }
  fs::path b_books() const { return b_folder() / "Collections" / "Books"; }
  std::map<std::string, std::string> b_env() const {
    auto vars = env();
    vars["TW_FOLDER"] = b_folder().string();
    return vars;
  }
};

TEST_F(LiveFolderProcessTest, APlainSyncSendsTheFoldersEditsAndBringsInTheOtherComputersChanges) {
  expect_ok(on_a({"log", "Books", "Dune"}));
  expect_ok(run_twk_program({"sync", "--wait"}, b_env()));
  ASSERT_TRUE(fs::exists(b_books() / "Dune.md"));

  const fs::path out = dir_ / "b-sync.txt";
  const pid_t owner = start_twk_in_background({"sync"}, b_env(), out);
  ASSERT_GT(owner, 0);
  ASSERT_TRUE(live_folder_reaches([&] { return live_folder_text(out).ends_with("Press Ctrl+C to stop.\n"); }))
      << live_folder_text(out);

  // A's change comes into B's folder through the running sync alone.
  expect_ok(on_a({"log", "Books", "Foundation"}));
  EXPECT_TRUE(live_folder_reaches([&] { return fs::exists(b_books() / "Foundation.md"); })) << live_folder_text(out);

  // The person's edit of a file in B's folder goes to the cloud.
  const uint64_t b_lines = cloud_->box().head_n(b_device_);
  std::string dune = live_folder_text(b_books() / "Dune.md");
  const size_t title = dune.find("title: Dune\n");
  ASSERT_NE(title, std::string::npos) << dune;
  dune.replace(title, 12, "title: Dune Messiah\n");
  {
    // Written beside it and renamed over it, so the worker never reads half of it.
    std::ofstream(dir_ / "Dune.md", std::ios::binary | std::ios::trunc) << dune;
  }
  fs::rename(dir_ / "Dune.md", b_books() / "Dune.md");
  EXPECT_TRUE(live_folder_reaches([&] { return cloud_->box().head_n(b_device_) > b_lines; })) << live_folder_text(out);
  stop_twk_in_background(owner);

  EXPECT_NE(on_a({"entries", "Books"}).out.find("Dune Messiah"), std::string::npos);
}

}  // namespace
}  // namespace tw::cli
