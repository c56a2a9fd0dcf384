/*
 * Exercises the owner lock's rules at three levels: the liveness check alone, the decision over a
 * lock already read, and the file operations on a temporary folder. Time is passed in as fixed
 * numbers near kLockNow, so an age of a minute needs no waiting. The process check is mostly a
 * canned answer, while some tests leave it out and ask the system about this process or a forked
 * child. Holder and taker differ by token, and the file tests read the lock back after an
 * operation to see whether it was replaced, renewed, removed or left untouched.
 */
#include "core/folder/disk/owner_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>

#include "core/platform/atomic_file.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

using platform::ProcessRun;
using platform::ProcessState;

constexpr int64_t kLockNow = 1'767'225'600'000;  // 2026-01-01 UTC
constexpr std::string_view kHolderToken = "0194b1c2-aaaa-7000-8000-000000000001";
constexpr std::string_view kTakerToken = "0194b1c2-bbbb-7000-8000-000000000002";

// A lock of process 4242 (started at tick 500) whose heartbeat is `age_ms` old.
OwnerLock lock_aged(OwnerKind owner, int64_t age_ms, std::optional<int64_t> proc_start = 500) {
  // A larger age means an older heartbeat, and a negative one puts it ahead of the clock: 60'000
  // gives kLockNow - 60'000, one millisecond below the limit of kLockNow - 59'999, so that lock is
  // dead.
  return OwnerLock{owner, 4242, std::string(kHolderToken), kLockNow - 90'000, kLockNow - age_ms, proc_start};
}

// Every process answers `state`.
ProcessQuery every_process_answers(ProcessState state) {
  // Captured by value, because the returned function is called after the parameter is gone.
  return [state](uint32_t) { return state; };
}

// The start matches the default proc_start of lock_aged, so with this answer the holder is still
// the same process and the heartbeat alone decides.
const ProcessState kRunsSince500{ProcessRun::RunningSince, 500};

TEST(OwnerLockLiveness, HeartbeatAgeThenProcess) {
  struct Case {
    int64_t age_ms;
    ProcessState process;
    std::optional<int64_t> proc_start;
    bool live;
  } cases[] = {
      {0, kRunsSince500, 500, true},
      {59'999, kRunsSince500, 500, true},
      {60'000, kRunsSince500, 500, false},  // dead whatever the process check says
      {60'000, {ProcessRun::Unknown, 0}, 500, false},
      {59'999, {ProcessRun::Gone, 0}, 500, false},
      {0, {ProcessRun::RunningSince, 501}, 500, false},  // the id now belongs to another process
      {0, {ProcessRun::RunningSince, 501}, std::nullopt, true},
      {0, {ProcessRun::Running, 0}, 500, true},  // may not be asked: counts as running
      {0, {ProcessRun::Unknown, 0}, 500, true},
      {-5'000, kRunsSince500, 500, true},  // a heartbeat ahead of this clock is fresh
  };
  for (const auto& c : cases)
    EXPECT_EQ(lock_is_live(lock_aged(OwnerKind::Twk, c.age_ms, c.proc_start), kLockNow, every_process_answers(c.process)), c.live)
        << "age " << c.age_ms << " run " << static_cast<int>(c.process.run);
}

TEST(OwnerLockLiveness, HeartbeatsAtTheEndsOfTheRangeDoNotOverflow) {
  OwnerLock lock = lock_aged(OwnerKind::Twk, 0);
  lock.heartbeat_at = std::numeric_limits<int64_t>::min();
  // Working out the age as now minus this heartbeat would overflow; the check compares the
  // heartbeat with now - 59'999 instead.
  EXPECT_FALSE(lock_is_live(lock, kLockNow, every_process_answers(kRunsSince500)));
  // With the clock at 0 the limit is -59'999, which is still far above the smallest value, so the
  // lock is dead here too.
  EXPECT_FALSE(lock_is_live(lock, 0, every_process_answers(kRunsSince500)));
  lock.heartbeat_at = std::numeric_limits<int64_t>::max();
  // Far ahead of the clock counts as fresh, so the answer comes from the process check.
  EXPECT_TRUE(lock_is_live(lock, kLockNow, every_process_answers(kRunsSince500)));
}

TEST(OwnerLockLiveness, AskedOfTheSystem) {
  const uint32_t self = static_cast<uint32_t>(getpid());
  const ProcessState own = platform::process_state(self);
  // The cases below compare against a real start time; without one, own.start + 1 would not stand
  // for a replaced process.
  ASSERT_EQ(own.run, ProcessRun::RunningSince);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the exit handlers or flushing the buffers it inherited
  // from the test program.
  if (child == 0) _exit(0);
  int status = 0;
  // The child has to be reaped before its id is asked about: until then the system keeps an entry
  // for the ended process.
  ASSERT_EQ(waitpid(child, &status, 0), child);

  struct Case {
    uint32_t pid;
    std::optional<int64_t> proc_start;
    bool live;
  } cases[] = {
      {self, own.start, true},
      {self, own.start + 1, false},
      {self, std::nullopt, true},
      {static_cast<uint32_t>(child), std::nullopt, false},  // gone
      {0, 123, true},                                       // cannot tell: live while fresh
  };
  for (const auto& c : cases) {
    // The heartbeat is one second old, so the heartbeat rule passes and the result rests on the
    // process id and start time.
    OwnerLock lock{OwnerKind::Twk, c.pid, std::string(kHolderToken), kLockNow, kLockNow - 1'000, c.proc_start};
    // No query is given, so the check falls back to platform::process_state.
    EXPECT_EQ(lock_is_live(lock, kLockNow), c.live) << c.pid;
  }
}

TEST(OwnerLockTake, WhoTakesWhat) {
  const LockTaker twk{OwnerKind::Twk, 77, std::string(kTakerToken)};
  const LockTaker desktop{OwnerKind::Desktop, 77, std::string(kTakerToken)};
  struct Case {
    LockTaker taker;
    std::optional<OwnerLock> found;
    // Held expects the found lock back as the error; Taken expects a new lock with nothing handed
    // back; TakenOver expects the dead lock in taken_over.
    enum { Held, Taken, TakenOver } want;
  } cases[] = {
      {twk, std::nullopt, Case::Taken},
      // A twk taker never takes a live lock, whoever holds it.
      {twk, lock_aged(OwnerKind::Desktop, 59'999), Case::Held},
      {twk, lock_aged(OwnerKind::Twk, 59'999), Case::Held},
      {twk, lock_aged(OwnerKind::Other, 0), Case::Held},
      // The desktop app takes the folder from a live twk or other holder, not from itself.
      {desktop, lock_aged(OwnerKind::Twk, 0), Case::Taken},
      {desktop, lock_aged(OwnerKind::Other, 0), Case::Taken},
      {desktop, lock_aged(OwnerKind::Desktop, 0), Case::Held},
      // A dead lock is taken over and handed back.
      {twk, lock_aged(OwnerKind::Twk, 60'000), Case::TakenOver},
      {twk, lock_aged(OwnerKind::Desktop, 60'000), Case::TakenOver},
      {desktop, lock_aged(OwnerKind::Desktop, 60'000), Case::TakenOver},
      // The taker's own lock (by token or by process id) is simply replaced.
      {twk, OwnerLock{OwnerKind::Desktop, 4242, std::string(kTakerToken), 1, kLockNow, 500}, Case::Taken},
      {twk, OwnerLock{OwnerKind::Desktop, 77, std::string(kHolderToken), 1, kLockNow, 500}, Case::Taken},
      {twk, OwnerLock{OwnerKind::Twk, 77, std::string(kHolderToken), 1, kLockNow - 60'000, 500}, Case::Taken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "taker " << owner_kind_name(c.taker.kind) << " found "
                                    << (c.found ? write_owner_lock_json(*c.found) : "none"));
    // The holder's process always answers as running since 500, so in this table a lock of another
    // holder is live or dead by its heartbeat alone. The 9'000 is the taker's own start time and
    // must come out as the new lock's proc_start.
    TakeOwnerLockResult r = decide_owner_lock(c.found, c.taker, kLockNow, 9'000, every_process_answers(kRunsSince500));
    if (c.want == Case::Held) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.found);
      // The result holds an error here, so the checks below, which read its value, must not run.
      continue;
    }
    ASSERT_TRUE(r);
    // Start and heartbeat are both the time of taking, even where the replaced lock was the
    // taker's own and had started at 1.
    EXPECT_EQ(r->lock, (OwnerLock{c.taker.kind, 77, std::string(kTakerToken), kLockNow, kLockNow, 9'000}));
    // A live lock displaced by the desktop app is not handed back; taken_over is filled for a dead
    // lock of another holder.
    EXPECT_EQ(r->taken_over, c.want == Case::TakenOver ? c.found : std::nullopt);
  }
}

// A folder's .tarnwick with its lock path.
struct LockFolder {
  tw::testing::TempDir dir;
  // Must stay declared after dir, since members are initialized in declaration order and this one
  // is built from it. The .tarnwick folder itself is not created here.
  std::filesystem::path path = dir / ".tarnwick" / kOwnerLockFile;
  void put(const OwnerLock& lock) const { tw::testing::write_file(path, write_owner_lock_json(lock)); }
  std::string bytes() const { return tw::testing::read_file(path); }
};

// A child process that runs until the returned descriptor is closed.
struct WaitingChild {
  pid_t pid = -1;
  int hold = -1;
  WaitingChild() {
    int fds[2];
    // On failure pid stays -1, which the test's check on the pid catches and the destructor skips.
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The child must drop its copy of the write end; while it held one, its read would never
      // reach end of file.
      close(fds[1]);
      char c;
      // Blocks until the parent closes the write end, when read returns 0 and the loop ends.
      while (read(fds[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(fds[0]);
    hold = fds[1];
  }
  ~WaitingChild() {
    // Closing comes before waiting: the child exits when the pipe closes, so the other order would
    // wait forever.
    if (hold >= 0) close(hold);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

TEST(OwnerLockFile, ALiveHolderKeepsTheFolderUntilItsHeartbeatIsAMinuteOld) {
  // The holder has to be another process, because a lock with the taker's own pid is replaced
  // without asking whether it is live.
  WaitingChild holder;
  ASSERT_GT(holder.pid, 0);
  const ProcessState state = platform::process_state(static_cast<uint32_t>(holder.pid));
  ASSERT_EQ(state.run, ProcessRun::RunningSince);
  LockFolder f;
  const OwnerLock held{OwnerKind::Twk, static_cast<uint32_t>(holder.pid), std::string(kHolderToken),
                       kLockNow - 70'000, kLockNow - 59'999, state.start};
  f.put(held);
  const std::string before = f.bytes();

  // The heartbeat is exactly 59'999 ms old, the last age that counts.
  TakeOwnerLockResult refused = take_owner_lock(f.path, OwnerKind::Twk, kTakerToken, kLockNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), held);
  EXPECT_EQ(f.bytes(), before);  // left untouched

  // One millisecond later the age is 60'000 and the lock is dead, although the child is still
  // running with the same start time.
  TakeOwnerLockResult taken = take_owner_lock(f.path, OwnerKind::Twk, kTakerToken, kLockNow + 1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->taken_over, held);
  const uint32_t self = static_cast<uint32_t>(getpid());
  const ProcessState own = platform::process_state(self);
  EXPECT_EQ(taken->lock,
            (OwnerLock{OwnerKind::Twk, self, std::string(kTakerToken), kLockNow + 1, kLockNow + 1, own.start}));
  EXPECT_EQ(read_owner_lock_file(f.path), taken->lock);
  EXPECT_EQ(f.bytes(), write_owner_lock_json(taken->lock));
}

TEST(OwnerLockFile, ADesktopTakerTakesALiveTwkLock) {
  LockFolder f;
  OwnerLock held = lock_aged(OwnerKind::Twk, 0);
  f.put(held);
  TakeOwnerLockResult taken = take_owner_lock(f.path, OwnerKind::Desktop, kTakerToken, kLockNow,
                                              every_process_answers(kRunsSince500));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->taken_over, std::nullopt);
  EXPECT_EQ(taken->lock.owner, OwnerKind::Desktop);
  EXPECT_EQ(taken->lock.proc_start, 500);  // the answer for this process, too
  EXPECT_EQ(read_owner_lock_file(f.path), taken->lock);
}

TEST(OwnerLockFile, WhatIsFoundThatHoldsNothing) {
  const uint32_t self = static_cast<uint32_t>(platform::current_process_id());
  struct Case {
    std::optional<std::string> bytes;  // none: no file
  } cases[] = {
      {std::nullopt},
      {""},
      {"not json"},
      {"{\"owner\":\"twk\"}"},
      // This process's own lock, under another token.
      {write_owner_lock_json(OwnerLock{OwnerKind::Desktop, self, std::string(kHolderToken), 1, kLockNow, 5})},
  };
  for (const auto& c : cases) {
    LockFolder f;
    if (c.bytes) tw::testing::write_file(f.path, *c.bytes);
    // The last case is settled by the matching pid before liveness is considered, so its fresh
    // heartbeat and its start of 5 do not matter. In the first case .tarnwick is missing as well,
    // so the write is expected to create it.
    TakeOwnerLockResult taken = take_owner_lock(f.path, OwnerKind::Twk, kTakerToken, kLockNow);
    ASSERT_TRUE(taken) << c.bytes.value_or("(none)");
    EXPECT_EQ(taken->taken_over, std::nullopt);
    EXPECT_EQ(read_owner_lock_file(f.path), taken->lock);
  }
}

TEST(OwnerLockFile, APipeOrALinkAtTheLockIsNoLock) {
  LockFolder f;
  std::filesystem::create_directories(f.path.parent_path());
  ASSERT_EQ(mkfifo(f.path.c_str(), 0600), 0);
  EXPECT_EQ(read_owner_lock_file(f.path), std::nullopt);  // and no wait for a writer
  TakeOwnerLockResult taken = take_owner_lock(f.path, OwnerKind::Twk, kTakerToken, kLockNow);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->taken_over, std::nullopt);
  // The lock can be read back, so the write put a regular file in the pipe's place.
  EXPECT_EQ(read_owner_lock_file(f.path), taken->lock);

  // A link to a live lock elsewhere is not read through, and is replaced, not written through.
  LockFolder g;
  const std::filesystem::path elsewhere = g.dir / "elsewhere.lock";
  tw::testing::write_file(elsewhere, write_owner_lock_json(lock_aged(OwnerKind::Desktop, 0)));
  const std::string outside = tw::testing::read_file(elsewhere);
  std::filesystem::create_directories(g.path.parent_path());
  std::filesystem::create_symlink(elsewhere, g.path);
  EXPECT_EQ(read_owner_lock_file(g.path), std::nullopt);
  // Were the link followed, the fresh desktop lock behind it would refuse a twk taker, so success
  // also shows that it was not read.
  ASSERT_TRUE(take_owner_lock(g.path, OwnerKind::Twk, kTakerToken, kLockNow, every_process_answers(kRunsSince500)));
  EXPECT_FALSE(std::filesystem::is_symlink(g.path));
  EXPECT_EQ(tw::testing::read_file(elsewhere), outside);
}

TEST(OwnerLockFile, ALockThatCannotBeWrittenIsStillTaken) {
  LockFolder f;
  tw::testing::write_file(f.dir / "blocker", "a file where the folder should be");
  // The parent of this path is a regular file, so the lock can be neither read nor written there.
  const std::filesystem::path path = f.dir / "blocker" / kOwnerLockFile;
  TakeOwnerLockResult taken = take_owner_lock(path, OwnerKind::Twk, kTakerToken, kLockNow);
  // The result comes from the decision, and the failed write does not change it.
  ASSERT_TRUE(taken);
  EXPECT_EQ(read_owner_lock_file(path), std::nullopt);
}

TEST(OwnerLockFile, BeatsRenewOnlyTheCallersLock) {
  LockFolder f;
  // No lock: still the caller's, and nothing is written back.
  EXPECT_TRUE(beat_owner_lock(f.path, kTakerToken, kLockNow));
  EXPECT_FALSE(std::filesystem::exists(f.path));

  TakeOwnerLockResult taken = take_owner_lock(f.path, OwnerKind::Twk, kTakerToken, kLockNow);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(beat_owner_lock(f.path, kTakerToken, kLockNow + 15'000));
  OwnerLock renewed = taken->lock;
  // A beat changes the heartbeat and nothing else; started_at stays at the time of taking.
  renewed.heartbeat_at = kLockNow + 15'000;
  EXPECT_EQ(read_owner_lock_file(f.path), renewed);

  // Deleted while held: the beat says so and does not bring the file back.
  std::filesystem::remove(f.path);
  EXPECT_TRUE(beat_owner_lock(f.path, kTakerToken, kLockNow + 30'000));
  EXPECT_FALSE(std::filesystem::exists(f.path));

  // Taken over by another holder: the lock is lost, and the other holder's file stays as it is.
  f.put(lock_aged(OwnerKind::Desktop, 0));
  const std::string other = f.bytes();
  // The token in the file decides, not the heartbeat's age: a different token means the folder is
  // lost.
  EXPECT_FALSE(beat_owner_lock(f.path, kTakerToken, kLockNow + 45'000));
  EXPECT_EQ(f.bytes(), other);
}

TEST(OwnerLockFile, ReleaseRemovesOnlyTheCallersLock) {
  LockFolder f;
  f.put(lock_aged(OwnerKind::Twk, 0));
  const std::string other = f.bytes();
  release_owner_lock(f.path, kTakerToken);
  EXPECT_EQ(f.bytes(), other);

  // The lock in the file has a heartbeat of age 0, so it is the Gone answer that makes it dead and
  // lets a twk taker in.
  ASSERT_TRUE(take_owner_lock(f.path, OwnerKind::Twk, kTakerToken, kLockNow, every_process_answers({ProcessRun::Gone, 0})));
  release_owner_lock(f.path, kTakerToken);
  EXPECT_FALSE(std::filesystem::exists(f.path));
  release_owner_lock(f.path, kTakerToken);  // nothing left: nothing happens
}

}  // namespace
}  // namespace tw::folder
