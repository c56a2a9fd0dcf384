/*
 * Runs real folder threads against a test engine and a temporary folder, and checks what a caller
 * sees from start to stop. A test starts a worker with start_folder_thread, then acts on it
 * through the handle, through commits to the engine or through files in the folder, and reads the
 * outcome from the lock file, the status and the written files. Two clocks are in play: the worker
 * gets the fixture's clock_, which tests move by hand, while the waits here run on real time.
 * Several tests count listeners before a start, so that a leaked subscription shows as a
 * difference.
 */
#include "core/folder/thread/folder_handle.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/folder/disk/owner_lock.h"
#include "core/folder/format/layout.h"
#include "core/folder/thread/round_test_support.h"
#include "core/folder/worker/requests.h"
#include "core/tarnwick-core/engine_shared.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::kPassBooks;

constexpr std::string_view kHandleArrakis = "01890000-0000-7000-8000-000000000aab";

// Waits for `done` on a real thread's work; bounded, so a fault fails instead of hanging.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    // The deadline is looked at after `done` has said no, so a condition that already holds
    // returns true at once, with no sleep.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Folder threads started on a real engine and a real temporary folder, with the test's clock.
class FolderHandleTest : public test_support::RoundAccount {
 protected:
  FolderConfig handle_config(bool live) const {
    FolderConfig config = round_config();
    config.live = live;
    return config;
  }

  FolderThreadOptions options() {
    FolderThreadOptions out;
    // Points at a fixture member, which outlives the handles that tests keep as local variables.
    out.clock = &clock_;
    out.loop_wait = 2ms;
    return out;
  }

  size_t listener_count() const {
    // The guard lives until the size has been read, since another thread may change the list
    // meanwhile.
    std::lock_guard lock(engine_->shared()->listeners_mu);
    return engine_->shared()->listeners.size();
  }

  fs::path lock_path() const { return visible_ / kOwnerLockPath; }

  // A lock of the still running process 1, as another program would leave it.
  void put_lock_of_another(int64_t heartbeat_at) {
    OwnerLock lock;
    lock.owner = OwnerKind::Twk;
    lock.pid = 1;
    lock.token = "token-of-another";
    // One number sets both times, so the caller chooses the lock's age: now for a live owner, now
    // minus 60'000 for a stale one.
    lock.started_at = heartbeat_at;
    lock.heartbeat_at = heartbeat_at;
    test_support::put_folder_text(lock_path(), write_owner_lock_json(lock));
  }

  void add_entry(std::string_view id, std::string_view title) {
    // Doubled braces come out of fmt as single ones. The title goes into the JSON unescaped, so it
    // must hold no quote or backslash.
    apply_as_person({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{}"}})", id,
                                 kPassBooks, title)});
  }
};

TEST_F(FolderHandleTest, AStartReturnsAfterTheFirstRoundAndAStopReleasesEverything) {
  const size_t listeners = listener_count();
  FolderResult<FolderHandle> handle = start_folder_thread(*engine_, handle_config(false), options());
  ASSERT_TRUE(handle) << handle.error().text();
  // Checked with no wait and no request: the file must be there as soon as the start returns.
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Books/Dune.md"));
  std::optional<OwnerLock> lock = read_owner_lock_file(lock_path());
  ASSERT_TRUE(lock);
  EXPECT_EQ(handle->label(), "folder:" + lock->token);
  // 36 characters are 32 hex digits and four hyphens. Index 14 is 8 + 1 + 4 + 1, the first digit
  // of the third group, where a UUID keeps its version.
  EXPECT_EQ(lock->token.size(), 36u);
  EXPECT_EQ(lock->token[14], '7');  // a version-7 UUID
  EXPECT_TRUE(folder_status_snapshot(*handle).running);
  EXPECT_GT(listener_count(), listeners);

  FolderResult<RoundSummary> round = request_folder_round(*handle, 20s);
  ASSERT_TRUE(round) << round.error().text();
  EXPECT_GT(round->written, 0u);  // the first round's files
  EXPECT_GT(round->seq, 0);

  handle->shut_down();
  EXPECT_FALSE(handle->running());
  EXPECT_FALSE(fs::exists(lock_path()));
  EXPECT_FALSE(folder_status_snapshot(*handle).running);
  // The stop has to reach the file as well as the handle's snapshot, since other programs can read
  // only the file.
  std::optional<FolderStatus> status = read_folder_status_file(visible_);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
  EXPECT_EQ(listener_count(), listeners);
  handle->shut_down();  // a second stop finds nothing left to do
  // A request after the stop must come back with the reason instead of using up its 20 seconds.
  FolderResult<RoundSummary> after = request_folder_round(*handle, 20s);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "The folder sync is not running: the sync thread has ended");
}

