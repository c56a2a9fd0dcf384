// One sync round of 10,000 changed entries between two devices through the loopback fake cloud
// over HTTPS: device A (which wrote the entries beforehand, untimed, one change each) runs a round
// that pushes them, then device B runs a round that pulls and applies them; both with the real
// transport, token and all. B's round alone must fit in one command's budget of 6 s: its wall
// and CPU times are counters of their own. CPU is the whole process's, the fake cloud's thread
// included.
// Beside it the floor of the same work without the cloud client: the very request bodies of
// both rounds (as the fake logged them) posted by a bare libcurl loop to the same fake, plus the
// same entries written by the engine's own write path on a fresh folder (what the apply cannot go
// below). The floor leaves out the engine's own push and pull steps (signing, checking, the
// inbox), so the ratio shows what those and the client cost together.
//
// A third run takes the same rounds without sockets (the fake's answers handed over in the
// process), to show the transport's share.
//
// Also an empty round's latency: a round with nothing to send or fetch (one "/pull").
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/platform/clock.h"
#include "core/sync-client/cloud_client.h"
#include "core/sync-client/round.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/fake_cloud/direct_api.h"
#include "core/testing/fake_cloud/fake_cloud.h"

namespace {

using namespace tw::core;
using namespace tw::bench;
using tw::Result;
namespace sc = tw::sync_client;

constexpr int kEntries = 10000;
constexpr int kBatch = 500;
constexpr std::string_view kBase = "B1";
constexpr std::string_view kDeviceA = "bench-a";
constexpr std::string_view kDeviceB = "bench-b";

void check_ok(const Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

Ed25519Signer new_signer() {
  auto s = Ed25519Signer::generate();
  if (!s) throw std::runtime_error(s.error().text());
  return std::move(*s);
}

std::vector<Command> collection_commands() {
  return {command(R"({"op":"createCollection","id":"c","name":"Books"})"),
          command(R"({"op":"createProperty","id":"p0","collectionId":"c","name":"Author","kind":"text"})")};
}

// Entries [from, from + n), each made by one change with its title: 10,000 changes in all for
// 10,000 entries.
std::vector<Command> entry_commands(int from, int n) {
  std::vector<Command> out;
  for (int i = from; i < from + n; ++i) {
    out.push_back(command(fmt::format(R"({{"op":"createEntry","id":"e{:06}","collectionId":"c","title":"Book {}"}})", i, i)));
  }
  return out;
}

void write_on(Engine& e, std::vector<Command> commands) {
  auto r = apply_commands(e, Actor::user(e.device_id()), std::nullopt, std::move(commands));
  if (!r) throw std::runtime_error(r.error().text());
}

void write_changes(Engine& e) {
  write_on(e, collection_commands());
  for (int from = 0; from < kEntries; from += kBatch) write_on(e, entry_commands(from, kBatch));
}

// The two devices of one account, on fresh folders, with A as the root of the device list.
struct Account {
  Ed25519Signer a = new_signer();
  Ed25519Signer b = new_signer();
  std::optional<Engine> engine_a;
  std::optional<Engine> engine_b;
  std::vector<sync::DeviceEntry> devices;

  Account() {
    engine_a.emplace(open(kDeviceA));
    engine_b.emplace(open(kDeviceB));
    std::string anchor;
    check_ok(engine_a->write([&](Connection& c) -> Result<void> {
      if (auto r = start(c); !r) return r;
      for (auto [id, key, root] : {std::tuple{kDeviceA, &a, true}, std::tuple{kDeviceB, &b, false}}) {
        auto entry = sync::build_device_list_entry(c, kBase, std::string(kDeviceA), a, sync::DeviceOp::Add, id,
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
      return skip_first_start(*engine_a, c);
    }));
    check_ok(engine_b->write([&](Connection& c) -> Result<void> {
      if (auto r = start(c); !r) return r;
      for (const auto& entry : devices) {
        if (auto r = sync::store_device_entry(c, entry); !r) return r;
      }
      if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kAnchor, anchor); !r) return r;
      return skip_first_start(*engine_b, c);
    }));
  }

  static Engine open(std::string_view id) {
    auto e = Engine::open_at({fresh_folder(), std::string(id)});
    if (!e) throw std::runtime_error(e.error().text());
    e->close();
    return std::move(*e);
  }
  static Result<void> start(Connection& c) {
    if (auto r = sync::create_sync_tables(c); !r) return r;
    if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kEnabled, "1"); !r) return r;
    return sync::sync_state_set(c, sync::SyncStateKey::kBase, kBase);
  }
  static Result<void> skip_first_start(Engine& e, Connection& c) {
    auto top = e.read_max_log_seq();
    if (!top) return tw::fail(std::move(top.error()));
    return sync::sync_state_set(c, sync::SyncStateKey::kLogCursor, std::to_string(*top));
  }
  int64_t entries_on_b() {
    auto n = engine_b->read([](Connection& c) { return sync::count_rows(c, "SELECT count(*) FROM main.entry WHERE collection_id = 'c'"); });
    if (!n) throw std::runtime_error(n.error().text());
    return *n;
  }
};

