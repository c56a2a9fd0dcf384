// Hexadecimal text to bytes, two characters at a time, as the end-to-end code reads ids and keys.
// A pair is two hexadecimal digits, 0-9 and a-f in either case, and nothing else: no sign and no
// white space, so that one byte has exactly one spelling up to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tw::core {

// The byte of the pair at `pos`, moving `pos` on by two and counting `pairs_left` down. Nothing
// when no pair is left; nothing and `failed` set when the pair is not two hexadecimal digits
// (a pair cut short by the end of the text included).
std::optional<uint8_t> hex_pair_step(std::string_view text, size_t& pos, size_t& pairs_left, bool& failed);

}  // namespace tw::core