TEST_F(FolderHandleTest, AFolderHeldByALiveProgramIsRefusedAndItsLockLeftAlone) {
  fs::create_directories(visible_ / kDotFolder);
  put_lock_of_another(clock_.now_ms());
  // The whole text is kept, so that even a rewrite with a newer heartbeat would show.
  const std::string before = read_text(kOwnerLockPath);
  const size_t listeners = listener_count();
  FolderResult<FolderHandle> handle = start_folder_thread(*engine_, handle_config(false), options());
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().kind, FolderErrorKind::Owned);
  EXPECT_EQ(handle.error().text(),
            "twk is already syncing this folder (pid 1). Only one program syncs it at a time.");
  EXPECT_EQ(read_text(kOwnerLockPath), before);
  EXPECT_EQ(listener_count(), listeners);
}

TEST_F(FolderHandleTest, ALockSixtySecondsStaleIsTakenOverAndTheStatusSaysSo) {
  fs::create_directories(visible_ / kDotFolder);
  // Exactly 60 seconds, the edge of the rule: an age of 60'000 ms already counts as stale,
  // although process 1 itself is still running.
  put_lock_of_another(clock_.now_ms() - 60'000);
  FolderResult<FolderHandle> handle = start_folder_thread(*engine_, handle_config(false), options());
  ASSERT_TRUE(handle) << handle.error().text();
  const std::string note = "Took the folder over from twk (pid 1), which had stopped without letting go of it.";
  EXPECT_EQ(folder_status_snapshot(*handle).took_over, note);
  std::optional<FolderStatus> status = read_folder_status_file(visible_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->took_over, note);
  EXPECT_NE(read_owner_lock_file(lock_path())->token, "token-of-another");
}

TEST_F(FolderHandleTest, AFailedSetUpRemovesTheLockItWroteAndUnsubscribes) {
  // A plain file where the set-up must make the Collections folder.
  test_support::put_folder_text(visible_ / kCollectionsFolder, "not a folder");
  // Taken before the start; the failure comes while the folders are being made, before
  // folder_thread_setup reaches its own subscription.
  const size_t listeners = listener_count();
  FolderResult<FolderHandle> handle = start_folder_thread(*engine_, handle_config(false), options());
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().kind, FolderErrorKind::Io);
  // The dot folder stays behind after the failure; what has to go is the lock, or the next start
  // would find the folder held.
  EXPECT_TRUE(fs::is_directory(visible_ / kDotFolder));
  EXPECT_FALSE(fs::exists(lock_path()));
  EXPECT_EQ(listener_count(), listeners);
}

TEST_F(FolderHandleTest, ARoundThatOutlastsItsWaitTimesOutAndTheNextAnswerCountsItsFiles) {
  FolderResult<FolderHandle> handle = start_folder_thread(*engine_, handle_config(false), options());
  ASSERT_TRUE(handle) << handle.error().text();
  // Collects the first round's counts, so that the files counted further down cannot be left over
  // from the start.
  ASSERT_TRUE(request_folder_round(*handle, 20s));
  add_entry(kHandleArrakis, "Arrakis");
  // A wait of zero gives up at once, but the request is not lost: the next answer includes what
  // was written in the meantime.
  FolderResult<RoundSummary> hurried = request_folder_round(*handle, 0ns);
  ASSERT_FALSE(hurried);
  EXPECT_EQ(hurried.error().kind, FolderErrorKind::TimedOut);
  FolderResult<RoundSummary> next = request_folder_round(*handle, 20s);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Books/Arrakis.md"));
  EXPECT_GE(next->written, 1u);
  stop_folder_worker(std::move(*handle));
  EXPECT_FALSE(fs::exists(lock_path()));
}

TEST_F(FolderHandleTest, ALiveWorkerWokenByACommitWritesItsEntryWithoutBeingAsked) {
  FolderThreadOptions waits = options();
  waits.loop_wait = 1h;  // only the commit's wake-up can make the loop look
  FolderResult<FolderHandle> handle = start_folder_thread(*engine_, handle_config(true), std::move(waits));
  ASSERT_TRUE(handle) << handle.error().text();
  // Committed after the start has returned, so the first round cannot be what writes this file.
  add_entry(kHandleArrakis, "Arrakis");
  EXPECT_TRUE(eventually([&] { return fs::exists(visible_ / "Collections/Books/Arrakis.md"); }));
}

