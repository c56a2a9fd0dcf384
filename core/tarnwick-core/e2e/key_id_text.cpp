#include "core/tarnwick-core/e2e/key_id_text.h"

#include <algorithm>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/commands/hex_pair.h"

namespace tw::core {

std::optional<KeyId> parse_key_id(std::string_view text) {
  // A byte of a non-ASCII character is never a hex digit, so decoding refuses every text that
  // is not ASCII hex pairs.
  auto bytes = decode_hex(schema::trim_unicode_space(text));
  KeyId id{};
  if (!bytes || bytes->size() != id.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

void show_key_id(const KeyId& id, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + 2 * id.size());
  for (uint8_t b : id) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

}  // namespace tw::core
