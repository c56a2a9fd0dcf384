// Deleting for good: the purge of a collection in the Trash that holds 10,000 entries, each with
// one value and one log line, through the one write path, beside plain SQLCipher doing the same
// deletes with prepared statements (the reads that find the rows, the value, entry and search-row
// deletes, the log lines of all entries in one delete as the engine does, the property and the
// collection, and the purge's one log line listing its row changes), on the same kind of folder,
// in the same run. The folder is filled again, untimed,
// before every measured purge, and the engine takes in the filled log lines before the clock runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kEntries = 10'000;

// The first column of every row the statement answers for `param`.
std::vector<std::string> texts(sqlite3_stmt* s, const std::string& param) {
  bind_text(s, 1, param);
  std::vector<std::string> out;
  while (next_row(s)) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_reset(s);
  return out;
}

struct PurgeFolder : Folder {
  // A collection in the Trash with its property and 10,000 entries, each with a value and a log
  // line, written straight into main.sqlite. The caller holds the writer lock.
  void fill() const {
    sqlite3* db = writer();
    Statements statements{db};
    exec(db, "BEGIN IMMEDIATE");
    exec(db,
         "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at, deleted_at) "
         "VALUES ('c', 'Journal', 'a0', 'h', 1, 1, 2);"
         "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
         "VALUES ('mood', 'c', 'Mood', 'text', 'a0', 'h', 1, 1);");
    sqlite3_stmt* entry = statements.prepare(
        "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, "
        "created_at, updated_at) VALUES (?1, 'c', ?1, 1700000000000, 'a0', 'h', 1, 1)");
    sqlite3_stmt* value = statements.prepare(
        "INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES (?1, 'mood', 'calm', 'h')");
    sqlite3_stmt* log = statements.prepare(
        "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, entry_id, "
        "collection_id, op_json, at) VALUES ('l-' || ?1, 'g', 'h', 'user', 'd', ?1, 'c', "
        "json_object('command', json_object('op', 'createEntry', 'id', ?1, 'collectionId', 'c'), 'rows', "
        "json_array()), 1)");
    for (int i = 0; i < kEntries; ++i) {
      const std::string id = fmt::format("e{:06}", i);
      for (sqlite3_stmt* s : {entry, value, log}) bind_text(s, 1, id), step(s);
    }
    exec(db, "COMMIT");
  }

  // The engine takes in the filled log lines as another process's, as its next write would,
  // so that the timed purge reads only what the purge itself touches, as the raw side does.
  void take_in_fill() const {
    tw::core::EngineShared& shared = *engine->shared();
    std::vector<LogChange> changes;
    {
      std::lock_guard lock(writer_mutex());
      auto lines = read_new_log_lines(shared.writer.conn, shared.writer.log_seq);
      if (!lines) throw std::runtime_error(lines.error().text());
      shared.writer.log_seq = lines->cursor;
      changes = std::move(lines->changes);
    }
    notify_change_listeners(shared, changes);
  }
};

