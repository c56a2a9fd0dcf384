// The one write path: 1,000 entry-sized commands (an entry with one value, its log line and its
// search row) in one batch and in 1,000 batches, one command alone, and the undo of a 1,000-line
// group; each beside plain SQLCipher writing the same resulting rows (the data rows, the log
// lines, the search rows) with prepared statements, on the same kind of folder, in the same run.
//
// The command cases themselves are not part of this measure: a small stand-in case turns each
// createEntry into its two row changes, as the real case will, so what is measured is the frame,
// the row-change layer, the log and the search rows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/write_services.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kCommands = 1000;

size_t op_index(std::string_view name) {
  return static_cast<size_t>(std::find(kCommandOps.begin(), kCommandOps.end(), name) - kCommandOps.begin());
}

class BenchServices : public WriteServices {
 public:
  BenchServices() {
    cases_.cases[op_index("createEntry")] = [](OpenWrite& w, uint32_t, const Command& c) -> tw::Result<void> {
      const auto& p = std::get<CreateEntry>(c);
      EntryRow row;
      row.id = p.id;
      row.collection_id = p.collection_id;
      row.title = p.title.value_or("");
      row.date_start = 1700000000000;
      row.hlc = w.writer.hlc;
      row.created_at = row.updated_at = w.writer.at;
      w.writer.entry_id = p.id;
      if (auto r = apply_row_changes(w.writer, put_entry_change(std::move(row))); !r) return r;
      ValueRow value;
      value.entry_id = p.id;
      value.property_id = "mood";
      value.text = "calm and rested";
      value.hlc = w.writer.hlc;
      return apply_row_changes(w.writer, put_value_change(std::move(value)));
    };
  }
  const CommandCases& command_cases() override { return cases_; }

 private:
  CommandCases cases_;
};

