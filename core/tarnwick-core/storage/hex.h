// Bytes as hexadecimal text and back, through libsodium. The text is lower-case; reading takes
// either case, and a text of odd length or with anything but hexadecimal digits (a sign, white
// space) gives nothing, so that each byte has one spelling up to case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::core {

std::string to_hex(std::span<const uint8_t> bytes);
// Appends the text of `bytes` to `out` without a temporary copy, so that a key's text lives only
// in `out` (which the caller wipes).
void append_hex(std::string& out, std::span<const uint8_t> bytes);

std::optional<std::vector<uint8_t>> from_hex(std::string_view text);
// Reads exactly `out.size()` bytes from `text`: false when its length is not twice that or a
// digit fails (then `out` holds nothing of the text).
bool from_hex_into(std::string_view text, std::span<uint8_t> out);

}  // namespace tw::core
