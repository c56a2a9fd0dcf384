// The read side's queries over 10,000 and 50,000 entries of one collection with five number
// values each: a plain page of 50 and a filtered, sorted page of 50, asked by kind twk on a warm
// read cache (no remembered lists), asked on rows loaded fresh, and paged from the memo of a
// person's query; beside plain SQLCipher reading the same rows (the collection's entry, value and
// member rows, prepared statements, page cache warm) in the same run. Then the read cache brought
// up to date after 1, 100 and 5,000 row changes beside loading the copy again, the context query
// of an entry with 1,000 backlinks on a budget of 500 tokens, and the whole-account snapshot of
// 50,000 entries beside the thirteen tables read with the same columns and row mappers.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <mutex>

#include "bench/bench_support.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/query/account_snapshot.h"
#include "core/tarnwick-core/query/query_engine.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/cache_refresh.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

using namespace tw::core;
using tw::Result;
using tw::bench::Folder;

const Actor& twk() {
  static const Actor a = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  return a;
}
const Actor& person() {
  static const Actor a = Actor::user("dev");
  return a;
}

// A folder holding collection "c" with properties p0..p4 and `n` entries with a number in each.
struct World {
  Folder folder{tw::bench::Background::stop};
  explicit World(int n) { tw::bench::seed_number_collection(folder, n, 5); }
  Engine& engine() { return *folder.engine; }
};

World& world(int n) {
  // Never destroyed: closing the engines from the exit handlers would run after the encryption
  // layer has shut down, and crash the run after its results are printed.
  static auto* const worlds = new std::map<int, std::unique_ptr<World>>();
  auto& w = (*worlds)[n];
  if (!w) w = std::make_unique<World>(n);
  return *w;
}

EntriesQuery plain_page() { return EntriesQuery{.collection = "c", .limit = 50}; }
EntriesQuery filtered_page() {
  EntriesQuery q{.collection = "c", .limit = 50};
  Filter f;
  f.field = "p0";
  f.op = FilterOp::Gt;
  f.value = tw::json::Value(50.0);
  q.filter = f;
  Sort s;
  s.field = "p1";
  s.dir = SortDir::Desc;
  q.sort.push_back(s);
  return q;
}

void check(const Result<QueryAnswer>& a) {
  if (!a) throw std::runtime_error(a.error().text());
}

void EntriesWarmCache(benchmark::State& state, EntriesQuery q) {
  World& w = world(static_cast<int>(state.range(0)));
  check(host_query(w.engine(), twk(), q));  // the copy is made
  for (auto _ : state) {
    auto a = host_query(w.engine(), twk(), q);
    check(a);
    benchmark::DoNotOptimize(a);
  }
}

// Items are entries, so that the rate shows how a fresh load grows from 10,000 to 50,000.
void EntriesFresh(benchmark::State& state, EntriesQuery q) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto a = w.engine().read([&](Connection& c) { return run_query(c, twk(), q, nullptr); });
    check(a);
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void EntriesFromMemo(benchmark::State& state, EntriesQuery q) {
  World& w = world(static_cast<int>(state.range(0)));
  for (int i = 0; i < 2; ++i) check(host_query(w.engine(), person(), q));
  for (auto _ : state) {
    auto a = host_query(w.engine(), person(), q);
    check(a);
    benchmark::DoNotOptimize(a);
  }
}

