/*
 * Turns caller text into a form fit for a message: the text is first cut to its leading
 * characters, then walked once, copying what is printable and escaping the rest. The walk takes
 * runs of plain ASCII whole and decodes other bytes one UTF-8 sequence at a time, so that the
 * escape decision is made on code points. Because the cut comes before the escaping, the limit
 * counts characters of the source, and the output can be several times longer.
 */
#include "core/json/message_text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

#include "core/json/write.h"
#include "core/platform/utf8.h"

namespace tw::json {
namespace {

// The code point of a sequence that check_utf8_sequence found valid.
char32_t decode(const unsigned char* p, size_t width) {
  // Each case strips the length bits of the lead byte and joins six bits from each later byte: C3
  // A9 gives (3 << 6) | 0x29 = 0xE9. The default is width 4.
  switch (width) {
    case 1: return p[0];
    case 2: return (static_cast<char32_t>(p[0] & 0x1f) << 6) | (p[1] & 0x3f);
    case 3: return (static_cast<char32_t>(p[0] & 0x0f) << 12) | (static_cast<char32_t>(p[1] & 0x3f) << 6) | (p[2] & 0x3f);
    default:
      return (static_cast<char32_t>(p[0] & 0x07) << 18) | (static_cast<char32_t>(p[1] & 0x3f) << 12) |
             (static_cast<char32_t>(p[2] & 0x3f) << 6) | (p[3] & 0x3f);
  }
}

// Printable ASCII other than the quote marks: the bytes that are copied as they stand, a run
// of them at once.
bool plain_ascii(unsigned char b, bool quote_marks) {
  return b >= 0x20 && b < 0x7f && !(quote_marks && (b == '"' || b == '\\'));
}

}  // namespace

bool is_escaped_in_message(char32_t c) {
  // The ASCII space is itself in category Zs, so it has to leave here, before the switch below
  // would have it escaped.
  if (c >= 0x20 && c < 0x7f) return false;
  if (c < 0x80) return true;  // C0 controls and DEL
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  switch (p->category) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: break;
  }
  // The grapheme-break class Extend is Grapheme_Extend together with the emoji modifiers, the
  // only members of category Sk among them; a modifier is printable and stays.
  return p->boundclass == UTF8PROC_BOUNDCLASS_EXTEND && p->category != UTF8PROC_CATEGORY_SK;
}

bool append_char_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\0': out += "\\0"; return true;
    default:
      if (!is_escaped_in_message(c)) return false;
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
      return true;
  }
}

void append_shown_text(std::string& out, std::string_view text, bool quote_marks) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && plain_ascii(*p, quote_marks)) ++p;
    if (p > run) out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    // This must come before the UTF-8 step, which would take either mark as an ordinary printable
    // character and copy it without its backslash.
    if (quote_marks && (*p == '"' || *p == '\\')) {
      out += '\\';
      out += static_cast<char>(*p++);
      continue;
    }
    const platform::Utf8Sequence seq = platform::check_utf8_sequence(p, static_cast<size_t>(end - p));
    // Only one byte is given up, so reading resumes at the very next one: a truncated E2 82 shows
    // as \x{e2}\x{82}.
    if (seq.width == 0) {
      out += fmt::format("\\x{{{:02x}}}", *p);
      ++p;
      continue;
    }
    if (!append_char_escape(out, decode(p, seq.width))) out.append(reinterpret_cast<const char*>(p), seq.width);
    p += seq.width;
  }
}

std::string_view message_quote_prefix(std::string_view text) { return platform::first_chars(text, kMessageQuoteLimit); }

std::string shown_in_message(std::string_view text) {
  const std::string_view shown = message_quote_prefix(text);
  std::string out;
  // The 3 is the UTF-8 length of the ellipsis; escapes may still make the string grow.
  out.reserve(shown.size() + 3);
  append_shown_text(out, shown, false);
  if (shown.size() < text.size()) out += "\u2026";
  return out;
}

std::string shown_json_in_message(const Value& value) { return shown_in_message(to_text(value)); }

std::string quoted_in_message(std::string_view text) {
  const std::string_view shown = message_quote_prefix(text);
  std::string out = debug_quoted(shown);
  // The last byte is the closing quote, so the ellipsis goes in just before it.
  if (shown.size() < text.size()) out.insert(out.size() - 1, "\u2026");
  return out;
}

}  // namespace tw::json
