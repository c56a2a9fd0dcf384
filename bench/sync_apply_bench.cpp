// Other devices' changes entering the data. First the pair the receiving side is held to: 1,000
// pulled lines (each one entry with its three values) applied as a pull applies them, in two
// pages of 500, beside the engine writing the same 4,000 commands as one batch on a fresh folder;
// both timed with the CPU of every thread of the process, since the pull spreads its signature
// checks over a few. Then the larger runs: 10,000 pulled lines, each creating one entry with
// three text values, signed by device A, taken in and applied by the pull-and-apply transaction
// in pages of 500 on a fresh folder of device B; beside it the same 10,000 entries and values
// written on a fresh folder by the engine's own write path (apply_commands) in batches of the
// commands of 500 entries. The sync side does everything a pull does, the signature and hash
// checks included; its share of the checks is measured apart (verify_line over the same lines).
// A counting pass before the timed ones gives the statements run per pulled line and, of them,
// the reads of sync_peer and of the inbox, and one before the write path's gives its statements
// per entry; with TWK_PULL_STATEMENTS set it also prints each
// statement text with how often it ran per pulled line, most frequent first.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/apply/pull_apply.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_records.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

using namespace tw::core;
using namespace tw::bench;
using tw::Result;

constexpr int kEntries = 10000;
constexpr int kPage = 500;
constexpr std::string_view kApplyBase = "bench-base";
constexpr std::string_view kSender = "bench-a";
constexpr std::string_view kReceiver = "bench-b";

