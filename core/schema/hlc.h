// Hybrid-logical-clock stamps: the text that orders every change the system makes, and the
// check for plain display names.
//
// A stamp is "<ms>:<counter>:<device>": wall-clock milliseconds as 15 zero-padded decimal
// digits, a counter as 8 zero-padded lower-case hexadecimal digits, and the id of the device
// that made it. Merges compare stamps as plain text, so the fixed widths are the contract: for
// every stamp written here, byte order is (milliseconds, counter, device) order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::schema {

// The largest millisecond value that fits the 15-digit field (about the year 33658).
inline constexpr int64_t kHlcMaxMs = 999'999'999'999'999;

struct ParsedHlc {
  int64_t ms = 0;
  uint32_t counter = 0;
  std::string device;

  bool operator==(const ParsedHlc&) const = default;
};

// Writes a stamp. Milliseconds below 0 are written as 0 and milliseconds beyond the 15-digit
// field as kHlcMaxMs, so that every written stamp keeps its fixed width and parses back.
std::string format_hlc(int64_t ms, uint32_t counter, std::string_view device);

// The lowest stamp of a device: milliseconds 0, counter 0.
std::string zero_hlc(std::string_view device);

// Reads a stamp; nothing when the text is not one. The millisecond field is 15 decimal digits
// or a sign and 14 digits; the counter field is 8 hexadecimal digits of either case or "+"
// and 7 of them; the device is everything after the second colon (may be empty or hold
// colons). Not being a stamp is not an error: callers treat such a text as absent.
std::optional<ParsedHlc> parse_hlc(std::string_view text);

// The milliseconds of a stamp, or nothing when the text does not parse.
std::optional<int64_t> hlc_ms(std::string_view text);

// The stamp that follows `last` for `device` at wall-clock time `now_ms`. While the clock has
// not passed the last stamp (or went back), the last milliseconds are kept and the counter
// goes up by one, saturating at 0xffffffff; otherwise the stamp takes `now_ms` with counter 0.
// A `last` that does not parse counts as absent; its device plays no part. Callers pass the
// returned stamp back as the next `last`, so the stamps of one writer rise strictly.
std::string next_hlc(std::optional<std::string_view> last, int64_t now_ms, std::string_view device);

// Whether `text` is a short display name (a paired AI's name): valid UTF-8 of 1 to 40 Unicode
// scalar values, no Unicode white space at either end, and no control character (below U+0020
// or within U+007F..U+009F) anywhere. Text that is not valid UTF-8 is not one.
bool is_short_display_name(std::string_view text);

}  // namespace tw::schema
