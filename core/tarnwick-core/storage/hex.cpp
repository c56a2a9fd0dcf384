#include "core/tarnwick-core/storage/hex.h"

#include <sodium.h>

#include <algorithm>

namespace tw::core {

void append_hex(std::string& out, std::span<const uint8_t> bytes) {
  // libsodium ends its text with a NUL: written in chunks to a buffer of our own, the text goes
  // into `out` with its exact length, and the buffer is wiped after each chunk.
  constexpr size_t kChunk = 32;
  char buffer[2 * kChunk + 1];
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - at);
    sodium_bin2hex(buffer, sizeof buffer, bytes.data() + at, n);
    out.append(buffer, 2 * n);
  }
  sodium_memzero(buffer, sizeof buffer);
}

std::string to_hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  append_hex(out, bytes);
  return out;
}

bool from_hex_into(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != 2 * out.size()) return false;
  if (out.empty()) return true;  // libsodium takes no null buffer, which an empty span may hold
  size_t written = 0;
  // Without an end pointer libsodium refuses a text it does not read to its end, so a character
  // that is not a digit fails the whole text.
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, nullptr) != 0 ||
      written != out.size()) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  return true;
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  if (!from_hex_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace tw::core
