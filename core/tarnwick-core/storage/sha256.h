// The SHA-256 digest of some bytes as 64 lower-case hexadecimal digits: how attachments, pairing
// keys and the visible folder's files name their content.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tw::core {

std::string sha256_hex(std::string_view bytes);

// The digest of a whole file, read in one pass in blocks of 1 MiB (a file of any size in little
// memory), or why it could not be read.
std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);

}  // namespace tw::core
