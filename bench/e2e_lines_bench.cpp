// seal_line and open_line through the engine's key state (stored record, credential store, key
// cache warm) beside libsodium's XChaCha20-Poly1305 and base64 doing the same sealing under the
// same associated-data text. Pin to one core and repeat, interleaved so that a neighbour's load
// falls on both sides of each pair alike:
//   taskset -c 9 twk_bench_e2e_lines --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
// The raw open leaves out what open_line does besides the cipher: reading the carrier's
// extension members to find "sealed", and reading the opened text back as a Body. A third run
// adds those two readings to the raw open, so its ratio shows what is open_line's own. The two
// readings alone are timed on both roads of the JSON reader (the tree, and the one pass that
// open_line takes), over the same carrier and opened text; the raw open followed by the opened
// text's reading alone is the fair side of the form whose carrier members come read with the
// carrier; the apply's loops open into one outcome kept from line to line (open_line_into),
// which its own rows time. The parts of open_line beside the cipher (reading the opened body,
// the key look-up, the associated-data text) are timed alone too. The counters give the
// credential-store reads and ring openings per 1,000 lines after the warm-up.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/json/codec.h"
#include "core/json/direct_read.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace {

using namespace tw::core;

constexpr std::string_view kBase = "base-1";
constexpr std::string_view kDevice = "0190a2b4-0000-7000-8000-00000000d001";
constexpr std::string_view kUnit = "0190a2b4-0000-7000-8000-00000000e001";

class CountingKeyStore final : public KeyStore {
 public:
  tw::Result<std::optional<KeyBytes>> get(std::string_view name) override {
    ++reads;
    return inner.get(name);
  }
  tw::Result<void> set(std::string_view name, std::span<const uint8_t> bytes) override { return inner.set(name, bytes); }
  void remove(std::string_view name) override { inner.remove(name); }
  MemoryKeyStore inner;
  int64_t reads = 0;
};

// A body text of about `size` bytes: a line's own body whose reason note pads it out.
std::string body_of_size(size_t size) {
  const std::string head = R"({"v":1,"id":"0190a2b4-0000-7000-8000-000000000001","group":"0190a2b4-0000-7000-8000-)"
                           R"(000000000002","hlc":"000001700000000:00000001:d1","at":1700000000000,)"
                           R"("actor":{"kind":"user","name":""},"reason":{"note":")";
  const std::string tail = R"("},"command":null,"seen":{},"dl":0,"ops":[]})";
  return head + std::string(size > head.size() + tail.size() ? size - head.size() - tail.size() : 1, 'x') + tail;
}

// One data folder with a stored key record, the root in the credential store and the cache warm.
struct LineBench {
  std::filesystem::path dir;
  std::optional<Connection> conn;
  std::shared_ptr<CountingKeyStore> store = std::make_shared<CountingKeyStore>();
  E2eState state;
  KeyRing ring;  // the ring as stored, for the raw side's key
  std::array<uint8_t, 32> key{};
  KeyId key_id{};

