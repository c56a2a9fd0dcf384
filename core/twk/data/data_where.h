// `twk data where`: where every part of the person's data lives and how much room it takes. It
// only looks at the file system: no database is opened, nothing is changed, and it never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/locations/data_location.h"

namespace tw::cli {

// The size of a tree on disk; links are never followed and count 0, unreadable parts count 0.
uint64_t tree_size(const std::filesystem::path& path);
// "0 B", "1023 B", "1 KB", "35 MB", "2.0 GB": halves go to the even neighbour.
std::string size_text(uint64_t bytes);
// Each named file in `folder` and its "-wal" companion, a missing one counting 0.
uint64_t files_size_with_wal(const std::filesystem::path& folder, const std::vector<std::string>& names);
// The database files of a data folder: main, locked and vectors with their write-ahead logs.
uint64_t database_size(const std::filesystem::path& folder);
// {"bytes", "exists", "path"}.
json::Value place_json(const std::filesystem::path& path);
// "  {label padded to 17} {path}  ({size}){suffix}\n".
std::string place_line(std::string_view label, const std::filesystem::path& path, std::string_view suffix);
bool is_kept_after_move(std::string_view name);

// The JSON form and the text form of a location.
json::Value data_where_json(const core::DataLocation& location);
std::string data_where_text(const core::DataLocation& location);

// Prints the text form, or the JSON form under --json; always succeeds.
void cmd_data_where(bool json);

}  // namespace tw::cli
