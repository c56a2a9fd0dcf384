// The password key at the settings a password-key way is made with (131,072 KiB, 3 passes, 1
// lane) beside libargon2's own one-call routine doing the same hash: the difference is what our
// range check, context set-up and key holder cost. Compare PasswordKey / Argon2idHashRaw.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "core/tarnwick-core/e2e/password_key.h"

namespace {

using namespace tw::core;

constexpr std::string_view kBenchPassword = "correct horse battery staple";
constexpr Salt16 kBenchSalt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void PasswordKey(benchmark::State& state) {
  for (auto _ : state) {
    auto key = password_key(kBenchPassword, kBenchSalt, kPasswordDefaultParams);
    if (!key) state.SkipWithError("password_key failed");
    benchmark::DoNotOptimize(key->bytes);
  }
}
BENCHMARK(PasswordKey)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void Argon2idHashRaw(benchmark::State& state) {
  std::array<uint8_t, 32> out{};
  for (auto _ : state) {
    int rc = argon2id_hash_raw(kPasswordDefaultParams.iterations, kPasswordDefaultParams.memory_kib,
                               kPasswordDefaultParams.parallelism, kBenchPassword.data(), kBenchPassword.size(),
                               kBenchSalt.data(), kBenchSalt.size(), out.data(), out.size());
    if (rc != ARGON2_OK) state.SkipWithError("argon2id_hash_raw failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(Argon2idHashRaw)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
