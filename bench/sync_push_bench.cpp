// Preparing a push of 10,000 unsigned lines: sync_push_prepare (its checks, the signing of every
// line, the signature stored in each row, the first batch of 500 read back) beside the raw work
// underneath, 10,000 crypto_sign_detached over the same line-tag and hash texts with a key pair
// of its own. The raw side leaves out the base64 text of each signature, the 10,000 row updates,
// the transaction and the batch read; the ratio shows what those cost. Between iterations the
// lines are made unsigned again, outside the timing. A second raw side does the storing and
// signing in plain SQLCipher with the statements the push rules name (the unsigned lines read
// into a list, then one update per line by n), to show what is the storing and what the engine's
// own; the engine signs in one update that walks the queue once, so it runs fewer statements.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"

namespace {

using namespace tw::core;
using tw::fail;
using tw::Result;

constexpr int kPushBenchLines = 10'000;
constexpr std::string_view kPushBenchBase = "3f6c1a52-8d0e-4b7a-9c41-2e5d7f80a913";

void require(const Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// A folder with sync on, this device the root of its device list, and 10,000 unsigned own lines.
struct PushBench {
  tw::bench::Folder folder;
  Ed25519Signer signer = Ed25519Signer::generate().value();
  std::vector<std::string> hashes;
  std::string reset_sql;
  std::string side;

  PushBench() {
    Engine& engine = *folder.engine;
    const std::string device = engine.device_id();
    require(engine.write([&](Connection& c) -> Result<void> {
      if (auto t = sync::create_sync_tables(c); !t) return t;
      if (auto s = sync::sync_state_set(c, sync::SyncStateKey::kEnabled, "1"); !s) return s;
      if (auto s = sync::sync_state_set(c, sync::SyncStateKey::kBase, kPushBenchBase); !s) return s;
      auto top = engine.read_max_log_seq();
      if (!top) return fail(std::move(top.error()));
      if (auto s = sync::sync_state_set(c, sync::SyncStateKey::kLogCursor, std::to_string(*top)); !s) return s;
      auto root = sync::build_device_list_entry(c, kPushBenchBase, device, signer, sync::DeviceOp::Add, device,
                                                base64_encode(signer.public_key()), true, 1'000);
      if (!root) return fail(std::move(root.error()));
      auto side = sync::open_side(c);
      if (!side) return fail(std::move(side.error()));
      this->side = std::string(*side);
      reset_sql = fmt::format("UPDATE {}.sync_out SET sig = NULL", *side);
      const std::string insert =
          fmt::format("INSERT INTO {}.sync_out (n, prev, hash, sig, body) VALUES (?1, ?2, ?3, NULL, ?4)", *side);
      std::string prev = sync::genesis_hash(kPushBenchBase, device);
      for (int n = 1; n <= kPushBenchLines; ++n) {
        const std::string body = fmt::format(
            R"({{"v":1,"id":"body-{0}","group":"g{0}","hlc":"{0:016}","at":1734600000000,"actor":{{"kind":"user","name":""}},)"
            R"("command":null,"seen":{{}},"dl":1,"ops":[]}})",
            n);
        std::string hash = sync::line_hash(kPushBenchBase, device, static_cast<uint64_t>(n), prev, body);
        if (auto x = execute_cached(c, insert, {n, prev, hash, body}); !x) return x;
        prev = hash;
        hashes.push_back(std::move(hash));
      }
      return sync::sync_peer_set(c, device, kPushBenchLines, prev);
    }));
  }
  void make_unsigned() {
    require(folder.engine->write([&](Connection& c) -> Result<void> {
      if (auto r = c.execute_batch(reset_sql); !r) return fail(map_sqlite_error(std::move(r.error())));
      return {};
    }));
  }
};

PushBench& push_bench() {
  static PushBench bench;
  return bench;
}

void PushPrepare(benchmark::State& state) {
  PushBench& bench = push_bench();
  for (auto _ : state) {
    state.PauseTiming();
    bench.make_unsigned();
    state.ResumeTiming();
    auto batch = sync::sync_push_prepare(*bench.folder.engine, bench.signer, 500);
    if (!batch || batch->lines.size() != 500) state.SkipWithError("the push was not prepared");
    benchmark::DoNotOptimize(batch);
  }
  state.SetItemsProcessed(state.iterations() * kPushBenchLines);
}
BENCHMARK(PushPrepare)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void PushSignRaw(benchmark::State& state) {
  PushBench& bench = push_bench();
  // A key pair of its own: Ed25519 signing costs the same whatever the key.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  for (auto _ : state) {
    for (const std::string& hash : bench.hashes) {
      std::string message(kLineTag);
      message += hash;
      unsigned char sig[crypto_sign_BYTES];
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
      benchmark::DoNotOptimize(sig);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPushBenchLines);
}
BENCHMARK(PushSignRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The engine's signing of the same hashes alone (sign_line: the tagged text, the signature and
// its base64 text), without the database: what of the round is signing.
void PushSignLineOnly(benchmark::State& state) {
  PushBench& bench = push_bench();
  for (auto _ : state) {
    for (const std::string& hash : bench.hashes) {
      auto sig = sync::sign_line(bench.signer, hash);
      benchmark::DoNotOptimize(sig);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPushBenchLines);
}
BENCHMARK(PushSignLineOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The raw rounds' end: the first batch of 500 bodies read out, as the engine hands them to the
// push, and the transaction committed.
void read_first_batch_and_commit(benchmark::State& state, sqlite3* db, sqlite3_stmt* batch) {
  sqlite3_bind_int64(batch, 1, 0);
  sqlite3_bind_int64(batch, 2, 500);
  std::vector<std::string> lines;
  while (tw::bench::next_row(batch)) lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(batch, 4)));
  sqlite3_reset(batch);
  tw::bench::exec(db, "COMMIT");
  if (lines.size() != 500) state.SkipWithError("the raw round read no batch");
  benchmark::DoNotOptimize(lines);
}

// The round as plain SQLCipher on the engine's own writer connection: one immediate
// transaction reading the unsigned lines, signing each with libsodium, storing its base64 text
// by n, then reading the first 500 lines back. It leaves out the engine's checks (sync on, not
// halted, the tables, key records, the log take-up, this device on the device list) and "sent".
void PushSameStatementsRaw(benchmark::State& state) {
  PushBench& bench = push_bench();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  for (auto _ : state) {
    state.PauseTiming();
    bench.make_unsigned();
    state.ResumeTiming();
    bench.folder.with_writer([&](sqlite3* db) {
      tw::bench::Statements st(db);
      sqlite3_stmt* unsigned_lines =
          st.prepare(fmt::format("SELECT n, hash FROM {}.sync_out WHERE sig IS NULL ORDER BY n", bench.side));
      sqlite3_stmt* set_sig = st.prepare(fmt::format("UPDATE {}.sync_out SET sig = ?1 WHERE n = ?2", bench.side));
      sqlite3_stmt* batch = st.prepare(
          fmt::format("SELECT n, prev, hash, sig, body FROM {}.sync_out WHERE n > ?1 ORDER BY n LIMIT ?2", bench.side));
      tw::bench::exec(db, "BEGIN IMMEDIATE");
      std::vector<std::pair<int64_t, std::string>> rows;
      while (tw::bench::next_row(unsigned_lines)) {
        rows.emplace_back(sqlite3_column_int64(unsigned_lines, 0),
                          reinterpret_cast<const char*>(sqlite3_column_text(unsigned_lines, 1)));
      }
      sqlite3_reset(unsigned_lines);
      for (const auto& [n, hash] : rows) {
        std::string message(kLineTag);
        message += hash;
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
        char text[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(text, sizeof text, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
        tw::bench::bind_borrowed(set_sig, 1, text);
        sqlite3_bind_int64(set_sig, 2, n);
        tw::bench::step(set_sig);
      }
      read_first_batch_and_commit(state, db, batch);
    });
  }
  state.SetItemsProcessed(state.iterations() * kPushBenchLines);
}
BENCHMARK(PushSameStatementsRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The engine's own way of storing as plain SQLCipher: one UPDATE over the unsigned lines whose
// SQL function signs each hash with libsodium (the key reached through the function's user data),
// then the first 500 lines read back, in one immediate transaction. It leaves out what the round
// above leaves out; beside it the ratio is the engine's own work around the same storing.
void SignRawLine(sqlite3_context* ctx, int, sqlite3_value** args) {
  const auto* sk = static_cast<const unsigned char*>(sqlite3_user_data(ctx));
  std::string message(kLineTag);
  message.append(reinterpret_cast<const char*>(sqlite3_value_text(args[0])),
                 static_cast<size_t>(sqlite3_value_bytes(args[0])));
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  char text[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
  sqlite3_result_text(ctx, text, -1, SQLITE_TRANSIENT);
}

void PushOneUpdateRaw(benchmark::State& state) {
  PushBench& bench = push_bench();
  // Registered once: registering a function again would drop the connection's prepared
  // statements, which the engine's round would then pay for.
  static const bool registered = [&] {
    static unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    static unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    bool ok = false;
    bench.folder.with_writer([&](sqlite3* db) {
      ok = sqlite3_create_function_v2(db, "bench_sign_line", 1, SQLITE_UTF8, sk, SignRawLine, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
    });
    return ok;
  }();
  if (!registered) state.SkipWithError("the raw signing function was not registered");
  for (auto _ : state) {
    state.PauseTiming();
    bench.make_unsigned();
    state.ResumeTiming();
    bench.folder.with_writer([&](sqlite3* db) {
      tw::bench::Statements st(db);
      sqlite3_stmt* sign = st.prepare(
          fmt::format("UPDATE {}.sync_out SET sig = bench_sign_line(hash) WHERE sig IS NULL", bench.side));
      sqlite3_stmt* batch = st.prepare(
          fmt::format("SELECT n, prev, hash, sig, body FROM {}.sync_out WHERE n > ?1 ORDER BY n LIMIT ?2", bench.side));
      tw::bench::exec(db, "BEGIN IMMEDIATE");
      tw::bench::step(sign);
      read_first_batch_and_commit(state, db, batch);
    });
  }
  state.SetItemsProcessed(state.iterations() * kPushBenchLines);
}
BENCHMARK(PushOneUpdateRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"sync_push_prepare of 10,000 unsigned lines beside 10,000 crypto_sign_detached",
        "PushPrepare/process_time/real_time", "PushSignRaw/process_time/real_time", 1.3},
       {"sync_push_prepare of 10,000 unsigned lines beside the same statements and signing in plain SQLCipher",
        "PushPrepare/process_time/real_time", "PushSameStatementsRaw/process_time/real_time", 0},
       {"sync_push_prepare of 10,000 unsigned lines beside one signing update and the batch read in plain SQLCipher",
        "PushPrepare/process_time/real_time", "PushOneUpdateRaw/process_time/real_time", 0},
       {"sign_line alone beside crypto_sign_detached", "PushSignLineOnly/process_time/real_time",
        "PushSignRaw/process_time/real_time", 0}});
}