  LineBench() {
    if (sodium_init() < 0) std::abort();
    char tmpl[] = "/tmp/twk-bench-lines-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    auto c = open_connection(dir / "main.sqlite");
    if (!c || !set_connection_pragmas(*c) || !ensure_e2e_tables(*c)) std::abort();
    conn.emplace(std::move(*c));
    auto root = make_root_key();
    if (!root) std::abort();
    ring.root_key_id = root->id;
    ring.epoch = 1;
    if (!add_unit_key(ring, UnitKind::Entry, kUnit)) std::abort();
    auto sealed = seal_key_ring(ring, *root);
    if (!sealed) std::abort();
    KeysRecord record;
    record.ring = std::move(*sealed);
    if (!store_keys_record(*conn, record, false)) std::abort();
    std::vector<uint8_t> item(root->id.begin(), root->id.end());
    item.insert(item.end(), root->key.begin(), root->key.end());
    if (!store->inner.set(kRootKeyItem, item)) std::abort();
    state.set_key_store(store);
    key = ring.units[0].key;
    key_id = ring.units[0].key_id;
    if (!conn->execute_batch("BEGIN")) std::abort();
    auto warm = load_unit_keys(state, *conn);
    if (!warm || !*warm) std::abort();
  }
  ~LineBench() {
    (void)conn->execute_batch("COMMIT");
    conn.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The cache keeps the ring it opened until the record or the root changes, so a ring other
  // than the one seen last shows that a later call opened the ring again.
  void plant_ring_sentinel() { seen_ring = state.key_cache()->ring.get(); }
  bool ring_reopened() { return state.key_cache()->ring.get() != seen_ring; }
  const KeyRing* seen_ring = nullptr;
};

// OpenSSL's base64 on the raw side: libsodium's is constant-time and several times slower, which
// would flatter our side.
std::string raw_base64(const std::vector<uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

void report_counts(benchmark::State& state, LineBench& b, int64_t reads_before, int64_t reopenings) {
  const double lines = static_cast<double>(state.iterations());
  state.counters["store_reads_per_1000"] = 1000.0 * static_cast<double>(b.store->reads - reads_before) / lines;
  state.counters["ring_openings_per_1000"] = 1000.0 * static_cast<double>(reopenings) / lines;
}

void BM_SealLine(benchmark::State& state) {
  LineBench b;
  const std::string body = body_of_size(static_cast<size_t>(state.range(0)));
  b.plant_ring_sentinel();
  const int64_t reads_before = b.store->reads;
  int64_t reopenings = 0;
  uint64_t n = 1;
  for (auto _ : state) {
    auto sealed = seal_line(b.state, *b.conn, kBase, kDevice, n++, UnitRef{UnitKind::Entry, std::string(kUnit)}, body);
    if (!sealed || !*sealed) std::abort();
    benchmark::DoNotOptimize((*sealed)->data());
    if (b.ring_reopened()) {
      ++reopenings;
      b.plant_ring_sentinel();
    }
  }
  report_counts(state, b, reads_before, reopenings);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same sealing by hand: the associated-data text, the seal's head with a fresh nonce, the
// cipher over the body, base64 of the whole seal.
void BM_RawSealLine(benchmark::State& state) {
  LineBench b;
  const std::string body = body_of_size(static_cast<size_t>(state.range(0)));
  uint64_t n = 1;
  for (auto _ : state) {
    const std::string text = line_aad(kBase, kDevice, n++, UnitKind::Entry, kUnit);
    std::vector<uint8_t> out(60 + body.size());
    std::memcpy(out.data(), "TWE\x01", 4);
    std::copy(b.key_id.begin(), b.key_id.end(), out.begin() + 4);
    randombytes_buf(out.data() + 20, 24);
    std::vector<uint8_t> aad(out.begin(), out.begin() + 20);
    aad.insert(aad.end(), text.begin(), text.end());
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 44, nullptr, reinterpret_cast<const uint8_t*>(body.data()),
                                               body.size(), aad.data(), aad.size(), nullptr, out.data() + 20,
                                               b.key.data());
    std::string b64 = raw_base64(out);
    benchmark::DoNotOptimize(b64.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

struct SealedLine {
  sync::Line line;
  sync::Body carrier;
  std::string sealed;
};

SealedLine sealed_line_for(LineBench& b, const std::string& body) {
  SealedLine out;
  auto sealed = seal_line(b.state, *b.conn, kBase, kDevice, 7, UnitRef{UnitKind::Entry, std::string(kUnit)}, body);
  if (!sealed || !*sealed) std::abort();
  out.sealed = **sealed;
  auto own = sync::parse_body_json(body);
  if (!own) std::abort();
  out.line.device = std::string(kDevice);
  out.line.n = 7;
  out.line.body = sealed_line_body(*own, out.sealed);
  auto carrier = sync::parse_body_json(out.line.body);
  if (!carrier) std::abort();
  out.carrier = std::move(*carrier);
  return out;
}

// open_line from the line and the Body the caller read, the carrier's extension members read
// inside (Text); or with the members as the apply has them (MembersRead): the carrier read once,
// outside the loop as the caller's Body always was, for its Body and its extension members
// (read_pulled_body), and the line opened from those, so the loop reads no carrier text; or as
// the apply's loops open their lines (Into): the same, into one outcome kept from line to line
// (open_line_into), whose body's room serves the next line.
enum class OpenForm : uint8_t { Text, MembersRead, Into };

template <OpenForm kForm>
void open_line_warm(benchmark::State& state) {
  LineBench b;
  const SealedLine s = sealed_line_for(b, body_of_size(static_cast<size_t>(state.range(0))));
  const PulledBody once = read_pulled_body(s.line.body);
  if (!once.body || !line_is_sealed(once.ext)) std::abort();
  b.plant_ring_sentinel();
  const int64_t reads_before = b.store->reads;
  int64_t reopenings = 0;
  LineOpening kept;
  for (auto _ : state) {
    EngineLineKeys keys(b.state, *b.conn);
    if constexpr (kForm == OpenForm::Into) {
      auto opened = open_line_into(keys, kBase, s.line, *once.body, once.ext, kept);
      if (!opened || *opened == nullptr) std::abort();
      benchmark::DoNotOptimize((*opened)->id.data());
    } else {
      auto opened = kForm == OpenForm::MembersRead ? open_line(keys, kBase, s.line, *once.body, once.ext)
                                                   : open_line(keys, kBase, s.line, s.carrier);
      if (!opened || opened->kind != LineOpening::Kind::Opened) std::abort();
      benchmark::DoNotOptimize(opened->body->id.data());
    }
    if (b.ring_reopened()) {
      ++reopenings;
      b.plant_ring_sentinel();
    }
  }
  report_counts(state, b, reads_before, reopenings);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
void BM_OpenLine(benchmark::State& state) { open_line_warm<OpenForm::Text>(state); }
void BM_OpenLineMembersRead(benchmark::State& state) { open_line_warm<OpenForm::MembersRead>(state); }
void BM_OpenLineInto(benchmark::State& state) { open_line_warm<OpenForm::Into>(state); }

// A pulled line from its text to its opened body: the carrier read once for its Body and its
// members, then opened; beside the same with the carrier read twice, as the Body and then as
// the members (parse_body_json, then open_line from the text).
template <bool kOnce>
void pulled_line_opened(benchmark::State& state) {
  LineBench b;
  const SealedLine s = sealed_line_for(b, body_of_size(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    EngineLineKeys keys(b.state, *b.conn);
    tw::Result<LineOpening> opened = LineOpening{};
    if constexpr (kOnce) {
      const PulledBody once = read_pulled_body(s.line.body);
      if (!once.body) std::abort();
      opened = open_line(keys, kBase, s.line, *once.body, once.ext);
    } else {
      auto body = sync::parse_body_json(s.line.body);
      if (!body) std::abort();
      opened = open_line(keys, kBase, s.line, *body);
    }
    if (!opened || opened->kind != LineOpening::Kind::Opened) std::abort();
    benchmark::DoNotOptimize(opened->body->id.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
void BM_PulledLineReadOnceOpened(benchmark::State& state) { pulled_line_opened<true>(state); }
void BM_PulledLineReadTwiceOpened(benchmark::State& state) { pulled_line_opened<false>(state); }

// Base64 of the sealed text back to bytes, the associated-data text, the cipher opened: the plain
// calls the raw rows make, with nothing of ours between them.
std::vector<uint8_t> raw_open(const std::string& sealed, const SealedLine& s, const LineBench& b) {
  std::vector<uint8_t> seal(sealed.size() / 4 * 3);
  const int n = EVP_DecodeBlock(seal.data(), reinterpret_cast<const unsigned char*>(sealed.data()),
                                static_cast<int>(sealed.size()));
  if (n < 0) std::abort();
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t len = static_cast<size_t>(n);
  for (size_t i = sealed.size(); i > 0 && sealed[i - 1] == '='; --i) --len;
  seal.resize(len);
  const std::string text = line_aad(kBase, s.line.device, s.line.n, UnitKind::Entry, kUnit);
  std::vector<uint8_t> aad(seal.begin(), seal.begin() + 20);
  aad.insert(aad.end(), text.begin(), text.end());
  std::vector<uint8_t> plain(seal.size() - 60);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, seal.data() + 44, seal.size() - 44,
                                                 aad.data(), aad.size(), seal.data() + 20, b.key.data()) != 0) {
    std::abort();
  }
  return plain;
}

void BM_RawOpenLine(benchmark::State& state) {
  LineBench b;
  const SealedLine s = sealed_line_for(b, body_of_size(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    const std::vector<uint8_t> plain = raw_open(s.sealed, s, b);
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The raw open of a sealed text, then the opened text read as a Body.
void raw_open_and_read_body(const std::string& sealed, const SealedLine& s, const LineBench& b) {
  const std::vector<uint8_t> plain = raw_open(sealed, s, b);
  auto body = sync::parse_body_json_bytes(plain);
  if (!body) std::abort();
  benchmark::DoNotOptimize(body->id.data());
}

// The raw open, then the two readings open_line must do: the carrier's extension members and the
// opened text as a Body.
void BM_RawOpenLineAndRead(benchmark::State& state) {
  LineBench b;
  const SealedLine s = sealed_line_for(b, body_of_size(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    auto ext = parse_keys_envelope_json(s.line.body);
    if (!ext || !ext->sealed) std::abort();
    raw_open_and_read_body(*ext->sealed, s, b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The raw open, then only the opened text's reading: what BM_OpenLineMembersRead does beyond the
// raw open, since there the carrier's members come read with the carrier.
void BM_RawOpenLineAndBodyRead(benchmark::State& state) {
  LineBench b;
  const SealedLine s = sealed_line_for(b, body_of_size(static_cast<size_t>(state.range(0))));
  for (auto _ : state) raw_open_and_read_body(s.sealed, s, b);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The parts of open_line beside the cipher and base64, each alone: the opened text read as a
// Body (into a fresh record, as open_line reads it), the warm key look-up (the stored record's
// stamp checked, the cached ring handed on), and the associated-data text (here as a string of
// its own; open_line builds it on the stack).
void BM_OpenedBodyRead(benchmark::State& state) {
  const std::string body = body_of_size(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    sync::Body read;
    if (!tw::json::read_direct_into(body, read)) std::abort();
    benchmark::DoNotOptimize(read.id.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpeningRingWarm(benchmark::State& state) {
  LineBench b;
  b.plant_ring_sentinel();
  const int64_t reads_before = b.store->reads;
  int64_t reopenings = 0;
  for (auto _ : state) {
    EngineLineKeys keys(b.state, *b.conn);
    auto ring = keys.opening_ring();
    if (!ring || !*ring) std::abort();
    benchmark::DoNotOptimize(ring->get());
    if (b.ring_reopened()) {
      ++reopenings;
      b.plant_ring_sentinel();
    }
  }
  report_counts(state, b, reads_before, reopenings);
}

void BM_LineAadText(benchmark::State& state) {
  uint64_t n = 1;
  for (auto _ : state) {
    const std::string text = line_aad(kBase, kDevice, n++, UnitKind::Entry, kUnit);
    benchmark::DoNotOptimize(text.data());
  }
}

// The two readings alone: the carrier's extension members and the opened text as a Body, on the
// tree road (text to tree to record) or on the one-pass road open_line takes.
template <bool kDirect>
void two_readings(benchmark::State& state) {
  LineBench b;
  const std::string body = body_of_size(static_cast<size_t>(state.range(0)));
  const SealedLine s = sealed_line_for(b, body);
  for (auto _ : state) {
    auto ext = kDirect ? parse_keys_envelope_json(s.line.body) : tw::json::from_text<LineExt>(s.line.body);
    if (!ext || !ext->sealed) std::abort();
    auto opened = kDirect ? sync::parse_body_json(body) : tw::json::from_text<sync::Body>(body);
    if (!opened) std::abort();
    benchmark::DoNotOptimize(opened->id.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
void BM_TwoReadingsTree(benchmark::State& state) { two_readings<false>(state); }
void BM_TwoReadingsOnePass(benchmark::State& state) { two_readings<true>(state); }

BENCHMARK(BM_SealLine)->Arg(512)->Arg(8192);
BENCHMARK(BM_RawSealLine)->Arg(512)->Arg(8192);
BENCHMARK(BM_OpenLine)->Arg(512)->Arg(8192);
BENCHMARK(BM_OpenLineMembersRead)->Arg(512)->Arg(8192);
BENCHMARK(BM_OpenLineInto)->Arg(512)->Arg(8192);
BENCHMARK(BM_RawOpenLine)->Arg(512)->Arg(8192);
BENCHMARK(BM_PulledLineReadOnceOpened)->Arg(512)->Arg(8192);
BENCHMARK(BM_PulledLineReadTwiceOpened)->Arg(512)->Arg(8192);
BENCHMARK(BM_RawOpenLineAndRead)->Arg(512)->Arg(8192);
BENCHMARK(BM_RawOpenLineAndBodyRead)->Arg(512)->Arg(8192);
BENCHMARK(BM_OpenedBodyRead)->Arg(512)->Arg(8192);
BENCHMARK(BM_OpeningRingWarm);
BENCHMARK(BM_LineAadText);
BENCHMARK(BM_TwoReadingsTree)->Arg(512)->Arg(8192);
BENCHMARK(BM_TwoReadingsOnePass)->Arg(512)->Arg(8192);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(argc, argv,
                                    {
                                        {"seal_line 512 B", "BM_SealLine/512", "BM_RawSealLine/512", 1.2},
                                        {"seal_line 8 KiB", "BM_SealLine/8192", "BM_RawSealLine/8192", 1.2},
                                        {"open_line 512 B", "BM_OpenLine/512", "BM_RawOpenLine/512", 1.2},
                                        {"open_line 8 KiB", "BM_OpenLine/8192", "BM_RawOpenLine/8192", 1.2},
                                        {"open_line 512 B, members read with the body", "BM_OpenLineMembersRead/512",
                                         "BM_RawOpenLine/512", 1.2},
                                        {"open_line 8 KiB, members read with the body", "BM_OpenLineMembersRead/8192",
                                         "BM_RawOpenLine/8192", 1.2},
                                        {"open_line_into 512 B, the outcome kept from line to line",
                                         "BM_OpenLineInto/512", "BM_RawOpenLine/512", 1.2},
                                        {"open_line_into 8 KiB, the outcome kept from line to line",
                                         "BM_OpenLineInto/8192", "BM_RawOpenLine/8192", 1.2},
                                        {"pulled line 512 B read once and opened, beside read twice",
                                         "BM_PulledLineReadOnceOpened/512", "BM_PulledLineReadTwiceOpened/512", 0},
                                        {"pulled line 8 KiB read once and opened, beside read twice",
                                         "BM_PulledLineReadOnceOpened/8192", "BM_PulledLineReadTwiceOpened/8192", 0},
                                        {"open_line 512 B beside the raw open and its two readings",
                                         "BM_OpenLine/512", "BM_RawOpenLineAndRead/512", 0},
                                        {"open_line 8 KiB beside the raw open and its two readings",
                                         "BM_OpenLine/8192", "BM_RawOpenLineAndRead/8192", 0},
                                        {"open_line 512 B, members read with the body, beside the raw open and "
                                         "the opened body's reading",
                                         "BM_OpenLineMembersRead/512", "BM_RawOpenLineAndBodyRead/512", 0},
                                        {"open_line 8 KiB, members read with the body, beside the raw open and "
                                         "the opened body's reading",
                                         "BM_OpenLineMembersRead/8192", "BM_RawOpenLineAndBodyRead/8192", 0},
                                        {"the two readings at 512 B, one pass beside the tree",
                                         "BM_TwoReadingsOnePass/512", "BM_TwoReadingsTree/512", 0},
                                        {"the two readings at 8 KiB, one pass beside the tree",
                                         "BM_TwoReadingsOnePass/8192", "BM_TwoReadingsTree/8192", 0},
                                    });
}