TEST_F(FolderHandleTest, AWatchedEditFlowsBackIntoTheData) {
  FolderConfig config = handle_config(true);
  config.watch = true;
  config.debounce = 20ms;
  FolderResult<FolderHandle> handle = start_folder_thread(*engine_, std::move(config), options());
  ASSERT_TRUE(handle) << handle.error().text();
  std::string dune = read_text("Collections/Books/Dune.md");
  // The newline is part of the search, so only the whole title line matches. Its 12 characters,
  // newline included, are what the replace below takes out.
  const size_t at = dune.find("title: Dune\n");
  ASSERT_NE(at, std::string::npos);
  dune.replace(at, 12, "title: Dune Messiah\n");
  clock_.advance(5'000);  // the edit is newer than anything the worker wrote
  test_support::put_folder_text(visible_ / "Collections/Books/Dune.md", dune);
  EXPECT_TRUE(eventually([&] {
    // Asks the engine and not the folder, so the test passes only once the edit has been
    // committed. A failed snapshot counts as not yet.
    auto snapshot = core::host_snapshot(*engine_, core::Actor::user(std::string(test_support::kPassDevice)));
    if (!snapshot) return false;
    FolderModel model = build_folder_model(std::move(*snapshot));
    auto row = model.entries.find(std::string(test_support::kPassDune));
    return row != model.entries.end() && row->second.title == "Dune Messiah";
  }));
}

TEST_F(FolderHandleTest, AWorkerThatLostTheFolderEndsOnItsOwnAndItsStopReturnsAtOnce) {
  FolderResult<FolderHandle> handle = start_folder_thread(*engine_, handle_config(true), options());
  ASSERT_TRUE(handle) << handle.error().text();
  // Overwrites the running worker's own lock with a fresh one, as if another program had taken the
  // folder.
  put_lock_of_another(clock_.now_ms());
  const std::string taken = read_text(kOwnerLockPath);
  // The other lock is then 15 seconds old, well under the 60 that make it stale, so the worker
  // must give way and not take the folder back.
  clock_.advance(15'000);
  EXPECT_TRUE(eventually([&] { return !folder_status_snapshot(*handle).running; }));
  FolderResult<RoundSummary> round = request_folder_round(*handle, 20s);
  ASSERT_FALSE(round);
  EXPECT_EQ(round.error().kind, FolderErrorKind::NotRunning);
  stop_folder_worker(std::move(*handle));
  // A stop that removed the lock file without looking at whose it is would free a folder another
  // program holds.
  EXPECT_EQ(read_text(kOwnerLockPath), taken);
}

TEST_F(FolderHandleTest, AnImportAskedOfTheWorkerAnswersWithItsReportOrItsText) {
  FolderResult<FolderHandle> handle = start_folder_thread(*engine_, handle_config(false), options());
  ASSERT_TRUE(handle) << handle.error().text();
  const fs::path csv = dir_ / "Runs.csv";
  test_support::put_folder_text(csv, "title\nMorning\nEvening\n");
  // The last field asks for a dry run: the report counts what would be made, and no file may
  // appear.
  ImportAsk dry{csv, std::string("Books"), true};
  FolderResult<ImportReport> planned = ask_folder_thread(*handle, dry);
  ASSERT_TRUE(planned) << planned.error().text();
  // Three lines in the file, of which the first is the header, leave two rows.
  EXPECT_EQ(planned->rows, 2u);
  EXPECT_EQ(planned->created, 2u);
  EXPECT_FALSE(fs::exists(visible_ / "Collections/Books/Morning.md"));

  ImportAsk real{csv, std::string("Books"), false};
  FolderResult<ImportReport> done = ask_folder_thread(*handle, real);
  ASSERT_TRUE(done) << done.error().text();
  // Still two: had the dry run committed anything, the same rows would now meet entries already
  // there.
  EXPECT_EQ(done->created, 2u);
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Books/Morning.md"));
  EXPECT_TRUE(folder_status_snapshot(*handle).last_import);

  ImportAsk nowhere{csv, std::string("Nowhere"), false};
  FolderResult<ImportReport> refused = ask_folder_thread(*handle, nowhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FolderErrorKind::Message);
  // Looks for the collection's name alone, so the message may be reworded as long as it says which
  // one was not found.
  EXPECT_NE(refused.error().text().find("Nowhere"), std::string::npos);
}

}  // namespace
}  // namespace tw::folder
