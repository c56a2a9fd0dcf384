// The round around a command on real engines of one account, through the loopback fake cloud
// over HTTPS with the real transport: when no round runs (and nothing is touched), what a round
// writes to sync.json, and the lines a command prints when it could not sync.
#include "core/twk/cloudsync/sync_around_test_support.h"

#include <fmt/format.h>

#include "core/folder/disk/owner_lock.h"
#include "core/platform/clock.h"
#include "core/sync-client/round.h"
#include "core/testing/test_clock.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// One change travels from dev-a through the cloud to dev-b. Each side's round must stamp its own
// sync.json, and both devices must hold equal data at the end.
TEST_F(SyncAroundTest, ARoundSendsAndTakesInAndRecordsTheDeviceAndTheTimeKeepingTheRestOfSyncJson) {
  sync_client::Local kept = sync_client::fresh_local("dev-a");
  // The round loads sync.json, changes two members and saves it whole; this address shows that the
  // members it does not set survive.
  kept.accountEmail = "ann@example.org";
  ASSERT_TRUE(sync_client::save_local(kept, folder_of("dev-a")));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));

  const SyncOutcome sent = before("dev-a");
  ASSERT_EQ(sent.kind, SyncOutcome::Kind::Synced) << sent.text;
  EXPECT_GE(sent.pushed, 1u);
  EXPECT_FALSE(fs::exists(lock_file("dev-a")));
  sync_client::Local local = sync_client::load_local(folder_of("dev-a"), "dev-a");
  EXPECT_EQ(local.device, "dev-a");
  EXPECT_EQ(local.lastSyncedAt, clock_.now_ms());
  EXPECT_EQ(local.accountEmail, "ann@example.org");

  // Moves the time on so that dev-b's stamp cannot be mistaken for the one dev-a's round got.
  clock_.advance(1'000);
  const SyncOutcome taken = before("dev-b");
  ASSERT_EQ(taken.kind, SyncOutcome::Kind::Synced) << taken.text;
  EXPECT_GE(taken.pulled, 1u);
  EXPECT_EQ(sync_client::load_local(folder_of("dev-b"), "dev-b").lastSyncedAt, clock_.now_ms());
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_EQ(reported("dev-b"), "");
}

