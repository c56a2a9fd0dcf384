// The ids the importer gives the rows it makes itself, and the digest it compares attachment
// bytes with. Both are pure: the same texts give the same id on every device and in every run.
#pragma once

#include <string>
#include <string_view>

namespace tw::importer {

// The version-8 UUID text of a namespace ("collection", "property", "entry", ...) and a key.
// The engine's own rule for these ids, so a second import names its rows as the first did.
std::string import_row_id(std::string_view name_space, std::string_view key);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string import_sha256_hex(std::string_view bytes);

// 8-4-4-4-12 hexadecimal digits (either case) joined by hyphens, exactly 36 bytes.
bool is_hyphenated_uuid(std::string_view text);

}  // namespace tw::importer