void check_ok(const Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

std::vector<Command> setup_commands() {
  return {command(R"({"op":"createCollection","id":"c","name":"Books"})"),
          command(R"({"op":"createProperty","id":"p0","collectionId":"c","name":"Author","kind":"text"})"),
          command(R"({"op":"createProperty","id":"p1","collectionId":"c","name":"Genre","kind":"text"})"),
          command(R"({"op":"createProperty","id":"p2","collectionId":"c","name":"Shelf","kind":"text"})")};
}

// The commands of entries [from, from + n): each entry and its three values.
std::vector<Command> entry_with_values_commands(int from, int n) {
  std::vector<Command> out;
  out.reserve(static_cast<size_t>(n) * 4);
  for (int i = from; i < from + n; ++i) {
    out.push_back(command(fmt::format(R"({{"op":"createEntry","id":"e{:06}","collectionId":"c","title":"Book {}"}})", i, i)));
    for (int p = 0; p < 3; ++p) {
      out.push_back(command(fmt::format(R"({{"op":"setValue","entryId":"e{:06}","propertyId":"p{}","value":{{"text":"v{}-{}"}}}})",
                                        i, p, p, i)));
    }
  }
  return out;
}

Ed25519Signer new_signer() {
  auto s = Ed25519Signer::generate();
  if (!s) throw std::runtime_error(s.error().text());
  return std::move(*s);
}

// Everything one run needs: the device list both devices hold, its anchor, and A's lines: the
// four lines of the collection and its properties, then one line per entry with its values.
struct PulledLines {
  Ed25519Signer a = new_signer();
  Ed25519Signer b = new_signer();
  std::vector<sync::DeviceEntry> devices;
  std::string anchor;
  std::vector<sync::Line> setup;
  std::vector<sync::Line> entries;

  PulledLines() {
    auto opened = Engine::open_at({fresh_folder(), std::string(kSender)});
    if (!opened) throw std::runtime_error(opened.error().text());
    Engine& e = *opened;
    e.close();
    check_ok(e.write([&](Connection& c) -> Result<void> {
      if (auto r = sync::create_sync_tables(c); !r) return r;
      if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kEnabled, "1"); !r) return r;
      if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kBase, kApplyBase); !r) return r;
      for (auto [id, key, root] : {std::tuple{kSender, &a, true}, std::tuple{kReceiver, &b, false}}) {
        auto entry = sync::build_device_list_entry(c, kApplyBase, e.device_id(), a, sync::DeviceOp::Add, id,
                                                   base64_encode(key->public_key()), root, 1000);
        if (!entry) return tw::fail(std::move(entry.error()));
        if (!root) {
          if (auto r = sync::store_device_entry(c, *entry); !r) return r;
        }
        devices.push_back(std::move(*entry));
      }
      auto anchored = sync::sync_state_get(c, sync::SyncStateKey::kAnchor);
      if (!anchored) return tw::fail(std::move(anchored.error()));
      anchor = anchored->value_or("");
      auto top = e.read_max_log_seq();
      if (!top) return tw::fail(std::move(top.error()));
      return sync::sync_state_set(c, sync::SyncStateKey::kLogCursor, std::to_string(*top));
    }));
    write_on(e, setup_commands());
    for (int from = 0; from < kEntries; from += kPage) write_on(e, entry_with_values_commands(from, kPage));
    std::vector<sync::Line> made = take_all_lines(e);
    if (made.size() < 4 + static_cast<size_t>(kEntries) * 4) throw std::runtime_error("the sender made too few lines");
    // The lines of one entry's four commands become one line that carries all their ops.
    std::vector<sync::Body> bodies;
    for (size_t k = 0; k < made.size(); ++k) {
      auto body = sync::parse_body_json(made[k].body);
      if (!body) throw std::runtime_error("a line of the sender does not read");
      if (k < 4 || (k - 4) % 4 == 0) {
        bodies.push_back(std::move(*body));
      } else {
        for (auto& op : body->ops) bodies.back().ops.push_back(std::move(op));
        bodies.back().hlc = body->hlc;
      }
    }
    std::string prev = sync::genesis_hash(kApplyBase, kSender);
    for (size_t k = 0; k < bodies.size(); ++k) {
      sync::Line line{std::string(kSender), k + 1, prev, "", "", sync::write_body_json(bodies[k])};
      line.hash = sync::line_hash(kApplyBase, kSender, line.n, prev, line.body);
      auto sig = sync::sign_line(a, line.hash);
      if (!sig) throw std::runtime_error(sig.error().text());
      line.sig = *sig;
      prev = line.hash;
      (k < 4 ? setup : entries).push_back(std::move(line));
    }
  }

  static void write_on(Engine& e, std::vector<Command> commands) {
    auto r = apply_commands(e, Actor::user(e.device_id()), std::nullopt, std::move(commands));
    if (!r) throw std::runtime_error(r.error().text());
  }
  // The sender's lines, signed, with each batch taken as acknowledged.
  std::vector<sync::Line> take_all_lines(Engine& e) {
    std::vector<sync::Line> out;
    for (;;) {
      auto batch = sync::sync_push_prepare(e, a, 5000);
      if (!batch) throw std::runtime_error(batch.error().text());
      if (batch->lines.empty()) return out;
      sync::PushResponse answer;
      answer.ok = true;
      answer.acked = batch->lines.back().n;
      for (auto& line : batch->lines) out.push_back(std::move(line));
      auto status = sync::sync_push_answer(e, answer);
      if (!status) throw std::runtime_error(status.error().text());
    }
  }
};

const PulledLines& pulled_lines() {
  static const PulledLines lines;
  return lines;
}

// A fresh folder of device B, in the account, holding the collection and its properties.
struct Receiver {
  std::optional<Engine> engine;
  explicit Receiver(const PulledLines& lines) {
    auto e = Engine::open_at({fresh_folder(), std::string(kReceiver)});
    if (!e) throw std::runtime_error(e.error().text());
    engine.emplace(std::move(*e));
    engine->close();
    check_ok(engine->write([&](Connection& c) -> Result<void> {
      if (auto r = sync::create_sync_tables(c); !r) return r;
      if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kEnabled, "1"); !r) return r;
      if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kBase, kApplyBase); !r) return r;
      for (const auto& entry : lines.devices) {
        if (auto r = sync::store_device_entry(c, entry); !r) return r;
      }
      if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kAnchor, lines.anchor); !r) return r;
      auto top = engine->read_max_log_seq();
      if (!top) return tw::fail(std::move(top.error()));
      return sync::sync_state_set(c, sync::SyncStateKey::kLogCursor, std::to_string(*top));
    }));
    pull(lines.setup, lines.setup.size());
  }
  void pull(std::vector<sync::Line> page, uint64_t upto) {
    auto summary = sync::sync_pull_apply(*engine, sync::PullApplyArgs{std::move(page), {}, true, upto});
    if (!summary) throw std::runtime_error(summary.error().text());
    if (!summary->problems.empty()) throw std::runtime_error("a pulled line was refused: " + summary->problems[0].code);
  }
  void pull_entries(const PulledLines& lines) {
    for (size_t from = 0; from < lines.entries.size(); from += kPage) {
      const size_t to = std::min(from + kPage, lines.entries.size());
      pull(std::vector<sync::Line>(lines.entries.begin() + static_cast<std::ptrdiff_t>(from),
                                   lines.entries.begin() + static_cast<std::ptrdiff_t>(to)),
           lines.setup.size() + to);
    }
  }
  int64_t entries() {
    auto n = engine->read([](Connection& c) { return sync::count_rows(c, "SELECT count(*) FROM main.entry WHERE collection_id = 'c'"); });
    if (!n) throw std::runtime_error(n.error().text());
    return *n;
  }
};

