#include "core/tarnwick-core/e2e/base64.h"

#include <openssl/evp.h>

namespace tw::core {
namespace {

// The six-bit value of a character of either alphabet; -1 for one that is skipped, -2 for one
// that does not belong.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  switch (c) {
    case '+':
    case '-': return 62;
    case '/':
    case '_': return 63;
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '=': return -1;
    default: return -2;
  }
}

}  // namespace

void append_base64(std::string& out, std::span<const uint8_t> bytes) {
  const size_t start = out.size();
  // EVP_EncodeBlock writes a terminating NUL after the 4·⌈n/3⌉ characters.
  out.resize(start + (bytes.size() + 2) / 3 * 4 + 1);
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(start + static_cast<size_t>(written));
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode_lenient(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int held = 0;  // bits waiting in `bits`
  for (unsigned char c : text) {
    const int v = sextet(c);
    if (v == -1) continue;
    if (v == -2) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  return out;
}

}  // namespace tw::core
