// The sync around commands from the outside: start to exit of `twk collections` on a data folder
// that syncs through the loopback fake cloud over HTTPS (one empty round before the command)
// beside the same command on the same folder with sync off, and `twk status` on a syncing folder
// of 10,000 entries beside the same folder with sync off. The two folders of a pair are made
// alike (the same entries, sync tables, device list and log cursor); only "enabled" differs, so
// the off side is the program itself without the round, and the difference is what the round
// (lock, keychain, token, one "/pull", sync.json) adds to a command. Both sides run from copies
// of the program, as installed, in alternating runs; the counters are medians of 21 pairs, wall
// time and the child's CPU time (user + system). The whole program keeps to two processors (the
// first two it may use, so `taskset -c 2,3` chooses them), the fake cloud's threads included.
// The child trusts the fake's CA through SSL_CERT_FILE, except in the collections pair that
// trusts it through a copy of the system's CA folder (SSL_CERT_DIR), as a computer that names no
// CA file checks the cloud's chain. TWK_BENCH_PROGRAM, when set, names the program to time in
// place of the one built beside the benchmark, so that two builds can be timed in alternating runs.
//
// The collections pairs run two more programs in the same alternating runs: the plain round
// (bench/raw_round_program.cpp) and a bare start (a program that starts and exits, with the same
// C++ runtime). The plain round does the network work of the round by the plainest means: it
// loads OpenSSL as the system configures it, trusts the CA as the child does, opens one TCP
// connection to the fake, makes one TLS handshake with the host checked, sends the very requests
// the child's round sent (captured from the fake's log of one untimed round: the token request
// with the session cookie, then "/pull" with the bearer token the answer gave, headers and bodies
// as twk sent them) on that kept connection, reads each answer whole and writes a sync.json
// through a temporary file and a rename. It leaves out what is not network work: the sync lock,
// reading the keychain's session and sync key, opening the database and reading its sync state,
// building and signing the pull request (it sends the captured body), reading the old sync.json,
// and applying the answer. The counters plain_round_wall_ms and plain_round_cpu_ms are its
// medians less the bare start's, and round_wall_ratio and round_cpu_ratio the child's extra for
// the round (sync on less off) over that. Both rounds meet the same fake on the same two
// processors, so both walls hold its side of the handshake and its answers.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/process_runs.h"
#include "core/platform/clock.h"
#include "core/platform/environment.h"
#include "core/platform/secret_store.h"
#include "core/sync-client/credential_items.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/fake_cloud/fake_cloud.h"

namespace {

using namespace tw::core;
using tw::Result;
namespace sc = tw::sync_client;
namespace fs = std::filesystem;

constexpr std::string_view kSyncBase = "B1";
constexpr int kStatusEntries = 10000;
constexpr int kPairs = 21;

// Two processors for this program and every process it starts: the first two of those it may use.
void keep_to_two_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= 2) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &two);
    ++kept;
  }
  (void)sched_setaffinity(0, sizeof two, &two);
}

