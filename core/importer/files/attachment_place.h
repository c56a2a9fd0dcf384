// The rules both ways of putting attachment bytes into a data folder share: which record paths
// may be written at all, how a record's digest is compared, and how a new file is placed so that
// it is never half there and never replaces a file that another writer put there first.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tw::importer {

// Refused before anything is written: "refusing to write under .local/import/ (the untouched v1
// original)".
inline constexpr std::string_view kRefuseDataFolderUnderImport =
    "refusing to write under .local/import/ (the untouched v1 original)";

// Whether a record path may be written below the data folder's "Attachments/": not empty, no
// ".." anywhere in it, and relative (no root, no drive such as "C:", no leading slash or
// backslash). Touches no file.
bool attachment_path_writable(std::string_view path);

// Whether the bytes' SHA-256 is `expected_hex` compared in ASCII lower case; an empty
// `expected_hex` matches any bytes.
bool sha256_matches(std::string_view bytes, std::string_view expected_hex);

// The temporary file a new file is written to first: the target with its extension replaced by
// "twk-partial" ("2024-05/scan.pdf" -> "2024-05/scan.twk-partial"; added when there is none).
std::filesystem::path partial_file_path(const std::filesystem::path& target);

enum class PlaceOutcome { Placed, AlreadyThere };

// Creates the target's parent folders, writes the bytes to `partial_file_path(target)`, flushes
// them, and renames the temporary file to the target without replacing anything. A file that
// appeared at the target in between is left as it is (the temporary file is removed) and gives
// AlreadyThere. Any other failure is the file-system error; the temporary file is then removed
// when it can be.
std::expected<PlaceOutcome, std::error_code> place_new_file(const std::filesystem::path& target,
                                                            std::string_view bytes);

}  // namespace tw::importer
