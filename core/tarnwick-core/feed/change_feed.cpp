#include "core/tarnwick-core/feed/change_feed.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <system_error>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/locked/group_seal.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

void change_thread_loop(std::weak_ptr<EngineShared> weak, std::shared_ptr<PollStop> stop) {
  pthread_setname_np(pthread_self(), "tarnwick-poll");
  for (;;) {
    {
      std::unique_lock lock(stop->mu);
      if (stop->cv.wait_for(lock, kPollInterval, [&] { return stop->stop; })) return;
    }
    std::shared_ptr<EngineShared> shared = weak.lock();
    if (!shared) return;
    // A failed poll is dropped without a message; the next one tries again.
    (void)poll_other_writes(*shared);
  }
}

const std::string& log_lines_sql(bool locked) {
  static const std::string kMain = fmt::format("SELECT {} FROM main.log WHERE seq > ?1 ORDER BY seq", kLogColumns);
  static const std::string kLocked =
      fmt::format("SELECT {} FROM locked.log WHERE seq > ?1 AND seq <= ?2 ORDER BY seq", kLogColumns);
  return locked ? kLocked : kMain;
}

// main.sqlite's log counter, which every line of either file has reached in the commit that
// wrote it (storage/log_seq.h); 0 before the first line.
constexpr std::string_view kMainCounterSql = "SELECT seq FROM main.sqlite_sequence WHERE name = 'log'";

// A line as the feed reads it. A line that another device or version wrote in a form this one
// cannot read carries no changes for the listeners, but the cursor still moves past it: one such
// line must never stop every later write of this process from taking in what came before it.
struct FeedLine {
  LogRow line;
  bool readable = true;
};

SqlResult<FeedLine> read_feed_line(const Row& row) {
  auto line = map_log_row(row);
  if (line) return FeedLine{std::move(*line), true};
  auto seq = row.get<int64_t>(0);
  if (!seq) return std::unexpected(std::move(seq.error()));
  FeedLine bare{LogRow{}, false};
  bare.line.seq = *seq;
  return bare;
}

// Ends the read transaction read_new_log_lines opened; a failed COMMIT of a read changes nothing.
struct ReadSnapshot {
  Connection* conn = nullptr;
  ~ReadSnapshot() {
    if (conn != nullptr) (void)conn->execute_batch("COMMIT");
  }
};

}  // namespace