void ok_or_throw(const Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// The fake cloud on loopback HTTPS for the whole program; the child finds it through TW_SYNC_URL
// and trusts its CA through SSL_CERT_FILE, and its credential store lies under XDG_DATA_HOME.
struct SyncCloud {
  fs::path root = tw::bench::fresh_folder();
  tw::testing::FakeCloud fake{tw::platform::system_clock()};
  std::string base;

  // The programs as installed: copies, as process_runs.h says why.
  std::string twk;
  std::string raw_round;
  std::string raw_start;

  SyncCloud() {
    keep_to_two_processors();
    const char* named = std::getenv("TWK_BENCH_PROGRAM");
    twk = tw::bench::installed_copy(named != nullptr && *named != '\0' ? named : TWK_PROGRAM, root / "program");
    raw_round = tw::bench::installed_copy(TWK_RAW_ROUND_PROGRAM, root / "program");
    raw_start = tw::bench::installed_copy(TWK_RAW_START_PROGRAM, root / "program");
    fs::create_directories(root / "cloud");
    auto served = fake.serve(root / "cloud");
    if (!served) throw std::runtime_error(served.error());
    base = *served;
    tw::platform::set_env_var("TW_SYNC_URL", base);
    tw::platform::set_env_var("SSL_CERT_FILE", fake.ca_file().string());
    tw::platform::set_env_var("XDG_DATA_HOME", (root / "xdg").string());
    tw::platform::set_env_var("TWK_NO_BROWSER", "1");
    tw::platform::set_env_var("TW_FOLDER", std::nullopt);
  }
};

SyncCloud& sync_cloud() {
  static SyncCloud c;
  return c;
}

// A data folder of its own device ("the only device of its account"), with `entries` entries and
// the sync tables of a device that joined the fake's base. With `syncing`, sync is on, the device
// registered with the fake and its session and sync key in the credential store; without it,
// "enabled" is "0" and the fake knows nothing of the device.
fs::path make_data_folder(std::string_view device, int entries, bool syncing) {
  const fs::path folder = tw::bench::fresh_folder();
  auto key = Ed25519Signer::generate();
  if (!key) throw std::runtime_error(key.error().text());
  auto engine = Engine::open_at({folder, std::string(device)});
  if (!engine) throw std::runtime_error(engine.error().text());
  ok_or_throw(engine->write([&](Connection& c) { return meta_set(c, "device_id", device); }));
  std::vector<Command> commands{tw::bench::command(R"({"op":"createCollection","id":"c","name":"Books"})")};
  for (int i = 0; i < entries; ++i) {
    commands.push_back(tw::bench::command(
        fmt::format(R"({{"op":"createEntry","id":"e{:06}","collectionId":"c","title":"Book {}"}})", i, i)));
  }
  auto made = apply_commands(*engine, Actor::user(std::string(device)), std::nullopt, std::move(commands));
  if (!made) throw std::runtime_error(made.error().text());
  SyncCloud& cloud = sync_cloud();
  std::optional<sync::DeviceEntry> listed;
  ok_or_throw(engine->write([&](Connection& c) -> Result<void> {
    if (auto r = sync::create_sync_tables(c); !r) return r;
    if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kEnabled, syncing ? "1" : "0"); !r) return r;
    if (auto r = sync::sync_state_set(c, sync::SyncStateKey::kBase, kSyncBase); !r) return r;
    auto entry = sync::build_device_list_entry(c, kSyncBase, std::string(device), *key, sync::DeviceOp::Add, device,
                                               base64_encode(key->public_key()), true, 1000);
    if (!entry) return tw::fail(std::move(entry.error()));
    listed = std::move(*entry);
    // The entries written above are this device's own history, not lines to send.
    auto top = engine->read_max_log_seq();
    if (!top) return tw::fail(std::move(top.error()));
    return sync::sync_state_set(c, sync::SyncStateKey::kLogCursor, std::to_string(*top));
  }));
  if (syncing) {
    cloud.fake.box().set_device_list({*listed});
    cloud.fake.add_device(device, base64_encode(key->public_key()));
    sc::CredentialSecretStore store(
        std::make_shared<tw::platform::SecretStore>(cloud.root / "xdg" / "tarnwick" / "credentials"),
        sc::keychain_scope(sc::kAppIdentifier, folder), false);
    if (!store.set(sc::kSessionItemName, cloud.fake.add_session()) ||
        !store.set(sc::sync_key_item_name(device), base64_encode(key->pkcs8()))) {
      throw std::runtime_error("the credential store kept nothing");
    }
  }
  engine->close();
  return folder;
}

struct ProgramTimes {
  double wall_ms = 0;
  double cpu_ms = 0;
};

// Starts `argv` (the program first) on the data folder `data` and waits for its end.
ProgramTimes run_started(const std::vector<std::string>& argv, const fs::path& data) {
  const auto start = tw::bench::Clock::now();
  tw::bench::Child child = tw::bench::spawn(argv, data.string());
  const double cpu = tw::bench::finish(child);
  return {tw::bench::ms(tw::bench::Clock::now() - start), cpu};
}

ProgramTimes run_program(const std::vector<std::string>& args, const fs::path& data) {
  std::vector<std::string> argv{sync_cloud().twk};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_started(argv, data);
}

