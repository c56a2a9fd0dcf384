#include "core/platform/file_watcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/testing/temp_dir.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const fs::path kWatchRoot = "/f";

// A decoder over a recorded layout: the root, Collections, Collections/Books and a
// sub-folder of Books.
WatchDecoder recorded_decoder() {
  WatchDecoder decoder;
  decoder.add_directory(1, kWatchRoot, true);
  decoder.add_directory(2, kWatchRoot / "Collections");
  decoder.add_directory(3, kWatchRoot / "Collections/Books");
  decoder.add_directory(4, kWatchRoot / "Collections/Books/Old");
  return decoder;
}

struct RecordedRun {
  std::vector<fs::path> changed;
  std::vector<fs::path> watch_new;
  std::vector<int> unwatch;
  bool overflow = false;
};

RecordedRun replay_records(WatchDecoder& decoder, const std::vector<RawWatchRecord>& records) {
  RecordedRun run;
  for (const RawWatchRecord& record : records) {
    WatchDecoder::Outcome out = decoder.decode(record);
    run.changed.insert(run.changed.end(), out.changed.begin(), out.changed.end());
    run.watch_new.insert(run.watch_new.end(), out.watch_new.begin(), out.watch_new.end());
    run.unwatch.insert(run.unwatch.end(), out.unwatch.begin(), out.unwatch.end());
    run.overflow = run.overflow || out.overflow;
  }
  return run;
}

TEST(WatchDecoder, EditorSavesGiveOneBatchOfEachPathOnce) {
  const fs::path books = kWatchRoot / "Collections/Books";
  struct EditorSaveCase {
    std::string_view editor;
    std::vector<RawWatchRecord> records;
    std::vector<fs::path> batch;
  };
  const std::vector<EditorSaveCase> cases = {
      // A stream editor's in-place edit: a new file written and renamed over the old one.
      {"rename over",
       {{3, IN_CREATE, 0, "sedX1b2c"},
        {3, IN_MODIFY, 0, "sedX1b2c"},
        {3, IN_CLOSE_WRITE, 0, "sedX1b2c"},
        {3, IN_MOVED_FROM, 9, "sedX1b2c"},
        {3, IN_MOVED_TO, 9, "Dune.md"}},
       {books / "sedX1b2c", books / "Dune.md"}},
      // A probe file to check the folder can be written, the old file renamed to a backup, a
      // new one written, the backup dropped.
      {"backup rename",
       {{3, IN_CREATE, 0, "4913"},
        {3, IN_CLOSE_WRITE, 0, "4913"},
        {3, IN_DELETE, 0, "4913"},
        {3, IN_MOVED_FROM, 5, "Dune.md"},
        {3, IN_MOVED_TO, 5, "Dune.md~"},
        {3, IN_CREATE, 0, "Dune.md"},
        {3, IN_CLOSE_WRITE, 0, "Dune.md"},
        {3, IN_DELETE, 0, "Dune.md~"}},
       {books / "4913", books / "Dune.md", books / "Dune.md~"}},
      // Truncate, then write in place.
      {"in place", {{3, IN_MODIFY, 0, "Dune.md"}, {3, IN_MODIFY, 0, "Dune.md"}, {3, IN_CLOSE_WRITE, 0, "Dune.md"}},
       {books / "Dune.md"}},
  };
  const auto t0 = WatchDebouncer::Clock::time_point{} + std::chrono::hours(1);
  for (const EditorSaveCase& c : cases) {
    WatchDecoder decoder = recorded_decoder();
    const RecordedRun run = replay_records(decoder, c.records);
    EXPECT_EQ(run.changed.size(), c.records.size()) << c.editor;
    EXPECT_TRUE(run.watch_new.empty()) << c.editor;
    EXPECT_FALSE(run.overflow) << c.editor;
    WatchDebouncer debouncer(milliseconds(300), milliseconds(3000));
    for (size_t i = 0; i < run.changed.size(); ++i) debouncer.add(run.changed[i], t0 + milliseconds(i));
    EXPECT_FALSE(debouncer.take_due(t0 + milliseconds(299))) << c.editor;
    const auto batch = debouncer.take_due(t0 + milliseconds(300 + run.changed.size()));
    ASSERT_TRUE(batch) << c.editor;
    EXPECT_EQ(batch->paths, c.batch) << c.editor;
  }
}

TEST(WatchDecoder, FolderMovedInIsWatchedAndReported) {
  WatchDecoder decoder = recorded_decoder();
  const RecordedRun run = replay_records(decoder, {{2, IN_MOVED_TO | IN_ISDIR, 4, "Novels"},
                                                   {2, IN_CREATE | IN_ISDIR, 0, "Poems"}});
  const fs::path collections = kWatchRoot / "Collections";
  EXPECT_EQ(run.watch_new, (std::vector<fs::path>{collections / "Novels", collections / "Poems"}));
  EXPECT_EQ(run.changed, run.watch_new);
  EXPECT_FALSE(run.overflow);
}

