#include "core/tarnwick-core/e2e/key_id_text.h"

#include <algorithm>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {

std::optional<KeyId> parse_key_id(std::string_view text) {
  // A byte of a non-ASCII character is never a hex digit, so decoding refuses every text that
  // is not ASCII hex pairs.
  KeyId id{};
  if (!from_hex_into(schema::trim_unicode_space(text), id)) return std::nullopt;
  return id;
}

void show_key_id(const KeyId& id, std::string& out) {
  out.reserve(out.size() + 2 * id.size());
  append_hex(out, id);
}

}  // namespace tw::core
