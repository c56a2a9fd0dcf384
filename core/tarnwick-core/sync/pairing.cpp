/*
 * Makes and checks the texts two devices exchange when they pair, and derives the code their users
 * compare. The new device sends the commit of start_pairing first and its reveal later; the other
 * side answers with the hello of make_pair_hello. pairing_code checks the reveal against the
 * commit before it hashes hello and reveal together. Nothing is kept between calls, so the caller
 * must hold on to the PairStart.
 */
#include "core/tarnwick-core/sync/pairing.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::core::sync {
namespace {

// Fewer nonce bytes than this make the commit guessable before the reveal.
constexpr size_t kMinRevealNonceBytes = 16;

Result<std::string> fresh_pairing_nonce() {
  std::array<uint8_t, 32> bytes{};
  if (!fill_random(bytes)) {
    return fail(EngineError::make(ErrorCode::Internal, std::string(kNoRandomForPairingMessage), std::string(kBugFix)));
  }
  return base64_encode(bytes);
}

}  // namespace

std::string pair_commit_hash(std::string_view device, std::string_view key, std::string_view nonce) {
  return sha256_hex(fmt::format("{}{}|{}|{}", kPairCommitTag, device, key, nonce));
}

Result<PairStart> start_pairing(std::string_view device, std::string_view key) {
  auto nonce = fresh_pairing_nonce();
  if (!nonce) return fail(std::move(nonce.error()));
  PairStart start;
  start.device = std::string(device);
  // The commit must be computed before the next statement moves the nonce into the reveal.
  start.commit = pair_commit_hash(device, key, *nonce);
  start.reveal = PairReveal{.device = std::string(device), .key = std::string(key), .nonce = std::move(*nonce)};
  return start;
}

bool reveal_matches_commit(std::string_view device, std::string_view commit, const PairReveal& reveal) {
  if (reveal.device != device) return false;
  auto key = base64_decode_lenient(reveal.key);
  if (!key || !ed25519_point_ok(*key)) return false;
  auto nonce = base64_decode_lenient(reveal.nonce);
  if (!nonce || nonce->size() < kMinRevealNonceBytes) return false;
  // The hash covers the texts as written, so another base64 spelling of the same key or nonce
  // bytes does not match.
  return pair_commit_hash(reveal.device, reveal.key, reveal.nonce) == commit;
}

std::optional<std::string> pairing_code(const PairStart& start, const PairHello& hello, const PairReveal& reveal) {
  if (!reveal_matches_commit(start.device, start.commit, reveal)) return std::nullopt;
  const std::string hash =
      sha256_hex(fmt::format("{}{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", kPairTag, hello.base, hello.anchor, hello.head,
                             hello.head_hash, hello.device, hello.key, hello.nonce, reveal.device, reveal.key,
                             reveal.nonce));
  uint64_t number = 0;
  // Twelve hexadecimal digits are 48 bits and fit the number. The digits 0000000f4241 read as
  // 1000001, whose remainder 1 is written as 000001.
  std::from_chars(hash.data(), hash.data() + 12, number, 16);
  return fmt::format("{:06}", number % 1'000'000);
}

Result<PairHello> make_pair_hello(std::string_view device, std::string_view key) {
  auto nonce = fresh_pairing_nonce();
  if (!nonce) return fail(std::move(nonce.error()));
  PairHello hello;
  hello.device = std::string(device);
  hello.key = std::string(key);
  hello.nonce = std::move(*nonce);
  return hello;
}

}  // namespace tw::core::sync
