// The cost of the privacy rules on the write path: 1,000 createEntry commands in one batch made
// by the command line (kind twk, every check an AI's batch passes: the privacy gate per entry,
// the always-read notes before and after, the permission groups, the chat mode, the file-link
// guard), beside the person's same batch on the same kind of folder, and beside plain SQLCipher
// writing the rows such a batch leaves (entry, log line, search row) with prepared statements.
// All three run in one program so that they share the machine's state.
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

constexpr int kCommands = 1000;

// A folder with the collection "Journal", on an engine with the services it opens with.
struct JournalFolder : Folder {
  JournalFolder() : Folder(Background::stop) {
    seed(
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
        "VALUES ('c', 'Journal', 'a0', 'h', 1, 1);");
  }
};

std::vector<Command> commands(int from, int n) {
  std::vector<Command> out;
  out.reserve(n);
  for (int i = from; i < from + n; ++i) {
    out.push_back(
        command(fmt::format(R"({{"op":"createEntry","id":"e{:06}","collectionId":"c","title":"Day {}"}})", i, i)));
  }
  return out;
}

void run_batches(benchmark::State& state, const Actor& caller, JournalFolder& f) {
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = commands(next, kCommands);
    next += kCommands;
    state.ResumeTiming();
    auto r = apply_commands(*f.engine, caller, std::nullopt, std::move(batch));
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}

void PersonBatchOf1000(benchmark::State& state) {
  JournalFolder f;
  run_batches(state, Actor::user(f.engine->device_id()), f);
}
BENCHMARK(PersonBatchOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void TwkBatchOf1000(benchmark::State& state) {
  JournalFolder f;
  Reason reason;
  reason.tool = "log_entry";
  const Actor twk = Actor::make(tw::schema::ActorKind::Twk, "twk", f.engine->device_id()).with_reason(reason);
  run_batches(state, twk, f);
}
BENCHMARK(TwkBatchOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- plain SQLCipher writing the same resulting rows ----

struct RawStatements : EntryStatements {
  using EntryStatements::EntryStatements;

  sqlite3_stmt* entry = prepare(
      "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, field_hlc_json, created_at, updated_at) "
      "VALUES (?1, 'c', ?2, 1700000000000, ?3, '{\"_created\":\"x\"}', 1, 1)");

  void create(int i, const std::string& group) {
    const std::string id = fmt::format("e{:06}", i), hlc = fmt::format("{:015}-{:04}-dev", i, 0);
    const std::string title = fmt::format("Day {}", i);
    bind_text(entry, 1, id), bind_text(entry, 2, title), bind_text(entry, 3, hlc), step(entry);
    const int64_t rowid = sqlite3_last_insert_rowid(db);
    bind_text(log, 1, "line-" + id), bind_text(log, 2, group), bind_text(log, 3, hlc), bind_text(log, 4, id);
    bind_text(log, 5,
              fmt::format(R"({{"command":{{"op":"createEntry","id":"{0}","collectionId":"c","title":"{1}"}},"rows":[)"
                          R"({{"table":"entry","op":"put","row":{{"id":"{0}","collectionId":"c","title":"{1}"}}}}]}})",
                          id, title));
    bind_text(log, 6, fmt::format(R"([{{"table":"entry","op":"delete","key":"{0}"}}])", id));
    step(log);
    sqlite3_bind_int64(fts, 1, rowid * 1024), bind_text(fts, 2, id),
        bind_text(fts, 3, "Journal · " + title + " · 2023-11-14");
    bind_text(fts, 4, title), step(fts);
  }
};

void RawBatchOf1000(benchmark::State& state) {
  int next = 0;
  JournalFolder folder;
  HeldWriter writer{folder};
  RawStatements raw{writer.db};
  for (auto _ : state) {
    exec(writer.db, "BEGIN IMMEDIATE");
    for (int i = 0; i < kCommands; ++i) raw.create(next++, "g");
    exec(writer.db, "COMMIT");
  }
}
BENCHMARK(RawBatchOf1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
