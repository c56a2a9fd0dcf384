/*
 * Checks the folder loop by running single passes on the test's own thread, against a real folder
 * on disk and a clock that the tests set by hand. The fixture makes a worker, takes its lock and
 * runs the first full round. A test then queues messages, moves the clock or changes files, calls
 * the pass, and looks at the worker's state, the reply slots and the files left behind. Since a
 * pass has returned before anything is checked, replies can be read with a wait of zero. The last
 * two tests need no worker: they check the debug note and how log lines and watcher batches become
 * messages.
 */
#include "core/folder/thread/folder_thread.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/folder/copy/copy_step.h"
#include "core/folder/disk/owner_lock.h"
#include "core/folder/format/layout.h"
#include "core/folder/thread/round_test_support.h"
#include "core/folder/worker/requests.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::kPassBooks;

// The start-up takes the lock under this token. Tests that write a different token into the lock
// file play another process that has taken the folder.
constexpr std::string_view kLoopToken = "token-a";

// A worker made by its own set-up and started up, holding the folder's lock, with a loop whose
// waits are zero: each pass looks at the channel once and goes on.
class FolderLoopTest : public test_support::RoundAccount {
 protected:
  // Must run before the first pass, since it fills both `worker_` and the loop's receiver. The
  // lock is taken before the first round, as the loop expects an owned folder. An ASSERT that
  // fails in here returns from this helper only and does not by itself end the calling test.
  void start_loop(bool live, bool in_cloud_drive = false) {
    channel_ = make_channel<FolderMessage>();
    FolderConfig config = FolderConfig::make(visible_, data_, in_cloud_drive);
    config.actor_name = std::string(test_support::kPassDevice);
    config.sealer = FolderSealer{test_support::test_seal_bytes, test_support::test_open_bytes};
    // No watcher runs, so the only file events are those a test sends itself and a pass cannot
    // pick up a stray one.
    config.watch = false;
    config.live = live;
    set_up_worker(std::move(config));
    ASSERT_TRUE(worker_);
    ASSERT_TRUE(take_owner_lock(lock_path(), OwnerKind::Twk, kLoopToken, clock_.now_ms()));
    prepare_folder_start(*worker_);
    timed_folder_round(*worker_, true);
    // Only the receiver moves into the loop. The sender stays in `channel_` and keeps the channel
    // connected, so an empty channel reads as timed out and does not end the loop.
    loop_.receiver = std::move(channel_.receiver);
    loop_.wait = 0ns;
  }

  fs::path lock_path() const { return visible_ / kOwnerLockPath; }

  bool pass() { return folder_loop_pass(*worker_, loop_); }

  // Whether a round ran during `body`: each round stamps its end with the worker's clock.
  template <class F>
  bool round_ran(F&& body) {
    // Moves the clock off the last stamp. Without it a round run in the same millisecond would
    // write an equal `last_sync_ms` and be taken for no round.
    clock_.advance(1);
    const std::optional<int64_t> before = worker_->last_sync_ms;
    body();
    return worker_->last_sync_ms != before;
  }

  void send(FolderMessage message) { ASSERT_TRUE(channel_.sender.send(std::move(message))); }

  // Commits an entry without sending a wake-up, so a test that wants one sends `LogLine` itself.
  // The doubled braces are fmt's way of writing single ones. Id and title go into the JSON
  // unescaped, so they must hold no quotes or backslashes.
  void add_entry(std::string_view id, std::string_view title) {
    apply_as_person({fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{}"}})", id,
                                 kPassBooks, title)});
  }

  // Changes the token alone and keeps the other fields, so what the worker then does differently
  // comes from the token. The lock file must already exist.
  void write_lock_of(std::string_view token) {
    std::optional<OwnerLock> lock = read_owner_lock_file(lock_path());
    ASSERT_TRUE(lock);
    lock->token = std::string(token);
    put_file(lock_path(), write_owner_lock_json(*lock));
  }

  static void put_file(const fs::path& path, std::string_view text) { test_support::put_folder_text(path, text); }

  Channel<FolderMessage> channel_ = make_channel<FolderMessage>();
  FolderLoop loop_;
};

