// Making entries through the command cases: 10,000 entries with 10 values each (a createEntry
// and ten setValue commands per entry), in batches of 100 entries, through apply_commands with
// the program's own cases; beside plain SQLCipher writing the same resulting rows (the entries,
// their values, one log line per command with its row changes and inverse, the search row and
// the embedding-queue row of each entry) with prepared statements, on the same kind of folder,
// in the same run. Each repetition starts on a fresh folder; the medians are printed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

// Runs one workload down two paths and reports entries per second for each. JournalFolder seeds
// the collection and properties both paths write into, and entry_id gives both the same ids. On
// the engine path, batch turns a range of entry numbers into commands that apply_commands
// consumes; on the raw path, RawStatements::create derives the finished rows from the same entry
// number and writes them through line and its prepared statements. The two sides share no
// row-building code, so a change to titles, values or dates in batch has to be repeated in create
// for the pair to stay comparable.
constexpr int kEntries = 10'000;
// Must divide kEntries evenly: both sides run kEntries / kPerBatch batches, here 100, and a
// remainder would be dropped while the counter still reported kEntries.
constexpr int kPerBatch = 100;
constexpr int kValues = 10;

// A fresh folder holding one collection with five text and five number properties.
struct JournalFolder : Folder {
  JournalFolder() {
    std::string sql =
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
        "VALUES ('c', 'Journal', 'a0', 'h', 1, 1);";
    // The p < 5 split between text and number recurs in batch and in RawStatements::create, and
    // all of them must agree with the kinds seeded here.
    for (int p = 0; p < kValues; ++p) {
      sql += fmt::format(
          "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
          "VALUES ('p{0}', 'c', 'Field {0}', '{1}', 'a{0}', 'h', 1, 1);",
          p, p < 5 ? "text" : "number");
    }
    seed(sql);
  }
};

// Padding to twelve digits keeps the ids equally long and in creation order as text: 42 ends in
// 000000000042.
std::string entry_id(int i) { return fmt::format("018f2a3b-4c5d-7e6f-8a9b-{:012}", i); }

// Covers entries first to first + kPerBatch - 1. Each createEntry precedes the setValue commands
// that name its id, giving 100 * 11 = 1,100 commands.
std::vector<Command> batch(int first) {
  std::vector<Command> out;
  out.reserve(kPerBatch * (kValues + 1));
  for (int i = first; i < first + kPerBatch; ++i) {
    const std::string id = entry_id(i);
    out.push_back(command(fmt::format(
        R"({{"op":"createEntry","id":"{}","collectionId":"c","title":"Day {}","date":{{"start":1700000000000}}}})", id,
        i)));
    for (int p = 0; p < kValues; ++p) {
      // Numbers differ for each entry and property: entry 3 with property 7 gives 37.
      const std::string value =
          p < 5 ? fmt::format(R"({{"text":"note {} of day {}"}})", p, i) : fmt::format(R"({{"num":{}}})", i * 10 + p);
      out.push_back(
          command(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"p{}","value":{}}})", id, p, value)));
    }
  }
  return out;
}

