// Moving 1,000 entries, each holding one value, to another collection whose property of the
// same name and kind takes the value: one moveToCollection command through the whole write path
// (the checks, the reads of each entry and what it holds, the entry row and the value's delete
// and put with their inverses, the log line, the search rows), beside plain SQLCipher doing the
// same resulting row work with prepared statements (each entry row updated, each value row
// deleted and written again for the target property, one log line holding every change and its
// inverse, each entry's search row rebuilt after the data rows, in id order, cleared the way the
// write path clears it), on the same kind of folder, in the same run.
//
// Iterations move the entries back and forth between the two collections, so no reset is needed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kEntries = 1000;

std::string entry_id(int i) { return fmt::format("e{:06}", i); }

// Collections "a" (Trips) and "b" (Archive), each with a text property "Mood" ("ma", "mb"), and
// 1,000 entries in "a", each with its mood; no poll thread runs beside the measure.
struct TripsFolder : Folder {
  TripsFolder() : Folder(Background::stop) {
    with_writer([](sqlite3* db) {
      exec(db,
           "BEGIN;"
           "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) VALUES "
           "('a', 'Trips', 'a0', 'h', 1, 1), ('b', 'Archive', 'a1', 'h', 1, 1);"
           "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) VALUES "
           "('ma', 'a', 'Mood', 'text', 'a0', 'h', 1, 1), ('mb', 'b', 'Mood', 'text', 'a0', 'h', 1, 1);");
      for (int i = 0; i < kEntries; ++i) {
        exec(db, fmt::format("INSERT INTO main.entry (id, collection_id, title, date_start, hlc, field_hlc_json, "
                             "created_at, updated_at) VALUES ('{0}', 'a', 'Day {1}', 1700000000000, 'h', '{{}}', 1, 1);"
                             "INSERT INTO main.value (entry_id, property_id, text, hlc) "
                             "VALUES ('{0}', 'ma', 'calm and rested', 'h');",
                             entry_id(i), i));
      }
      exec(db, "COMMIT");
    });
  }
};

Command move_all(std::string_view target) {
  std::string ids;
  for (int i = 0; i < kEntries; ++i) ids += fmt::format("{}\"{}\"", i ? "," : "", entry_id(i));
  return command(fmt::format(R"({{"op":"moveToCollection","ids":[{}],"collectionId":"{}"}})", ids, target));
}

