// A property's kind change over 10,000 stored values (text such as "12,5" to number): one
// updateProperty command through the whole write path (checks, the conversion of every value
// with its value check, the row changes with their inverses, the log line, the search rows of
// the touched entries), beside plain SQLCipher doing the same resulting row updates with
// prepared statements (the property row, each value row, one log line holding every change and
// its inverse, each entry's search rows rebuilt after the values, in id order, cleared the way the
// write path clears them), on the same kind of folder, in the same run.
//
// Between iterations (untimed) the values are turned back into text: by the undo of the group on
// the engine side, by plain updates on the raw side.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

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

constexpr int kValues = 10'000;

std::string entry_id(int i) { return fmt::format("e{:06}", i); }
std::string text_of(int i) { return fmt::format("{},5", i); }

// A folder with one collection, one text property and 10,000 entries holding a text value each;
// no poll thread runs beside the measure.
struct ShopFolder : Folder {
  ShopFolder() : Folder(Background::stop) {
    with_writer([](sqlite3* db) {
      exec(db, "BEGIN IMMEDIATE");
      exec(db,
           "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
           "VALUES ('c', 'Shop', 'a0', 'h', 1, 1);"
           "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
           "VALUES ('price', 'c', 'Price', 'text', 'a0', 'h', 1, 1);");
      Statements statements{db};
      sqlite3_stmt* entry = statements.prepare(
          "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, created_at, updated_at) "
          "VALUES (?1, 'c', ?1, 1700000000000, 'h', 1, 1)");
      sqlite3_stmt* value =
          statements.prepare("INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES (?1, 'price', ?2, 'h')");
      for (int i = 0; i < kValues; ++i) {
        const std::string id = entry_id(i);
        bind_text(entry, 1, id), step(entry);
        bind_text(value, 1, id), bind_text(value, 2, text_of(i)), step(value);
      }
      exec(db, "COMMIT");
    });
  }
};

void EngineKindChange10000(benchmark::State& state) {
  ShopFolder f;
  const Actor me = Actor::user(f.engine->device_id());
  for (auto _ : state) {
    auto r = apply_commands(*f.engine, me, std::nullopt,
                            {command(R"({"op":"updateProperty","id":"price","kind":"number"})")});
    state.PauseTiming();
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    if (!r->problems.empty()) {
      state.SkipWithError(r->problems.front().message.c_str());
      break;
    }
    auto back = undo_write(*f.engine, me, r->group);
    if (!back) {
      state.SkipWithError(back.error().text().c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(EngineKindChange10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// ---- plain SQLCipher doing the same resulting row updates ----

struct Raw : Statements {
  using Statements::Statements;

  sqlite3_stmt* property =
      prepare("UPDATE main.property SET kind = ?1, hlc = ?2, updated_at = ?3, field_hlc_json = ?4 WHERE id = 'price'");
  sqlite3_stmt* value =
      prepare("UPDATE main.value SET text = NULL, num = ?1, hlc = ?2 WHERE entry_id = ?3 AND property_id = 'price'");
  sqlite3_stmt* back =
      prepare("UPDATE main.value SET text = ?1, num = NULL, hlc = 'h' WHERE entry_id = ?2 AND property_id = 'price'");
  sqlite3_stmt* log = prepare(
      "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, collection_id, op_json, inverse_json, at) "
      "VALUES (?1, 'g', ?2, 'user', 'dev', 'c', ?3, ?4, 1)");
  sqlite3_stmt* rowid = prepare("SELECT rowid FROM main.entry WHERE id = ?1");
  SearchBlockStatements search{db};
  sqlite3_stmt* fts_ins = prepare(
      "INSERT INTO main.search_fts (rowid, entry_id, collection_id, property_id, header, body) "
      "VALUES (?1, ?2, 'c', '', ?3, ?4)");

  // The kind change as its resulting rows: the property, each value (number read from the
  // text as the conversion does), one log line with every change and its inverse, and each
  // touched entry's search rows rebuilt.
  void change(int round) {
    const std::string hlc = fmt::format("{:015}-0000-dev", round);
    bind_text(property, 1, "number"), bind_text(property, 2, hlc), sqlite3_bind_int64(property, 3, round);
    bind_text(property, 4, fmt::format(R"({{"_created":"h","kind":"{}","updatedAt":"{}"}})", hlc, hlc)), step(property);
    std::string rows = R"({"command":{"op":"updateProperty","id":"price","kind":"number"},"rows":[)"
                       R"({"table":"property","op":"put","id":"price","row":{"id":"price","kind":"number"}})";
    std::string inverse = "[";
    // Each touched entry's search rows, rebuilt after every value is written, in id order, as
    // the write path does: (id, number).
    std::vector<std::pair<std::string, double>> touched;
    touched.reserve(kValues);
    for (int i = 0; i < kValues; ++i) {
      const std::string id = entry_id(i), t = text_of(i);
      std::string dotted = t;
      dotted[dotted.find(',')] = '.';
      const double num = std::stod(dotted);
      sqlite3_bind_double(value, 1, num), bind_text(value, 2, hlc), bind_text(value, 3, id), step(value);
      fmt::format_to(std::back_inserter(rows),
                     R"(,{{"table":"value","op":"put","id":"{0}:price","row":{{"entryId":"{0}","propertyId":"price",)"
                     R"("text":null,"num":{1},"hlc":"{2}"}}}})",
                     id, num, hlc);
      fmt::format_to(std::back_inserter(inverse),
                     R"({{"table":"value","op":"put","id":"{0}:price","row":{{"entryId":"{0}","propertyId":"price",)"
                     R"("text":"{1}","num":null,"hlc":"h"}}}},)",
                     id, t);
      touched.emplace_back(id, num);
    }
    for (const auto& [id, num] : touched) {
      const int64_t r = entry_rowid(rowid, id);
      search.clear(r, id);
      sqlite3_bind_int64(fts_ins, 1, r * 1024), bind_text(fts_ins, 2, id), bind_text(fts_ins, 3, "Shop · " + id);
      bind_text(fts_ins, 4, fmt::format("{}\n{}", id, num)), step(fts_ins);
    }
    rows += "]}";
    inverse += R"({"table":"property","op":"put","id":"price","row":{"id":"price","kind":"text"}}])";
    bind_text(log, 1, fmt::format("line-{}", round)), bind_text(log, 2, hlc), bind_text(log, 3, rows),
        bind_text(log, 4, inverse), step(log);
  }
  void restore() {
    exec(db, "UPDATE main.property SET kind = 'text' WHERE id = 'price'");
    for (int i = 0; i < kValues; ++i) bind_text(back, 1, text_of(i)), bind_text(back, 2, entry_id(i)), step(back);
  }
};

void RawKindChange10000(benchmark::State& state) {
  ShopFolder f;
  HeldWriter held{f};
  Raw raw(held.db);
  int round = 0;
  for (auto _ : state) {
    exec(raw.db, "BEGIN IMMEDIATE");
    raw.change(++round);
    exec(raw.db, "COMMIT");
    state.PauseTiming();
    exec(raw.db, "BEGIN IMMEDIATE");
    raw.restore();
    exec(raw.db, "COMMIT");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(RawKindChange10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
