#include "core/tarnwick-core/storage/ids.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/platform/clock.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {
namespace {

using Uuid = std::array<uint8_t, 16>;

constexpr uint64_t kTimestampMask = (uint64_t{1} << 48) - 1;
constexpr uint64_t kCounterMax = (uint64_t{1} << 42) - 1;
// Seeds leave the counter's top bit 0, so a millisecond has room for 2^41 ids at least.
constexpr uint64_t kSeedMask = (uint64_t{1} << 41) - 1;

template <class Fill>
uint64_t random_u64(Fill& fill) {
  std::array<uint8_t, 8> b;
  fill(std::span<uint8_t>(b));
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

// Bytes of the random source fetched a block at a time: a call to the source costs far more
// than the dozen bytes an id takes, and a batch makes an id per row and per line. The bytes are
// the source's own, handed out once each; the process's pool is used only under the id lock.
class RandomPool {
 public:
  void operator()(std::span<uint8_t> out) {
    for (uint8_t& b : out) {
      if (used_ == block_.size()) {
        random_bytes(block_);
        used_ = 0;
      }
      b = block_[used_++];
    }
  }

 private:
  std::array<uint8_t, 512> block_{};
  size_t used_ = block_.size();
};

void put_timestamp(Uuid& u, int64_t ms) {
  uint64_t t = static_cast<uint64_t>(ms < 0 ? 0 : ms) & kTimestampMask;
  for (int i = 5; i >= 0; --i, t >>= 8) u[i] = static_cast<uint8_t>(t);
}

void set_version_7(Uuid& u) {
  u[6] = static_cast<uint8_t>(0x70 | (u[6] & 0x0F));
  u[8] = static_cast<uint8_t>(0x80 | (u[8] & 0x3F));
}

std::string uuid_text(std::span<const uint8_t, 16> u) {
  std::string out;
  out.reserve(36);
  append_hex(out, u.subspan(0, 4));
  for (size_t at : {4, 6, 8}) {
    out.push_back('-');
    append_hex(out, u.subspan(at, 2));
  }
  out.push_back('-');
  append_hex(out, u.subspan(10, 6));
  return out;
}

// `text` when it has the shape of the hyphenated form (digits are checked later).
std::optional<std::string_view> hyphenated_shape(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  for (size_t i : {8, 13, 18, 23}) {
    if (text[i] != '-') return std::nullopt;
  }
  return text;
}

bool starts_with_urn_prefix(std::string_view text) {
  static constexpr std::string_view kPrefix = "urn:uuid:";
  if (text.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Reads the accepted UUID forms: hyphenated, 32 plain digits, braced, URN.
std::optional<Uuid> parse_uuid(std::string_view text) {
  std::optional<std::string_view> body;
  if (text.size() == 32) {
    body = text;
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    body = hyphenated_shape(text.substr(1, 36));
  } else if (starts_with_urn_prefix(text)) {
    body = hyphenated_shape(text.substr(9));
  } else {
    body = hyphenated_shape(text);
  }
  if (!body) return std::nullopt;
  // The 32 digits without the hyphens, whose places the shape has checked.
  std::string digits;
  digits.reserve(32);
  for (size_t i = 0; i < body->size(); ++i) {
    if (body->size() == 36 && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
    digits.push_back((*body)[i]);
  }
  Uuid u{};
  if (!from_hex_into(digits, u)) return std::nullopt;
  return u;
}

constexpr std::string_view kOrderAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

void random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("twk: the random source failed; cannot make ids safely\n", stderr);
    std::abort();
  }
}

namespace {

template <class Fill>
std::string next_row_id_text(detail::IdCounter& state, int64_t now_ms, Fill& fill) {
  if (now_ms < 0) now_ms = 0;
  if (now_ms > state.last_ms) {
    state.last_ms = now_ms;
    state.counter = random_u64(fill) & kSeedMask;
  } else if (++state.counter > kCounterMax) {
    // Only reachable after 2^41 ids in one millisecond: borrow the next one.
    ++state.last_ms;
    state.counter = random_u64(fill) & kSeedMask;
  }
  Uuid u;
  put_timestamp(u, state.last_ms);
  uint64_t c = state.counter;
  u[6] = static_cast<uint8_t>(c >> 38);
  u[7] = static_cast<uint8_t>(c >> 30);
  u[8] = static_cast<uint8_t>((c >> 24) & 0x3F);
  u[9] = static_cast<uint8_t>(c >> 16);
  u[10] = static_cast<uint8_t>(c >> 8);
  u[11] = static_cast<uint8_t>(c);
  fill(std::span(u).subspan(12));
  set_version_7(u);
  return uuid_text(u);
}

}  // namespace

namespace detail {

std::string new_row_id_text(IdCounter& state, int64_t now_ms) {
  auto fill = [](std::span<uint8_t> out) { random_bytes(out); };
  return next_row_id_text(state, now_ms, fill);
}

}  // namespace detail

std::string new_row_id_text() {
  static std::mutex mutex;
  static detail::IdCounter state;
  static RandomPool pool;
  std::lock_guard lock(mutex);
  // The clock is read under the lock so that the readings reach the counter in order.
  return next_row_id_text(state, platform::wall_clock_ms(), pool);
}

std::string derived_row_id_text(std::string_view key, int64_t ms) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_len = 0;
  if (EVP_Digest(key.data(), key.size(), digest.data(), &digest_len, EVP_sha256(), nullptr) != 1) {
    std::fputs("twk: SHA-256 failed; cannot derive ids\n", stderr);
    std::abort();
  }
  Uuid u;
  put_timestamp(u, ms);
  for (size_t i = 0; i < 10; ++i) u[6 + i] = digest[i];
  set_version_7(u);
  return uuid_text(u);
}

int64_t v7_id_time_ms(std::string_view text) {
  auto u = parse_uuid(text);
  if (!u || ((*u)[6] >> 4) != 7) return 0;
  int64_t ms = 0;
  for (size_t i = 0; i < 6; ++i) ms = (ms << 8) | (*u)[i];
  return ms;
}

std::string new_uuid_v4_text() {
  Uuid u;
  random_bytes(u);
  u[6] = static_cast<uint8_t>(0x40 | (u[6] & 0x0F));
  u[8] = static_cast<uint8_t>(0x80 | (u[8] & 0x3F));
  return uuid_text(u);
}

// Row ids are version-7 UUIDs already; one generator keeps them all strictly ascending.
std::string new_uuid_v7_text() { return new_row_id_text(); }

std::string order_key_after(std::optional<std::string_view> key) {
  if (!key || key->empty()) return "a0";
  std::string out(*key);
  size_t at = kOrderAlphabet.find(out.back());
  if (at != std::string_view::npos && at + 1 < kOrderAlphabet.size()) {
    out.back() = kOrderAlphabet[at + 1];
  } else {
    out.push_back('0');
  }
  return out;
}

}  // namespace tw::core