void EngineMove1000(benchmark::State& state) {
  TripsFolder f;
  const Actor me = Actor::user(f.engine->device_id());
  const Command to_b = move_all("b"), to_a = move_all("a");
  bool in_a = true;
  for (auto _ : state) {
    auto r = apply_commands(*f.engine, me, std::nullopt, {in_a ? to_b : to_a});
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    in_a = !in_a;
  }
}
BENCHMARK(EngineMove1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- plain SQLCipher doing the same resulting row work ----

struct RawStatements : Statements {
  using Statements::Statements;

  sqlite3_stmt* read_value = prepare("SELECT text, hlc FROM main.value WHERE entry_id = ?1");
  sqlite3_stmt* entry = prepare(
      "UPDATE main.entry SET collection_id = ?2, updated_at = ?3, hlc = ?4, "
      "field_hlc_json = ?5 WHERE id = ?1 RETURNING rowid, title");
  sqlite3_stmt* del_value = prepare("DELETE FROM main.value WHERE entry_id = ?1 AND property_id = ?2");
  sqlite3_stmt* put_value =
      prepare("INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES (?1, ?2, ?3, ?4)");
  SearchBlockStatements search{db};
  sqlite3_stmt* fts = prepare(
      "INSERT INTO main.search_fts (rowid, entry_id, collection_id, property_id, header, body) "
      "VALUES (?1, ?2, ?3, '', ?4, ?5)");
  sqlite3_stmt* log = prepare(
      "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, collection_id, op_json, "
      "inverse_json, at) VALUES (?1, ?2, ?3, 'user', 'dev', ?4, ?5, ?6, 1)");

  // All entries from collection `from` to `to`, as the engine leaves them.
  void move(int round, const std::string& from, const std::string& to) {
    const std::string from_prop = "m" + from, to_prop = "m" + to, hlc = fmt::format("{:015}-0000-dev", round);
    const std::string to_name = to == "a" ? "Trips" : "Archive";
    std::string rows = R"({"command":{"op":"moveToCollection"},"rows":[)";
    std::string inverse = "[";
    // Each entry's search row, rebuilt after every data row is written, in id order, as the
    // write path does: (rowid, id, header, body).
    std::vector<std::tuple<int64_t, std::string, std::string, std::string>> search_rows;
    search_rows.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
      const std::string id = entry_id(i);
      bind_text(read_value, 1, id);
      std::string text;
      if (next_row(read_value)) text = reinterpret_cast<const char*>(sqlite3_column_text(read_value, 0));
      sqlite3_reset(read_value);

      bind_text(entry, 1, id), bind_text(entry, 2, to), sqlite3_bind_int64(entry, 3, round), bind_text(entry, 4, hlc);
      bind_text(entry, 5, fmt::format(R"({{"_created":"h","collectionId":"{}","updatedAt":"{}"}})", hlc, hlc));
      int64_t rowid = 0;
      std::string title;
      if (next_row(entry)) {
        rowid = sqlite3_column_int64(entry, 0);
        title = reinterpret_cast<const char*>(sqlite3_column_text(entry, 1));
      }
      sqlite3_reset(entry);
      bind_text(del_value, 1, id), bind_text(del_value, 2, from_prop), step(del_value);
      bind_text(put_value, 1, id), bind_text(put_value, 2, to_prop), bind_text(put_value, 3, text),
          bind_text(put_value, 4, hlc);
      step(put_value);
      search_rows.emplace_back(rowid, id, to_name + " · " + title + " · 2023-11-14", title + "\n" + text);

      rows += fmt::format(
          R"({}{{"table":"entry","op":"put","id":"{}","row":{{"id":"{}","collectionId":"{}","title":"{}","hlc":"{}"}}}},)"
          R"({{"table":"value","op":"delete","id":"{}:{}","row":null}},)"
          R"({{"table":"value","op":"put","id":"{}:{}","row":{{"entryId":"{}","propertyId":"{}","text":"{}"}}}})",
          i ? "," : "", id, id, to, title, hlc, id, from_prop, id, to_prop, id, to_prop, text);
      inverse += fmt::format(
          R"({}{{"table":"value","op":"delete","id":"{}:{}","row":null}},)"
          R"({{"table":"value","op":"put","id":"{}:{}","row":{{"entryId":"{}","propertyId":"{}","text":"{}"}}}},)"
          R"({{"table":"entry","op":"put","id":"{}","row":{{"id":"{}","collectionId":"{}","title":"{}"}}}})",
          i ? "," : "", id, to_prop, id, from_prop, id, from_prop, text, id, id, from, title);
    }
    for (const auto& [rowid, id, header, body] : search_rows) {
      search.clear(rowid, id);
      sqlite3_bind_int64(fts, 1, rowid * 1024), bind_text(fts, 2, id), bind_text(fts, 3, to);
      bind_text(fts, 4, header), bind_text(fts, 5, body), step(fts);
    }
    rows += "]}";
    inverse += "]";
    bind_text(log, 1, fmt::format("line-{}", round)), bind_text(log, 2, fmt::format("group-{}", round)),
        bind_text(log, 3, hlc);
    bind_text(log, 4, to), bind_text(log, 5, rows), bind_text(log, 6, inverse), step(log);
  }
};

void RawMove1000(benchmark::State& state) {
  TripsFolder f;
  HeldWriter held{f};
  sqlite3* db = held.db;
  RawStatements raw{db};
  bool in_a = true;
  int round = 0;
  for (auto _ : state) {
    exec(db, "BEGIN IMMEDIATE");
    raw.move(++round, in_a ? "a" : "b", in_a ? "b" : "a");
    exec(db, "COMMIT");
    in_a = !in_a;
  }
}
BENCHMARK(RawMove1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