void EnginePurgeCollectionOf10000(benchmark::State& state) {
  PurgeFolder f;
  const Actor me = Actor::user(f.engine->device_id());
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(f.writer_mutex());
      f.fill();
    }
    f.take_in_fill();
    std::vector<Command> batch;
    batch.push_back(command(R"({"op":"purge","kind":"collection","id":"c"})"));
    state.ResumeTiming();
    auto r = apply_commands(*f.engine, me, std::nullopt, std::move(batch));
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(EnginePurgeCollectionOf10000)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The same deletes on the same folder, written by hand.
void RawPurgeCollectionOf10000(benchmark::State& state) {
  PurgeFolder f;
  HeldWriter held{f};
  sqlite3* db = held.db;
  Statements statements{db};
  sqlite3_stmt* entries = statements.prepare("SELECT id FROM main.entry WHERE collection_id = ?1");
  sqlite3_stmt* rowid_of = statements.prepare("SELECT rowid FROM main.entry WHERE id = ?1");
  // An entry's rows in one read, as the engine reads them: values, members, documents, relations.
  sqlite3_stmt* entry_rows = statements.prepare(
      "SELECT 'v', property_id FROM main.value WHERE entry_id = ?1 "
      "UNION ALL SELECT 'm', member_id FROM main.value_member WHERE entry_id = ?1 "
      "UNION ALL SELECT 'd', property_id FROM main.document WHERE entry_id = ?1 "
      "UNION ALL SELECT 'r', entry_id FROM main.value_member WHERE member_id = ?1 AND kind = 'relation'");
  sqlite3_stmt* children = statements.prepare("SELECT id FROM main.entry WHERE parent_id = ?1");
  sqlite3_stmt* del_value = statements.prepare("DELETE FROM main.value WHERE entry_id = ?1 AND property_id = ?2");
  SearchBlockStatements search{db};
  sqlite3_stmt* del_entry = statements.prepare("DELETE FROM main.entry WHERE id = ?1");
  // The log lines of all the entries at once, their ids as a JSON array.
  sqlite3_stmt* del_entry_logs =
      statements.prepare("DELETE FROM main.log WHERE entry_id IN (SELECT value FROM json_each(?1))");
  sqlite3_stmt* properties = statements.prepare("SELECT id FROM main.property WHERE collection_id = ?1");
  sqlite3_stmt* property_rows = statements.prepare(
      "SELECT entry_id FROM main.value WHERE property_id = ?1 UNION ALL "
      "SELECT entry_id FROM main.value_member WHERE property_id = ?1 UNION ALL "
      "SELECT entry_id FROM main.document WHERE property_id = ?1 UNION ALL "
      "SELECT tag_id FROM main.property_tag WHERE property_id = ?1");
  sqlite3_stmt* del_property = statements.prepare("DELETE FROM main.property WHERE id = ?1");
  sqlite3_stmt* del_collection = statements.prepare("DELETE FROM main.collection WHERE id = ?1");
  sqlite3_stmt* del_collection_log = statements.prepare("DELETE FROM main.log WHERE collection_id = ?1");
  sqlite3_stmt* log = statements.prepare(
      "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, op_json, inverse_json, "
      "at) VALUES (?1, ?1, 'h', 'user', 'd', ?2, '[]', 1)");
  int group = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.fill();
    state.ResumeTiming();
    exec(db, "BEGIN IMMEDIATE");
    std::string rows;
    auto note = [&rows](std::string_view table, const std::string& key) {
      rows +=
          fmt::format(R"({}{{"table":"{}","op":"delete","id":"{}","row":null}})", rows.empty() ? "" : ",", table, key);
    };
    std::string ids;
    for (const std::string& id : texts(entries, "c")) {
      bind_text(entry_rows, 1, id);
      std::vector<std::string> properties;
      while (next_row(entry_rows)) {
        if (sqlite3_column_text(entry_rows, 0)[0] == 'v') {
          properties.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(entry_rows, 1)));
        }
      }
      sqlite3_reset(entry_rows);
      for (const std::string& property : properties) {
        bind_text(del_value, 1, id), bind_text(del_value, 2, property), step(del_value);
        note("value", id + ":" + property);
      }
      (void)texts(children, id);
      const int64_t rowid = entry_rowid(rowid_of, id);
      search.clear(rowid, id);
      bind_text(del_entry, 1, id), step(del_entry);
      note("entry", id);
      ids += fmt::format(R"({}"{}")", ids.empty() ? "[" : ",", id);
    }
    ids += "]";
    bind_text(del_entry_logs, 1, ids), step(del_entry_logs);
    for (const std::string& property : texts(properties, "c")) {
      (void)texts(property_rows, property);
      bind_text(del_property, 1, property), step(del_property);
      note("property", property);
    }
    bind_text(del_collection, 1, "c"), step(del_collection);
    note("collection", "c");
    bind_text(del_collection_log, 1, "c"), step(del_collection_log);
    bind_text(log, 1, fmt::format("purge-{}", group++));
    bind_text(log, 2, fmt::format(R"({{"command":{{"op":"purge","kind":"collection","id":"c"}},"rows":[{}]}})", rows));
    step(log);
    exec(db, "COMMIT");
  }
}
BENCHMARK(RawPurgeCollectionOf10000)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
