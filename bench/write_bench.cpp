// The one write path: 1,000 createEntry commands (the real case: the entry row, its log line,
// its search rows and its place in the vector queue) in one batch and in 1,000 batches, one
// command alone, and the undo of a 1,000-line group; each beside plain SQLCipher writing the very
// rows the engine wrote, with prepared statements, on the same kind of folder, in the same run;
// and the bytes per entry of main.sqlite after 10,000 entries, by table and index, beside a plain
// schema holding the same user data, with what the log takes of it.
//
// The raw side's rows come from a reference folder: before each timed pass (untimed) the engine
// runs the same commands there, and every row they left (entry, search rows, log lines) is read
// back as SQLite values. The timed pass then inserts those rows, clearing and queueing each
// entry's search block with the write path's own statements; the undo deletes the entries the
// same way and inserts the undo's log lines. What the raw side leaves out is the work of
// computing the rows: the checks, the clock, the JSON of the log lines and the search texts.
// After the first pass, both folders must hold the same number of rows in every table.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kCommands = 1000;

// A folder with one collection and its text property "mood".
struct MoodFolder : Folder {
  MoodFolder() {
    seed(
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
        "VALUES ('c', 'Journal', 'a0', 'h', 1, 1);"
        "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
        "VALUES ('mood', 'c', 'Mood', 'text', 'a0', 'h', 1, 1);");
  }
};

std::vector<Command> commands(int from, int n) {
  std::vector<Command> out;
  for (int i = from; i < from + n; ++i) {
    out.push_back(
        command(fmt::format(R"({{"op":"createEntry","id":"e{:06}","collectionId":"c","title":"Day {}"}})", i, i)));
  }
  return out;
}

