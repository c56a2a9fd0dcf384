#include "core/json/message_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "core/json/write.h"
#include "core/platform/utf8.h"

namespace tw::json {

bool append_control_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\0':
      out += "\\0";
      return true;
    default:
      if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        return true;
      }
      return false;
  }
}

std::string_view message_quote_prefix(std::string_view text) { return platform::first_chars(text, kMessageQuoteLimit); }

std::string shown_in_message(std::string_view text) {
  const std::string_view shown = message_quote_prefix(text);
  std::string out;
  out.reserve(shown.size() + 3);
  const auto* p = reinterpret_cast<const unsigned char*>(shown.data());
  const auto* end = p + shown.size();
  while (p < end) {
    const platform::Utf8Sequence seq = platform::check_utf8_sequence(p, static_cast<size_t>(end - p));
    if (seq.width == 0) {
      out += fmt::format("\\x{{{:02x}}}", *p);
      ++p;
      continue;
    }
    // Only one- and two-byte sequences can be control characters (C0, DEL, C1).
    char32_t c = 0x100;
    if (seq.width == 1) c = *p;
    if (seq.width == 2) c = (static_cast<char32_t>(p[0] & 0x1f) << 6) | (p[1] & 0x3f);
    if (!append_control_escape(out, c)) out.append(reinterpret_cast<const char*>(p), seq.width);
    p += seq.width;
  }
  if (shown.size() < text.size()) out += "\u2026";
  return out;
}

std::string shown_json_in_message(const Value& value) { return shown_in_message(to_text(value)); }

std::string quoted_in_message(std::string_view text) {
  const std::string_view shown = message_quote_prefix(text);
  std::string out = debug_quoted(shown);
  if (shown.size() < text.size()) out.insert(out.size() - 1, "\u2026");
  return out;
}

}  // namespace tw::json
