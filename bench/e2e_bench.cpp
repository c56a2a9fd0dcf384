// The end-to-end primitives beside the library calls doing the same work. Each block below
// measures one area and adds its ours/raw pairs with add_e2e_ratio_pairs; the ratios print after
// the table. Pin to one core and repeat: taskset -c 9 twk_bench_e2e --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/e2e/seal.h"

namespace {

std::vector<tw::bench::RatioPair>& e2e_ratio_pairs() {
  static std::vector<tw::bench::RatioPair> pairs;
  return pairs;
}

bool add_e2e_ratio_pairs(std::vector<tw::bench::RatioPair> more) {
  for (auto& p : more) e2e_ratio_pairs().push_back(std::move(p));
  return true;
}

}  // namespace

// ---- seal_blob / open_blob beside libsodium's XChaCha20-Poly1305 -----------------------------
// The raw side does the same work as a seal: draws a 24-byte nonce from the random source, builds
// the associated data (the 20-byte head and the caller's 62 bytes, as a unit key's), and writes
// into one output buffer of the final size; opening builds the same associated data and
// decrypts into one buffer.
namespace {

struct SealBenchInput {
  std::array<uint8_t, 32> key{};
  tw::core::KeyId id{};
  std::vector<uint8_t> plain;
  std::vector<uint8_t> aad = std::vector<uint8_t>(62, 0x61);
  std::vector<uint8_t> seal;

  explicit SealBenchInput(size_t size) : plain(size, 0x5a) {
    if (sodium_init() < 0) std::abort();
    randombytes_buf(key.data(), key.size());
    randombytes_buf(id.data(), id.size());
    seal = *tw::core::seal_blob(key, id, plain, aad);
  }
};

std::vector<uint8_t> raw_seal_aad(const uint8_t* head, const std::vector<uint8_t>& caller) {
  std::vector<uint8_t> aad(20 + caller.size());
  std::copy(head, head + 20, aad.begin());
  std::copy(caller.begin(), caller.end(), aad.begin() + 20);
  return aad;
}

void BM_SealBlob(benchmark::State& state) {
  SealBenchInput in(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto seal = tw::core::seal_blob(in.key, in.id, in.plain, in.aad);
    benchmark::DoNotOptimize(seal->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RawSeal(benchmark::State& state) {
  SealBenchInput in(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<uint8_t> out(60 + in.plain.size());
    std::memcpy(out.data(), "TWE\x01", 4);
    std::copy(in.id.begin(), in.id.end(), out.begin() + 4);
    randombytes_buf(out.data() + 20, 24);
    const auto aad = raw_seal_aad(out.data(), in.aad);
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 44, nullptr, in.plain.data(), in.plain.size(),
                                               aad.data(), aad.size(), nullptr, out.data() + 20, in.key.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenBlob(benchmark::State& state) {
  SealBenchInput in(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto plain = tw::core::open_blob(in.key, in.id, in.seal, in.aad);
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RawOpen(benchmark::State& state) {
  SealBenchInput in(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const auto aad = raw_seal_aad(in.seal.data(), in.aad);
    std::vector<uint8_t> plain(in.seal.size() - 60);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, in.seal.data() + 44,
                                                   in.seal.size() - 44, aad.data(), aad.size(), in.seal.data() + 20,
                                                   in.key.data()) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_SealBlob)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_RawSeal)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_OpenBlob)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_RawOpen)->Arg(256)->Arg(4096)->Arg(65536);

const bool kSealRatioPairs = add_e2e_ratio_pairs({
    {"seal_blob 256 B", "BM_SealBlob/256", "BM_RawSeal/256", 1.2},
    {"seal_blob 4 KiB", "BM_SealBlob/4096", "BM_RawSeal/4096", 1.2},
    {"seal_blob 64 KiB", "BM_SealBlob/65536", "BM_RawSeal/65536", 1.2},
    {"open_blob 256 B", "BM_OpenBlob/256", "BM_RawOpen/256", 1.2},
    {"open_blob 4 KiB", "BM_OpenBlob/4096", "BM_RawOpen/4096", 1.2},
    {"open_blob 64 KiB", "BM_OpenBlob/65536", "BM_RawOpen/65536", 1.2},
});

}  // namespace
// ---- end of seal_blob / open_blob -------------------------------------------------------------

int main(int argc, char** argv) { return tw::bench::run_with_ratios(argc, argv, e2e_ratio_pairs()); }