Result<NewLogLines> read_new_log_lines(Connection& conn, int64_t cursor) {
  ReadSnapshot snapshot;
  if (!conn.in_transaction()) {
    if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(map_sqlite_error(r.error()));
    snapshot.conn = &conn;
  }
  auto locked = locked_attached(conn);
  if (!locked) return std::unexpected(std::move(locked.error()));
  // Each file's snapshot is taken when the read first touches it, so locked.sqlite's can be
  // newer than main's: it may show lines of a group whose main lines, with lower seqs, main's
  // snapshot does not hold yet. Main is read first, and locked lines above the counter its
  // snapshot shows wait for a later read; a cursor moved past them would never see those main
  // lines.
  int64_t cap = 0;
  if (*locked) {
    auto st = prepare_sql_cached(conn, kMainCounterSql);
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    auto counter = mapped(query_row_optional(*st, {}, column<int64_t>(0)));
    if (!counter) return std::unexpected(std::move(counter.error()));
    cap = counter->value_or(0);
  }
  // Each file's lines come in seq order, so the two runs are merged rather than sorted: a line
  // is large, and a take-in after a long write by another process reads many of them.
  std::vector<FeedLine> lines;
  for (bool side : {false, true}) {
    if (side && !*locked) break;
    auto st = prepare_sql_cached(conn, log_lines_sql(side));
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    auto rows = side ? query_rows(*st, {cursor, cap}, read_feed_line) : query_rows(*st, {cursor}, read_feed_line);
    if (!rows) return std::unexpected(map_sqlite_error(rows.error()));
    if (lines.empty()) {
      lines = std::move(*rows);
      continue;
    }
    const auto main_end = static_cast<std::ptrdiff_t>(lines.size());
    lines.insert(lines.end(), std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
    std::inplace_merge(lines.begin(), lines.begin() + main_end, lines.end(),
                       [](const FeedLine& a, const FeedLine& b) { return a.line.seq < b.line.seq; });
  }

  NewLogLines out;
  out.cursor = cursor;
  // The marks are read after the lines, in the same snapshot of each file, so they describe
  // exactly the lines read.
  if (*locked && !lines.empty()) {
    auto unsealed = unsealed_group(conn);
    if (!unsealed) return std::unexpected(std::move(unsealed.error()));
    if (*unsealed) {
      auto first = std::find_if(lines.begin(), lines.end(), [&](const FeedLine& l) {
        return l.readable && l.line.group_id == **unsealed;
      });
      if (first != lines.end()) {
        lines.erase(first, lines.end());
        out.held = true;
      }
    }
  }
  for (FeedLine& read : lines) {
    LogRow& line = read.line;
    out.cursor = std::max(out.cursor, line.seq);
    if (!read.readable) continue;
    if (!out.changes.empty() && out.changes.back().group_id == line.group_id) {
      LogChange& c = out.changes.back();
      for (RowChange& r : line.op.rows) c.rows.push_back(std::move(r));
      c.last_seq = line.seq;
      continue;
    }
    LogChange c;
    c.actor = Actor::from_log_line(line);
    c.group_id = std::move(line.group_id);
    c.rows = std::move(line.op.rows);
    c.origin = std::move(line.origin);
    c.first_seq = c.last_seq = line.seq;
    out.changes.push_back(std::move(c));
  }
  return out;
}

void notify_change_listeners(EngineShared& shared, std::span<const LogChange> changes) {
  if (changes.empty()) return;
  std::vector<std::shared_ptr<const ChangeListener>> listeners;
  {
    std::lock_guard lock(shared.listeners_mu);
    listeners.reserve(shared.listeners.size());
    for (const auto& [id, l] : shared.listeners) listeners.push_back(l);
  }
  for (const LogChange& change : changes) {
    for (const auto& l : listeners) {
      try {
        (*l)(change);
      } catch (...) {
        // A failing listener never reaches the engine or the other listeners.
      }
    }
  }
}

Result<size_t> poll_other_writes(EngineShared& shared) {
  std::vector<LogChange> changes;
  {
    // Held as every engine path holds the writer: the holding thread is marked.
    WriterLock lock(shared.writer);
    auto st = prepare_sql_cached(shared.writer.conn, "PRAGMA data_version");
    if (!st) return std::unexpected(map_sqlite_error(st.error()));
    auto version = mapped(query_row(*st, {}, column<int64_t>(0)));
    if (!version) return std::unexpected(std::move(version.error()));
    if (*version == shared.writer.data_version) return 0;
    auto lines = read_new_log_lines(shared.writer.conn, shared.writer.log_seq);
    // The version is noted only after the lines were read, so a failed read is tried again at
    // the next poll instead of waiting for another commit.
    if (!lines) return std::unexpected(std::move(lines.error()));
    // Held lines are read again at the next poll, whether or not another commit comes first.
    if (!lines->held) shared.writer.data_version = *version;
    shared.writer.log_seq = lines->cursor;
    changes = std::move(lines->changes);
  }
  notify_change_listeners(shared, changes);
  return changes.size();
}

Result<std::thread> spawn_engine_poll_thread(std::weak_ptr<EngineShared> shared, std::shared_ptr<PollStop> stop) {
  try {
    return std::thread(change_thread_loop, std::move(shared), std::move(stop));
  } catch (const std::system_error& e) {
    return std::unexpected(EngineError::make(
        ErrorCode::Internal, fmt::format("Could not start the change thread: {}.", e.what()), std::string(kBugFix)));
  }
}

uint64_t subscribe_listener(EngineShared& shared, ChangeListener listener) {
  const uint64_t id = shared.next_listener_id.fetch_add(1);
  std::lock_guard lock(shared.listeners_mu);
  shared.listeners.emplace_back(id, std::make_shared<const ChangeListener>(std::move(listener)));
  return id;
}

void unsubscribe_listener(EngineShared& shared, uint64_t id) {
  std::lock_guard lock(shared.listeners_mu);
  std::erase_if(shared.listeners, [id](const auto& entry) { return entry.first == id; });
}

void remove_data_file(const std::filesystem::path& folder, std::string_view relative) {
  const std::filesystem::path p(relative);
  if (relative.empty() || p.has_root_name() || p.has_root_directory() || p.is_absolute()) return;
  for (const auto& part : p) {
    if (part == "..") return;
  }
  // A Windows drive prefix ("C:") is no root here but must not be taken as a folder name either.
  if (relative.size() >= 2 && relative[1] == ':') return;
  if (relative.find('\\') != std::string_view::npos) return;
  std::error_code ec;
  std::filesystem::remove(folder / p, ec);
}

}  // namespace tw::core