void EngineCreate10000Entries(benchmark::State& state) {
  JournalFolder f;
  const Actor me = Actor::user(f.engine->device_id());
  for (auto _ : state) {
    // Building the commands stays off the clock, so the engine's time starts at apply_commands.
    state.PauseTiming();
    std::vector<std::vector<Command>> batches;
    for (int b = 0; b < kEntries / kPerBatch; ++b) batches.push_back(batch(b * kPerBatch));
    state.ResumeTiming();
    for (auto& commands : batches) {
      auto r = apply_commands(*f.engine, me, std::nullopt, std::move(commands));
      if (!r) {
        state.SkipWithError(r.error().text().c_str());
        return;
      }
    }
  }
  state.counters["entries/s"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
}
// One iteration per run, because the folder is made outside the timed loop and a second pass would
// create the same ids again. Each repetition calls the function anew and so gets its own folder.
BENCHMARK(EngineCreate10000Entries)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- plain SQLCipher writing the same resulting rows ----

struct RawStatements : EntryStatements {
  using EntryStatements::EntryStatements;

  // These initializers run after the inherited constructor has built the base, which also supplies
  // db, log and fts. Each statement is prepared once and reused for every entry.
  sqlite3_stmt* entry = prepare(
      "INSERT INTO main.entry (id, collection_id, title, date_start, date_tz, hlc, field_hlc_json, created_at, "
      "updated_at) VALUES (?1, 'c', ?2, 1700000000000, 'UTC', ?3, ?4, 1, 1)");
  sqlite3_stmt* value =
      prepare("INSERT INTO main.value (entry_id, property_id, text, num, hlc) VALUES (?1, ?2, ?3, ?4, ?5)");
  sqlite3_stmt* queue = prepare(
      "INSERT INTO main.vec_queue (entry_id, at) VALUES (?1, random()) "
      "ON CONFLICT(entry_id) DO UPDATE SET at = excluded.at");
  // n numbers the log lines within an entry, 0 for the creation and p + 1 for property p, which
  // keeps the line ids distinct.
  void line(const std::string& id, const std::string& group, const std::string& hlc, int n, const std::string& op,
            const std::string& inverse) {
    bind_text(log, 1, fmt::format("{}-{}", id, n)), bind_text(log, 2, group), bind_text(log, 3, hlc),
        bind_text(log, 4, id);
    bind_text(log, 5, op), bind_text(log, 6, inverse), step(log);
  }
  // One entry as the cases leave it: the entry, its ten values, eleven log lines, its search
  // row and its place in the embedding queue.
  void create(int i, const std::string& group) {
    const std::string id = entry_id(i), title = fmt::format("Day {}", i);
    // The fixed widths make text order follow entry and step: entry 42 starts at
    // 0000000000042-0000-dev and its last value carries 0010.
    std::string hlc = fmt::format("{:013}-{:04}-dev", i, 0);
    bind_text(entry, 1, id), bind_text(entry, 2, title), bind_text(entry, 3, hlc);
    bind_text(entry, 4, fmt::format(R"({{"_created":"{}"}})", hlc)), step(entry);
    // Read before the log insert in line, since a later insert on this connection would replace
    // the value.
    const int64_t rowid = sqlite3_last_insert_rowid(db);
    line(id, group, hlc, 0,
         fmt::format(R"({{"command":{{"op":"createEntry","id":"{0}","collectionId":"c","title":"{1}",)"
                     R"("date":{{"start":1700000000000}}}},"rows":[{{"table":"entry","op":"put","id":"{0}","row":)"
                     R"({{"id":"{0}","collectionId":"c","parentId":null,"title":"{1}","icon":null,)"
                     R"("dateStart":1700000000000,"dateEnd":null,"dateTz":"UTC","allDay":false,"banner":null,)"
                     R"("ai":null,"hidden":false,"orderKey":null,"hlc":"{2}","createdAt":1,"updatedAt":1,)"
                     R"("deletedAt":null}}}}]}})",
                     id, title, hlc),
         fmt::format(R"([{{"table":"entry","op":"delete","id":"{}","row":null}}])", id));
    std::string body = title;
    for (int p = 0; p < kValues; ++p) {
      hlc = fmt::format("{:013}-{:04}-dev", i, p + 1);
      const std::string property = fmt::format("p{}", p);
      bind_text(value, 1, id), bind_text(value, 2, property), bind_text(value, 5, hlc);
      std::string shown;
      if (p < 5) {
        shown = fmt::format("note {} of day {}", p, i);
        // Bindings outlive a step, so the unused column is set to NULL explicitly; otherwise p5
        // would still carry the text of p4.
        bind_text(value, 3, shown), sqlite3_bind_null(value, 4);
      } else {
        const int num = i * 10 + p;
        shown = fmt::format("{}", num);
        sqlite3_bind_null(value, 3), sqlite3_bind_double(value, 4, num);
      }
      step(value);
      body += "\n" + shown;
      // Left without braces because it is used twice below: wrapped as the command's value and
      // spliced among the row's own fields. Entry 3 with property 7 gives "num":37.
      const std::string part = p < 5 ? fmt::format(R"("text":"{}")", shown) : fmt::format(R"("num":{})", shown);
      line(id, group, hlc, p + 1,
           fmt::format(R"({{"command":{{"op":"setValue","entryId":"{0}","propertyId":"{1}","value":{{{2}}}}},)"
                       R"("rows":[{{"table":"value","op":"put","id":"{0}:{1}","row":{{"entryId":"{0}",)"
                       R"("propertyId":"{1}",{2},"hlc":"{3}"}}}}]}})",
                       id, property, part, hlc),
           fmt::format(R"([{{"table":"value","op":"delete","id":"{}:{}","row":null}}])", id, property));
    }
    // Written after the loop, when body holds the title and all ten values, one per line. The date
    // in the heading is the UTC day of the fixed date_start 1700000000000, so the two change
    // together.
    sqlite3_bind_int64(fts, 1, rowid * 1024), bind_text(fts, 2, id),
        bind_text(fts, 3, "Journal · " + title + " · 2023-11-14");
    bind_text(fts, 4, body), step(fts);
    bind_text(queue, 1, id), step(queue);
  }
};

void RawCreate10000Entries(benchmark::State& state) {
  JournalFolder f;
  HeldWriter held{f};
  sqlite3* db = held.db;
  // Declared after held, whose connection it uses, so it is destroyed first.
  RawStatements raw{db};
  for (auto _ : state) {
    for (int b = 0; b < kEntries / kPerBatch; ++b) {
      exec(db, "BEGIN IMMEDIATE");
      // Batch 3 writes entries 300 to 399 under group g3, in one transaction.
      for (int i = b * kPerBatch; i < (b + 1) * kPerBatch; ++i) raw.create(i, fmt::format("g{}", b));
      exec(db, "COMMIT");
    }
  }
  state.counters["entries/s"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(RawCreate10000Entries)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
