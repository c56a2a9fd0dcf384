#include "core/tarnwick-core/commands/hex_pair.h"

namespace tw::core {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<uint8_t> hex_pair_step(std::string_view text, size_t& pos, size_t& pairs_left, bool& failed) {
  if (pairs_left == 0) return std::nullopt;
  --pairs_left;
  const size_t at = pos;
  pos += 2;
  if (at > text.size() || text.size() - at < 2) {
    failed = true;
    return std::nullopt;
  }
  // Both characters must be digits: a sign would give "+f" the byte of "0f", two spellings of
  // one key id.
  const int hi = hex_digit(text[at]);
  const int lo = hex_digit(text[at + 1]);
  if (hi < 0 || lo < 0) {
    failed = true;
    return std::nullopt;
  }
  return static_cast<uint8_t>(hi * 16 + lo);
}

}  // namespace tw::core