constexpr std::string_view kArrakis = "01890000-0000-7000-8000-000000000aaa";

// Calls the sorting step directly, with no message and no pass, so no round can use up the marks
// before they are checked.
TEST_F(FolderLoopTest, FileEventsKeepOnlyThePathsARoundReadsBack) {
  start_loop(false);
  struct Case {
    fs::path path;
    std::optional<std::string> kept;
    bool inbox = false;
    bool agents = false;
  };
  // The less plain cases: `Books/../Books/Reader.md` is normalised before it is kept,
  // `.tarnwickish.md` shares its first letters with `.tarnwick` but has no '/' after them and so
  // counts as an ordinary file, and `../Visible2/Dune.md` still begins with `../` when made
  // relative to the root, which puts it outside.
  const std::vector<Case> cases = {
      {visible_ / "Collections/Books/Dune.md", "Collections/Books/Dune.md"},
      {visible_ / "Collections/Books/../Books/Reader.md", "Collections/Books/Reader.md"},
      {visible_ / ".tarnwick/sync-request", std::nullopt},
      {visible_ / ".tarnwick/status.json", std::nullopt},
      {visible_ / ".tarnwick", std::nullopt},
      {visible_ / "Collections/Books/.Dune.md.twk-tmp", std::nullopt},
      {visible_ / "tarnwick.sqlite", std::nullopt},
      {visible_ / "_inbox/Runs.csv", std::nullopt, true},
      {visible_ / "_inbox", std::nullopt, true},
      {visible_ / "AGENTS.md", "AGENTS.md", false, true},
      {visible_ / ".tarnwickish.md", ".tarnwickish.md"},
      {dir_ / "elsewhere/Dune.md", std::nullopt},
      {visible_ / "../Visible2/Dune.md", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The sorting step only adds paths and sets flags, so what one case left would otherwise show
    // up in the next.
    worker_->changed_paths.clear();
    worker_->inbox_dirty = false;
    worker_->agents_dirty = false;
    take_in_file_events(*worker_, worker_->changed_paths, worker_->inbox_dirty, worker_->agents_dirty, {c.path});
    // The size rules out extra paths, which the look-up below would not notice.
    EXPECT_EQ(worker_->changed_paths.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_TRUE(worker_->changed_paths.contains(*c.kept));
    }
    EXPECT_EQ(worker_->inbox_dirty, c.inbox);
    EXPECT_EQ(worker_->agents_dirty, c.agents);
  }
}

TEST_F(FolderLoopTest, EventsTheWorkerIgnoresNeverStartARoundButAnInboxEventDoes) {
  start_loop(true);
  // Work left from the start-up would make the idle round run by itself and spoil the first check.
  ASSERT_FALSE(folder_work_pending(*worker_));
  EXPECT_FALSE(round_ran([&] {
    send(FolderMessage{FolderMessage::FileEvents{{visible_ / ".tarnwick/sync-request", visible_ / ".tarnwick/x.json",
                                                  visible_ / "a.md.twk-tmp", visible_ / "tarnwick.sqlite"}}});
    EXPECT_TRUE(pass());
  }));
  // One pass is enough: handling the event marks the inbox dirty, and the idle round of the same
  // pass finds the channel empty and runs.
  EXPECT_TRUE(round_ran([&] {
    send(FolderMessage{FolderMessage::FileEvents{{visible_ / "_inbox/Runs.csv"}}});
    EXPECT_TRUE(pass());
  }));
  EXPECT_FALSE(worker_->inbox_dirty);
}

TEST_F(FolderLoopTest, AWorkerThatIsNotLiveWorksOnlyWhenAskedOrRequested) {
  start_loop(false);
  add_entry(kArrakis, "Arrakis");
  // The same jump also passes the heartbeat's limit, which is independent of `live`; the heartbeat
  // runs no round.
  clock_.advance(31'000);  // a full round and a copy would be due for a live worker
  EXPECT_FALSE(round_ran([&] {
    send(FolderMessage{FolderMessage::LogLine{}});
    // The first pass takes the wake-up. The next two find the channel empty, which is when a live
    // worker would start its idle round without a second look at the channel.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pass());
  }));
  EXPECT_FALSE(fs::exists(visible_ / "Collections/Books/Arrakis.md"));
  EXPECT_FALSE(fs::exists(visible_ / kDatabaseCopyFile));

  // A request file from another process is served in every mode.
  put_file(visible_ / kSyncRequestPath, "  request-1\n");
  // No file event is sent for the request: the pass looks for the file itself. The expected
  // `request-1` shows that the blanks and the newline around the text are dropped.
  EXPECT_TRUE(pass());
  EXPECT_EQ(worker_->handled_request, "request-1");
  EXPECT_TRUE(fs::exists(visible_ / "Collections/Books/Arrakis.md"));
}

TEST_F(FolderLoopTest, ATakenWakeUpLetsTheNextCommitWakeTheLoopAgain) {
  start_loop(false);
  loop_.wake_pending->store(true);  // as the change listener leaves it after sending one
  add_entry(kArrakis, "Arrakis");
  send(FolderMessage{FolderMessage::LogLine{}});
  EXPECT_TRUE(pass());
  EXPECT_FALSE(loop_.wake_pending->load());
  // The entry is in the model although the worker is not live: taking in log lines is not tied to
  // `live`, only the idle round that follows is.
  EXPECT_TRUE(worker_->model.entries.contains(std::string(kArrakis)));
}

TEST_F(FolderLoopTest, ARoundAnswerCountsTheBackgroundRoundsAndASecondOneWithNothingToDoCountsNone) {
  start_loop(true);
  // Asks for a round and returns its answer. The pass answers before it returns, so the zero wait
  // finds the reply already there.
  auto ask_round = [&]() -> RoundSummary {
    ReplySlot<RoundSummary> slot = make_reply_slot<RoundSummary>();
    send(FolderMessage{FolderMessage::Round{std::move(slot.sender)}});
    EXPECT_TRUE(pass());
    ReplyOutcome<RoundSummary> got = slot.receiver.wait_for(0ns);
    EXPECT_EQ(got.status, ReplyStatus::Answered);
    return got.value.value_or(RoundSummary{});
  };
  const RoundSummary first = ask_round();
  EXPECT_GT(first.written, 0u);  // the start-up's round wrote the folder and counts here
  add_entry(kArrakis, "Arrakis");
  // No message is sent here. The pass times out on the empty channel, and the idle round takes in
  // the log inbox itself before it decides whether there is work.
  EXPECT_TRUE(round_ran([&] { EXPECT_TRUE(pass()); }));  // the idle round, on its own
  ASSERT_TRUE(fs::exists(visible_ / "Collections/Books/Arrakis.md"));
  // The file was written by the idle round before this one was asked for. It counts because the
  // counters are compared with those of the last answered round, not with the start of this round.
  const RoundSummary second = ask_round();
  EXPECT_GE(second.written, 1u);
  EXPECT_GT(second.seq, first.seq);
  // The second answer moved the remembered counters up to the current ones, so a round that
  // touches nothing gives zero for both.
  const RoundSummary third = ask_round();
  EXPECT_EQ(third.read, 0u);
  EXPECT_EQ(third.written, 0u);
}

TEST_F(FolderLoopTest, ARoundWhoseAskerGaveUpIsCountedInTheNextAnswer) {
  start_loop(false);
  // An answered round first, so that the start-up's writes are already accounted for and cannot
  // make the final count positive.
  ReplySlot<RoundSummary> reset = make_reply_slot<RoundSummary>();
  send(FolderMessage{FolderMessage::Round{std::move(reset.sender)}});
  EXPECT_TRUE(pass());
  add_entry(kArrakis, "Arrakis");
  ReplySlot<RoundSummary> given_up = make_reply_slot<RoundSummary>();
  // Timing out stands for an asker that stopped waiting. Its reply is then refused, so the
  // remembered counters stay where they were although the round itself runs and writes the file.
  EXPECT_EQ(given_up.receiver.wait_for(0ns).status, ReplyStatus::TimedOut);
  send(FolderMessage{FolderMessage::Round{std::move(given_up.sender)}});
  EXPECT_TRUE(pass());
  ASSERT_TRUE(fs::exists(visible_ / "Collections/Books/Arrakis.md"));
  ReplySlot<RoundSummary> next = make_reply_slot<RoundSummary>();
  send(FolderMessage{FolderMessage::Round{std::move(next.sender)}});
  EXPECT_TRUE(pass());
  ReplyOutcome<RoundSummary> got = next.receiver.wait_for(0ns);
  ASSERT_EQ(got.status, ReplyStatus::Answered);
  // By now the file is already on disk, so the write counted here is the one from the round nobody
  // took the answer of.
  EXPECT_GE(got.value->written, 1u);
}

TEST_F(FolderLoopTest, AStopBehindDeferredMessagesWaitsItsTurnAndWhatComesAfterIsNeverHandled) {
  start_loop(true);
  ReplySlot<RoundSummary> before = make_reply_slot<RoundSummary>();
  ReplySlot<std::monostate> stop = make_reply_slot<std::monostate>();
  ReplySlot<RoundSummary> after = make_reply_slot<RoundSummary>();
  loop_.deferred.push_back(FolderMessage{FolderMessage::Round{std::move(before.sender)}});
  loop_.deferred.push_back(FolderMessage{FolderMessage::Stop{std::move(stop.sender)}});
  loop_.deferred.push_back(FolderMessage{FolderMessage::Round{std::move(after.sender)}});
  // With messages still deferred, the idle round returns at once, so the queue moves on by exactly
  // one message per pass.
  EXPECT_TRUE(pass());
  EXPECT_EQ(before.receiver.wait_for(0ns).status, ReplyStatus::Answered);
  // A handled stop ends the pass there and then; the third message is not even taken off the
  // queue.
  EXPECT_FALSE(pass());
  EXPECT_EQ(stop.receiver.wait_for(0ns).status, ReplyStatus::Answered);
  EXPECT_FALSE(worker_->owner);
  EXPECT_FALSE(fs::exists(lock_path()));
  std::optional<FolderStatus> status = read_folder_status_file(visible_);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
  loop_.deferred.clear();  // the loop has ended: what it left is dropped unhandled
  EXPECT_EQ(after.receiver.wait_for(0ns).status, ReplyStatus::Closed);
}

TEST_F(FolderLoopTest, AStopReleasesOnlyTheWorkersOwnLock) {
  start_loop(false);
  write_lock_of("token-of-another");
  // The whole text is compared later, so a rewrite that kept the token but renewed the heartbeat
  // time would also fail.
  const std::string lock_before = read_text(kOwnerLockPath);
  ReplySlot<std::monostate> stop = make_reply_slot<std::monostate>();
  send(FolderMessage{FolderMessage::Stop{std::move(stop.sender)}});
  EXPECT_FALSE(pass());
  EXPECT_EQ(read_text(kOwnerLockPath), lock_before);
}

TEST_F(FolderLoopTest, TheHeartbeatRenewsTheLockOnlyAfterFifteenSeconds) {
  start_loop(false);
  const int64_t started = clock_.now_ms();
  // The limit itself is not yet late enough, because the step returns while the gap is less than
  // or equal to it. One millisecond more and the lock is renewed with the current time.
  clock_.set(started + kOwnerLockBeatAfterMs);
  EXPECT_TRUE(pass());
  EXPECT_EQ(read_owner_lock_file(lock_path())->heartbeat_at, started);
  clock_.set(started + kOwnerLockBeatAfterMs + 1);
  EXPECT_TRUE(pass());
  EXPECT_EQ(read_owner_lock_file(lock_path())->heartbeat_at, started + kOwnerLockBeatAfterMs + 1);
}

TEST_F(FolderLoopTest, AHeartbeatFindingAnotherTokenEndsTheWorkerAndLeavesTheLockAlone) {
  start_loop(true);
  write_lock_of("token-of-another");
  const std::string lock_before = read_text(kOwnerLockPath);
  // Just past the 14,999 ms limit, yet short of the 30 seconds that would also bring on a full
  // round.
  clock_.advance(15'000);
  EXPECT_FALSE(pass());
  EXPECT_FALSE(worker_->owner);
  EXPECT_EQ(read_text(kOwnerLockPath), lock_before);
  std::optional<FolderStatus> status = read_folder_status_file(visible_);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
}

TEST_F(FolderLoopTest, AHeartbeatFindingNoLockWritesNoneAndKeepsTheWorkerRunning) {
  start_loop(true);
  fs::remove(lock_path());
  clock_.advance(15'000);
  // A missing lock does not count as lost ownership. The beat still moves the time of the last
  // heartbeat, so another 15,000 ms must pass below before the lock is looked at again.
  EXPECT_TRUE(pass());
  EXPECT_TRUE(worker_->owner);
  EXPECT_FALSE(fs::exists(lock_path()));
  // It ends only once a lock of another holder appears.
  ASSERT_TRUE(take_owner_lock(lock_path(), OwnerKind::Twk, "token-of-another", clock_.now_ms()));
  clock_.advance(15'000);
  EXPECT_FALSE(pass());
}

TEST_F(FolderLoopTest, ALiveWorkerRunsAFullRoundEveryThirtySecondsAndOnAnOverflow) {
  start_loop(true);
  const int64_t after_start = worker_->last_full_scan_ms;
  // At 29,999 ms the gap is one short of the interval; at 30,000 it is equal, which is enough.
  clock_.set(after_start + 29'999);
  EXPECT_TRUE(pass());
  EXPECT_EQ(worker_->last_full_scan_ms, after_start);
  clock_.set(after_start + 30'000);
  EXPECT_TRUE(pass());
  EXPECT_EQ(worker_->last_full_scan_ms, after_start + 30'000);

  // Only a second after the last full round, so the clock cannot be what starts the next one.
  clock_.advance(1'000);
  send(FolderMessage{FolderMessage::FileEvents{{}, true}});
  EXPECT_TRUE(pass());
  EXPECT_EQ(worker_->last_full_scan_ms, clock_.now_ms());
}

TEST_F(FolderLoopTest, AnEditSeenOnlyThroughAnOverflowFlowsBack) {
  start_loop(true);
  const std::string dune = read_text("Collections/Books/Dune.md");
  ASSERT_NE(dune.find("title: Dune\n"), std::string::npos);
  std::string edited = dune;
  // 12 is the length of `title: Dune` with its newline. Matching the newline makes sure the title
  // ends there.
  edited.replace(edited.find("title: Dune\n"), 12, "title: Dune Messiah\n");
  put_file(visible_ / "Collections/Books/Dune.md", edited);
  clock_.advance(5'000);
  // The event names no path, and five seconds are too few for a full round by the clock, so only
  // the scan caused by the overflow can find the edit.
  send(FolderMessage{FolderMessage::FileEvents{{}, true}});
  EXPECT_TRUE(pass());
  EXPECT_EQ(worker_->model.entries.at(std::string(test_support::kPassDune)).title, "Dune Messiah");
}

TEST_F(FolderLoopTest, TheDatabaseCopyWaitsThreeSecondsHereAndAMinuteInACloudDrive) {
  for (bool cloud : {false, true}) {
    SCOPED_TRACE(cloud ? "cloud drive" : "local folder");
    // Clears away the previous turn so that both start with an empty folder. gtest calls TearDown
    // once more at the end, so it has to bear repeated calls.
    TearDown();
    worker_.reset();
    fs::remove_all(visible_);
    start_loop(true, cloud);
    // The copy runs beside the loop; each step waits for the one it started.
    const auto copy_made = [&] {
      (void)collect_database_copy(*worker_, worker_->copy_run, worker_->problems, worker_->copy_due, clock_.now_ms(), true);
    };
    EXPECT_TRUE(pass());  // the first copy is due at once
    copy_made();
    ASSERT_TRUE(worker_->last_copy_ms);
    const int64_t first = *worker_->last_copy_ms;
    EXPECT_TRUE(fs::exists(visible_ / kDatabaseCopyFile));
    add_entry(cloud ? "01890000-0000-7000-8000-000000000bbb" : kArrakis, "Arrakis");
    // The pass runs its idle round before the copy step, so the new entry is taken in and can be
    // copied in this same pass. In a cloud drive the copy stays due until the minute is over.
    clock_.set(first + 3'000);
    EXPECT_TRUE(pass());
    copy_made();
    EXPECT_EQ(*worker_->last_copy_ms, cloud ? first : first + 3'000);
    clock_.set(first + 60'000);
    EXPECT_TRUE(pass());
    copy_made();
    // The local folder keeps its time from the second copy: the wait is long over, but nothing has
    // changed since, so no third copy is made.
    EXPECT_EQ(*worker_->last_copy_ms, first + (cloud ? 60'000 : 3'000));
  }
}

TEST(FolderDebugQuit, TheNoteIsOneLineOnStandardErrorOnlyUnderTheVariable) {
  EXPECT_EQ(debug_quit_text("slow round", 250), "tw-quit folder: slow round 250 ms\n");
  {
    platform::ScopedEnvVar off{"TW_DEBUG_QUIT", std::nullopt};
    ::testing::internal::CaptureStderr();
    debug_quit_note("save", std::chrono::steady_clock::now());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  platform::ScopedEnvVar on{"TW_DEBUG_QUIT", "1"};
  ::testing::internal::CaptureStderr();
  // A start 1,500 ms in the past gives a figure of 1500 or slightly more, depending on how long
  // the call takes. Hence only the leading 1 and the ending are compared.
  debug_quit_note("save", std::chrono::steady_clock::now() - 1500ms);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("tw-quit folder: save 1")) << line;
  EXPECT_TRUE(line.ends_with(" ms\n")) << line;
}

// Four calls leave three messages, read back in the order they were sent; the batch with neither
// paths nor overflow adds none.
TEST(FolderWakeUps, ALogLineAndAWatcherBatchBecomeMessagesAndAnEmptyBatchNone) {
  Channel<FolderMessage> channel = make_channel<FolderMessage>();
  forward_log_line_to_folder(channel.sender, core::LogChange{});
  on_watch_events(channel.sender, {}, false);
  on_watch_events(channel.sender, {"/x/a.md", "/x/b.md"}, false);
  on_watch_events(channel.sender, {}, true);
  Received<FolderMessage> first = channel.receiver.try_receive();
  ASSERT_EQ(first.status, ReceiveStatus::Got);
  EXPECT_TRUE(std::holds_alternative<FolderMessage::LogLine>(first.value->kind));
  Received<FolderMessage> second = channel.receiver.try_receive();
  ASSERT_EQ(second.status, ReceiveStatus::Got);
  auto* events = std::get_if<FolderMessage::FileEvents>(&second.value->kind);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->paths, (std::vector<fs::path>{"/x/a.md", "/x/b.md"}));
  EXPECT_FALSE(events->overflow);
  Received<FolderMessage> third = channel.receiver.try_receive();
  ASSERT_EQ(third.status, ReceiveStatus::Got);
  EXPECT_TRUE(std::get<FolderMessage::FileEvents>(third.value->kind).overflow);
  EXPECT_EQ(channel.receiver.try_receive().status, ReceiveStatus::TimedOut);
  // The worker gone, a wake-up is dropped without a word.
  { FolderReceiver gone = std::move(channel.receiver); }
  forward_log_line_to_folder(channel.sender, core::LogChange{});
}

}  // namespace
}  // namespace tw::folder