void EngineBatchOf1000(benchmark::State& state) {
  int next = 0;
  MoodFolder f;
  const Actor me = Actor::user(f.engine->device_id());
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = commands(next, kCommands);
    next += kCommands;
    state.ResumeTiming();
    auto r = apply_commands(*f.engine, me, std::nullopt, std::move(batch));
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(EngineBatchOf1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void Engine1000Batches(benchmark::State& state) {
  int next = 0;
  MoodFolder f;
  const Actor me = Actor::user(f.engine->device_id());
  for (auto _ : state) {
    for (int i = 0; i < kCommands; ++i) {
      auto r = apply_commands(*f.engine, me, std::nullopt, commands(next++, 1));
      if (!r) state.SkipWithError(r.error().text().c_str());
    }
  }
}
BENCHMARK(Engine1000Batches)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void EngineOneCommand(benchmark::State& state) {
  int next = 0;
  MoodFolder f;
  const Actor me = Actor::user(f.engine->device_id());
  for (auto _ : state) {
    auto r = apply_commands(*f.engine, me, std::nullopt, commands(next++, 1));
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(EngineOneCommand)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void EngineUndoOf1000(benchmark::State& state) {
  int next = 0;
  MoodFolder f;
  const Actor me = Actor::user(f.engine->device_id());
  for (auto _ : state) {
    state.PauseTiming();
    auto made = apply_commands(*f.engine, me, std::nullopt, commands(next, kCommands));
    next += kCommands;
    if (!made) {
      state.SkipWithError(made.error().text().c_str());
      break;
    }
    state.ResumeTiming();
    auto r = undo_write(*f.engine, me, made->group);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(EngineUndoOf1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- plain SQLCipher writing the same resulting rows ----

// One row read back from a folder, its values owned.
class SavedRow {
 public:
  SavedRow(sqlite3_stmt* st, int first, int count) {
    values_.reserve(static_cast<size_t>(count));
    for (int i = first; i < first + count; ++i) values_.push_back(sqlite3_value_dup(sqlite3_column_value(st, i)));
  }
  SavedRow(SavedRow&& other) noexcept : values_(std::exchange(other.values_, {})) {}
  SavedRow(const SavedRow&) = delete;
  SavedRow& operator=(const SavedRow&) = delete;
  ~SavedRow() {
    for (sqlite3_value* v : values_) sqlite3_value_free(v);
  }
  const sqlite3_value* at(size_t i) const { return values_[i]; }
  // Binds the values to parameters 1, 2, ... of `st`, runs it and resets it.
  void insert(sqlite3_stmt* st) const {
    for (size_t i = 0; i < values_.size(); ++i) {
      if (sqlite3_bind_value(st, static_cast<int>(i) + 1, values_[i]) != SQLITE_OK) fail(st);
    }
    step(st);
  }

 private:
  std::vector<sqlite3_value*> values_;
};

// The columns of a table, as "a, b, c" and as "?1, ?2, ?3", leaving out `skip`.
std::pair<std::string, std::string> column_lists(sqlite3* db, const char* table, std::string_view skip = {}) {
  sqlite3_stmt* st = prepare(db, fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", table));
  std::string names, params;
  int n = 0;
  while (next_row(st)) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (name == skip) continue;
    names += (n ? ", " : "") + name;
    params += fmt::format("{}?{}", n ? ", " : "", n + 1);
    ++n;
  }
  sqlite3_finalize(st);
  return {names, params};
}

// The rows one engine run left: per entry its row and its search rows, then the log lines in seq
// order (without seq, which the raw side's inserts number in the same order).
struct EngineRows {
  struct Entry {
    std::string id;
    SavedRow row;
    std::vector<SavedRow> search;
  };
  std::vector<Entry> entries;
  std::vector<SavedRow> lines;
};

struct RowReader : Statements {
  using Statements::Statements;

  std::pair<std::string, std::string> entry_columns = column_lists(db, "entry");
  std::pair<std::string, std::string> log_columns = column_lists(db, "log", "seq");
  sqlite3_stmt* entry = prepare(fmt::format("SELECT rowid, {} FROM main.entry WHERE id = ?1", entry_columns.first));
  sqlite3_stmt* search = prepare(
      "SELECT rowid, entry_id, collection_id, property_id, header, body FROM main.search_fts "
      "WHERE rowid >= ?1 AND rowid < ?2 ORDER BY rowid");
  sqlite3_stmt* lines = prepare(fmt::format("SELECT {} FROM main.log WHERE seq > ?1 ORDER BY seq", log_columns.first));
  sqlite3_stmt* last_seq = prepare("SELECT COALESCE(max(seq), 0) FROM main.log");
  int entry_count = sqlite3_column_count(entry) - 1;
  int line_count = sqlite3_column_count(lines);

  int64_t seq() {
    if (!next_row(last_seq)) fail(last_seq);
    const int64_t n = sqlite3_column_int64(last_seq, 0);
    sqlite3_reset(last_seq);
    return n;
  }
  // The entries `ids` as they stand now (those still there) and the log lines after `after`.
  EngineRows read(const std::vector<std::string>& ids, int64_t after) {
    EngineRows out;
    for (const std::string& id : ids) {
      bind_text(entry, 1, id);
      if (!next_row(entry)) {
        sqlite3_reset(entry);
        continue;
      }
      const int64_t rowid = sqlite3_column_int64(entry, 0);
      EngineRows::Entry e{id, SavedRow(entry, 1, entry_count), {}};
      sqlite3_reset(entry);
      sqlite3_bind_int64(search, 1, rowid * 1024), sqlite3_bind_int64(search, 2, rowid * 1024 + 1024);
      while (next_row(search)) e.search.emplace_back(search, 0, 6);
      sqlite3_reset(search);
      out.entries.push_back(std::move(e));
    }
    sqlite3_bind_int64(lines, 1, after);
    while (next_row(lines)) out.lines.emplace_back(lines, 0, line_count);
    sqlite3_reset(lines);
    return out;
  }
};

// The same row counts in every table of both folders, or the comparison means nothing.
std::string row_counts(sqlite3* db) {
  std::string out;
  for (const char* table : {"entry", "value", "log", "search_fts", "vec_queue", "meta", "setting"}) {
    sqlite3_stmt* st = prepare(db, fmt::format("SELECT count(*) FROM main.{}", table));
    if (!next_row(st)) fail(st);
    out += fmt::format("{}={} ", table, sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
  }
  return out;
}

struct RawStatements : Statements {
  using Statements::Statements;

  RowReader columns{db};
  sqlite3_stmt* entry = prepare(fmt::format("INSERT INTO main.entry ({}) VALUES ({})", columns.entry_columns.first,
                                            columns.entry_columns.second));
  sqlite3_stmt* search = prepare(
      "INSERT INTO main.search_fts (rowid, entry_id, collection_id, property_id, header, body) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  sqlite3_stmt* log = prepare(
      fmt::format("INSERT INTO main.log ({}) VALUES ({})", columns.log_columns.first, columns.log_columns.second));
  sqlite3_stmt* rowid_of = prepare("SELECT rowid FROM main.entry WHERE id = ?1");
  sqlite3_stmt* del_entry = prepare("DELETE FROM main.entry WHERE id = ?1");
  SearchBlockStatements search_block{db};

  // The created entries: each row, its search block cleared and queued then filled, and the lines.
  void create(const EngineRows& rows) {
    for (const EngineRows::Entry& e : rows.entries) {
      e.row.insert(entry);
      search_block.clear(sqlite3_last_insert_rowid(db), e.id);
      for (const SavedRow& r : e.search) r.insert(search);
    }
    for (const SavedRow& line : rows.lines) line.insert(log);
  }
  // The undo: each entry's search block cleared and queued, the entry deleted, then the lines.
  void remove(const std::vector<std::string>& ids, const EngineRows& undo) {
    for (const std::string& id : ids) {
      const int64_t rowid = entry_rowid(rowid_of, id);
      search_block.clear(rowid, id);
      bind_text(del_entry, 1, id), step(del_entry);
    }
    for (const SavedRow& line : undo.lines) line.insert(log);
  }
};

std::vector<std::string> ids_of(int from, int n) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i) out.push_back(fmt::format("e{:06}", i));
  return out;
}

// The raw folder and the reference folder where the engine runs the same commands first.
struct RawFolder {
  MoodFolder reference;
  Actor me = Actor::user(reference.engine->device_id());
  MoodFolder folder;
  HeldWriter writer{folder};
  sqlite3* db = writer.db;
  RawStatements raw{db};
  bool checked = false;

  // The rows of the commands [from, from + n) as the engine writes them, one batch per `per_batch`.
  EngineRows engine_rows(int from, int n, int per_batch) {
    int64_t seq = 0;
    reference.with_writer([&](sqlite3*) { seq = raw_reader().seq(); });
    for (int i = from; i < from + n; i += per_batch) {
      auto r = apply_commands(*reference.engine, me, std::nullopt, commands(i, std::min(per_batch, from + n - i)));
      if (!r) throw std::runtime_error(r.error().text());
      if (!r->problems.empty()) throw std::runtime_error(r->problems.front().message);
      last_group = r->group;
    }
    EngineRows out;
    reference.with_writer([&](sqlite3*) { out = raw_reader().read(ids_of(from, n), seq); });
    return out;
  }
  EngineRows engine_undo(const std::string& group) {
    int64_t seq = 0;
    reference.with_writer([&](sqlite3*) { seq = raw_reader().seq(); });
    auto r = undo_write(*reference.engine, me, group);
    if (!r) throw std::runtime_error(r.error().text());
    EngineRows out;
    reference.with_writer([&](sqlite3*) { out = raw_reader().read({}, seq); });
    return out;
  }
  // Inserts the rows in one transaction of their own.
  void create(const EngineRows& rows) {
    exec(db, "BEGIN IMMEDIATE");
    raw.create(rows);
    exec(db, "COMMIT");
  }
  // The check below, outside the timing.
  void check_untimed(benchmark::State& state) {
    state.PauseTiming();
    check(state);
    state.ResumeTiming();
  }
  // After the first pass: the same rows on both sides.
  void check(benchmark::State& state) {
    if (checked) return;
    checked = true;
    std::string theirs;
    reference.with_writer([&](sqlite3* ref) { theirs = row_counts(ref); });
    const std::string ours = row_counts(db);
    if (ours != theirs) {
      fprintf(stderr, "engine: %s\nraw:    %s\n", theirs.c_str(), ours.c_str());
      state.SkipWithError("the raw side's rows differ from the engine's");
    }
  }
  std::string last_group;

 private:
  RowReader& raw_reader() {
    if (!reader) reader = std::make_unique<RowReader>(reference.writer());
    return *reader;
  }
  std::unique_ptr<RowReader> reader;
};

void RawBatchOf1000(benchmark::State& state) {
  int next = 0;
  RawFolder f;
  for (auto _ : state) {
    state.PauseTiming();
    EngineRows rows = f.engine_rows(next, kCommands, kCommands);
    next += kCommands;
    state.ResumeTiming();
    f.create(rows);
    f.check_untimed(state);
  }
}
BENCHMARK(RawBatchOf1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void Raw1000Batches(benchmark::State& state) {
  int next = 0;
  RawFolder f;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<EngineRows> each;
    for (int i = 0; i < kCommands; ++i) each.push_back(f.engine_rows(next++, 1, 1));
    state.ResumeTiming();
    for (const EngineRows& rows : each) {
      f.create(rows);
    }
    f.check_untimed(state);
  }
}
BENCHMARK(Raw1000Batches)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void RawOneCommand(benchmark::State& state) {
  int next = 0;
  RawFolder f;
  for (auto _ : state) {
    state.PauseTiming();
    EngineRows rows = f.engine_rows(next++, 1, 1);
    state.ResumeTiming();
    f.create(rows);
  }
  f.check(state);
}
BENCHMARK(RawOneCommand)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void RawUndoOf1000(benchmark::State& state) {
  int next = 0;
  RawFolder f;
  for (auto _ : state) {
    state.PauseTiming();
    EngineRows made = f.engine_rows(next, kCommands, kCommands);
    f.create(made);
    EngineRows undo = f.engine_undo(f.last_group);
    const std::vector<std::string> ids = ids_of(next, kCommands);
    next += kCommands;
    state.ResumeTiming();
    exec(f.db, "BEGIN IMMEDIATE");
    f.raw.remove(ids, undo);
    exec(f.db, "COMMIT");
    f.check_untimed(state);
  }
}
BENCHMARK(RawUndoOf1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Where main.sqlite's bytes go, by table and index (the `dbstat` table): name → bytes.
std::map<std::string, int64_t> bytes_by_name(sqlite3* db) {
  std::map<std::string, int64_t> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name, sum(pgsize) FROM dbstat('main') GROUP BY name", -1, &st, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(st);
    throw std::runtime_error("no dbstat table in this SQLCipher build: run scripts/setup to rebuild it");
  }
  while (next_row(st)) {
    out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = sqlite3_column_int64(st, 1);
  }
  sqlite3_finalize(st);
  return out;
}

// The user data of the entries in a plain schema of their own: what the person typed and when
// (each entry's id, collection, title, date, created and updated; each value's entry, property,
// text or number), an index by collection and date, and a full-text index over the titles and
// the text values. Made beside `main_path` and filled from it, with its page size.
std::string plain_schema_copy(const std::string& main_path) {
  const std::string path = main_path.substr(0, main_path.rfind('/')) + "/plain.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  exec(db, fmt::format("ATTACH DATABASE '{}' AS engine", main_path));
  sqlite3_stmt* page = prepare(db, "PRAGMA engine.page_size");
  if (!next_row(page)) fail(page);
  const int64_t page_size = sqlite3_column_int64(page, 0);
  sqlite3_finalize(page);
  exec(db, fmt::format(
               "PRAGMA main.page_size = {};"
               "CREATE TABLE main.entry (id TEXT PRIMARY KEY NOT NULL, collection_id TEXT NOT NULL, title TEXT NOT "
               "NULL, date_start INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL) STRICT;"
               "CREATE INDEX main.entry_by_collection_date ON entry (collection_id, date_start);"
               "CREATE TABLE main.value (entry_id TEXT NOT NULL, property_id TEXT NOT NULL, text TEXT, num REAL, "
               "PRIMARY KEY (entry_id, property_id)) STRICT, WITHOUT ROWID;"
               "CREATE VIRTUAL TABLE main.entry_text USING fts5 (entry_id UNINDEXED, text, tokenize = 'unicode61 "
               "remove_diacritics 2');"
               "BEGIN;"
               "INSERT INTO main.entry SELECT id, collection_id, title, date_start, created_at, updated_at "
               "FROM engine.entry ORDER BY rowid;"
               "INSERT INTO main.value SELECT entry_id, property_id, text, num FROM engine.value;"
               "INSERT INTO main.entry_text (entry_id, text) SELECT id, title FROM engine.entry ORDER BY rowid;"
               "INSERT INTO main.entry_text (entry_id, text) SELECT entry_id, text FROM engine.value "
               "WHERE text IS NOT NULL;"
               "COMMIT;"
               "DETACH DATABASE engine;",
               page_size));
  sqlite3_close(db);
  return path;
}

// What the log holds: its lines and the bytes of each kind of column, summed.
struct LogColumns {
  int64_t lines = 0;
  std::vector<std::pair<std::string, int64_t>> bytes;  // column group → bytes of its values
};

LogColumns log_columns(sqlite3* db) {
  static const char* const groups[][2] = {
      {"op_json", "length(op_json)"},
      {"inverse_json", "length(inverse_json)"},
      {"reason_json", "coalesce(length(reason_json), 0)"},
      {"id, group_id, hlc", "length(id) + length(group_id) + length(hlc)"},
      {"actor, device, origin", "length(actor_kind) + length(actor_name) + length(device_id) + coalesce(length(origin), 0)"},
      {"entry_id, collection_id", "coalesce(length(entry_id), 0) + coalesce(length(collection_id), 0)"},
  };
  std::string sql = "SELECT count(*)";
  for (const auto& g : groups) sql += fmt::format(", coalesce(sum({}), 0)", g[1]);
  sqlite3_stmt* st = prepare(db, sql + " FROM main.log");
  if (!next_row(st)) fail(st);
  LogColumns out;
  out.lines = sqlite3_column_int64(st, 0);
  for (size_t i = 0; i < std::size(groups); ++i) out.bytes.emplace_back(groups[i][0], sqlite3_column_int64(st, static_cast<int>(i) + 1));
  sqlite3_finalize(st);
  return out;
}

// A person's day: a short note of seeded words and hours of sleep with two decimals.
std::vector<Command> day_values(int i) {
  static const char* const kWords[] = {"calm",  "tired", "walk",  "rain",   "coffee", "friends", "work",
                                       "slept", "badly", "happy", "garden", "late",   "early",   "music"};
  uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
  std::string note;
  for (int w = 0; w < 3 + static_cast<int>(h % 4); ++w, h = h * 1103515245u + 12345u) {
    note += (w ? " " : "") + std::string(kWords[(h >> 16) % std::size(kWords)]);
  }
  const double sleep = 5 + static_cast<double>((h >> 8) % 400) / 100.0;
  return {command(fmt::format(R"({{"op":"setValue","entryId":"e{:06}","propertyId":"mood","value":{{"text":"{}"}}}})",
                              i, note)),
          command(fmt::format(R"({{"op":"setValue","entryId":"e{:06}","propertyId":"sleep","value":{{"num":{:.2f}}}}})",
                              i, sleep))};
}

// The size of main.sqlite after 10,000 real entries (ten batches of 1,000 createEntry; with the
// argument 1 each entry also gets a note in "mood" and a number in "sleep", as a person's entries
// hold values), in bytes per entry, beside a plain schema holding the same user data
// (plain_schema_copy), and what the log takes of it: its table and indexes, and its columns'
// bytes. The rest of main.sqlite is the search rows, the vector queue and what sync needs beside
// each row (its clock and the clocks of its fields). Counters: the whole file per entry on each
// side and the log's share; stderr gets the table by table and index, and the log's columns.
void BytesPerEntryOf10000(benchmark::State& state) {
  constexpr int kEntries = 10 * kCommands;
  const bool with_values = state.range(0) == 1;
  for (auto _ : state) {
    MoodFolder f;
    f.seed(
        "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
        "VALUES ('sleep', 'c', 'Sleep', 'number', 'a1', 'h', 1, 1);");
    const Actor me = Actor::user(f.engine->device_id());
    for (int i = 0; i < kEntries; i += kCommands) {
      std::vector<Command> batch = commands(i, kCommands);
      for (int k = i; with_values && k < i + kCommands; ++k) {
        for (Command& c : day_values(k)) batch.push_back(std::move(c));
      }
      auto r = apply_commands(*f.engine, me, std::nullopt, std::move(batch));
      if (!r) throw std::runtime_error(r.error().text());
      if (!r->problems.empty()) throw std::runtime_error(r->problems.front().message);
    }
    std::map<std::string, int64_t> engine, plain;
    std::string main_path;
    LogColumns log;
    f.with_writer([&](sqlite3* db) {
      engine = bytes_by_name(db);
      log = log_columns(db);
      main_path = sqlite3_db_filename(db, "main");
    });
    {
      const std::string plain_path = plain_schema_copy(main_path);
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(plain_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
      }
      plain = bytes_by_name(db);
      sqlite3_close(db);
    }
    std::set<std::string> names;
    int64_t engine_total = 0, plain_total = 0, log_total = 0;
    for (const auto& [name, bytes] : engine) {
      names.insert(name), engine_total += bytes;
      if (name == "log" || name.starts_with("log_") || name == "sqlite_autoindex_log_1") log_total += bytes;
    }
    for (const auto& [name, bytes] : plain) names.insert(name), plain_total += bytes;
    const auto per_entry = [](int64_t bytes) { return static_cast<double>(bytes) / kEntries; };
    fprintf(stderr, "%-40s %12s %12s\n", with_values ? "bytes per entry, with two values" : "bytes per entry, title only",
            "main.sqlite", "plain schema");
    for (const std::string& name : names) {
      const double e = per_entry(engine[name]), p = per_entry(plain[name]);
      if (e >= 1 || p >= 1) fprintf(stderr, "%-40s %12.1f %12.1f\n", name.c_str(), e, p);
    }
    fprintf(stderr, "%-40s %12.1f %12.1f\n", "(all)", per_entry(engine_total), per_entry(plain_total));
    fprintf(stderr, "the log: %.1f bytes per entry in its table and indexes (%.0f%% of main.sqlite), %.2f lines per entry\n",
            per_entry(log_total), 100.0 * static_cast<double>(log_total) / static_cast<double>(engine_total),
            static_cast<double>(log.lines) / kEntries);
    for (const auto& [group, bytes] : log.bytes) {
      fprintf(stderr, "  %-38s %8.1f bytes per entry, %8.1f per line\n", group.c_str(), per_entry(bytes),
              log.lines ? static_cast<double>(bytes) / static_cast<double>(log.lines) : 0.0);
    }
    state.counters["engine_bytes_per_entry"] = per_entry(engine_total);
    state.counters["plain_bytes_per_entry"] = per_entry(plain_total);
    state.counters["ratio"] = static_cast<double>(engine_total) / static_cast<double>(plain_total);
    state.counters["log_bytes_per_entry"] = per_entry(log_total);
  }
}
BENCHMARK(BytesPerEntryOf10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