TEST(WatchDecoder, DeletedFolderDropsItsWatch) {
  WatchDecoder decoder = recorded_decoder();
  const fs::path books = kWatchRoot / "Collections/Books";
  const RecordedRun run = replay_records(decoder, {
                                                      {4, IN_DELETE, 0, "a.md"},
                                                      {4, IN_DELETE_SELF, 0, ""},
                                                      {4, IN_IGNORED, 0, ""},
                                                      {3, IN_DELETE | IN_ISDIR, 0, "Old"},
                                                      {4, IN_DELETE, 0, "late.md"},  // a stray record of the dropped watch
                                                  });
  EXPECT_EQ(run.changed, (std::vector<fs::path>{books / "Old/a.md", books / "Old"}));
  EXPECT_EQ(decoder.directory_of(4), std::nullopt);
  EXPECT_EQ(decoder.watched_count(), 3u);
  EXPECT_FALSE(run.overflow);
}

TEST(WatchDecoder, FolderMovedAwayDropsEveryWatchBelowIt) {
  WatchDecoder decoder = recorded_decoder();
  decoder.add_directory(5, kWatchRoot / "Collections/Books Extra");  // a sibling whose name shares a prefix
  const RecordedRun run = replay_records(decoder, {{2, IN_MOVED_FROM | IN_ISDIR, 8, "Books"}});
  EXPECT_EQ(run.unwatch, (std::vector<int>{3, 4}));
  EXPECT_EQ(run.changed, (std::vector<fs::path>{kWatchRoot / "Collections/Books"}));
  EXPECT_EQ(decoder.directory_of(5), kWatchRoot / "Collections/Books Extra");
  EXPECT_EQ(decoder.directory_of(2), kWatchRoot / "Collections");
}

TEST(WatchDecoder, LostEventsAndALostRootAreOverflows) {
  struct OverflowCase {
    RawWatchRecord record;
    bool overflow;
  };
  const std::vector<OverflowCase> cases = {
      {{-1, IN_Q_OVERFLOW, 0, ""}, true},
      {{1, IN_DELETE_SELF, 0, ""}, true},
      {{1, IN_MOVE_SELF, 0, ""}, true},
      {{1, IN_IGNORED, 0, ""}, true},
      {{3, IN_MOVE_SELF, 0, ""}, false},   // a sub-folder: its parent's record names it
      {{99, IN_MODIFY, 0, "x.md"}, false},  // an unknown watch
  };
  for (const OverflowCase& c : cases) {
    WatchDecoder decoder = recorded_decoder();
    EXPECT_EQ(decoder.decode(c.record).overflow, c.overflow) << c.record.wd << " " << c.record.mask;
  }
}

// The bytes the kernel writes for records: header, then the name padded with NULs.
void append_raw_record(std::vector<std::byte>& out, int wd, uint32_t mask, std::string_view name, uint32_t len) {
  struct inotify_event header {};
  header.wd = wd;
  header.mask = mask;
  header.len = len;
  const size_t at = out.size();
  out.resize(at + sizeof header + len);
  std::memcpy(out.data() + at, &header, sizeof header);
  std::memcpy(out.data() + at + sizeof header, name.data(), std::min<size_t>(name.size(), len));
}

TEST(SplitWatchRecords, ReadsWholeRecordsOnly) {
  std::vector<std::byte> bytes;
  append_raw_record(bytes, 3, IN_CLOSE_WRITE, "Dune.md", 16);
  append_raw_record(bytes, -1, IN_Q_OVERFLOW, "", 0);
  append_raw_record(bytes, 2, IN_CREATE, "no-nul-at-all", 13);
  std::vector<std::byte> cut = bytes;
  append_raw_record(cut, 4, IN_DELETE, "cut-off", 32);
  cut.resize(cut.size() - 10);  // the last record's name runs past the end

  const std::vector<RawWatchRecord> expected = {
      {3, IN_CLOSE_WRITE, 0, "Dune.md"}, {-1, IN_Q_OVERFLOW, 0, ""}, {2, IN_CREATE, 0, "no-nul-at-all"}};
  EXPECT_EQ(split_watch_records(bytes), expected);
  EXPECT_EQ(split_watch_records(cut), expected);
  EXPECT_TRUE(split_watch_records(std::span(cut).first(5)).empty());
}

TEST(WatchDebouncer, WaitsForQuietButNotForever) {
  const auto t0 = WatchDebouncer::Clock::time_point{} + std::chrono::hours(1);
  WatchDebouncer debouncer(milliseconds(300), milliseconds(1000));
  EXPECT_FALSE(debouncer.take_due(t0));
  EXPECT_EQ(debouncer.due_at(), std::nullopt);

  debouncer.add("/f/a.md", t0);
  debouncer.add("/f/b.md", t0 + milliseconds(200));
  EXPECT_EQ(debouncer.due_at(), t0 + milliseconds(500));
  EXPECT_FALSE(debouncer.take_due(t0 + milliseconds(499)));
  auto batch = debouncer.take_due(t0 + milliseconds(500));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->paths, (std::vector<fs::path>{"/f/a.md", "/f/b.md"}));
  EXPECT_FALSE(debouncer.waiting());

  // A folder that never goes quiet still hands its changes over after the longest wait.
  const auto t1 = t0 + milliseconds(5000);
  for (int i = 0; i <= 12; ++i) debouncer.add("/f/log.md", t1 + milliseconds(100 * i));
  EXPECT_EQ(debouncer.due_at(), t1 + milliseconds(1000));
  batch = debouncer.take_due(t1 + milliseconds(1200));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->paths, (std::vector<fs::path>{"/f/log.md"}));
}