struct PullStatements {
  int64_t all = 0;
  int64_t peer_reads = 0;
  int64_t inbox_reads = 0;
  // Each statement text with how often it ran, kept only when TWK_PULL_STATEMENTS is set: it
  // shows where the statements of a pulled line go.
  std::map<std::string, int64_t> by_text;
  bool keep_texts = false;
};

int count_pull_statement(unsigned, void* ctx, void* p, void*) {
  auto* count = static_cast<PullStatements*>(ctx);
  ++count->all;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  if (sql == nullptr) return 0;
  if (std::strncmp(sql, "SELECT", 6) == 0 && std::strstr(sql, "sync_peer") != nullptr) ++count->peer_reads;
  if (std::strncmp(sql, "SELECT", 6) == 0 && std::strstr(sql, "sync_inbox") != nullptr) ++count->inbox_reads;
  if (count->keep_texts) ++count->by_text[sql];
  return 0;
}

void print_statement_texts(const PullStatements& counted) {
  std::vector<std::pair<int64_t, std::string_view>> rows;
  for (const auto& [text, n] : counted.by_text) rows.emplace_back(n, text);
  std::ranges::sort(rows, std::greater<>());
  for (const auto& [n, text] : rows) {
    fmt::print(stderr, "{:8.3f}  {}\n", static_cast<double>(n) / kPage, text.substr(0, 160));
  }
}

// One page of 500 applied with the writer's statements counted.
PullStatements count_one_page(const PulledLines& lines) {
  Receiver b(lines);
  PullStatements counted;
  counted.keep_texts = std::getenv("TWK_PULL_STATEMENTS") != nullptr;
  sqlite3* db = b.engine->shared()->writer.conn.handle();
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, count_pull_statement, &counted);
  b.pull(std::vector<sync::Line>(lines.entries.begin(), lines.entries.begin() + kPage), lines.setup.size() + kPage);
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  if (counted.keep_texts) print_statement_texts(counted);
  return counted;
}

constexpr int kSmallRun = 1000;

void PullApply1000Lines(benchmark::State& state) {
  const PulledLines& lines = pulled_lines();
  const std::vector<sync::Line> first(lines.entries.begin(), lines.entries.begin() + kSmallRun);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Receiver> b(std::in_place, lines);
    std::vector<sync::Line> page_one(first.begin(), first.begin() + kPage);
    std::vector<sync::Line> page_two(first.begin() + kPage, first.end());
    state.ResumeTiming();
    b->pull(std::move(page_one), lines.setup.size() + kPage);
    b->pull(std::move(page_two), lines.setup.size() + kSmallRun);
    state.PauseTiming();
    if (b->entries() != kSmallRun) {
      state.SkipWithError("the pull did not make every entry");
      return;
    }
    b.reset();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] = benchmark::Counter(kSmallRun, benchmark::Counter::kIsIterationInvariantRate);
}

void WriteSame1000EntriesAsOneBatch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Folder> f(std::in_place, Background::stop);
    PulledLines::write_on(*f->engine, setup_commands());
    std::vector<Command> batch = entry_with_values_commands(0, kSmallRun);
    state.ResumeTiming();
    PulledLines::write_on(*f->engine, std::move(batch));
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["entries_per_second"] = benchmark::Counter(kSmallRun, benchmark::Counter::kIsIterationInvariantRate);
}

