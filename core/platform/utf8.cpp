/*
 * Walks UTF-8 text one sequence at a time, with check_utf8_sequence as the single judge of what is
 * valid. is_valid_utf8 stops at the first bad sequence, while char_count and first_chars go
 * through char_width, which steps over a bad byte as one character, so both agree on where
 * characters begin. append_utf8 goes the other way, from code point to bytes.
 */
#include "core/platform/utf8.h"

namespace tw::platform {

namespace {

// The width of the sequence at the front of `text`: 1 for a byte that begins none.
size_t char_width(std::string_view text) {
  const Utf8Sequence seq = check_utf8_sequence(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return seq.width == 0 ? 1 : seq.width;
}

}  // namespace

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (; !text.empty(); ++n) text.remove_prefix(char_width(text));
  return n;
}

std::string_view first_chars(std::string_view text, size_t n) {
  std::string_view rest = text;
  for (size_t i = 0; i < n && !rest.empty(); ++i) rest.remove_prefix(char_width(rest));
  // What the loop consumed is the result; when `n` exceeds the character count, `rest` is empty
  // and the whole text comes back.
  return text.substr(0, text.size() - rest.size());
}

Utf8Sequence check_utf8_sequence(const unsigned char* p, size_t available) {
  const unsigned char c = p[0];
  if (c < 0x80) return {1, 0, false};
  size_t width = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    width = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    width = 3;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
    // surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    width = 4;
    // F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (size_t k = 1; k < width; ++k) {
    // E2 82 with nothing after it gives {0, 2, true}: two good bytes, then the end.
    if (k >= available) return {0, k, true};
    const unsigned char d = p[k];
    const bool ok = (k == 1) ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
    if (!ok) return {0, k, false};
  }
  return {width, 0, false};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into the
    // next.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const size_t w = check_utf8_sequence(p + i, text.size() - i).width;
    if (w == 0) return false;
    i += w;
  }
  return true;
}

}  // namespace tw::platform
