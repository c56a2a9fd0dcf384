#include "crdt/common/utf8.h"

#include <cstring>

#include "crdt/common/fault.h"

namespace vorn {

namespace {

// Walks well-formed UTF-8, calling `each(len)` with the byte length of every character; false at
// the first byte that breaks it.
template <class Each>
bool walk_utf8(std::span<const std::uint8_t> b, Each&& each) {
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      each(1);
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (b[i + 1] < lo || b[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    each(len);
    i += len;
  }
  return true;
}

// The walk's lengths, copying the bytes to `out` when it is not null.
std::optional<Utf8Lengths> walked_lengths(std::span<const std::uint8_t> bytes, std::uint8_t* out) {
  Utf8Lengths n;
  // Characters past U+FFFF, the four-byte ones, take two UTF-16 units.
  if (!walk_utf8(bytes, [&](std::size_t len) {
        ++n.chars;
        n.utf16 += len == 4 ? 2 : 1;
      }))
    return std::nullopt;
  if (out && !bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return n;
}

// Long texts are judged a byte at a time from the byte itself and the three before it (p1 the
// nearest), without branches, so that the compiler runs the loop in vector lanes. A byte breaks
// UTF-8 when it is a continuation where no lead reaches it or the reverse, is C0, C1 or F5-FF, or
// is the second byte after E0, ED, F0 or F4 outside the range those leads allow (no overlongs,
// surrogates or values past U+10FFFF).
//
// Comparisons are made on the byte with its top bit flipped, read as signed: unsigned order
// becomes signed order, which vector lanes compare in one step.
inline std::int8_t utf8_order(std::uint8_t b) { return static_cast<std::int8_t>(b ^ 0x80); }
inline bool is_utf8_continuation(std::uint8_t c) { return static_cast<std::int8_t>(c) < -64; }  // 80..BF
inline bool is_utf8_four_byte_lead(std::uint8_t c) { return utf8_order(c) > 0x6F; }             // F0..FF

// Everything but the narrowed second bytes.
inline std::uint8_t breaks_common(std::uint8_t c, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3) {
  // The tests are joined as 0/1 integers, never with || and &&, which would branch.
  const int expected = int{utf8_order(p1) > 0x3F} | int{utf8_order(p2) > 0x5F} | int{utf8_order(p3) > 0x6F};  // C0, E0, F0 on
  return static_cast<std::uint8_t>((int{is_utf8_continuation(c)} ^ expected) | int{(c & 0xFE) == 0xC0} |
                                   int{utf8_order(c) > 0x74});
}
// The second byte after one of the four leads that narrow it.
inline std::uint8_t breaks_narrowed(std::uint8_t c, std::uint8_t p1) {
  return static_cast<std::uint8_t>(((p1 == 0xE0) & (c < 0xA0)) | ((p1 == 0xED) & (c > 0x9F)) |
                                   ((p1 == 0xF0) & (c < 0x90)) | ((p1 == 0xF4) & (c > 0x8F)));
}
// Whether the byte after p1 may need `breaks_narrowed`: p1 is E0, ED or F0-FF. Few texts hold
// those leads (some scripts and emoji do), so the narrowed ranges are judged only in the blocks
// where one occurs.
inline std::uint8_t narrows_next_byte(std::uint8_t p1) {
  return static_cast<std::uint8_t>((p1 == 0xE0) | (p1 == 0xED) | is_utf8_four_byte_lead(p1));
}

constexpr std::size_t kUtf8Block = 128;
// Below this a text is walked character by character, which for a short text costs less.
constexpr std::size_t kWalkedBelow = 2 * kUtf8Block;

// Judges the whole blocks of 128 bytes from byte `i` (at least 3) on, copying them to `out` with
// `Copy`; gives where the blocks end. Blocks keep their counts in bytes, so that the loop runs in
// vector lanes.
template <bool Copy>
std::size_t judge_utf8_blocks(const std::uint8_t* p, std::size_t n, std::size_t i, std::uint8_t* out,
                              std::uint8_t& bad, std::uint64_t& conts, std::uint64_t& leads4) {
  for (; i + kUtf8Block <= n; i += kUtf8Block) {
    std::uint8_t c = 0, l = 0, v = 0, r = 0;
    for (std::size_t k = i; k < i + kUtf8Block; ++k) {
      const std::uint8_t x = p[k], p1 = p[k - 1];
      v |= breaks_common(x, p1, p[k - 2], p[k - 3]);
      r |= narrows_next_byte(p1);
      c = static_cast<std::uint8_t>(c + is_utf8_continuation(x));
      l = static_cast<std::uint8_t>(l + is_utf8_four_byte_lead(x));
      if constexpr (Copy) out[k] = x;
    }
    if (r) {
      for (std::size_t k = i; k < i + kUtf8Block; ++k) v |= breaks_narrowed(p[k], p[k - 1]);
    }
    bad |= v;
    conts += c;
    leads4 += l;
  }
  return i;
}

}  // namespace

void Utf8Checker::add(std::span<const std::uint8_t> piece, std::uint8_t* out) {
  const std::size_t n = piece.size();
  const std::uint8_t* p = piece.data();
  // Byte i's neighbour `back` places before it, from the bytes added earlier near the start.
  auto at = [&](std::size_t i, std::size_t back) -> std::uint8_t {
    return i >= back ? p[i - back] : back_[back - i - 1];
  };
  std::uint8_t bad = 0;
  auto one = [&](std::size_t i) {
    const std::uint8_t c = p[i], p1 = at(i, 1);
    bad |= breaks_common(c, p1, at(i, 2), at(i, 3)) | breaks_narrowed(c, p1);
    conts_ += is_utf8_continuation(c);
    leads4_ += is_utf8_four_byte_lead(c);
    if (out) out[i] = c;
  };
  std::size_t i = 0;
  for (; i < 3 && i < n; ++i) one(i);
  i = out ? judge_utf8_blocks<true>(p, n, i, out, bad, conts_, leads4_)
          : judge_utf8_blocks<false>(p, n, i, out, bad, conts_, leads4_);
  for (; i < n; ++i) one(i);
  const std::uint8_t last[3] = {at(n, 1), at(n, 2), at(n, 3)};
  std::memcpy(back_, last, sizeof back_);
  bad_ |= bad;
  size_ += n;
}

std::optional<Utf8Lengths> Utf8Checker::finish() const {
  // Three bytes of 0 after the end: a lead whose continuations the text does not hold breaks.
  const std::uint8_t s[6] = {back_[2], back_[1], back_[0], 0, 0, 0};
  std::uint8_t bad = bad_;
  for (std::size_t i = 3; i < 6; ++i) bad |= breaks_common(s[i], s[i - 1], s[i - 2], s[i - 3]) | breaks_narrowed(s[i], s[i - 1]);
  if (bad) return std::nullopt;
  const std::uint64_t chars = size_ - conts_;
  return Utf8Lengths{static_cast<std::size_t>(chars), static_cast<std::size_t>(chars + leads4_)};
}

namespace {

// Short texts are walked; longer ones go through the checker in one piece.
std::optional<Utf8Lengths> checked_utf8_pass(std::span<const std::uint8_t> b, std::uint8_t* out) {
  if (b.size() < kWalkedBelow) return walked_lengths(b, out);
  Utf8Checker check;
  check.add(b, out);
  return check.finish();
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> b) {
  return walk_utf8(b, [](std::size_t) {});
}

std::optional<Utf8Lengths> checked_utf8_lengths(std::span<const std::uint8_t> bytes) {
  return checked_utf8_pass(bytes, nullptr);
}

std::optional<Utf8Lengths> copy_checked_utf8(std::span<const std::uint8_t> bytes, std::uint8_t* out) {
  return checked_utf8_pass(bytes, out);
}

std::size_t count_unicode_len(std::span<const std::uint8_t> bytes) {
  check(is_valid_utf8(bytes), "called `Result::unwrap()` on an `Err` value: Utf8Error");
  std::size_t count = 0;
  for (std::uint8_t c : bytes)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::size_t count_utf16_len(std::span<const std::uint8_t> b) {
  std::size_t units = 0, i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++units;
      ++i;
    } else if ((c & 0xE0) == 0xC0) {
      ++units;
      i += 2;
    } else if ((c & 0xF0) == 0xE0) {
      ++units;
      i += 3;
    } else if ((c & 0xF8) == 0xF0) {
      check(i + 1 < b.size(), "invalid utf-8 lead byte");
      const bool astral = (c & 0x07) != 0 || (b[i + 1] & 0x30) != 0;
      units += astral ? 2 : 1;
      i += 4;
    } else {
      fault("invalid utf-8 lead byte");
    }
  }
  return units;
}

}  // namespace vorn
