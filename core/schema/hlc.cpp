/*
 * Writes, reads and advances clock stamps, and checks display names. Writing and parsing share the
 * same column constants, so a stamp from format_hlc always splits at the places parse_hlc looks
 * for. next_hlc joins the two: it parses the last stamp, chooses milliseconds and counter, and
 * formats the result. No state is kept between calls.
 */
#include "core/schema/hlc.h"

#include "core/schema/unicode_text.h"

#include <algorithm>
#include <limits>

namespace tw::schema {
namespace {

constexpr size_t kMsWidth = 15;
constexpr size_t kCounterWidth = 8;
constexpr size_t kCounterStart = kMsWidth + 1;
// With widths 15 and 8 the colons sit at indexes 15 and 24, the counter starts at 16 and the
// device at 25.
constexpr size_t kDeviceStart = kCounterStart + kCounterWidth + 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 15 digits, or "+"/"-" and 14 digits.
std::optional<int64_t> parse_ms_field(std::string_view field) {
  bool negative = false;
  std::string_view digits = field;
  if (field[0] == '+' || field[0] == '-') {
    negative = field[0] == '-';
    digits.remove_prefix(1);
  }
  // At most 15 digits follow, so the value stays far below the int64_t limit and needs no overflow
  // check.
  int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// 8 hexadecimal digits, or "+" and 7.
std::optional<uint32_t> parse_counter_field(std::string_view field) {
  std::string_view digits = field;
  if (field[0] == '+') digits.remove_prefix(1);
  uint32_t value = 0;
  for (char c : digits) {
    int v = hex_value(c);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(v);
  }
  return value;
}

bool is_refused_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

constexpr size_t kMaxNameChars = 40;

}  // namespace

std::string format_hlc(int64_t ms, uint32_t counter, std::string_view device) {
  uint64_t m = static_cast<uint64_t>(std::clamp<int64_t>(ms, 0, kHlcMaxMs));
  // Filling with colons puts both separators in place; the two loops below overwrite only the
  // digit columns, from the lowest digit leftwards.
  std::string out(kDeviceStart, ':');
  for (size_t i = kMsWidth; i-- > 0; m /= 10) out[i] = static_cast<char>('0' + m % 10);
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = kCounterWidth; i-- > 0; counter >>= 4) {
    out[kCounterStart + i] = kHex[counter & 0xF];
  }
  out.append(device);
  return out;
}

std::string zero_hlc(std::string_view device) { return format_hlc(0, 0, device); }

std::optional<ParsedHlc> parse_hlc(std::string_view text) {
  // The first colon must be at index 15. This also guarantees a full field, so the field parsers
  // may read field[0] without a length check.
  if (text.find(':') != kMsWidth) return std::nullopt;
  if (text.find(':', kCounterStart) != kDeviceStart - 1) return std::nullopt;
  auto ms = parse_ms_field(text.substr(0, kMsWidth));
  if (!ms) return std::nullopt;
  auto counter = parse_counter_field(text.substr(kCounterStart, kCounterWidth));
  if (!counter) return std::nullopt;
  // When the text ends right after the second colon, substr starts at the end and gives an empty
  // device.
  return ParsedHlc{*ms, *counter, std::string(text.substr(kDeviceStart))};
}

std::optional<int64_t> hlc_ms(std::string_view text) {
  auto parsed = parse_hlc(text);
  if (!parsed) return std::nullopt;
  return parsed->ms;
}

std::string next_hlc(std::optional<std::string_view> last, int64_t now_ms,
                     std::string_view device) {
  // Compare against the time as it would be written, so that a clock beyond the 15-digit field
  // still counts up from the last stamp instead of repeating it.
  int64_t now = std::min(now_ms, kHlcMaxMs);
  if (last) {
    if (auto l = parse_hlc(*last); l && l->ms >= now) {
      uint32_t counter = l->counter;
      // Without this check the counter would wrap to 0 and the new stamp would sort below the last
      // one.
      if (counter != std::numeric_limits<uint32_t>::max()) ++counter;
      return format_hlc(l->ms, counter, device);
    }
  }
  return format_hlc(now, 0, device);
}

bool is_short_display_name(std::string_view text) {
  size_t count = 0;
  char32_t first = 0;
  char32_t last = 0;
  while (!text.empty()) {
    auto c = decode_utf8(text);
    if (!c || is_refused_control(*c)) return false;
    // Counts scalar values, not bytes, and stops at the 41st, so a very long text is not read to
    // its end.
    if (++count > kMaxNameChars) return false;
    if (count == 1) first = *c;
    last = *c;
  }
  return count > 0 && !is_unicode_white_space(first) && !is_unicode_white_space(last);
}

}  // namespace tw::schema