TEST(WatchDebouncer, OverflowAndTooManyPathsGiveAnOverflowBatch) {
  const auto t0 = WatchDebouncer::Clock::time_point{} + std::chrono::hours(1);
  WatchDebouncer debouncer(milliseconds(300), milliseconds(3000), 3);
  debouncer.add("/f/a.md", t0);
  debouncer.add_overflow(t0);
  debouncer.add("/f/b.md", t0);
  auto batch = debouncer.take_due(t0 + milliseconds(300));
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch, (WatchBatch{.paths = {}, .overflow = true}));

  for (std::string_view name : {"/f/1", "/f/2", "/f/3"}) debouncer.add(name, t0);
  batch = debouncer.take_due(t0 + milliseconds(300));
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->overflow);
  for (std::string_view name : {"/f/1", "/f/2", "/f/3", "/f/4"}) debouncer.add(name, t0);
  batch = debouncer.take_due(t0 + milliseconds(300));
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->overflow);
  EXPECT_TRUE(batch->paths.empty());
}

// Batches from a real watcher, waited for with a bound (never a fixed sleep).
struct BatchCollector {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<WatchBatch> batches;

  WatchHandler handler() {
    return [this](WatchBatch batch) {
      std::lock_guard lock(mutex);
      batches.push_back(std::move(batch));
      arrived.notify_all();
    };
  }
  // Waits (at most 10 s) until the batches so far name `path`; true when they do.
  bool wait_for_path(const fs::path& path) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const WatchBatch& batch : batches) {
        if (std::ranges::find(batch.paths, path) != batch.paths.end()) return true;
      }
      return false;
    });
  }
};

void write_watched_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(FileWatcher, ReportsChangesOnARealFolderAndFollowsNewFolders) {
  tw::testing::TempDir temp;
  const fs::path root = temp / "watched";
  fs::create_directories(root / "Collections/Books");
  fs::create_directories(temp / "outside/Novels");
  write_watched_file(temp / "outside/Novels/Emma.md", "e");

  BatchCollector collector;
  auto watcher = FileWatcher::start(root, FileWatcherOptions{.debounce = milliseconds(20), .max_wait = {}},
                                    collector.handler());
  ASSERT_TRUE(watcher) << watcher.error().message();

  write_watched_file(root / "Collections/Books/Dune.md", "d");
  EXPECT_TRUE(collector.wait_for_path(root / "Collections/Books/Dune.md"));

  // A folder moved in: what it holds is reported, and it is watched from then on.
  fs::rename(temp / "outside/Novels", root / "Collections/Novels");
  EXPECT_TRUE(collector.wait_for_path(root / "Collections/Novels/Emma.md"));
  write_watched_file(root / "Collections/Novels/Persuasion.md", "p");
  EXPECT_TRUE(collector.wait_for_path(root / "Collections/Novels/Persuasion.md"));

  // A folder made and filled at once.
  fs::create_directories(root / "Chats/2026");
  write_watched_file(root / "Chats/2026/talk.md", "t");
  EXPECT_TRUE(collector.wait_for_path(root / "Chats/2026/talk.md"));

  (*watcher)->stop();
  std::lock_guard lock(collector.mutex);
  for (const WatchBatch& batch : collector.batches) EXPECT_FALSE(batch.empty());
}

TEST(FileWatcher, ARootGivenThroughALinkIsWatchedUnderItsGivenName) {
  tw::testing::TempDir temp;
  fs::create_directories(temp / "real/Collections");
  fs::create_directory_symlink(temp / "real", temp / "linked");
  BatchCollector collector;
  auto watcher = FileWatcher::start(temp / "linked", FileWatcherOptions{.debounce = milliseconds(20), .max_wait = {}},
                                    collector.handler());
  ASSERT_TRUE(watcher) << watcher.error().message();
  write_watched_file(temp / "real/Collections/a.md", "a");
  EXPECT_TRUE(collector.wait_for_path(temp / "linked/Collections/a.md"));
}

TEST(FileWatcher, StartFailsWhenTheRootCannotBeWatched) {
  tw::testing::TempDir temp;
  write_watched_file(temp / "a-file", "x");
  for (const fs::path& root : {temp / "missing", temp / "a-file"}) {
    auto watcher = FileWatcher::start(root, FileWatcherOptions{}, [](WatchBatch) {});
    EXPECT_FALSE(watcher) << root;
  }
}

}  // namespace
}  // namespace tw::platform