// A folder with one collection and its text property "mood", written through the stand-in case.
struct MoodFolder : Folder {
  MoodFolder() {
    engine->set_write_services(std::make_shared<BenchServices>());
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
BENCHMARK(EngineBatchOf1000)->Unit(benchmark::kMillisecond);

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
BENCHMARK(Engine1000Batches)->Unit(benchmark::kMillisecond);

void EngineOneCommand(benchmark::State& state) {
  int next = 0;
  MoodFolder f;
  const Actor me = Actor::user(f.engine->device_id());
  for (auto _ : state) {
    auto r = apply_commands(*f.engine, me, std::nullopt, commands(next++, 1));
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(EngineOneCommand)->Unit(benchmark::kMicrosecond);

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
BENCHMARK(EngineUndoOf1000)->Unit(benchmark::kMillisecond);

// ---- plain SQLCipher writing the same resulting rows ----

struct RawStatements : EntryStatements {
  using EntryStatements::EntryStatements;

  sqlite3_stmt* entry = prepare(
      "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, field_hlc_json, created_at, updated_at) "
      "VALUES (?1, 'c', ?2, 1700000000000, ?3, '{\"_created\":\"x\"}', 1, 1)");
  sqlite3_stmt* value =
      prepare("INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES (?1, 'mood', 'calm and rested', ?2)");
  sqlite3_stmt* del_entry = prepare("DELETE FROM main.entry WHERE id = ?1");
  sqlite3_stmt* del_value = prepare("DELETE FROM main.value WHERE entry_id = ?1");
  sqlite3_stmt* del_fts = prepare("DELETE FROM main.search_fts WHERE rowid >= ?1 AND rowid < ?2");

  // One created entry as the engine leaves it: entry, value, log line (with the command and its
  // row changes, and the inverse), search row.
  void create(int i, const std::string& group) {
    const std::string id = fmt::format("e{:06}", i), hlc = fmt::format("{:015}-{:04}-dev", i, 0);
    const std::string title = fmt::format("Day {}", i);
    bind_text(entry, 1, id), bind_text(entry, 2, title), bind_text(entry, 3, hlc), step(entry);
    const int64_t rowid = sqlite3_last_insert_rowid(db);
    bind_text(value, 1, id), bind_text(value, 2, hlc), step(value);
    bind_text(log, 1, "line-" + id), bind_text(log, 2, group), bind_text(log, 3, hlc), bind_text(log, 4, id);
    bind_text(log, 5,
              fmt::format(R"({{"command":{{"op":"createEntry","id":"{0}","collectionId":"c","title":"{1}"}},"rows":[)"
                          R"({{"table":"entry","op":"put","row":{{"id":"{0}","collectionId":"c","title":"{1}"}}}},)"
                          R"({{"table":"value","op":"put","row":{{"entryId":"{0}","propertyId":"mood"}}}}]}})",
                          id, title));
    bind_text(
        log, 6,
        fmt::format(
            R"([{{"table":"value","op":"delete","key":"{0}:mood"}},{{"table":"entry","op":"delete","key":"{0}"}}])",
            id));
    step(log);
    sqlite3_bind_int64(fts, 1, rowid * 1024), bind_text(fts, 2, id),
        bind_text(fts, 3, "Journal · " + title + " · 2023-11-14");
    bind_text(fts, 4, title + "\ncalm and rested"), step(fts);
  }
  void remove(int i, const std::string& group) {
    const std::string id = fmt::format("e{:06}", i);
    sqlite3_stmt* rowid_st = tw::bench::prepare(db, "SELECT rowid FROM main.entry WHERE id = ?1");
    bind_text(rowid_st, 1, id);
    if (!next_row(rowid_st)) throw std::runtime_error("no entry " + id);
    const int64_t rowid = sqlite3_column_int64(rowid_st, 0);
    sqlite3_finalize(rowid_st);
    sqlite3_bind_int64(del_fts, 1, rowid * 1024), sqlite3_bind_int64(del_fts, 2, rowid * 1024 + 1024), step(del_fts);
    bind_text(del_value, 1, id), step(del_value);
    bind_text(del_entry, 1, id), step(del_entry);
    bind_text(log, 1, "undo-" + id), bind_text(log, 2, group), bind_text(log, 3, "h"), bind_text(log, 4, id);
    bind_text(log, 5, R"({"command":{"op":"undo"},"rows":[]})"), bind_text(log, 6, "[]"), step(log);
  }
};

// A folder whose writer the raw side owns for the whole benchmark, as the write path would.
struct RawFolder {
  MoodFolder folder;
  HeldWriter writer{folder};
  sqlite3* db = writer.db;
  RawStatements raw{db};
};

void RawBatchOf1000(benchmark::State& state) {
  int next = 0;
  RawFolder f;
  sqlite3* db = f.db;
  RawStatements& raw = f.raw;
  for (auto _ : state) {
    exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < kCommands; ++i) raw.create(next++, "g");
    exec(db, "COMMIT");
  }
}
BENCHMARK(RawBatchOf1000)->Unit(benchmark::kMillisecond);

void Raw1000Batches(benchmark::State& state) {
  int next = 0;
  RawFolder f;
  sqlite3* db = f.db;
  RawStatements& raw = f.raw;
  for (auto _ : state) {
    for (int i = 0; i < kCommands; ++i) {
      exec(db, "BEGIN IMMEDIATE");
      raw.create(next++, "g");
      exec(db, "COMMIT");
    }
  }
}
BENCHMARK(Raw1000Batches)->Unit(benchmark::kMillisecond);

void RawOneCommand(benchmark::State& state) {
  int next = 0;
  RawFolder f;
  sqlite3* db = f.db;
  RawStatements& raw = f.raw;
  for (auto _ : state) {
    exec(db, "BEGIN IMMEDIATE");
    raw.create(next++, "g");
    exec(db, "COMMIT");
  }
}
BENCHMARK(RawOneCommand)->Unit(benchmark::kMicrosecond);

void RawUndoOf1000(benchmark::State& state) {
  int next = 0;
  RawFolder f;
  sqlite3* db = f.db;
  RawStatements& raw = f.raw;
  for (auto _ : state) {
    state.PauseTiming();
    exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < kCommands; ++i) raw.create(next + i, "g");
    exec(db, "COMMIT");
    state.ResumeTiming();
    exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < kCommands; ++i) raw.remove(next + i, "u");
    exec(db, "COMMIT");
    next += kCommands;
  }
}
BENCHMARK(RawUndoOf1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
