// Key ids as text: the 16 bytes of a key id written as 32 lower-case hexadecimal digits, high
// half of each byte first, with no prefix or separator. Reading is lenient only where people
// and other writers differ harmlessly: either case, and white space around the digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/tarnwick-core/e2e/e2e_error.h"

namespace tw::core {

// The key id a text names, or nothing. Every leading and trailing Unicode White_Space
// character is dropped (no-break and ideographic spaces included); what remains must be
// exactly 32 ASCII hexadecimal digits of either case.
std::optional<KeyId> parse_key_id(std::string_view text);

// Appends the key id's 32 lower-case hexadecimal digits to `out`.
void show_key_id(const KeyId& id, std::string& out);

}  // namespace tw::core
