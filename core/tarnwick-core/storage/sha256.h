// The SHA-256 digest of some bytes as 64 lower-case hexadecimal digits: how attachments, pairing
// keys and the visible folder's files name their content.
#pragma once

#include <string>
#include <string_view>

namespace tw::core {

std::string sha256_hex(std::string_view bytes);

}  // namespace tw::core