// The fake cloud on loopback HTTPS for the whole program, its box emptied for each run.
struct Cloud {
  std::filesystem::path folder = fresh_folder();
  tw::testing::FakeCloud fake{tw::platform::system_clock()};
  std::string base;
  std::string session = fake.add_session();

  Cloud() {
    std::filesystem::create_directories(folder);
    auto served = fake.serve(folder);
    if (!served) throw std::runtime_error(served.error());
    base = *served;
  }
  // A box as new, holding the account's device list; the devices' keys registered.
  void reset_for(const Account& account) {
    reset_box(account.devices);
    fake.add_device(kDeviceA, base64_encode(account.a.public_key()));
    fake.add_device(kDeviceB, base64_encode(account.b.public_key()));
  }
  void reset_box(const std::vector<sync::DeviceEntry>& devices) {
    fake.box() = tw::testing::FakeBox(std::string(kBase));
    fake.box().set_device_list(devices);
  }
  sc::CloudClient client_for(std::string_view device, const sync::DeviceSigner& signer) {
    return sc::CloudClient(sc::CloudClientOptions{.base = base,
                                                  .device_id = std::string(device),
                                                  .device_name = "twk on bench",
                                                  .session = session,
                                                  .signer = &signer,
                                                  .clock = &tw::platform::system_clock(),
                                                  .ca_file = fake.ca_file().string()});
  }
};

Cloud& cloud() {
  static Cloud c;
  return c;
}

void run_round(sc::CloudClient& client, const sync::DeviceSigner& signer, Engine& engine) {
  auto summary = sc::sync_round(client, signer, engine);
  if (!summary) {
    auto [message, fix] = sc::cloud_error_text(summary.error());
    throw std::runtime_error(message + " " + summary.error().text);
  }
}

// The sync requests of one A-then-B run as the fake logged them: path, bearer header, body.
struct LoggedCall {
  std::string path;
  std::string authorization;
  std::string body;
};

std::vector<LoggedCall> sync_calls_of(const tw::testing::FakeCloud& fake) {
  std::vector<LoggedCall> out;
  for (const auto& request : fake.requests()) {
    if (request.path.rfind("/api/sync/v1/", 0) != 0) continue;
    out.push_back({request.path, std::string(request.header("authorization").value_or("")), request.body});
  }
  return out;
}

// One full run through the client, untimed, whose requests the floor replays to a box holding
// the same device list (the pulls name its hash).
struct Replay {
  std::vector<sync::DeviceEntry> devices;
  std::vector<LoggedCall> calls;
};

const Replay& replayed_calls() {
  static const Replay replay = [] {
    Account account;
    cloud().reset_for(account);
    write_changes(*account.engine_a);
    auto client_a = cloud().client_for(kDeviceA, account.a);
    auto client_b = cloud().client_for(kDeviceB, account.b);
    // Tokens first, so that the log holds only the round's own calls after the clear.
    (void)sc::fetch_cloud_token(client_a);
    (void)sc::fetch_cloud_token(client_b);
    cloud().fake.clear_log();
    run_round(client_a, account.a, *account.engine_a);
    run_round(client_b, account.b, *account.engine_b);
    if (account.entries_on_b() != kEntries) throw std::runtime_error("B did not get every entry");
    return Replay{account.devices, sync_calls_of(cloud().fake)};
  }();
  return replay;
}

// The CPU time of the whole process so far, in milliseconds.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void RoundOf10000EntriesOverHttps(benchmark::State& state) {
  uint64_t requests = 0;
  double push_round_ms = 0;
  double pull_round_ms = 0;
  double pull_round_cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Account> account(std::in_place);
    cloud().reset_for(*account);
    write_changes(*account->engine_a);
    auto client_a = cloud().client_for(kDeviceA, account->a);
    auto client_b = cloud().client_for(kDeviceB, account->b);
    cloud().fake.clear_log();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    run_round(client_a, account->a, *account->engine_a);
    const auto pushed = std::chrono::steady_clock::now();
    const double cpu_before_pull = process_cpu_ms();
    run_round(client_b, account->b, *account->engine_b);
    pull_round_cpu_ms += process_cpu_ms() - cpu_before_pull;
    state.PauseTiming();
    push_round_ms += std::chrono::duration<double, std::milli>(pushed - started).count();
    pull_round_ms += ms_since(pushed);
    requests = cloud().fake.requests().size();
    if (account->entries_on_b() != kEntries) {
      state.SkipWithError("B did not get every entry");
      return;
    }
    account.reset();
    state.ResumeTiming();
  }
  state.counters["changes_per_second"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["requests"] = static_cast<double>(requests);
  // The wall time of A's round (the push) and of B's (the pull and apply), each.
  state.counters["push_round_ms"] = benchmark::Counter(push_round_ms, benchmark::Counter::kAvgIterations);
  state.counters["pull_round_ms"] = benchmark::Counter(pull_round_ms, benchmark::Counter::kAvgIterations);
  state.counters["pull_round_cpu_ms"] = benchmark::Counter(pull_round_cpu_ms, benchmark::Counter::kAvgIterations);
}