// Each case trips a different check of sync_before_command, and a case must trip only its own.
// That is why the session, the lock and the location are put back between them.
TEST_F(SyncAroundTest, NoRoundRunsAndNothingIsTouchedWhenThisComputerDoesNotSyncThroughTwk) {
  enum class Setup { SyncOff, NoSession, FreshLock, DesktopRunning };
  for (Setup setup : {Setup::SyncOff, Setup::NoSession, Setup::FreshLock, Setup::DesktopRunning}) {
    SCOPED_TRACE(static_cast<int>(setup));
    cloud_->clear_log();
    // DesktopRunning replaces location_, so each case sets it anew and does not depend on the
    // order of the list.
    location_ = named_data_folder();
    const std::string session = store("dev-a").items[std::string(sync_client::kSessionItemName)];
    const std::string fresh_lock = "desktop 1 0123456789abcdef01234567";
    // Declared outside the switch because engine_used points into it until the end of the loop
    // body.
    std::optional<core::Engine> plain;
    core::Engine* engine_used = &engine("dev-a");
    switch (setup) {
      case Setup::SyncOff: {
        // This engine never had sync turned on. Its surroundings are still dev-a's, so the round
        // stops at the sync status and not for want of a session.
        auto opened = core::Engine::open_at({sandbox_.dir() / "plain", std::string("dev-p")});
        ASSERT_TRUE(opened) << opened.error().text();
        plain.emplace(std::move(*opened));
        engine_used = &*plain;
        break;
      }
      case Setup::NoSession:
        store("dev-a").items.erase(std::string(sync_client::kSessionItemName));
        break;
      case Setup::FreshLock:
        std::ofstream(lock_file("dev-a"), std::ios::binary) << fresh_lock;
        // One second old by the test's clock and naming process 1, so the lock is neither stale
        // nor left by a dead process.
        set_lock_file_time_ms(lock_file("dev-a"), clock_.now_ms() - 1'000);
        break;
      case Setup::DesktopRunning: {
        const fs::path visible = sandbox_.dir() / "visible";
        fs::create_directories(visible / ".tarnwick");
        // desktop_app_running is given only a location and no clock, so this lock is stamped with
        // the real time and not with the test's.
        auto taken = folder::take_owner_lock(visible / ".tarnwick" / folder::kOwnerLockFile, folder::OwnerKind::Desktop,
                                             "desk-token", platform::wall_clock_ms());
        ASSERT_TRUE(taken);
        location_ = core::DataLocation();
        location_.folder = visible;
        location_.found_by = core::FoundBy::PointerFile;
        break;
      }
    }
    const fs::path app_data = engine_used->app_data();
    // Taken after the case is set up. A file that does not exist reads as "<missing>", so the
    // comparison below also catches a sync.json that was newly made.
    const std::string json_before = around_file_text(app_data / sync_client::kLocalStateFileName);
    SyncSurroundings around = around_of("dev-a");
    // A lock held by a live process skips the round too, but the person hears of it.
    const bool held = setup == Setup::FreshLock;
    // Outcomes compare member by member, so this also proves that no counts, text or held back
    // lines were set. The 1 in busy(1) is the process id from the lock's text.
    EXPECT_EQ(sync_before_command(*engine_used, kCommandRoundBudget, around),
              held ? SyncOutcome::busy(1) : SyncOutcome::skipped());
    // The same case again through the reporting path, so the checks on requests and files below
    // cover both calls.
    CapturedStream err;
    sync_before_command_and_report(*engine_used, around, err.get());
    EXPECT_EQ(err.text(), held ? "twk: not synced now: another process (id 1) is syncing this computer; this "
                                 "command's changes follow with the next command.\n"
                               : "");
    EXPECT_EQ(cloud_->paths(), std::vector<std::string>{});
    EXPECT_EQ(around_file_text(app_data / sync_client::kLocalStateFileName), json_before);
    // A skipped round may neither leave a lock of its own nor remove the one another process
    // holds.
    EXPECT_EQ(around_file_text(app_data / sync_client::kSyncLockFileName),
              setup == Setup::FreshLock ? fresh_lock : "<missing>");
    // Back to a syncing computer for the next case.
    store("dev-a").items[std::string(sync_client::kSessionItemName)] = session;
    // Removing a file that is not there is no error, so this line serves the cases without a lock
    // too.
    fs::remove(lock_file("dev-a"));
    if (plain) plain->close();
  }
}

// The counterpart of the FreshLock case: the process id is one that no process is expected to
// have, and the file is 61 seconds old instead of one. Such a lock must not block syncing for
// good, and it is gone once the round ends.
TEST_F(SyncAroundTest, ALockLeftByADeadProcessIsTakenOverAndTheRoundRuns) {
  std::ofstream(lock_file("dev-a"), std::ios::binary) << "twk 4000000 0123456789abcdef01234567";
  set_lock_file_time_ms(lock_file("dev-a"), clock_.now_ms() - 61'000);
  EXPECT_EQ(before("dev-a").kind, SyncOutcome::Kind::Synced);
  EXPECT_NE(cloud_->count(tw::testing::sync_path("/pull")), 0u);
  EXPECT_FALSE(fs::exists(lock_file("dev-a")));
}

TEST_F(SyncAroundTest, OfflineSaysWhenItLastSyncedAndRewritesSyncJsonWithoutMovingTheTime) {
  answer_everything_with_500();
  // An unreachable cloud still leads to a saved sync.json: the device is written, while
  // lastSyncedAt stays empty because only a synced round sets it.
  EXPECT_EQ(reported("dev-a"), "twk: offline, last synced never. Working on the copy on this computer.\n");
  sync_client::Local local = sync_client::load_local(folder_of("dev-a"), "dev-a");
  EXPECT_EQ(local.device, "dev-a");
  EXPECT_EQ(local.lastSyncedAt, std::nullopt);

  cloud_->clear_faults();
  ASSERT_EQ(before("dev-a").kind, SyncOutcome::Kind::Synced);
  const int64_t synced_at = clock_.now_ms();
  // 90,000 ms are one and a half minutes, which the message rounds down to "1 minute ago".
  clock_.advance(90'000);
  answer_everything_with_500();
  EXPECT_EQ(reported("dev-a"), "twk: offline, last synced 1 minute ago. Working on the copy on this computer.\n");
  EXPECT_EQ(sync_client::load_local(folder_of("dev-a"), "dev-a").lastSyncedAt, synced_at);
  EXPECT_FALSE(fs::exists(lock_file("dev-a")));
}

TEST_F(SyncAroundTest, AKeychainThatDoesNotGiveTheSyncKeyStopsTheRoundAndMakesNoKey) {
  const std::string item = sync_client::sync_key_item_name("dev-a");
  const std::string stored = store("dev-a").items.at(item);
  // Only the sync key's item fails. The session can still be read, so the round passes the earlier
  // checks and takes the lock before it stops.
  store("dev-a").failing_item = item;
  EXPECT_EQ(reported("dev-a"), "twk: not synced. This computer's keychain did not give the sync key.\n");
  EXPECT_EQ(store("dev-a").items.at(item), stored);
  EXPECT_EQ(cloud_->paths(), std::vector<std::string>{});
  // The return for a missing key comes before sync.json is saved, unlike the offline case, which
  // writes it. The lock is released on this way out as well.
  EXPECT_FALSE(fs::exists(sync_json("dev-a")));
  EXPECT_FALSE(fs::exists(lock_file("dev-a")));
}

TEST_F(SyncAroundTest, ASignedOutSessionIsNotSyncedWithTheCloudsWords) {
  // The session ends at the cloud only. The local store still holds it, so the round runs and
  // learns of the sign-out from the answer; the expected text is the error's message and its hint
  // joined by a space.
  cloud_->end_session(store("dev-a").items.at(std::string(sync_client::kSessionItemName)));
  const SyncOutcome out = before("dev-a");
  EXPECT_EQ(out, SyncOutcome::not_synced("This computer is signed out of Tarnwick Cloud. Run `twk login` again."));
  EXPECT_EQ(sync_client::load_local(folder_of("dev-a"), "dev-a").device, "dev-a");
}

// The one test over real time: a cloud slower than the round's budget is not offline: the round
// ran out of time, the command goes on, and nothing counts as synced.
TEST_F(SyncAroundTest, ACloudSlowerThanTheBudgetRunsOutOfTimeAndIsNotSynced) {
  // The pull takes 900 ms against a budget of 300 ms. Only the kind is compared, since the counts
  // could depend on real timing. Without an earlier answer from the cloud the same timeout would
  // be Unreachable.
  tw::testing::PathFault slow;
  slow.delay_ms = 900;
  cloud_->inject_fault(tw::testing::sync_path("/pull"), slow);
  EXPECT_EQ(before("dev-a", std::chrono::milliseconds(300)).kind, SyncOutcome::Kind::OutOfTime);
  EXPECT_EQ(sync_client::load_local(folder_of("dev-a"), "dev-a").lastSyncedAt, std::nullopt);
}

// The round's clock: the test's clock, jumped on by `jump_ms` once the cloud has handled a pull,
// so a round runs out of its budget right after its first page came in.
class ClockPastFirstPull : public platform::Clock {
 public:
  // Keeps references to the clock and the cloud, so both must outlive this object.
  ClockPastFirstPull(tw::testing::TestClock& base, const tw::testing::FakeCloud& cloud, int64_t jump_ms)
      : base_(base), cloud_(cloud), jump_ms_(jump_ms) {}
  // The count starts again when the cloud's log is cleared. A test must clear it before the round,
  // or pulls made earlier would make the time jump from the start.
  int64_t now_ms() const override {
    return base_.now_ms() + (cloud_.count(tw::testing::sync_path("/pull")) > 0 ? jump_ms_ : 0);
  }
  // Steady time and sleeping pass through unchanged; the jump exists in now_ms alone.
  std::chrono::steady_clock::time_point steady_now() const override { return base_.steady_now(); }
  void sleep_ms(int64_t ms) override { base_.sleep_ms(ms); }

 private:
  tw::testing::TestClock& base_;
  const tw::testing::FakeCloud& cloud_;
  int64_t jump_ms_;
};

// dev-a sends more lines than one pull page holds, dev-b's first round is cut off after that page,
// and a second round with the ordinary clock must fetch the rest without applying anything twice.
TEST_F(SyncAroundTest, ARoundThatRunsOutOfTimeSaysHowFarItGotAndTheNextCommandGoesOn) {
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  // More lines than one page of a pull.
  for (uint64_t i = 0; i < sync_client::kPullPageLines + 99; ++i) {
    // Doubled braces are fmt's way to write a single one, so for i = 0 the text holds "id":"e0"
    // and "title":"Entry 0".
    auto command = core::command_from_text(
        fmt::format(R"({{"op":"createEntry","id":"e{}","collectionId":"c1","title":"Entry {}"}})", i, i));
    ASSERT_TRUE(command) << command.error().text();
    // One command per call keeps the groups of lines small; the count expected later allows for
    // just one line of the page waiting with its group.
    std::vector<core::Command> one;
    one.push_back(std::move(*command));
    auto applied = core::apply_commands(engine("dev-a"), core::Actor::user("dev-a"), std::nullopt, std::move(one));
    ASSERT_TRUE(applied) << applied.error().text();
  }
  ASSERT_EQ(before("dev-a").kind, SyncOutcome::Kind::Synced);
  const uint64_t head = cloud_->box().head_n("dev-a");
  // If everything fitted in one page, there would be nothing left for the cut to leave behind.
  ASSERT_GT(head, sync_client::kPullPageLines);

  cloud_->clear_log();
  // The budget is 6 s, so the jump is 6,000 + 1 = 6,001 ms, just past it however little time the
  // round itself took.
  ClockPastFirstPull late(clock_, *cloud_, std::chrono::milliseconds(kCommandRoundBudget).count() + 1);
  SyncSurroundings around = around_of("dev-b");
  around.clock = &late;
  const SyncOutcome cut = sync_before_command(engine("dev-b"), kCommandRoundBudget, around);
  // The page's last line waits with its group, which may go on in the next page: one line fewer
  // than the page is taken in.
  const uint64_t taken = sync_client::kPullPageLines - 1;
  // dev-b has no lines of its own to send, hence the 0. Taken and left add up to dev-a's head,
  // which is the total the message below names.
  EXPECT_EQ(cut, SyncOutcome::out_of_time(0, taken, head - taken));
  EXPECT_EQ(sync_client::load_local(folder_of("dev-b"), "dev-b").lastSyncedAt, std::nullopt);
  // The expected text prints plain numbers while the program groups digits, so the two agree only
  // while both counts stay below 1,000.
  EXPECT_EQ(before_command_line(cut, std::nullopt, clock_.now_ms()),
            fmt::format("twk: synced {} of {} changes; the rest follows with the next command.", taken, head));

  // Clearing the log also resets the pull count. This round uses the fixture's own clock, so it
  // has its full budget and goes on from the lines the cut round kept.
  cloud_->clear_log();
  CapturedStream err;
  sync_before_command_and_report(engine("dev-b"), around_of("dev-b"), err.get());
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));

  // A budget spent before the cloud answered anything is still offline.
  EXPECT_EQ(before("dev-b", std::chrono::nanoseconds(0)), SyncOutcome::unreachable());
}

TEST(SyncAroundCounts, GroupThreeDigitsWithCommas) {
  // A comma goes in where the digits still to come are a multiple of three, but never in front.
  // 1234567 has 7 digits, so commas come before index 1 (6 left) and index 4 (3 left); 123456 gets
  // none at index 0 although 6 are left.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1'000, "1,000"}, {4'000, "4,000"}, {123'456, "123,456"}, {1'234'567, "1,234,567"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(count_text(n), text) << n;
  // Sent and taken in are added up: 1,000 + 2,000 = 3,000 done, and with 1,000 left the total is
  // 4,000.
  SyncOutcome cut = SyncOutcome::out_of_time(1'000, 2'000, 1'000);
  EXPECT_EQ(out_of_time_text(cut, "command"), "synced 3,000 of 4,000 changes; the rest follows with the next command");
  // When the rest is not known, the text must drop the total instead of showing the done count as
  // if it were all.
  cut.left.reset();
  EXPECT_EQ(out_of_time_text(cut, "round"), "synced 3,000 changes; the rest follows with the next round");
}

}  // namespace
}  // namespace tw::cli
