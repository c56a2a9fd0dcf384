// How much space the data takes and where it lives, for `twk status` and the storage query:
// the database file, the bytes of text, the attached files (distinct files, how many are on
// this computer, which are synced and which stay on this device) and the collections by place.
// Computed inside the caller's read transaction, in one pass over the live attachment rows; the
// first storage failure is the answer, never partial facts.
//
// A distinct file: live attachment rows grouped by their SHA-256 text lower-cased, or by "id:"
// and the attachment id when a row has none. The first row read gives the file's size (negative
// counts as 0) and stored path; the file stays on this device only when every row of it does.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class Engine;

// Whether an item (kind "attachment" here) lives on this device only, from the sync engine's
// end-to-end state.
using DeviceOnlyLookup = std::function<Result<bool>(std::string_view kind, std::string_view id)>;
// The sync engine's side of the facts: loads the end-to-end state once per computation and
// gives the lookup over it. With the sync tables present and no route given, which files stay
// on this device cannot be told, and the facts fail with kNoDeviceOnlyRoute rather than guess.
using DeviceOnlyRoute = std::function<Result<DeviceOnlyLookup>(Connection&)>;

inline constexpr std::string_view kNoDeviceOnlyRoute =
    "This build cannot tell which attached files stay on this device, so the storage facts are not known.";

// `present_keys`, when given, lists the keys of the files on this computer; otherwise, when
// `app_data` (the folder that holds "Attachments") is given, files are looked for there;
// with neither, filesHere and filesNotHere are none.
Result<StorageFacts> gather_storage_facts(Connection& conn, const std::optional<std::filesystem::path>& app_data,
                                          const std::optional<std::vector<std::string>>& present_keys,
                                          const DeviceOnlyRoute* route);

// The file of the database named exactly "main" in "PRAGMA database_list", when it has one.
Result<std::optional<std::string>> main_database_path(Connection& conn);

// A statement of one row and one column read as a signed 64-bit integer: an integer as it is; a
// text trimmed of white space and read as decimal digits with an optional sign (anything else,
// and an overflow, gives 0); any other value 0. No row, or a failure, is a storage error.
Result<int64_t> query_integer(Connection& conn, std::string_view sql);

// Live collections by place; without sync set up every one is in the cloud.
Result<PlaceCounts> collection_place_counts(Connection& conn, bool sync_set_up);

// Whether the attachment's file exists as a regular file under `app_data`'s attachments folder.
// A stored path that would leave that folder counts as absent.
bool file_is_here(const std::filesystem::path& app_data, std::string_view stored_path);

// The model that made the stored meaning vectors (the `meta` value "embed_model"), read in a
// read transaction of its own on the reader connection; none when no vectors were ever made.
Result<std::optional<std::string>> read_embed_model(Engine& engine);

}  // namespace tw::core
