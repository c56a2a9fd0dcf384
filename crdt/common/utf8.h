// UTF-8 checks and counts of the engine's own (it links nothing that has them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorn {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The byte length of the character that a UTF-8 lead byte starts.
inline std::size_t utf8_char_len(std::uint8_t lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Where character `chars` of UTF-8 text starts, stepping by lead bytes; the walk stops at the end
// when the text has fewer. Text cut inside its last character gives a place past its end, which
// the caller judges.
inline std::size_t utf8_char_start(std::span<const std::uint8_t> bytes, std::uint64_t chars) {
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < chars && at < bytes.size(); ++n) at += utf8_char_len(bytes[at]);
  return at;
}
inline std::size_t utf8_char_start(std::string_view text, std::uint64_t chars) {
  return utf8_char_start({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, chars);
}

// The characters and UTF-16 code units of bytes found to be well-formed UTF-8 in the same pass
// that checks them; none for any other bytes.
struct Utf8Lengths {
  std::size_t chars = 0;
  std::size_t utf16 = 0;
};
std::optional<Utf8Lengths> checked_utf8_lengths(std::span<const std::uint8_t> bytes);
// As `checked_utf8_lengths`, copying the bytes to `out` (room for `bytes.size()`) in the same
// pass: a text read out of stored bytes is checked and copied reading them once. When the bytes
// are not UTF-8, what `out` holds is unspecified.
std::optional<Utf8Lengths> copy_checked_utf8(std::span<const std::uint8_t> bytes, std::uint8_t* out);

// The check and counts of `checked_utf8_lengths` over a text handed over piece by piece, each
// piece judged (and copied, when asked) while the caller has it fresh: a text that a
// decompression writes a piece at a time is read once, piece by piece. Any split of a text into
// pieces gives the same answer as the whole text at once.
class Utf8Checker {
 public:
  // Judges the next bytes of the text, copying them to `out` (room for `piece.size()`) when it
  // is not null.
  void add(std::span<const std::uint8_t> piece, std::uint8_t* out = nullptr);
  // The lengths of all the bytes added, when the text ends after them; none when they are not
  // well-formed UTF-8 (a character cut off at the end included).
  std::optional<Utf8Lengths> finish() const;
  // The bytes added so far.
  std::size_t size() const { return static_cast<std::size_t>(size_); }

 private:
  std::uint8_t back_[3] = {0, 0, 0};  // the last three bytes added, nearest first; 0 before the text
  std::uint64_t size_ = 0, conts_ = 0, leads4_ = 0;
  std::uint8_t bad_ = 0;
};

// The characters of UTF-8 text already known to be valid, by its lead bytes alone.
inline std::size_t count_lead_bytes(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The number of Unicode scalar values of valid UTF-8 (invalid input is a fault).
std::size_t count_unicode_len(std::span<const std::uint8_t> bytes);
// The UTF-16 code units the same valid UTF-8 text needs, from its lead bytes alone.
std::size_t count_utf16_len(std::span<const std::uint8_t> bytes);
inline std::size_t count_unicode_len(std::string_view t) {
  return count_unicode_len({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
}
inline std::size_t count_utf16_len(std::string_view t) {
  return count_utf16_len({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
}

}  // namespace vorn