// The capital form of a header name the fake logged in lower case ("content-type" as
// "Content-Type"), as the client writes it.
std::string header_name_as_sent(std::string name) {
  bool word_start = true;
  for (char& c : name) {
    if (word_start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    word_start = c == '-';
  }
  return name;
}

// The plain round's side of a pair: its requests as files, its state folder, its command line.
struct PlainRound {
  fs::path requests;  // "1.http", "2.http", …
  fs::path state;     // where it writes sync.json
  std::vector<std::string> argv;
};

// One untimed empty round of the child on `syncing`, its requests written out whole for the plain
// round: the server's own notes of the connection left out, the bearer token as "{token}". Two
// runs go before it: the first writes sync.json and notes that twk connected, a setting which the
// second run's round pushes; from the third on a round has nothing to send.
PlainRound capture_round(const std::vector<std::string>& args, const fs::path& syncing, std::string_view device) {
  SyncCloud& cloud = sync_cloud();
  (void)run_program(args, syncing);
  (void)run_program(args, syncing);
  cloud.fake.clear_log();
  (void)run_program(args, syncing);
  if (cloud.fake.count("/api/sync/v1/push") != 0) throw std::runtime_error("the child's round was not empty");
  PlainRound plain{cloud.root / "plain-round-requests" / std::string(device),
                   cloud.root / "plain-round-state" / std::string(device), {}};
  fs::create_directories(plain.requests);
  fs::create_directories(plain.state);
  int n = 0;
  for (const tw::testing::HttpRequest& request : cloud.fake.requests()) {
    std::string text = request.method + " " + request.path + (request.query.empty() ? "" : "?" + request.query) +
                       " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers) {
      if (name == "remote_addr" || name == "remote_port" || name == "local_addr" || name == "local_port") continue;
      const bool bearer = name == "authorization" && value.starts_with("Bearer ");
      text += header_name_as_sent(name) + ": " + (bearer ? std::string("Bearer {token}") : value) + "\r\n";
    }
    text += "\r\n" + request.body;
    std::ofstream(plain.requests / fmt::format("{}.http", ++n), std::ios::binary) << text;
  }
  if (n == 0) throw std::runtime_error("the child's round sent nothing to capture");
  const std::string port = cloud.base.substr(cloud.base.rfind(':') + 1);
  plain.argv = {cloud.raw_round, "127.0.0.1", port, plain.requests.string(), plain.state.string(), std::string(device)};
  return plain;
}

// The plain round's run: its times, after checking that it wrote its sync.json, which it does
// only when every answer was 200.
ProgramTimes run_plain_round(const PlainRound& plain) {
  const fs::path written = plain.state / "sync.json";
  fs::remove(written);
  const ProgramTimes t = run_started(plain.argv, plain.state);
  if (!fs::exists(written)) throw std::runtime_error("the plain round did not finish its requests");
  return t;
}

// Each iteration runs the command on the syncing folder and on the one with sync off (and, with
// a plain round, that round and the bare start after them), and the counters give the medians of
// both and their ratio. Gives how many rounds the syncing runs and the plain rounds made in all.
size_t time_beside_sync_off(benchmark::State& state, const std::vector<std::string>& args, const fs::path& syncing,
                            const fs::path& off, const PlainRound* plain = nullptr) {
  (void)run_program(args, syncing);  // the first run writes sync.json and takes the token
  size_t rounds = 1;
  if (plain != nullptr) {
    (void)run_plain_round(*plain);  // its first run maps its files, as the child's first did
    ++rounds;
  }
  std::vector<double> sync_wall, sync_cpu, off_wall, off_cpu, plain_wall, plain_cpu, bare_wall, bare_cpu;
  for (auto _ : state) {
    const ProgramTimes s = run_program(args, syncing);
    const ProgramTimes o = run_program(args, off);
    sync_wall.push_back(s.wall_ms);
    sync_cpu.push_back(s.cpu_ms);
    off_wall.push_back(o.wall_ms);
    off_cpu.push_back(o.cpu_ms);
    ++rounds;
    if (plain != nullptr) {
      const ProgramTimes p = run_plain_round(*plain);
      const ProgramTimes b = run_started({sync_cloud().raw_start}, plain->state);
      plain_wall.push_back(p.wall_ms);
      plain_cpu.push_back(p.cpu_ms);
      bare_wall.push_back(b.wall_ms);
      bare_cpu.push_back(b.cpu_ms);
      ++rounds;
    }
    state.SetIterationTime((s.wall_ms + o.wall_ms) / 1e3);
  }
  const double sw = tw::bench::percentile(sync_wall, 0.5), ow = tw::bench::percentile(off_wall, 0.5);
  const double sc_ = tw::bench::percentile(sync_cpu, 0.5), oc = tw::bench::percentile(off_cpu, 0.5);
  state.counters["sync_wall_ms"] = sw;
  state.counters["off_wall_ms"] = ow;
  state.counters["wall_ratio"] = sw / ow;
  state.counters["sync_cpu_ms"] = sc_;
  state.counters["off_cpu_ms"] = oc;
  state.counters["cpu_ratio"] = sc_ / oc;
  if (plain != nullptr) {
    const double pw = tw::bench::percentile(plain_wall, 0.5) - tw::bench::percentile(bare_wall, 0.5);
    const double pc = tw::bench::percentile(plain_cpu, 0.5) - tw::bench::percentile(bare_cpu, 0.5);
    state.counters["plain_round_wall_ms"] = pw;
    state.counters["plain_round_cpu_ms"] = pc;
    state.counters["round_wall_ratio"] = (sw - ow) / pw;
    state.counters["round_cpu_ratio"] = (sc_ - oc) / pc;
  }
  // The copies run as installed, so nothing but the opt-out keeps them from posting problem
  // reports to the real cloud: a run that left a report state behind had reports on, and a
  // later run would have looked up and called the real host, and timed that wait too.
  for (const fs::path& folder : {syncing, off}) {
    if (fs::exists(tw::bench::health_state_of(folder))) {
      state.SkipWithError("a run kept problem reports, which a later run sends to the real cloud");
    }
  }
  return rounds;
}