// The same two rounds with the fake's answers handed over in the process (no socket, no TLS,
// no HTTP): what the rounds cost without the transport.
void SameRoundsWithoutSockets(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Account> account(std::in_place);
    cloud().reset_for(*account);
    write_changes(*account->engine_a);
    tw::testing::DirectApi api_a(cloud().fake, {.device_id = std::string(kDeviceA),
                                                .session = cloud().session,
                                                .signer = &account->a,
                                                .clock = &tw::platform::system_clock()});
    tw::testing::DirectApi api_b(cloud().fake, {.device_id = std::string(kDeviceB),
                                                .session = cloud().session,
                                                .signer = &account->b,
                                                .clock = &tw::platform::system_clock()});
    state.ResumeTiming();
    for (auto [api, signer, engine] : {std::tuple{&api_a, &account->a, &*account->engine_a},
                                       std::tuple{&api_b, &account->b, &*account->engine_b}}) {
      auto summary = sc::sync_round(*api, *signer, *engine);
      if (!summary) {
        state.SkipWithError(sc::cloud_error_text(summary.error()).first.c_str());
        return;
      }
    }
    state.PauseTiming();
    if (account->entries_on_b() != kEntries) {
      state.SkipWithError("B did not get every entry");
      return;
    }
    account.reset();
    state.ResumeTiming();
  }
  state.counters["changes_per_second"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// The same sync requests by a bare libcurl loop on one connection, then the same entries written
// by the engine's write path on a fresh folder.
void SameBodiesByBareCurlAndWritePath(benchmark::State& state) {
  const Replay& replay = replayed_calls();
  const std::vector<LoggedCall>& calls = replay.calls;
  const std::string ca = cloud().fake.ca_file().string();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    state.SkipWithError("no curl handle");
    return;
  }
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  for (auto _ : state) {
    state.PauseTiming();
    cloud().reset_box(replay.devices);
    std::optional<Folder> folder(std::in_place, Background::stop);
    write_on(*folder->engine, collection_commands());
    std::vector<std::vector<Command>> batches;
    for (int from = 0; from < kEntries; from += kBatch) batches.push_back(entry_commands(from, kBatch));
    state.ResumeTiming();
    for (const LoggedCall& call : calls) {
      const std::string url = cloud().base + call.path;
      const std::string authorization = "authorization: " + call.authorization;
      curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
      headers = curl_slist_append(headers, authorization.c_str());
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
      const CURLcode done = curl_easy_perform(curl);
      curl_slist_free_all(headers);
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (done != CURLE_OK || status != 200) {
        state.SkipWithError(done != CURLE_OK ? curl_easy_strerror(done) : "the fake did not answer 200");
        curl_easy_cleanup(curl);
        return;
      }
    }
    for (auto& batch : batches) write_on(*folder->engine, std::move(batch));
    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
  curl_easy_cleanup(curl);
  state.counters["changes_per_second"] = benchmark::Counter(kEntries, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["requests"] = static_cast<double>(calls.size());
}

// A round with nothing to send or fetch, token held: one "/pull".
void EmptyRoundLatency(benchmark::State& state) {
  Account account;
  cloud().reset_for(account);
  auto client = cloud().client_for(kDeviceA, account.a);
  run_round(client, account.a, *account.engine_a);
  for (auto _ : state) run_round(client, account.a, *account.engine_a);
}

BENCHMARK(RoundOf10000EntriesOverHttps)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime()->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(SameRoundsWithoutSockets)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime()->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(SameBodiesByBareCurlAndWritePath)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->MeasureProcessCPUTime()->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(EmptyRoundLatency)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {
          {"a round of 10,000 changed entries A to B over HTTPS, beside the same bodies by bare libcurl plus the write path",
           "RoundOf10000EntriesOverHttps/iterations:1/repeats:5/process_time/real_time", "SameBodiesByBareCurlAndWritePath/iterations:1/repeats:5/process_time/real_time",
           0},
          {"the same rounds over HTTPS beside them without sockets (the transport's share)",
           "RoundOf10000EntriesOverHttps/iterations:1/repeats:5/process_time/real_time", "SameRoundsWithoutSockets/iterations:1/repeats:5/process_time/real_time", 0},
      });
}
