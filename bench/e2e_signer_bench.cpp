// Checking one received sync line: verify_line (the hash recomputed over the line's fields, the
// signature text decoded, the strict Ed25519 checks, then the library's verification) beside
// the raw work underneath on the same line: the same hash text through OpenSSL's SHA-256 and
// the same decoded signature through crypto_sign_verify_detached. The raw side leaves out the
// strict checks (canonical and small-order points, S below the order, the key's prime order),
// which is what the ratio shows the cost of; a second raw case is the library's verification
// alone on a prepared message.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/signer.h"

namespace {

using namespace tw::core;

struct BenchLine {
  std::string base = "3f6c1a52-8d0e-4b7a-9c41-2e5d7f80a913";
  sync::LineFields fields;
  std::string device = "device-7c2e", prev, hash, sig, body;
  sync::Ed25519PublicKey key{};
};

const BenchLine& bench_line() {
  static const BenchLine line = [] {
    BenchLine l;
    l.body = R"({"v":1,"id":"0192b3c4-5d6e-7f80-9a1b-2c3d4e5f6071","group":"g1","at":1734600000000,)"
             R"("actor":{"kind":"user","name":""},"command":null,"ops":[{"op":"put","table":"entry",)"
             R"("id":"e-1","hlc":"001734600000000:00000001:device-7c2e","row":{"title":"Notes"}}]})";
    auto signer = Ed25519Signer::generate().value();
    l.prev = sync::genesis_hash(l.base, l.device);
    l.hash = sync::line_hash(l.base, l.device, 42, l.prev, l.body);
    l.sig = sync::sign_line(signer, l.hash).value();
    l.key = signer.public_key();
    l.fields = {l.device, 42, l.prev, l.hash, l.sig, l.body};
    return l;
  }();
  return line;
}

void VerifyLine(benchmark::State& state) {
  const BenchLine& line = bench_line();
  for (auto _ : state) {
    auto check = sync::verify_line(line.base, line.fields, line.key);
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(VerifyLine)->UseRealTime()->MeasureProcessCPUTime();

void VerifyLineRaw(benchmark::State& state) {
  const BenchLine& line = bench_line();
  static constexpr char kDigits[] = "0123456789abcdef";
  for (auto _ : state) {
    std::string text(kLineHashTag);
    text += line.base + "|" + line.device + "|42|" + line.prev + "|" + line.body;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex(64, '0');
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
      hex[2 * i] = kDigits[digest[i] >> 4];
      hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    bool good = hex == line.hash;
    unsigned char signature[66];
    EVP_DecodeBlock(signature, reinterpret_cast<const unsigned char*>(line.sig.data()),
                    static_cast<int>(line.sig.size()));
    std::string message(kLineTag);
    message += line.hash;
    good = good && crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                               message.size(), line.key.data()) == 0;
    benchmark::DoNotOptimize(good);
  }
}
BENCHMARK(VerifyLineRaw)->UseRealTime()->MeasureProcessCPUTime();

void VerifyDetachedOnly(benchmark::State& state) {
  const BenchLine& line = bench_line();
  unsigned char signature[66];
  EVP_DecodeBlock(signature, reinterpret_cast<const unsigned char*>(line.sig.data()), static_cast<int>(line.sig.size()));
  const std::string message = std::string(kLineTag) + line.hash;
  for (auto _ : state) {
    const int result = crypto_sign_verify_detached(
        signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(), line.key.data());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(VerifyDetachedOnly)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"verify_line beside the same hash and crypto_sign_verify_detached", "VerifyLine/process_time/real_time",
        "VerifyLineRaw/process_time/real_time", 0},
       {"verify_line beside crypto_sign_verify_detached alone", "VerifyLine/process_time/real_time",
        "VerifyDetachedOnly/process_time/real_time", 0}});
}
