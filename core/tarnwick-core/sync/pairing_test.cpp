/*
 * Checks how the six-digit pairing code is derived from a start, a hello and a reveal, and which
 * reveals give no code. The expected commit and code are rebuilt here from literal tagged texts
 * and sha256_hex, so a change to the hashed format fails a test. Two helpers supply a fixed start
 * and hello, and most tests alter copies of them. The last test covers the functions that draw the
 * nonces themselves.
 */
#include "core/tarnwick-core/sync/pairing.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::core::sync {
namespace {

// RFC 8032's first public key and the 32 bytes 0, 1, ..., 31, as base64.
constexpr std::string_view kPairKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr std::string_view kPairNonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// The commit is the hash of the same device, key and nonce that the reveal carries, so the two
// match until a test alters one of them.
PairStart pair_fixed_start() {
  PairReveal reveal{.device = "dev-new", .key = std::string(kPairKey), .nonce = std::string(kPairNonce)};
  return PairStart{.device = reveal.device, .commit = pair_commit_hash(reveal.device, reveal.key, reveal.nonce),
                   .reveal = reveal};
}

// A hello whose code, with the fixed start, is 42: it shows the leading zeros.
PairHello pair_fixed_hello() {
  return PairHello{.base = "base-1", .anchor = std::string(64, 'a'), .head = 3, .head_hash = std::string(64, 'b'),
                   .device = "dev-old", .key = std::string(kPairKey), .nonce = "hello-276058"};
}

TEST(Pairing, TheCodeIsSixDigitsFromTheFirstTwelveHexDigitsOfTheHash) {
  const PairStart start = pair_fixed_start();
  // The commit covers a tag, the device, the key and the nonce, joined by bars. Key and nonce
  // enter as base64 text, not as decoded bytes; the URL-safe cases further down depend on that.
  EXPECT_EQ(start.commit, sha256_hex(fmt::format("tw-paircommit-1|dev-new|{}|{}", kPairKey, kPairNonce)));
  EXPECT_EQ(pairing_code(start, pair_fixed_hello(), start.reveal), "000042");

  PairHello hello = pair_fixed_hello();
  hello.nonce = "another";
  const std::string hash = sha256_hex(fmt::format("tw-pair1|base-1|{}|3|{}|dev-old|{}|another|dev-new|{}|{}",
                                                  std::string(64, 'a'), std::string(64, 'b'), kPairKey, kPairKey,
                                                  kPairNonce));
  // Twelve hex digits are 48 bits, so the number fits in 64. A hash starting with 0000000f4241
  // gives 1,000,001, whose remainder is 1, and the padding turns that into 000001.
  const uint64_t number = std::stoull(hash.substr(0, 12), nullptr, 16);
  EXPECT_EQ(pairing_code(start, hello, start.reveal), fmt::format("{:06}", number % 1'000'000));
}

TEST(Pairing, EveryFieldOfHelloAndRevealEntersTheCode) {
  const PairStart start = pair_fixed_start();
  const std::string base_code = pairing_code(start, pair_fixed_hello(), start.reveal).value();
  // Each change touches one field and is applied to a fresh hello, so the effects do not add up
  // from one to the next.
  const std::function<void(PairHello&)> changes[] = {
      [](PairHello& h) { h.base += "x"; },      [](PairHello& h) { h.anchor[0] = 'c'; },
      [](PairHello& h) { h.head += 1; },        [](PairHello& h) { h.head_hash[0] = 'c'; },
      [](PairHello& h) { h.device += "x"; },    [](PairHello& h) { h.key = "other"; },
      [](PairHello& h) { h.nonce += "x"; },
  };
  int changed = 0;
  for (const auto& change : changes) {
    PairHello hello = pair_fixed_hello();
    change(hello);
    changed += pairing_code(start, hello, start.reveal) != base_code;
  }
  // Six digits can collide by chance, but not for seven fields at once.
  EXPECT_GE(changed, 6);
  EXPECT_EQ(pairing_code(start, pair_fixed_hello(), start.reveal), base_code) << "equal inputs, equal codes";
}

TEST(Pairing, ARevealThatDoesNotMatchGivesNoCode) {
  std::array<uint8_t, 32> small_order{};
  small_order[0] = 1;  // the neutral point
  const std::array<uint8_t, 15> short_nonce{};
  const std::array<uint8_t, 16> least_nonce{};
  // The fixed key holds a slash, so this alters its text while the bytes it decodes to stay the
  // same.
  auto url_safe = [](PairReveal& r) {
    for (char& c : r.key) c = c == '/' ? '_' : c == '+' ? '-' : c;
  };
  // `recommit`: the start commits to what the reveal now carries, so only the reveal's own
  // checks can refuse it.
  struct Case {
    const char* name;
    std::function<void(PairReveal&)> change;
    bool recommit;
    bool code;
  };
  // The nonce rows set the lower limit at 16 bytes: 15 are refused even under a matching commit.
  // The other device id is refused although its commit matches, because `start.device` still says
  // dev-new.
  const Case cases[] = {
      {"as committed", [](PairReveal&) {}, false, true},
      {"a 15-byte nonce", [&](PairReveal& r) { r.nonce = base64_encode(short_nonce); }, true, false},
      {"a 16-byte nonce", [&](PairReveal& r) { r.nonce = base64_encode(least_nonce); }, true, true},
      {"a 31-byte key", [](PairReveal& r) {
         auto key = base64_decode_lenient(kPairKey).value();
         key.pop_back();
         r.key = base64_encode(key);
       }, true, false},
      {"a small-order key", [&](PairReveal& r) { r.key = base64_encode(small_order); }, true, false},
      {"a key that is not base64", [](PairReveal& r) { r.key = "*"; }, true, false},
      {"another device id, its commit matching", [](PairReveal& r) { r.device = "dev-other"; }, true, false},
      {"another nonce than committed", [](PairReveal& r) { r.nonce = base64_encode(std::array<uint8_t, 32>{}); },
       false, false},
      {"the committed key rewritten URL-safe", url_safe, false, false},
      {"a URL-safe key as committed", url_safe, true, true},
  };
  for (const Case& c : cases) {
    PairStart start = pair_fixed_start();
    c.change(start.reveal);
    if (c.recommit) start.commit = pair_commit_hash(start.reveal.device, start.reveal.key, start.reveal.nonce);
    EXPECT_EQ(pairing_code(start, pair_fixed_hello(), start.reveal).has_value(), c.code) << c.name;
  }
}

TEST(Pairing, AStartAndAHelloDrawFreshNonces) {
  auto one = start_pairing("dev-new", kPairKey);
  auto two = start_pairing("dev-new", kPairKey);
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->reveal.nonce, two->reveal.nonce);
  EXPECT_EQ(base64_decode_lenient(one->reveal.nonce)->size(), 32u);
  // Base64 writes 32 bytes as eleven groups of four characters, 44 with the padding.
  EXPECT_EQ(one->reveal.nonce.size(), 44u);
  EXPECT_TRUE(reveal_matches_commit("dev-new", one->commit, one->reveal));
  // Both starts share device and key, so the nonce alone makes the other commit fail.
  EXPECT_FALSE(reveal_matches_commit("dev-new", two->commit, one->reveal));

  auto hello = make_pair_hello("dev-old", kPairKey);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->device, "dev-old");
  EXPECT_EQ(hello->key, kPairKey);
  EXPECT_EQ(base64_decode_lenient(hello->nonce)->size(), 32u);
}

}  // namespace
}  // namespace tw::core::sync
