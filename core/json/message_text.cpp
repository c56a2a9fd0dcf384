#include "core/json/message_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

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

std::string shown_in_message(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kMessageQuoteLimit * 4) + 3);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (size_t shown = 0; p < end; ++shown) {
    if (shown == kMessageQuoteLimit) {
      out += "\u2026";
      break;
    }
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
  return out;
}

}  // namespace tw::json
