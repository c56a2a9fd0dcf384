// Base64 as the end-to-end records carry bytes: written in the standard alphabet with "="
// padding, read leniently because the app, older devices and people pasting keys use either
// alphabet and break long texts over lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::core {

// The standard alphabet, padded with "=" to a multiple of four characters.
std::string base64_encode(std::span<const uint8_t> bytes);
void append_base64(std::string& out, std::span<const uint8_t> bytes);

// The bytes of a text in either alphabet ("+" or "-", "/" or "_"); blanks, tabs, line breaks
// and "=" are skipped wherever they stand. Nothing when any other character occurs. Bits left
// over after the last whole byte are dropped.
std::optional<std::vector<uint8_t>> base64_decode_lenient(std::string_view text);

// The room base64_decode_lenient_into needs for a text of this many characters.
constexpr size_t base64_decoded_capacity(size_t text_size) { return text_size / 4 * 3 + 2; }
// base64_decode_lenient into the caller's buffer, which holds at least
// base64_decoded_capacity(text.size()) bytes: the number of bytes written at its start, or
// nothing on the same texts, and on a buffer smaller than that (the bytes are then unspecified).
// Bytes of the buffer after the ones written may be overwritten as well, never past its end.
std::optional<size_t> base64_decode_lenient_into(std::string_view text, std::span<uint8_t> out);

}  // namespace tw::core
