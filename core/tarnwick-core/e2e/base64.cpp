#include "core/tarnwick-core/e2e/base64.h"

#include <openssl/evp.h>

#include <array>
#include <bit>
#include <cstring>

namespace tw::core {
namespace {

// The six-bit value of each character of either alphabet, or one of two marks: a character that
// is passed over, or one that does not belong.
constexpr uint8_t kSkipped = 0x40;
constexpr uint8_t kForeign = 0x80;

constexpr std::array<uint8_t, 256> sextet_table() {
  std::array<uint8_t, 256> t{};
  t.fill(kForeign);
  for (int c = 0; c < 26; ++c) {
    t[static_cast<size_t>('A' + c)] = static_cast<uint8_t>(c);
    t[static_cast<size_t>('a' + c)] = static_cast<uint8_t>(c + 26);
  }
  for (int c = 0; c < 10; ++c) t[static_cast<size_t>('0' + c)] = static_cast<uint8_t>(c + 52);
  t['+'] = t['-'] = 62;
  t['/'] = t['_'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = t['='] = kSkipped;
  return t;
}
constexpr std::array<uint8_t, 256> kSextets = sextet_table();

// The same values already moved to their place in a group of four characters (24 bits), one
// table per place, so that a group is four looks and three ors; a character that is not in
// either alphabet, and one that is passed over, sets the top bit instead, and the group goes the
// character-by-character way.
constexpr uint32_t kNotSextet = 0x80000000u;

constexpr std::array<uint32_t, 256> placed_sextets(int shift) {
  std::array<uint32_t, 256> t{};
  for (size_t c = 0; c < 256; ++c) {
    const uint8_t v = kSextets[c];
    t[c] = (v & (kSkipped | kForeign)) != 0 ? kNotSextet : static_cast<uint32_t>(v) << shift;
  }
  return t;
}
// By place in the group: first, second, third, fourth character.
constexpr std::array<std::array<uint32_t, 256>, 4> kPlacedSextets = {placed_sextets(18), placed_sextets(12),
                                                                      placed_sextets(6), placed_sextets(0)};

// The 24 bits of the group of four characters at p, or a value with kNotSextet set.
uint32_t group_at(const unsigned char* p) {
  return kPlacedSextets[0][p[0]] | kPlacedSextets[1][p[1]] | kPlacedSextets[2][p[2]] | kPlacedSextets[3][p[3]];
}

void put_group(uint8_t* out, uint32_t group) {
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  out[2] = static_cast<uint8_t>(group);
}

// The same with one four-byte store, the fourth byte past the group's three: only where the
// buffer holds that byte, which the next group's store or the end of the text leaves as spare.
void put_group_wide(uint8_t* out, uint32_t group) {
  uint32_t ordered = group << 8;
  if constexpr (std::endian::native == std::endian::little) ordered = std::byteswap(ordered);
  std::memcpy(out, &ordered, sizeof ordered);
}

}  // namespace

void append_base64(std::string& out, std::span<const uint8_t> bytes) {
  const size_t start = out.size();
  // EVP_EncodeBlock writes a terminating NUL after the 4·⌈n/3⌉ characters.
  out.resize(start + (bytes.size() + 2) / 3 * 4 + 1);
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(start + static_cast<size_t>(written));
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode_lenient(std::string_view text) {
  std::vector<uint8_t> out(base64_decoded_capacity(text.size()));
  auto written = base64_decode_lenient_into(text, out);
  if (!written) return std::nullopt;
  out.resize(*written);
  return out;
}

std::optional<size_t> base64_decode_lenient_into(std::string_view text, std::span<uint8_t> out) {
  // Every four characters that count give at most three bytes, and at most two come of the rest.
  if (out.size() < base64_decoded_capacity(text.size())) return std::nullopt;
  // Plain pointers held in locals: a byte stored through a vector's or a view's own pointer may
  // alias that pointer, and the compiler would load it again after every byte.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  uint8_t* const dst = out.data();
  const size_t room = out.size();
  size_t written = 0;
  uint32_t bits = 0;
  int held = 0;  // bits waiting in `bits`
  size_t i = 0;
  while (i < n) {
    // Between bytes, whole groups of four alphabet characters (what a machine writes) go three
    // bytes at a time; the first character passed over or foreign ends the run.
    if (held == 0) {
      // Two groups at a time, with one test of both, while the buffer holds the spare byte after
      // the second one's three.
      for (; i + 8 <= n && written + 7 <= room; i += 8) {
        const uint32_t first = group_at(in + i);
        const uint32_t second = group_at(in + i + 4);
        if (((first | second) & kNotSextet) != 0) break;
        put_group_wide(dst + written, first);
        put_group_wide(dst + written + 3, second);
        written += 6;
      }
      for (; i + 4 <= n; i += 4) {
        const uint32_t group = group_at(in + i);
        if ((group & kNotSextet) != 0) break;
        put_group(dst + written, group);
        written += 3;
      }
      if (i >= n) break;
    }
    const uint8_t v = kSextets[in[i++]];
    if (v == kSkipped) continue;
    if (v == kForeign) return std::nullopt;
    bits = (bits << 6) | v;
    held += 6;
    if (held >= 8) {
      held -= 8;
      dst[written++] = static_cast<uint8_t>(bits >> held);
      bits &= (1u << held) - 1;
    }
  }
  return written;
}

}  // namespace tw::core