void PullApply10000Lines(benchmark::State& state) {
  const PulledLines& lines = pulled_lines();
  const PullStatements counted = count_one_page(lines);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Receiver> b(std::in_place, lines);
    state.ResumeTiming();
    b->pull_entries(lines);
    state.PauseTiming();
    if (b->entries() != kEntries) {
      state.SkipWithError("the pull did not make every entry");
      return;
    }
    b.reset();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["statements_per_line"] = static_cast<double>(counted.all) / kPage;
  state.counters["peer_reads_per_line"] = static_cast<double>(counted.peer_reads) / kPage;
  state.counters["inbox_reads_per_line"] = static_cast<double>(counted.inbox_reads) / kPage;
}

// One batch of 500 entries written by commands with the writer's statements counted: what the
// write path itself runs per entry, beside the pull's statements per line.
PullStatements count_one_write_batch() {
  Folder f(Background::stop);
  PulledLines::write_on(*f.engine, setup_commands());
  PullStatements counted;
  counted.keep_texts = std::getenv("TWK_PULL_STATEMENTS") != nullptr;
  sqlite3_trace_v2(f.writer(), SQLITE_TRACE_STMT, count_pull_statement, &counted);
  PulledLines::write_on(*f.engine, entry_with_values_commands(0, kPage));
  sqlite3_trace_v2(f.writer(), 0, nullptr, nullptr);
  if (counted.keep_texts) print_statement_texts(counted);
  return counted;
}

void WriteSameEntriesByCommands(benchmark::State& state) {
  const PullStatements counted = count_one_write_batch();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Folder> f(std::in_place, Background::stop);
    PulledLines::write_on(*f->engine, setup_commands());
    std::vector<std::vector<Command>> batches;
    for (int from = 0; from < kEntries; from += kPage) batches.push_back(entry_with_values_commands(from, kPage));
    state.ResumeTiming();
    for (auto& batch : batches) PulledLines::write_on(*f->engine, std::move(batch));
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["entries_per_second"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["statements_per_entry"] = static_cast<double>(counted.all) / kPage;
}

// The signature and hash checks of the same lines alone: the part of the sync side that the
// write path has no counterpart for.
void VerifySameLines(benchmark::State& state) {
  const PulledLines& lines = pulled_lines();
  const auto key = lines.a.public_key();
  for (auto _ : state) {
    for (const auto& line : lines.entries) {
      const auto verdict = sync::verify_line(kApplyBase, line, key);
      benchmark::DoNotOptimize(verdict);
    }
  }
  state.counters["lines_per_second"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(PullApply1000Lines)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->MeasureProcessCPUTime()->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(WriteSame1000EntriesAsOneBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->MeasureProcessCPUTime()->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(PullApply10000Lines)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->MeasureProcessCPUTime()->ReportAggregatesOnly(true);
BENCHMARK(WriteSameEntriesByCommands)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->MeasureProcessCPUTime()->ReportAggregatesOnly(true);
BENCHMARK(VerifySameLines)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // The repetitions of each pair take turns unless the command line says otherwise, so that a
  // busy moment of a shared machine falls on both sides alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (std::none_of(args.begin() + 1, args.end(), [](const char* a) { return std::strstr(a, "interleaving") != nullptr; })) {
    args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  return tw::bench::run_with_ratios(
      count, args.data(),
      {
          {"1,000 pulled lines applied in two pages, beside the same commands written as one batch",
           "PullApply1000Lines/iterations:1/repeats:9/process_time/real_time",
           "WriteSame1000EntriesAsOneBatch/iterations:1/repeats:9/process_time/real_time", 2.0},
          {"10,000 pulled lines applied, beside the same entries written by commands",
           "PullApply10000Lines/iterations:1/repeats:3/process_time", "WriteSameEntriesByCommands/iterations:1/repeats:3/process_time", 2.0},
          {"the signature and hash checks within the pull", "VerifySameLines/repeats:3",
           "PullApply10000Lines/iterations:1/repeats:3/process_time", 0},
      });
}