void BM_CollectionsWithAnEmptyRound(benchmark::State& state) {
  static const fs::path syncing = make_data_folder("bench-collections", 0, true);
  static const fs::path off = make_data_folder("bench-collections-off", 0, false);
  static const PlainRound plain = capture_round({"collections"}, syncing, "bench-collections");
  const size_t before = sync_cloud().fake.count("/api/sync/v1/pull");
  const size_t rounds = time_beside_sync_off(state, {"collections"}, syncing, off, &plain);
  // Every syncing run and every plain round made exactly its one round.
  if (sync_cloud().fake.count("/api/sync/v1/pull") - before != rounds) {
    state.SkipWithError("a syncing run did not make its round");
  }
}
BENCHMARK(BM_CollectionsWithAnEmptyRound)->UseManualTime()->Iterations(kPairs)->Unit(benchmark::kMillisecond);

// The system's CA folder as a copy of links to its certificates, with the fake's CA added under
// its subject hash: the trust a computer without SSL_CERT_FILE has, the fake's CA among it.
fs::path system_folder_with_fake_ca() {
  const fs::path folder = sync_cloud().root / "ca-folder";
  fs::create_directories(folder);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/etc/ssl/certs", ec)) {
    const fs::path target = fs::canonical(entry.path(), ec);
    if (!ec) fs::create_symlink(target, folder / entry.path().filename(), ec);
  }
  const fs::path ca = sync_cloud().fake.ca_file();
  std::FILE* f = std::fopen(ca.c_str(), "r");
  if (f == nullptr) throw std::runtime_error("the fake's CA file cannot be read");
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) throw std::runtime_error("the fake's CA file holds no certificate");
  const unsigned long hash = X509_subject_name_hash(cert);
  X509_free(cert);
  for (int n = 0;; ++n) {
    const fs::path name = folder / fmt::format("{:08x}.{}", hash, n);
    if (fs::exists(name)) continue;
    fs::copy_file(ca, name);
    break;
  }
  return folder;
}

// The same pair with the trust of a computer that names no CA file: the system's CA folder (with
// the fake's CA in it), which is what every command's round checks the cloud's chain against.
void BM_CollectionsWithAnEmptyRoundTrustingTheSystemFolder(benchmark::State& state) {
  static const fs::path syncing = make_data_folder("bench-collections-system-trust", 0, true);
  static const fs::path off = make_data_folder("bench-collections-system-trust-off", 0, false);
  static const fs::path folder = system_folder_with_fake_ca();
  const tw::platform::ScopedEnvVar no_file("SSL_CERT_FILE", std::nullopt);
  const tw::platform::ScopedEnvVar trusted("SSL_CERT_DIR", folder.string());
  static const PlainRound plain = capture_round({"collections"}, syncing, "bench-collections-system-trust");
  const size_t before = sync_cloud().fake.count("/api/sync/v1/pull");
  const size_t rounds = time_beside_sync_off(state, {"collections"}, syncing, off, &plain);
  if (sync_cloud().fake.count("/api/sync/v1/pull") - before != rounds) {
    state.SkipWithError("a syncing run did not make its round");
  }
}
BENCHMARK(BM_CollectionsWithAnEmptyRoundTrustingTheSystemFolder)
    ->UseManualTime()
    ->Iterations(kPairs)
    ->Unit(benchmark::kMillisecond);

void BM_StatusOfTenThousandEntries(benchmark::State& state) {
  static const fs::path syncing = make_data_folder("bench-status", kStatusEntries, true);
  static const fs::path off = make_data_folder("bench-status-off", kStatusEntries, false);
  time_beside_sync_off(state, {"status"}, syncing, off);
}
BENCHMARK(BM_StatusOfTenThousandEntries)->UseManualTime()->Iterations(kPairs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
