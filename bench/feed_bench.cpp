// Change-feed latency between two processes: this process commits one log line through its
// engine; a child process, with an engine and a listener, reports each change it receives on
// a pipe. Beside it, the same child shape with a plain SQLCipher connection that polls
// "PRAGMA data_version" every 250 ms and selects the new lines itself. Each commit happens at a
// moment drawn at random (from a fresh seed each run) over one poll period, so the samples cover
// the whole interval. Reported: p50, p99 and the maximum of the time from commit to receipt
// (ms), over the 400 iterations of each benchmark.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/model/log_op.h"

namespace {

namespace fs = std::filesystem;
using namespace tw::core;
using Clock = std::chrono::steady_clock;

std::string g_self;
constexpr int64_t kPollPeriodUs = 250'000;
constexpr int kSamples = 400;

void insert_line(Connection& c, int n) {
  SettingRow row;
  row.key = "bench";
  row.json = tw::json::Value(static_cast<int64_t>(n));
  row.hlc = "000000000000001:00000000:dev";
  LogOp op;
  op.command = command_from_text(R"({"op":"setSetting","key":"bench","json":1})").value();
  op.rows.push_back(put_setting_change(std::move(row)));
  auto st = prepare_sql(c,
                        "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, op_json, at) "
                        "VALUES (?1, ?1, 'h', 'twk', 'bench', ?2, 0)");
  (void)run_prepared_statement(*st, {fmt::format("line-{}-{}", ::getpid(), n), log_op_to_json(op)});
}

// The child: tells the parent "ready" (one byte), then one byte per change received.
[[noreturn]] void run_child(const std::string& folder, const std::string& mode, int out) {
  static const char byte = 1;
  if (mode == "engine") {
    auto e = Engine::open_at({folder, std::nullopt});
    if (!e) _exit(2);
    e->subscribe([out](const LogChange&) { (void)!::write(out, &byte, 1); });
    (void)!::write(out, &byte, 1);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2((fs::path(folder) / "main.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* version = nullptr;
  sqlite3_stmt* lines = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &version, nullptr);
  sqlite3_prepare_v2(db, "SELECT seq, op_json FROM main.log WHERE seq > ?1 ORDER BY seq", -1, &lines, nullptr);
  int64_t last_version = -1, cursor = 0;
  (void)!::write(out, &byte, 1);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::microseconds(kPollPeriodUs));
    sqlite3_step(version);
    const int64_t v = sqlite3_column_int64(version, 0);
    sqlite3_reset(version);
    if (v == last_version) continue;
    last_version = v;
    sqlite3_bind_int64(lines, 1, cursor);
    while (sqlite3_step(lines) == SQLITE_ROW) {
      cursor = sqlite3_column_int64(lines, 0);
      (void)!::write(out, &byte, 1);
    }
    sqlite3_reset(lines);
  }
}

void feed_latency(benchmark::State& state, const char* mode) {
  const fs::path folder = fs::temp_directory_path() / fmt::format("twk-feed-bench-{}-{}", ::getpid(), mode);
  fs::remove_all(folder);
  auto writer = Engine::open_at({folder, std::nullopt});
  if (!writer) {
    state.SkipWithError(writer.error().text().c_str());
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    execl(g_self.c_str(), g_self.c_str(), "--feed-child", folder.c_str(), mode, std::to_string(fds[1]).c_str(),
          nullptr);
    _exit(3);
  }
  ::close(fds[1]);
  char byte;
  (void)!::read(fds[0], &byte, 1);  // ready
  std::vector<double> ms;
  int n = 0;
  std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<int64_t> moment_us(0, kPollPeriodUs - 1);
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
    const auto t0 = Clock::now();
    auto tx = writer->begin_write();
    insert_line(tx->conn(), n++);
    (void)tx->commit();
    (void)!::read(fds[0], &byte, 1);
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  writer->close();
  fs::remove_all(folder);
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
  }
}

void EngineFeedLatency(benchmark::State& state) { feed_latency(state, "engine"); }
void RawPollLatency(benchmark::State& state) { feed_latency(state, "raw"); }
BENCHMARK(EngineFeedLatency)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(RawPollLatency)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--feed-child") == 0) run_child(argv[2], argv[3], std::atoi(argv[4]));
  g_self = fs::read_symlink("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
