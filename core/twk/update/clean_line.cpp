/*
 * Makes one printable line of outside text in two passes. The bytes are first decoded to code
 * points, so that escape sequences, spaces and hidden characters are matched as characters and the
 * limit counts them the same way. strip_ansi then walks the code points, skips whole sequences,
 * and remembers white space instead of writing it at once. What is left is cut if needed and
 * encoded back to UTF-8.
 */
#include "core/twk/update/clean_line.h"

#include <vector>

#include "core/platform/utf8.h"

namespace tw::update {
namespace {

bool clean_is_space(char32_t c) {
  return c == '\t' || (c >= 0x0A && c <= 0x0D) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Tabs, line breaks and 0x85 fall in these ranges too, so strip_ansi has to ask clean_is_space
// first; otherwise "a\nb" would become "ab" and not "a b".
bool clean_is_dropped(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  return c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// The code points of the text; bytes outside valid sequences are left out.
std::vector<char32_t> clean_code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const platform::Utf8Sequence seq = platform::check_utf8_sequence(p + i, text.size() - i);
    if (seq.width == 0) {
      // The step is at least one byte, or the loop would stay on the same bad byte for ever.
      i += seq.bad_length == 0 ? 1 : seq.bad_length;
      continue;
    }
    char32_t c = p[i];
    if (seq.width > 1) {
      // Keeps the payload bits of the lead byte: for width 2 the mask is 0xFF >> 3 = 0x1F, so C2
      // 9B gives (0x02 << 6) | 0x1B = 0x9B.
      c &= 0xFF >> (seq.width + 1);
      for (size_t k = 1; k < seq.width; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    }
    out.push_back(c);
    i += seq.width;
  }
  return out;
}

bool is_final_byte(char32_t c) { return c >= '@' && c <= '~'; }

}  // namespace

std::optional<std::string> strip_ansi(std::string_view text, size_t limit) {
  const std::vector<char32_t> in = clean_code_points(text);
  std::vector<char32_t> kept;
  kept.reserve(in.size());
  bool pending_space = false;
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (c == 0x1B) {
      if (i + 1 >= in.size()) break;
      const char32_t next = in[i + 1];
      if (next == '[') {
        // The scan stops on the final byte and the for loop steps over it. A sequence that never
        // ends takes the rest of the text with it.
        i += 2;
        while (i < in.size() && !is_final_byte(in[i])) ++i;
      } else if (next == ']') {
        i += 2;
        while (i < in.size() && in[i] != 0x07 && !(in[i] == 0x1B && i + 1 < in.size() && in[i + 1] == '\\')) ++i;
        if (i < in.size() && in[i] == 0x1B) ++i;
      } else {
        ++i;
      }
      continue;
    }
    // The one-character form of ESC [. It is tested before clean_is_dropped, which would remove
    // this character alone and leave "1m" in the text.
    if (c == 0x9B) {
      ++i;
      while (i < in.size() && !is_final_byte(in[i])) ++i;
      continue;
    }
    if (clean_is_space(c)) {
      // Leading white space is forgotten because nothing is kept yet, and trailing white space is
      // never written because no character follows it.
      pending_space = !kept.empty();
      continue;
    }
    if (clean_is_dropped(c)) continue;
    if (pending_space) kept.push_back(' ');
    pending_space = false;
    kept.push_back(c);
  }
  if (kept.empty()) return std::nullopt;
  if (kept.size() > limit) {
    // Leaves room for the ellipsis: "abcd efg" with limit 6 is cut to "abcd ", trimmed to "abcd",
    // and ends as "abcd…".
    kept.resize(limit == 0 ? 0 : limit - 1);
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    kept.push_back(U'…');
  }
  std::string out;
  out.reserve(kept.size());
  for (char32_t c : kept) platform::append_utf8(out, c);
  return out;
}

}  // namespace tw::update