// The same rows read by plain SQLCipher: every column of the entry, value and member rows of the
// collection, on the engine's reader connection, under its lock.
void RawCollectionRows(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  ReaderState& reader = w.engine().shared()->reader;
  std::lock_guard lock(reader.mu);
  tw::bench::Statements st(reader.conn.handle());
  sqlite3_stmt* entries = st.prepare(
      "SELECT id, collection_id, parent_id, title, icon, date_start, date_end, date_tz, all_day, banner_json, ai, "
      "hidden, order_key, hlc, created_at, updated_at, deleted_at FROM entry WHERE collection_id = 'c'");
  sqlite3_stmt* values = st.prepare(
      "SELECT entry_id, property_id, text, num, date_start, date_end, date_tz, all_day, bool, json, hlc FROM value "
      "WHERE entry_id IN (SELECT id FROM entry WHERE collection_id = 'c')");
  sqlite3_stmt* members = st.prepare(
      "SELECT entry_id, property_id, kind, member_id, order_key, hlc FROM value_member WHERE entry_id IN (SELECT id "
      "FROM entry WHERE collection_id = 'c')");
  for (auto _ : state) {
    size_t bytes = 0;
    for (sqlite3_stmt* s : {entries, values, members}) {
      while (tw::bench::next_row(s)) {
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
          if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
            bytes += static_cast<size_t>(sqlite3_column_bytes(s, c));
          } else {
            bytes += static_cast<size_t>(sqlite3_column_int64(s, c));
          }
        }
      }
      sqlite3_reset(s);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK_CAPTURE(EntriesWarmCache, plain, plain_page())->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntriesWarmCache, filtered_sorted, filtered_page())
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntriesFresh, plain, plain_page())->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntriesFresh, filtered_sorted, filtered_page())
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntriesFromMemo, filtered_sorted, filtered_page())
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RawCollectionRows)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// A copy of collection "c" (10,000 entries) brought up to date after about `changes` row changes
// (each value set through the write path changes the value row and the entry's row), written
// before each round, beside loading the copy again.
void CacheAfterChanges(benchmark::State& state, bool refresh) {
  World& w = world(10000);
  const int changes = static_cast<int>(state.range(0));
  const std::vector<std::string> key{"c"};
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Command> batch;
    for (int i = 0; i < std::max(1, changes / 2); ++i)
      batch.push_back(tw::bench::command(fmt::format(
          R"({{"op":"setValue","entryId":"e{:06}","propertyId":"p0","value":{{"num":{}}}}})", i, round + i)));
    ++round;
    CachedRows copy;
    auto made = w.engine().read([&](Connection& c) -> Result<bool> {
      auto seq = max_log_seq(c);
      if (!seq) return std::unexpected(seq.error());
      auto rows = load_read_rows(c, RowSelection::collections(key), true, person());
      if (!rows) return std::unexpected(rows.error());
      copy.key = key;
      copy.rows = std::move(*rows);
      copy.seq = *seq;
      return true;
    });
    if (!made) throw std::runtime_error(made.error().text());
    auto applied = apply_commands(w.engine(), person(), std::nullopt, std::move(batch));
    if (!applied) throw std::runtime_error(applied.error().text());
    state.ResumeTiming();
    auto r = w.engine().read([&](Connection& c) -> Result<bool> {
      auto seq = max_log_seq(c);
      if (!seq) return std::unexpected(seq.error());
      if (refresh) {
        auto done = refresh_from_log(copy, c, *seq);
        if (!done) return std::unexpected(done.error());
        return *done == RefreshOutcome::Done;
      }
      auto rows = load_read_rows(c, RowSelection::collections(key), true, person());
      if (!rows) return std::unexpected(rows.error());
      copy.rows = std::move(*rows);
      return true;
    });
    if (!r || !*r) throw std::runtime_error("the copy was not brought up to date");
  }
}
BENCHMARK_CAPTURE(CacheAfterChanges, refresh, true)
    ->Arg(2)
    ->Arg(100)
    ->Arg(5000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CacheAfterChanges, reload, false)
    ->Arg(2)
    ->Arg(100)
    ->Arg(5000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// An entry that 1,000 others point at, read with its context on a budget of 500 tokens: the
// answer is measured again after every item it sheds.
void ContextThousandBacklinks(benchmark::State& state) {
  static World* w = [] {
    auto* made = new World(1001);
    made->folder.seed(
        "INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
        "updated_at) VALUES ('r', 'c', 'Points at', 'relation', '{}', 'b0', 'h', 1, 1);"
        "INSERT INTO main.value_member (entry_id, property_id, kind, member_id, order_key, hlc) "
        "SELECT id, 'r', 'relation', 'e000000', 'a0', 'h' FROM main.entry WHERE id <> 'e000000';");
    return made;
  }();
  for (auto _ : state) {
    auto a = host_query(w->engine(), twk(), ContextQuery{.id = "e000000", .max_tokens = 500});
    check(a);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(ContextThousandBacklinks)->Unit(benchmark::kMillisecond);

void SnapshotPerson(benchmark::State& state) {
  World& w = world(50000);
  for (auto _ : state) {
    auto s = host_snapshot(w.engine(), person());
    if (!s) throw std::runtime_error(s.error().text());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(SnapshotPerson)->Unit(benchmark::kMillisecond);

template <class T>
std::vector<T> mapped_rows(Connection& conn, const std::string& sql, SqlResult<T> (*mapper)(const Row&)) {
  auto st = prepare_sql_cached(conn, sql);
  if (!st) throw std::runtime_error(st.error().text);
  auto rows = query_rows(*st, Params{}, mapper);
  if (!rows) throw std::runtime_error(rows.error().text);
  return std::move(*rows);
}

// The thirteen tables read with prepared statements and the row mappers, in one transaction.
void RawThirteenTables(benchmark::State& state) {
  World& w = world(50000);
  for (auto _ : state) {
    auto tx = w.engine().begin_read();
    if (!tx) throw std::runtime_error(tx.error().text());
    Connection& c = tx->conn();
    size_t n = 0;
    n += mapped_rows(c, fmt::format("SELECT {} FROM collection ORDER BY order_key, id", kCollectionColumns),
                     map_collection_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM property ORDER BY collection_id, order_key", kPropertyColumns),
                     map_property_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM entry", kEntryColumns), map_entry_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM value", kValueColumns), map_value_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM value_member", kValueMemberColumns), map_value_member_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM tag", kTagColumns), map_tag_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM property_tag", kPropertyTagColumns), map_property_tag_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM document", kDocumentColumns), map_document_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM global_collection ORDER BY order_key", kGlobalCollectionColumns),
                     map_global_collection_row)
             .size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM setting", kSettingColumns), map_setting_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM attachment", kAttachmentColumns), map_attachment_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM chat", kChatColumns), map_chat_row).size();
    n += mapped_rows(c, fmt::format("SELECT {} FROM chat_message ORDER BY chat_id, created_at", kChatMessageColumns),
                     map_chat_message_row)
             .size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(RawThirteenTables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
